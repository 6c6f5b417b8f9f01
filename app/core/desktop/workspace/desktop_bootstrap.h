#pragma once

#include "core/desktop/workspace/platform_capability_detector.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace veltra::cache {
class AppCache;
}
namespace veltra::database {
class LocalDatabase;
}
namespace veltra::platform {
class DesktopNotifications;
class PluginRegistry;
class Preferences;
class StandardFolders;
class SystemTray;
class WindowManager;
} // namespace veltra::platform

namespace veltra::desktop {

class DesktopActivityCenter;
class DesktopBackgroundTaskManager;
class DesktopBackupService;
class DesktopCommandPalette;
class DesktopCrashReporter;
class DesktopDockWidgetManager;
class DesktopMultiWindowManager;
class DesktopNotificationCenter;
class DesktopNotificationService;
class DesktopOperationHistory;
class DesktopPerformance;
class DesktopPermissionManager;
class DesktopPreferences;
class DesktopReportingLayer;
class DesktopSessionRecovery;
class DesktopShortcutEngine;
class DesktopStartupManager;
class DesktopStatusBarController;
class DesktopSyncPort;
class DesktopSyncService;
class DesktopSystemTray;
class DesktopTaskManager;
class DesktopWindowManager;
class DesktopWorkspaceManager;
class NativeFileManager;
class NativePathResolver;
class NativeStorageProvider;
class SafeFileIo;
class StartupBackend;

// The platform facilities the desktop layer runs on.
struct DesktopPlatformServices
{
    std::function<std::shared_ptr<platform::Preferences>()> openPreferences;
    std::shared_ptr<platform::WindowManager> window;
    std::shared_ptr<platform::SystemTray> tray;
    std::shared_ptr<platform::DesktopNotifications> notifications;
    std::shared_ptr<platform::StandardFolders> folders;
    std::function<std::shared_ptr<StartupBackend>()> startupBackend;
    // The synchronisation engine; the hybrid bootstrap's when empty.
    std::shared_ptr<DesktopSyncPort> sync;

    static DesktopPlatformServices fromRegistry(const platform::PluginRegistry &registry);
};

// The signed-in user on whose behalf report commands run.
struct DesktopRequester
{
    QString schoolId;
    QString userId;
    QStringList roles;
};

// What the shell lends the desktop layer.
struct DesktopShellHooks
{
    // Opens a location through the router and its guard.
    std::function<void(const QString &location)> navigate;
    // The signed-in user with a school; none while nobody is signed in.
    std::function<std::optional<DesktopRequester>()> requester;
    // The signed-in user's unread notifications, the count the shell's bell shows; none while nobody is
    // signed in. The status bar shows it.
    std::function<std::optional<int>()> unreadNotifications;
};

// A set-once slot: assigning it twice is an error.
template<typename T> class DesktopSlot
{
public:
    explicit DesktopSlot(const char *name)
        : m_name(name)
    {
    }
    void set(std::shared_ptr<T> value)
    {
        if (m_set) {
            throw std::logic_error(std::string(m_name) + " has already been initialised");
        }
        m_set = true;
        m_value = std::move(value);
    }
    const std::shared_ptr<T> &get() const { return m_value; }
    // Empties the slot: it may be set again.
    void reset()
    {
        m_set = false;
        m_value.reset();
    }

private:
    const char *m_name;
    bool m_set = false;
    std::shared_ptr<T> m_value;
};

// Creates every desktop service, wires them to one another and to the features, starts them in order, and
// takes them down when the main window closes.
class DesktopBootstrap
{
public:
    static DesktopBootstrap &instance();

    DesktopBootstrap();
    ~DesktopBootstrap();
    DesktopBootstrap(const DesktopBootstrap &) = delete;
    DesktopBootstrap &operator=(const DesktopBootstrap &) = delete;

    // Given before ensureInitialized.
    void configure(DesktopPlatformServices services, DesktopShellHooks hooks,
                   std::shared_ptr<DesktopReportingLayer> reporting);

    QCoro::Task<> ensureInitialized();
    bool isInitialized() const { return m_initialized; }
    QCoro::Task<> shutdownForExit();
    // Ends what ensureInitialized started, for the program's end while the application object still exists:
    // the status bar, background tasks and window tracking stop, the lifecycle observer lets the services go,
    // and every slot is emptied, as before configure. Needs no event loop; nothing started is a no-op.
    void release();
    static void syncManagerPause();
    // The close handler installed on the window manager: true lets the window close and the run end.
    QCoro::Task<bool> handleClose();
    // Ends the run the orderly way, whatever "window.closeToTray" says: the session is saved, the services are
    // shut down and the run ends with exit code 0 (the tray's "Quit" and Ctrl+Q). A second call while the first
    // runs does nothing.
    QCoro::Task<> quit();
    // Routes a tray action ("tray.sync_now", "tray.backup", "tray.quit"; others are ignored).
    void routeTrayAction(const QString &action);
    // The text of the ready line.
    QString readyLine() const;
    // Starts a backup and opens its progress window; answers the task's id.
    QString startBackup();

