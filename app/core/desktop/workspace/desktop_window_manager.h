#pragma once

#include "veltra/foundation/json.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {
class Preferences;
class SystemTray;
class WindowManager;
enum class AppLifecycleState;
} // namespace veltra::platform

namespace veltra::desktop {

class DesktopBackgroundTaskManager;
class DesktopCrashReporter;
class DesktopNotificationCenter;
class DesktopPreferences;
class DesktopSyncService;
struct DesktopBackgroundTask;
struct DesktopCenterNotification;
struct PlatformCapabilityDetector;

struct DesktopWindowState
{
    static constexpr double kMinWidth = 1200;
    static constexpr double kMinHeight = 700;
    static constexpr double kDefaultWidth = 1400;
    static constexpr double kDefaultHeight = 900;
    static constexpr double kMaxExtent = 10000;

    double width = kDefaultWidth;
    double height = kDefaultHeight;
    std::optional<double> x;
    std::optional<double> y;
    bool maximized = false;
    bool fullscreen = false;
    QString title = QStringLiteral("Veltra School ERP");
    double devicePixelRatio = 1.0;
    int monitorIndex = 0;
    std::optional<QString> snapEdge;

    Json toMap() const;
    static DesktopWindowState load(const platform::Preferences *store);
    // A stored extent outside 1200..10000 (700..10000 for the height) opens at the default.
    static double saneWidth(double width);
    static double saneHeight(double height);
    // "left" or "right" for a window 864..1056 wide that is neither maximised nor in full screen.
    static std::optional<QString> snapEdgeFor(double width, double x, bool maximized, bool fullscreen);
};

// The main window: opens it at a remembered size, keeps its geometry in the preferences store (resizes and
// moves are coalesced, the last geometry is stored) and intercepts the close button.
class DesktopWindowManager : public QObject
{
    Q_OBJECT
public:
    using StoreOpener = std::function<std::shared_ptr<platform::Preferences>()>;
    using CloseInterceptor = std::function<QCoro::Task<bool>()>;
    // Ends the run once the window may close; the default flushes the local store and ends the event loop
    // with exit code 0.
    using ExitHandler = std::function<QCoro::Task<>()>;
    static constexpr int kGeometryCoalesceMs = 250;

    DesktopWindowManager(const PlatformCapabilityDetector &capabilities, StoreOpener openStore,
                         std::shared_ptr<platform::WindowManager> native, QObject *parent = nullptr);
    ~DesktopWindowManager() override;

    QCoro::Task<> initialize();
    bool isSupported() const { return m_supported; }
    bool isReady() const { return m_ready; }
    DesktopWindowState state() const;
    QCoro::Task<> saveState(DesktopWindowState state);
    QCoro::Task<> persistCurrentGeometry();
    QCoro::Task<> restore();
    QCoro::Task<> setFullscreen(bool value);
    QCoro::Task<> minimize();
    // Quits: stores the geometry, runs `beforeExit` (the orderly shut-down; its failure is logged) and ends the
    // run without asking the close interceptor.
    QCoro::Task<> close(std::function<QCoro::Task<>()> beforeExit = {});
    QCoro::Task<> dispose();

    void setCloseInterceptor(CloseInterceptor interceptor) { m_closeInterceptor = std::move(interceptor); }
    void setExitHandler(ExitHandler handler) { m_exitHandler = std::move(handler); }
    // The native close request (the platform window manager calls it); true lets the window close.
    QCoro::Task<bool> handleCloseRequest();

private:
    QCoro::Task<> forceQuit();
    void scheduleGeometryWrite();

    bool m_supported;
    StoreOpener m_openStore;
    std::shared_ptr<platform::Preferences> m_store;
    std::shared_ptr<platform::WindowManager> m_native;
    bool m_ready = false;
    CloseInterceptor m_closeInterceptor;
    ExitHandler m_exitHandler;
    QTimer m_geometryTimer;
    std::vector<QMetaObject::Connection> m_connections;
};

// Ends the event loop with exit code 0 once the local store's pending writes are on disk.
QCoro::Task<> forceProcessExit();

// The application's icon in the system tray with its menu.
class TrayBackend : public QObject
{
    Q_OBJECT
public:
    TrayBackend(std::shared_ptr<DesktopWindowManager> window, std::shared_ptr<DesktopPreferences> preferences,
                std::shared_ptr<platform::SystemTray> tray, QObject *parent = nullptr);

