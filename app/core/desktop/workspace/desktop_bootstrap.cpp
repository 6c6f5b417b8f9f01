/*
 * Builds the desktop services in dependency order, connects them to one another, and stops them
 * when the run ends. configure() stores the platform services and hooks, ensureInitialized() turns
 * them into filled slots, and release() empties those slots so that the cycle can start again.
 * Closing the window goes through handleClose() and the tray's quit action through quit(); both
 * save the session before shutdownForExit() stops the services. The local database, sync manager
 * and connectivity come from HybridOfflineBootstrap, which is asked whether it is initialised
 * before it is used.
 */
#include "core/desktop/workspace/desktop_bootstrap.h"

#include "core/cache/app_cache.h"
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/desktop/native_file_manager.h"
#include "core/desktop/native_path_resolver.h"
#include "core/desktop/native_storage_provider.h"
#include "core/desktop/safe_file_io.h"
#include "core/desktop/workspace/desktop_background_tasks.h"
#include "core/desktop/workspace/desktop_backup_service.h"
#include "core/desktop/workspace/desktop_command_palette.h"
#include "core/desktop/workspace/desktop_notification_center.h"
#include "core/desktop/workspace/desktop_preferences.h"
#include "core/desktop/workspace/desktop_reporting.h"
#include "core/desktop/workspace/desktop_window_manager.h"
#include "core/desktop/workspace/desktop_workspace_manager.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/desktop_notifications.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/preferences.h"
#include "veltra/platform/system_tray.h"
#include "veltra/platform/window_manager.h"

#include <QDebug>