    const PlatformCapabilityDetector &capabilities() const { return m_capabilities; }
    const std::shared_ptr<NativePathResolver> &paths() const { return m_paths.get(); }
    const std::shared_ptr<SafeFileIo> &fileIo() const { return m_fileIo.get(); }
    const std::shared_ptr<NativeFileManager> &files() const { return m_files.get(); }
    const std::shared_ptr<NativeStorageProvider> &storage() const { return m_storage.get(); }
    const std::shared_ptr<DesktopOperationHistory> &operationHistory() const { return m_operationHistory.get(); }
    const std::shared_ptr<DesktopPreferences> &preferences() const { return m_preferences.get(); }
    const std::shared_ptr<DesktopWindowManager> &window() const { return m_window.get(); }
    const std::shared_ptr<DesktopBackgroundTaskManager> &tasks() const { return m_tasks.get(); }
    const std::shared_ptr<DesktopNotificationService> &notifications() const { return m_notifications.get(); }
    const std::shared_ptr<DesktopNotificationCenter> &notificationCenter() const { return m_notificationCenter.get(); }
    const std::shared_ptr<DesktopPermissionManager> &permissions() const { return m_permissions.get(); }
    const std::shared_ptr<DesktopShortcutEngine> &shortcuts() const { return m_shortcuts.get(); }
    const std::shared_ptr<DesktopMultiWindowManager> &multiWindow() const { return m_multiWindow.get(); }
    const std::shared_ptr<DesktopSessionRecovery> &sessionRecovery() const { return m_sessionRecovery.get(); }
    const std::shared_ptr<DesktopWorkspaceManager> &workspace() const { return m_workspace.get(); }
    const std::shared_ptr<DesktopCommandPalette> &commandPalette() const { return m_commandPalette.get(); }
    const std::shared_ptr<DesktopDockWidgetManager> &dockWidgets() const { return m_dockWidgets.get(); }
    const std::shared_ptr<DesktopActivityCenter> &activityCenter() const { return m_activityCenter.get(); }
    const std::shared_ptr<DesktopTaskManager> &taskManager() const { return m_taskManager.get(); }
    const std::shared_ptr<DesktopBackupService> &backup() const { return m_backup.get(); }
    const std::shared_ptr<DesktopSyncService> &sync() const { return m_sync.get(); }
    const std::shared_ptr<DesktopStatusBarController> &statusBar() const { return m_statusBar.get(); }
    const std::shared_ptr<DesktopCrashReporter> &crash() const { return m_crash.get(); }
    const std::shared_ptr<DesktopSystemTray> &systemTray() const { return m_systemTray.get(); }
    const std::shared_ptr<DesktopStartupManager> &startup() const { return m_startup.get(); }
    const std::shared_ptr<DesktopReportingLayer> &reporting() const { return m_reporting.get(); }
    const std::shared_ptr<database::LocalDatabase> &localStore() const { return m_localStore; }
    const std::shared_ptr<DesktopPerformance> &performance() const { return m_performance; }

private:
    void wireCommands();
    void wireShortcuts();
    void wireFeatures();
    void navigateAction(QString activityType, QString entityType, QString route);
    void wireReportCommands(bool accounting);
    // Saves the desktop session (a failure is only logged), then shuts down for the exit.
    QCoro::Task<> saveSessionAndShutDown();

    DesktopPlatformServices m_services;
    DesktopShellHooks m_hooks;
    std::shared_ptr<DesktopReportingLayer> m_reportingLayer;
    bool m_initialized = false;
    bool m_capabilitiesSet = false;
    bool m_quitting = false;
    PlatformCapabilityDetector m_capabilities;
    DesktopSlot<NativePathResolver> m_paths {"paths"};
    DesktopSlot<SafeFileIo> m_fileIo {"fileIo"};
    DesktopSlot<NativeFileManager> m_files {"files"};
    DesktopSlot<NativeStorageProvider> m_storage {"storage"};
    DesktopSlot<DesktopOperationHistory> m_operationHistory {"operationHistory"};
    DesktopSlot<DesktopPreferences> m_preferences {"preferences"};
    DesktopSlot<DesktopWindowManager> m_window {"window"};
    DesktopSlot<DesktopBackgroundTaskManager> m_tasks {"tasks"};
    DesktopSlot<DesktopNotificationService> m_notifications {"notifications"};
    DesktopSlot<DesktopNotificationCenter> m_notificationCenter {"notificationCenter"};
    DesktopSlot<DesktopPermissionManager> m_permissions {"permissions"};
    DesktopSlot<DesktopShortcutEngine> m_shortcuts {"shortcuts"};
    DesktopSlot<DesktopMultiWindowManager> m_multiWindow {"multiWindow"};
    DesktopSlot<DesktopSessionRecovery> m_sessionRecovery {"sessionRecovery"};
    DesktopSlot<DesktopWorkspaceManager> m_workspace {"workspace"};
    DesktopSlot<DesktopCommandPalette> m_commandPalette {"commandPalette"};
    DesktopSlot<DesktopDockWidgetManager> m_dockWidgets {"dockWidgets"};
    DesktopSlot<DesktopActivityCenter> m_activityCenter {"activityCenter"};
    DesktopSlot<DesktopTaskManager> m_taskManager {"taskManager"};
    DesktopSlot<DesktopBackupService> m_backup {"backup"};
    DesktopSlot<DesktopSyncService> m_sync {"sync"};
    DesktopSlot<DesktopStatusBarController> m_statusBar {"statusBar"};
    DesktopSlot<DesktopCrashReporter> m_crash {"crash"};
    DesktopSlot<DesktopSystemTray> m_systemTray {"systemTray"};
    DesktopSlot<DesktopStartupManager> m_startup {"startup"};
    DesktopSlot<DesktopReportingLayer> m_reporting {"reporting"};
    std::shared_ptr<database::LocalDatabase> m_localStore;
    std::shared_ptr<DesktopPerformance> m_performance;
};

} // namespace veltra::desktop