    QCoro::Task<> initialize();
    bool isReady() const { return m_ready; }
    QCoro::Task<> restoreFromTray();
    QCoro::Task<> hideToTray();
    QCoro::Task<> dispose();
    void onTrayMenuItemClick(const QString &key);
    const QString &syncStatus() const { return m_syncStatus; }

Q_SIGNALS:
    void action(const QString &key);

private:
    std::shared_ptr<DesktopWindowManager> m_window;
    std::shared_ptr<DesktopPreferences> m_preferences;
    std::shared_ptr<platform::SystemTray> m_tray;
    bool m_ready = false;
    bool m_closed = false;
    QString m_syncStatus = QStringLiteral("idle");
    QMetaObject::Connection m_menuConnection;
};

std::shared_ptr<TrayBackend> createTray(std::shared_ptr<DesktopPreferences> preferences,
                                        std::shared_ptr<DesktopWindowManager> window,
                                        std::shared_ptr<platform::SystemTray> tray);

class DesktopSystemTray
{
public:
    DesktopSystemTray(bool supported, std::shared_ptr<TrayBackend> backend);
    QCoro::Task<> initialize();
    bool isReady() const { return m_backend && m_backend->isReady(); }
    QCoro::Task<> hideToTray();
    QCoro::Task<> dispose();
    TrayBackend *actions() const { return m_backend.get(); }

private:
    bool m_supported;
    std::shared_ptr<TrayBackend> m_backend;
};

struct DesktopStatusBarState
{
    bool online = true;
    qint64 pendingSync = 0;
    bool syncRunning = false;
    QString syncPhase;
    std::vector<DesktopBackgroundTask> activeTasks;
    int pendingNotifications = 0;
    // The signed-in user's unread notifications, the count the shell's bell shows; none while nobody is
    // signed in or when the status bar is given no lookup.
    std::optional<int> unreadNotifications;
    std::vector<DesktopCenterNotification> notifications;
    QDateTime refreshedAt;
};

// Gathers a status snapshot every 3 seconds.
class DesktopStatusBarController : public QObject
{
    Q_OBJECT
public:
    // Whether the machine is online; none when there is no connectivity service.
    using ConnectivityLookup = std::function<std::optional<bool>()>;
    // The signed-in user's unread notifications; none while nobody is signed in.
    using UnreadLookup = std::function<std::optional<int>()>;
    static constexpr int kRefreshMs = 3000;

    DesktopStatusBarController(ConnectivityLookup connectivity, std::shared_ptr<DesktopNotificationCenter> center,
                               std::shared_ptr<DesktopSyncService> sync,
                               std::shared_ptr<DesktopBackgroundTaskManager> tasks, QObject *parent = nullptr);
    ~DesktopStatusBarController() override;

    // Where the unread count comes from, so the status bar and the bell show one number.
    void setUnreadLookup(UnreadLookup lookup) { m_unread = std::move(lookup); }
    void start();
    void refresh();
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    const DesktopStatusBarState &current() const { return *m_state; }

Q_SIGNALS:
    void stateChanged();

private:
    ConnectivityLookup m_connectivity;
    UnreadLookup m_unread;
    std::shared_ptr<DesktopNotificationCenter> m_center;
    std::shared_ptr<DesktopSyncService> m_sync;
    std::shared_ptr<DesktopBackgroundTaskManager> m_tasks;
    QTimer m_timer;
    std::unique_ptr<DesktopStatusBarState> m_state;
};

// Turns application lifecycle changes into checkpoint, synchronisation and cancel calls.
class DesktopLifecycleObserver : public QObject
{
    Q_OBJECT
public:
    static DesktopLifecycleObserver &instance();

    void bind(std::shared_ptr<DesktopSyncService> sync, std::shared_ptr<DesktopBackgroundTaskManager> tasks,
              std::shared_ptr<DesktopCrashReporter> crash);
    void attach();
    bool isAttached() const { return m_attached; }
    QCoro::Task<> onStateChanged(platform::AppLifecycleState state);

private:
    bool m_attached = false;
    std::shared_ptr<DesktopSyncService> m_sync;
    std::shared_ptr<DesktopBackgroundTaskManager> m_tasks;
    std::shared_ptr<DesktopCrashReporter> m_crash;
};

enum class DesktopWindowKind { main, printPreview, studentDetails, reports, settings, backupProgress, importProgress,
                               exportProgress, crashLogs };
QString desktopWindowKindTitle(DesktopWindowKind kind);

struct DesktopWindowRecord
{
    QString id;
    DesktopWindowKind kind = DesktopWindowKind::main;
    QString title;
    Json payload = Json::object();
    bool open = true;
};

// The registry of secondary in-app windows, at most one per kind.
class DesktopMultiWindowManager : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    QCoro::Task<DesktopWindowRecord> open(DesktopWindowKind kind, Json payload = Json::object());
    QCoro::Task<DesktopWindowRecord> openBackupProgress(QString taskId);
    QCoro::Task<DesktopWindowRecord> openExportProgress(QString taskId);
    QCoro::Task<DesktopWindowRecord> openImportProgress();
    QCoro::Task<DesktopWindowRecord> openReports();
    QCoro::Task<DesktopWindowRecord> openSettings();
    QCoro::Task<DesktopWindowRecord> openPrintPreview();
    std::optional<DesktopWindowRecord> record(DesktopWindowKind kind) const;
    int count() const { return int(m_records.size()); }

Q_SIGNALS:
    void windowEvent(const QString &recordId);
    // A record was opened or opened again: its title and the id of the task it follows (empty for none).
    void recordOpened(const QString &title, const QString &taskId);

private:
    std::map<QString, DesktopWindowRecord> m_records;
};

} // namespace veltra::desktop
