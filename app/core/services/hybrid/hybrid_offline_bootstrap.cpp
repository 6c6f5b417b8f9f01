/*
 * Builds the local-first layer one piece at a time and takes it down again. ensureInitialized()
 * opens and upgrades the local store, then creates connectivity, queue, cache and the sync
 * helpers, hands them to the sync manager as its collaborators, and starts the background jobs and
 * platform services last. The pieces live in set-once holders, so the order of the steps matters:
 * a holder read too early or filled twice throws. release() stops the work, closes the store and
 * empties the holders, after which a new start is possible with the same platform services.
 */
#include "core/services/hybrid/hybrid_offline_bootstrap.h"

#include "core/cache/app_cache.h"
#include "core/cache/memory_cache.h"
#include "veltra/foundation/app_platform.h"
#include "core/database/local_database.h"
#include "core/enterprise/background_job_service.h"
#include "core/enterprise/cache_manager.h"
#include "core/enterprise/enterprise_config.h"
#include "core/enterprise/enterprise_environment.h"
#include "core/enterprise/enterprise_logger.h"
#include "core/enterprise/enterprise_platform_bootstrap.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_lifecycle_observer.h"
#include "core/services/hybrid/local_store_upgrades.h"
#include "core/sync/background_sync_scheduler.h"
#include "core/sync/conflict_resolver.h"
#include "core/sync/device_identity.h"
#include "core/sync/sync_checkpoint_store.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_observability.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/connectivity.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/preferences.h"
#include "veltra/foundation/async_utils.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace veltra::hybrid {

namespace {

Json readyData(bool nativeDb, bool online, const QString &device)
{
    return Json {{"nativeDb", nativeDb}, {"online", online}, {"device", device.toStdString()}};
}

// The defaults have to be applied before the move, since the resolver takes the registry over and
// nothing here can reach it afterwards.
std::shared_ptr<sync::ConflictResolver> makeResolver()
{
    sync::ConflictStrategyRegistry registry;
    registry.applyEnterpriseDefaults();
    return std::make_shared<sync::ConflictResolver>(std::move(registry));
}

} // namespace

// Access control comes from its shared instance, not from the registry. openLocalDb stays empty,
// so ensureInitialized() falls back to the process-wide store.
HybridPlatformServices HybridPlatformServices::fromRegistry(const platform::PluginRegistry &registry)
{
    HybridPlatformServices services;
    services.connectivity = registry.service<platform::Connectivity>();
    services.preferences = registry.service<platform::Preferences>();
    services.cloud = registry.service<platform::DocumentStore>();
    services.fileStorage = registry.service<platform::FileStorage>();
    services.access = platform::AccessControl::shared();
    return services;
}

// Created on first use with no services at all, so ensureInitialized() throws on it until
// setPlatformServices() has supplied at least preferences and cloud.
HybridOfflineBootstrap &HybridOfflineBootstrap::instance()
{
    static HybridOfflineBootstrap bootstrap;
    return bootstrap;
}

HybridOfflineBootstrap::HybridOfflineBootstrap(HybridPlatformServices services)
    : m_services(std::move(services))
{
}

// Does not call release(); the owner has to do that earlier.
HybridOfflineBootstrap::~HybridOfflineBootstrap() = default;

// Copes with a start that failed halfway: a part is stopped only if its holder was filled, and
// resetting an empty holder does nothing.
void HybridOfflineBootstrap::release()
{
    if (m_syncManager.isSet()) {
        // The jobs stop before the manager does, so that none is started against a manager that is
        // being taken down.
        enterprise::BackgroundJobService::instance().stop();
        const auto manager = m_syncManager.get();
        manager->pause();
        // Not awaited, because this is no coroutine. A QCoro task starts running when it is
        // called, so the part of dispose() before its first suspension happens inside this call,
        // ahead of the store closing below.
        fireAndForget(manager->dispose(), QStringLiteral("Hybrid"));
    }
    if (m_connectivity.isSet()) {
        fireAndForget(m_connectivity.get()->dispose(), QStringLiteral("Hybrid"));
    }
    // A filled holder can still contain a null pointer, since ensureInitialized() stores what the
    // opener returned without testing it; hence both checks.
    if (m_localDb.isSet() && m_localDb.get()) {
        m_localDb.get()->close();
    }
    // The flag and the holders go back together: with the flag cleared but a holder still filled,
    // the next ensureInitialized() would throw at that holder's set(). m_services is kept.
    m_initialized = false;
    m_syncManager.reset();
    m_backgroundScheduler.reset();
    m_conflictResolver.reset();
    m_observability.reset();
    m_checkpoints.reset();
    m_deviceIdentity.reset();
    m_cache.reset();
    m_syncQueue.reset();
    m_connectivity.reset();
    m_localDb.reset();
    m_capabilities.reset();
}

QString HybridOfflineBootstrap::platformLabel()
{
    switch (AppPlatform::kind()) {
    case AppPlatformKind::linux:
        return QStringLiteral("Linux");
    case AppPlatformKind::windows:
        return QStringLiteral("Windows");
    case AppPlatformKind::macos:
        return QStringLiteral("macOS");
    // Leaves the switch for the shared fallback below. With no default case, a compiler can warn
    // when a new platform kind is not handled.
    case AppPlatformKind::other:
        break;
    }
    return QStringLiteral("unknown");
}