namespace veltra::desktop {

namespace {

// Must be called from inside a catch block: std::current_exception() yields a null pointer when no
// exception is being handled.
QString bootstrapError()
{
    return veltra::detail::describeException(std::current_exception());
}

// Null object for reporting: it offers no definitions and answers a null task id, so
// ensureInitialized() can await the reporting layer without testing for its absence.
class EmptyReportingLayer : public DesktopReportingLayer
{
public:
    QCoro::Task<> ensureInitialized(DesktopReportingServices) override
    {
        // The flag keeps the ready line to one per object, however often the layer is initialised.
        if (!m_ready) {
            m_ready = true;
            qDebug().noquote() << "ReportingBootstrap ready (stand-in: 0 report definitions)";
        }
        co_return;
    }
    std::vector<DesktopReportDefinition> definitions() const override { return {}; }
    QString generateInBackground(DesktopReportRequest) override { return {}; }

private:
    bool m_ready = false;
};

// Started without being awaited, so it catches its own failures and logs them. The pointer is
// taken by value so that the coroutine frame keeps the recovery service alive even if release()
// empties the slot meanwhile.
QCoro::Task<> bootstrapRestoreSession(std::shared_ptr<DesktopSessionRecovery> recovery)
{
    try {
        co_await recovery->recoverAutomatically();
    } catch (...) {
        qDebug().noquote() << "Session recovery: " + bootstrapError();
    }
}

} // namespace

std::shared_ptr<DesktopReportingLayer> emptyReportingLayer()
{
    return std::make_shared<EmptyReportingLayer>();
}

// The preferences are looked up once and captured, so each openPreferences() call hands out the
// same shared object. folders and sync stay empty here; for an empty sync, ensureInitialized()
// falls back to hybridDesktopSyncPort().
DesktopPlatformServices DesktopPlatformServices::fromRegistry(const platform::PluginRegistry &registry)
{
    DesktopPlatformServices services;
    auto preferences = registry.service<platform::Preferences>();
    services.openPreferences = [preferences] { return preferences; };
    services.window = registry.service<platform::WindowManager>();
    services.tray = registry.service<platform::SystemTray>();
    services.notifications = registry.service<platform::DesktopNotifications>();
    services.startupBackend = [] { return createStartupBackend(); };
    return services;
}

// A function-local static is built on first use and destroyed during static destruction, which is
// normally after the application object in main() has gone. That is why orderly teardown belongs
// in release() and not in the destructor.
DesktopBootstrap &DesktopBootstrap::instance()
{
    static DesktopBootstrap bootstrap;
    return bootstrap;
}

DesktopBootstrap::DesktopBootstrap()
    : m_reportingLayer(emptyReportingLayer())
{
}

DesktopBootstrap::~DesktopBootstrap() = default;

void DesktopBootstrap::release()
{
    // A slot that was never set holds null, so these tests let release() run after a partial start
    // or no start at all.
    if (const auto &statusBar = m_statusBar.get()) {
        statusBar->stop();
    }
    if (const auto &tasks = m_tasks.get()) {
        tasks->dispose();
    }
    if (const auto &window = m_window.get()) {
        // release() is a plain function and cannot await, so the window's disposal is started here
        // and its completion is not waited for.
        fireAndForget(window->dispose(), QStringLiteral("Desktop"));
    }
    // The observer is a singleton that outlives these slots, so it is unbound before they are
    // emptied.
    DesktopLifecycleObserver::instance().bind(nullptr, nullptr, nullptr);
    // Services are dropped before the ones they were built from: the crash reporter goes before
    // the file I/O and paths it uses, and storage goes after its many users. A reset gives up this
    // object's reference; the service itself dies when its last holder lets go.
    m_reporting.reset();
    m_startup.reset();
    m_systemTray.reset();
    m_crash.reset();
    m_statusBar.reset();
    m_sync.reset();
    m_backup.reset();
    m_taskManager.reset();
    m_activityCenter.reset();
    m_dockWidgets.reset();
    m_commandPalette.reset();
    m_workspace.reset();
    m_sessionRecovery.reset();
    m_multiWindow.reset();
    m_shortcuts.reset();
    m_permissions.reset();
    m_notificationCenter.reset();
    m_notifications.reset();
    m_tasks.reset();
    m_window.reset();
    m_preferences.reset();
    m_operationHistory.reset();
    m_storage.reset();
    m_files.reset();
    m_fileIo.reset();
    m_paths.reset();
    m_localStore.reset();
    m_performance.reset();
    m_services = {};
    m_hooks = {};
    m_reportingLayer = emptyReportingLayer();
    m_initialized = false;
    // Without clearing this flag, the next ensureInitialized() would throw instead of starting
    // afresh.
    m_capabilitiesSet = false;
    m_quitting = false;
}

void DesktopBootstrap::configure(DesktopPlatformServices services, DesktopShellHooks hooks,
                                 std::shared_ptr<DesktopReportingLayer> reporting)
{
    m_services = std::move(services);
    m_hooks = std::move(hooks);
    // A null reporting layer keeps the current one, which is the empty layer after construction or
    // release(), so m_reportingLayer does not become null here.
    if (reporting) {
        m_reportingLayer = std::move(reporting);
    }
}

// Each service receives earlier ones through their slots. Reading a slot that is not yet set gives
// null without an error, so moving a line above its dependencies would silently pass null. The
// local shared pointers keep a service alive in the coroutine frame while its initialize() is
// suspended.
QCoro::Task<> DesktopBootstrap::ensureInitialized()
{
    if (m_initialized) {
        co_return;
    }
    // Set but not initialised means that an earlier call is still suspended or ended with an
    // exception. Both cases throw here; after a failure, release() must run before another
    // attempt.
    if (m_capabilitiesSet) {
        throw std::logic_error("capabilities has already been initialised");
    }
    m_capabilitiesSet = true;
    // Detection comes first because the window manager, permissions, tray and startup manager
    // below are built from its result.
    m_capabilities = PlatformCapabilityDetector::detect();
    const auto openPreferences = m_services.openPreferences;

    m_paths.set(std::make_shared<NativePathResolver>(std::make_shared<NativePathResolverImpl>(m_services.folders)));
    m_fileIo.set(std::make_shared<SafeFileIo>());
    auto paths = m_paths.get();
    co_await paths->initialize();
    m_files.set(std::make_shared<NativeFileManager>(paths, m_fileIo.get()));
    m_storage.set(std::make_shared<NativeStorageProvider>(paths, openPreferences));
    auto storage = m_storage.get();
    co_await storage->initialize();
    m_operationHistory.set(std::make_shared<DesktopOperationHistory>(storage));
    m_preferences.set(std::make_shared<DesktopPreferences>(storage, openPreferences));
    auto preferences = m_preferences.get();
    // Awaited before the notification center and the shortcut engine are built, as both take these
    // preferences.
    co_await preferences->initialize();
    m_window.set(std::make_shared<DesktopWindowManager>(m_capabilities, openPreferences, m_services.window));
    auto window = m_window.get();
    co_await window->initialize();
    m_tasks.set(std::make_shared<DesktopBackgroundTaskManager>());
    m_notifications.set(std::make_shared<DesktopNotificationService>(m_services.notifications));
    auto notifications = m_notifications.get();
    co_await notifications->initialize();
    m_notificationCenter.set(std::make_shared<DesktopNotificationCenter>(notifications, preferences, storage));
    auto center = m_notificationCenter.get();
    co_await center->initialize();
    m_permissions.set(std::make_shared<DesktopPermissionManager>(m_capabilities));
    m_shortcuts.set(std::make_shared<DesktopShortcutEngine>(preferences));
    auto shortcuts = m_shortcuts.get();
    co_await shortcuts->registerDefaults();
    m_multiWindow.set(std::make_shared<DesktopMultiWindowManager>());
    m_sessionRecovery.set(std::make_shared<DesktopSessionRecovery>(storage, m_operationHistory.get()));
    m_workspace.set(std::make_shared<DesktopWorkspaceManager>(
        storage, DesktopLayoutCatalog::layoutFor(DesktopLayoutProfile::defaultLayout)));
    auto workspace = m_workspace.get();
    co_await workspace->initialize();
    m_commandPalette.set(std::make_shared<DesktopCommandPalette>());
    m_dockWidgets.set(std::make_shared<DesktopDockWidgetManager>(storage));
    auto dock = m_dockWidgets.get();
    co_await dock->initialize();

    auto &hybrid = hybrid::HybridOfflineBootstrap::instance();
    // The choice is made once and kept until release(). Without the hybrid store, reporting gets
    // an in-memory one that starts empty, is initialised here and loses its contents when the
    // process ends.
    if (hybrid.isInitialized()) {
        m_localStore = hybrid.localDb();
    } else {
        m_localStore = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        auto fallback = m_localStore;
        co_await fallback->initialize();
    }
    m_activityCenter.set(std::make_shared<DesktopActivityCenter>(storage));
    auto activity = m_activityCenter.get();
    co_await activity->initialize();
    m_taskManager.set(std::make_shared<DesktopTaskManager>(m_tasks.get()));
    // A backup reads the local store that is up when it runs, never the in-memory stand-in.
    m_backup.set(std::make_shared<DesktopBackupService>(
        []() -> std::shared_ptr<database::LocalDatabase> {
            // Asked again at each lookup, so a hybrid store that comes up after this start is
            // still found, while m_localStore keeps the earlier choice.
            auto &h = hybrid::HybridOfflineBootstrap::instance();
            return h.isInitialized() ? h.localDb() : nullptr;
        },
        m_files.get(), storage, m_tasks.get(), notifications, m_operationHistory.get()));
    m_sync.set(std::make_shared<DesktopSyncService>(m_tasks.get(),
                                                    m_services.sync ? m_services.sync : hybridDesktopSyncPort()));
    m_statusBar.set(std::make_shared<DesktopStatusBarController>(
        []() -> std::optional<bool> {
            auto &h = hybrid::HybridOfflineBootstrap::instance();
            // No value means that connectivity is unknown, which differs from false for offline:
            // before the hybrid bootstrap is up the answer is nullopt, not "offline".
            if (!h.isInitialized() || !h.connectivity()) {
                return std::nullopt;
            }
            return h.connectivity()->isOnline();
        },
        center, m_sync.get(), m_tasks.get()));
    // The lookup is installed before start() so that it is in place once the status bar runs.
    m_statusBar.get()->setUnreadLookup(m_hooks.unreadNotifications);
    m_statusBar.get()->start();
    m_crash.set(std::make_shared<DesktopCrashReporter>(m_fileIo.get(), paths));
    m_performance = std::make_shared<DesktopPerformance>(m_fileIo.get(), paths,
                                                         hybrid.isInitialized() ? hybrid.cache() : nullptr);
    m_systemTray.set(std::make_shared<DesktopSystemTray>(m_capabilities.systemTray,
                                                         createTray(preferences, window, m_services.tray)));
    m_startup.set(std::make_shared<DesktopStartupManager>(
        preferences, m_capabilities.launchAtLogin,
        m_services.startupBackend ? m_services.startupBackend() : nullptr));
    // The handler captures this bootstrap by raw pointer, so the bootstrap must outlive any call
    // the window manager makes to it.
    window->setCloseInterceptor([this]() { return handleClose(); });
    wireCommands();
    wireShortcuts();

    m_reporting.set(m_reportingLayer);
    // The values are matched by position, so their order must follow the declaration of
    // DesktopReportingServices.
    DesktopReportingServices reportingServices {activity, m_tasks.get(), m_commandPalette.get(), m_localStore,
                                                m_fileIo.get(), m_files.get(), center, paths, storage,
                                                m_taskManager.get()};
    auto reporting = m_reportingLayer;
    co_await reporting->ensureInitialized(std::move(reportingServices));
    wireFeatures();

    auto &lifecycle = DesktopLifecycleObserver::instance();
    // Bound before attach() so that the observer already has its services when it starts
    // observing.
    lifecycle.bind(m_sync.get(), m_tasks.get(), m_crash.get());
    lifecycle.attach();
    auto permissions = m_permissions.get();
    std::vector<DesktopPermission> wanted {DesktopPermission::filesystem, DesktopPermission::clipboard,
                                           DesktopPermission::printing, DesktopPermission::network,
                                           DesktopPermission::notifications};
    co_await permissions->requestAll(std::move(wanted));
    if (preferences->restoreSession()) {
        // Not awaited: startup goes on while the session is being restored, and a failed restore
        // does not fail the start.
        fireAndForget(bootstrapRestoreSession(m_sessionRecovery.get()), QString::fromLatin1("Desktop"));
    }
    // Cleanup is best effort. This try covers exceptions thrown directly by the calls; one raised
    // inside the unawaited temp-file task does not arrive here.
    try {
        m_performance->cleanupMemoryCache();
        fireAndForget(m_performance->cleanupTempFiles(), QString::fromLatin1("Desktop"));
    } catch (...) {
    }
    // Set before the tray and startup manager are initialised, because those are optional: if
    // either throws, the error is logged and the desktop layer still counts as initialised.
    m_initialized = true;

    try {
        auto tray = m_systemTray.get();
        co_await tray->initialize();
        auto startup = m_startup.get();
        co_await startup->initialize();
        // The tray backend is both sender and context object, so Qt drops the connection when that
        // backend is destroyed.
        QObject::connect(tray->actions(), &TrayBackend::action, tray->actions(),
                         [this](const QString &key) { routeTrayAction(key); });
    } catch (...) {
        qDebug().noquote() << "Native extras init: " + bootstrapError() + "\n(no stack trace)";
    }
    qDebug().noquote() << readyLine();
}

// Can be called before initialisation: with empty slots it reports window=false and an empty
// workspace name. The multi-argument arg() fills all places in one pass, so a "%" sequence inside
// one value is not replaced by the next.
QString DesktopBootstrap::readyLine() const
{
    const auto &window = m_window.get();
    const auto &workspace = m_workspace.get();
    return QStringLiteral("Phase 6.8 DesktopBootstrap ready (platform=%1, desktop=true, window=%2, workspace=%3)")
        .arg(PlatformCapabilityDetector::platformName(m_capabilities.platform),
             window && window->isReady() ? QStringLiteral("true") : QStringLiteral("false"),
             workspace ? desktopLayoutProfileName(workspace->state().profile) : QString());
}

// Needs the backup and multi-window slots filled, so ensureInitialized() must have run. It returns
// without waiting for the backup; the task id is what ties the progress window to the running
// task.
QString DesktopBootstrap::startBackup()
{
    const QString taskId = m_backup.get()->createBackupInBackground();
    fireAndForget(m_multiWindow.get()->openBackupProgress(taskId), QStringLiteral("Desktop"));
    return taskId;
}

void DesktopBootstrap::routeTrayAction(const QString &action)
{
    if (action == QLatin1String("tray.sync_now")) {
        m_sync.get()->refreshInBackground();
    } else if (action == QLatin1String("tray.backup")) {
        startBackup();
    } else if (action == QLatin1String("tray.quit")) {
        fireAndForget(quit(), QStringLiteral("Desktop"));
    }
}

QCoro::Task<> DesktopBootstrap::quit()
{
    if (m_quitting) {
        co_return;
    }
    // Set before the first suspension point, so a second quit arriving while the session is being
    // saved returns at once. It stays set until release().
    m_quitting = true;
    auto window = m_window.get();
    if (!window) {
        co_await saveSessionAndShutDown();
        co_return;
    }
    // The callback goes straight to saving and shutting down and does not consult the
    // close-to-tray preference as handleClose() does.
    co_await window->close([this]() { return saveSessionAndShutDown(); });
}

QCoro::Task<bool> DesktopBootstrap::handleClose()
{
    auto preferences = m_preferences.get();
    auto tray = m_systemTray.get();
    // Hiding needs a tray to come back from; without one closing quits.
    if (preferences && preferences->closeToTray() && tray && tray->isReady()) {
        // The services keep running while hidden, and false keeps the window from closing. With
        // closeToTray() on but the tray not ready, this branch is skipped and the answer is true
        // after a full shutdown.
        co_await tray->hideToTray();
        co_return false;
    }
    co_await saveSessionAndShutDown();
    co_return true;
}

// The session is captured first because shutdownForExit() disposes the window whose state is read
// here. The shutdown stands after the try block, so it runs whether or not saving worked; C++ also
// forbids co_await inside a catch handler.
QCoro::Task<> DesktopBootstrap::saveSessionAndShutDown()
{
    try {
        Json session {{"closedAt", toLocalIsoString(Clock::instance().now()).toStdString()},
                      {"window", m_window.get()->state().toMap()},
                      {"workspace", m_workspace.get()->state().toMap()}};
        auto recovery = m_sessionRecovery.get();
        co_await recovery->saveSession(std::move(session));
    } catch (...) {
        qDebug().noquote() << "DesktopBootstrap: session save failed: " + bootstrapError();
    }
    co_await shutdownForExit();
}

// Static and free of desktop state: it acts on the hybrid bootstrap alone, does nothing when that
// is not initialised, and swallows failures so that a caller's shutdown can go on.
void DesktopBootstrap::syncManagerPause()
{
    try {
        auto &hybrid = hybrid::HybridOfflineBootstrap::instance();
        if (hybrid.isInitialized()) {
            hybrid.syncManager()->pause();
        }
    } catch (...) {
    }
}

// Stops the services but leaves the slots filled and m_initialized true; emptying them is left to
// release(). Each desktop step has its own try block, so a tray that fails to dispose does not
// keep the status bar, tasks or window from being stopped.
QCoro::Task<> DesktopBootstrap::shutdownForExit()
{
    if (m_initialized) {
        syncManagerPause();
        try {
            auto tray = m_systemTray.get();
            co_await tray->dispose();
        } catch (...) {
        }
        try {
            m_statusBar.get()->stop();
        } catch (...) {
        }
        try {
            m_tasks.get()->dispose();
        } catch (...) {
        }
        try {
            auto window = m_window.get();
            co_await window->dispose();
        } catch (...) {
        }
    }
    // Outside the m_initialized test, so the hybrid services are shut down even when the desktop
    // layer never finished starting. The sync manager is paused and disposed before the
    // connectivity service.
    auto &hybrid = hybrid::HybridOfflineBootstrap::instance();
    if (hybrid.isInitialized()) {
        try {
            auto manager = hybrid.syncManager();
            manager->pause();
            co_await manager->dispose();
            auto connectivity = hybrid.connectivity();
            co_await connectivity->dispose();
        } catch (...) {
            qDebug().noquote() << "Hybrid shutdown: " + bootstrapError();
        }
    }
}

} // namespace veltra::desktop