// The flag is set only at the very end, so a first call has to be awaited before another is made:
// one that overlaps it gets past the flag and throws at m_capabilities.set().
QCoro::Task<> HybridOfflineBootstrap::ensureInitialized()
{
    if (m_initialized) {
        co_return;
    }
    // A copy, so that setPlatformServices() called while this coroutine is suspended cannot mix
    // two sets of services in one start.
    const HybridPlatformServices services = m_services;
    // Tested before any holder is filled, so after this failure the caller can supply the services
    // and simply call again.
    if (!services.preferences || !services.cloud) {
        throw std::runtime_error(
            "The local-first layer cannot start: the preference store or the cloud document database is "
            "not available");
    }
    enterprise::EnterpriseEnvironment::setPreferences(services.preferences);

    m_capabilities.set(PlatformCapabilities::detect());
    std::shared_ptr<database::LocalDatabase> opened;
    if (services.openLocalDb) {
        opened = co_await services.openLocalDb();
    } else {
        opened = co_await database::DatabaseBootstrap::ensureInitialized();
    }
    m_localDb.set(opened);
    const auto db = localDb();
    // Rows an earlier version left are rewritten once, before anything reads or synchronises them.
    const QStringList upgraded = co_await LocalStoreUpgrades::run(db);
    if (!upgraded.isEmpty()) {
        qDebug().noquote() << QStringLiteral("[LocalStore] upgraded: ") + upgraded.join(QStringLiteral(", "));
    }

    // From here on the order follows the dependencies: the objects below are built over the
    // upgraded store, and connectivity is started before the manager receives it.
    m_connectivity.set(std::make_shared<HybridConnectivityService>(services.connectivity));
    co_await connectivity()->start();

    m_syncQueue.set(std::make_shared<sync::SyncQueueStore>(db));

    auto appCache = std::make_shared<cache::AppCache>(std::make_shared<cache::MemoryCache>());
    m_cache.set(appCache);
    co_await appCache->initialize(services.preferences);

    m_deviceIdentity.set(std::make_shared<sync::DeviceIdentity>(db, services.preferences));
    m_checkpoints.set(std::make_shared<sync::SyncCheckpointStore>(db));
    m_observability.set(std::make_shared<sync::SyncObservability>(db));
    m_conflictResolver.set(makeResolver());
    // The interval is read from the configuration once per start, when the scheduler is built.
    m_backgroundScheduler.set(std::make_shared<sync::BackgroundSyncScheduler>(
        enterprise::EnterpriseConfig::instance().syncInterval()));

    // The accessors throw on an empty holder, so moving one of the set() calls above below this
    // block ends in a logic_error naming the holder, not in a null collaborator.
    sync::SyncManager::Collaborators collaborators;
    collaborators.localDb = db;
    collaborators.connectivity = connectivity();
    collaborators.queue = syncQueue();
    collaborators.conflictResolver = conflictResolver();
    collaborators.observability = observability();
    collaborators.checkpoints = checkpoints();
    collaborators.deviceIdentity = deviceIdentity();
    collaborators.scheduler = backgroundScheduler();
    collaborators.cloud = services.cloud;
    collaborators.preferences = services.preferences;
    collaborators.cache = appCache;
    // The lambda owns a share of the access control and asks it at each call, so a later change of
    // sign-in is seen. Without access control the callback stays empty.
    if (services.access) {
        collaborators.signedInSchool = [access = services.access] { return access->signedInSchoolNow(); };
    }
    auto manager = std::make_shared<sync::SyncManager>(std::move(collaborators));
    // Stored before start() is awaited, so that release() can still pause and dispose of a manager
    // whose start failed.
    m_syncManager.set(manager);
    co_await manager->start();

    // The lifecycle observer, cache manager and jobs come in only once the manager has started; a
    // failed start leaves them untouched.
    HybridLifecycleObserver::instance().attach();
    enterprise::CacheManager::instance().attachAppCache(appCache);
    enterprise::BackgroundJobService::instance().start();
    co_await enterprise::EnterprisePlatformBootstrap::instance().ensureInitialized(platformLabel());

    const bool nativeDb = capabilities().isNative;
    const bool online = connectivity()->isOnline();
    const QString device = manager->deviceId();
    enterprise::EnterpriseLogger::startup(QStringLiteral("hybrid offline ready"),
                                          readyData(nativeDb, online, device));
    // Last of the steps that can fail, so isInitialized() being true means that every holder is
    // filled.
    m_initialized = true;
    // One arg() call with all three values replaces the markers in a single pass, so a "%1" inside
    // the device id would be printed as it is.
    qDebug().noquote() << QStringLiteral("Phase 6.4 HybridOffline ready (nativeDb=%1, online=%2, device=%3)")
                              .arg(nativeDb ? QLatin1String("true") : QLatin1String("false"),
                                   online ? QLatin1String("true") : QLatin1String("false"), device);
}

} // namespace veltra::hybrid
