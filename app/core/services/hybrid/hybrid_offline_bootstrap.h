#pragma once

#include "veltra/foundation/platform_capabilities.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace veltra::platform {
class AccessControl;
class Connectivity;
class DocumentStore;
class FileStorage;
class PluginRegistry;
class Preferences;
} // namespace veltra::platform
namespace veltra::database {
class LocalDatabase;
}
namespace veltra::cache {
class AppCache;
}
namespace veltra::sync {
class BackgroundSyncScheduler;
class ConflictResolver;
class DeviceIdentity;
class SyncCheckpointStore;
class SyncManager;
class SyncObservability;
class SyncQueueStore;
} // namespace veltra::sync

namespace veltra::hybrid {

class HybridConnectivityService;

// The platform services that the local-first layer runs on.
struct HybridPlatformServices
{
    std::shared_ptr<platform::Connectivity> connectivity;
    std::shared_ptr<platform::Preferences> preferences;
    std::shared_ptr<platform::DocumentStore> cloud;
    // Where queued attachments are uploaded to; without one they stay queued.
    std::shared_ptr<platform::FileStorage> fileStorage;
    // Who is signed in to the back end: queued items of another school are held back.
    std::shared_ptr<platform::AccessControl> access;
    // Opens the local record store; the process-wide store when empty.
    std::function<QCoro::Task<std::shared_ptr<database::LocalDatabase>>()> openLocalDb;

    // The services that the native plugins published.
    static HybridPlatformServices fromRegistry(const platform::PluginRegistry &registry);
};

namespace detail {

// A value that is set once: setting it again, or reading it before it is set, is an error.
template<typename T> class Holder
{
public:
    explicit Holder(const char *name)
        : m_name(name)
    {
    }
    void set(T value)
    {
        if (m_value) {
            throw std::logic_error(std::string(m_name) + " has already been initialised");
        }
        m_value = std::move(value);
    }
    const T &get() const
    {
        if (!m_value) {
            throw std::logic_error(std::string(m_name) + " has not been initialised");
        }
        return *m_value;
    }
    bool isSet() const { return m_value.has_value(); }
    void reset() { m_value.reset(); }

private:
    const char *m_name;
    std::optional<T> m_value;
};

} // namespace detail

// The one entry to the local-first layer: builds the local store, connectivity, write queue, cache,
// device identity, checkpoints, sync records, conflict resolver, scheduler and synchronisation manager
// once, starts them, then the platform services. Callers test isInitialized() before reading a holder.
class HybridOfflineBootstrap
{
public:
    static HybridOfflineBootstrap &instance();

    explicit HybridOfflineBootstrap(HybridPlatformServices services = {});
    ~HybridOfflineBootstrap();
    HybridOfflineBootstrap(const HybridOfflineBootstrap &) = delete;
    HybridOfflineBootstrap &operator=(const HybridOfflineBootstrap &) = delete;

    // The services to build on; given before ensureInitialized.
    void setPlatformServices(HybridPlatformServices services) { m_services = std::move(services); }
    const HybridPlatformServices &platformServices() const { return m_services; }

    // Builds and starts everything once; later calls return at once. Catches nothing: a failure reaches
    // the caller and leaves the holders filled so far, so a further call fails at the first of them.
    QCoro::Task<> ensureInitialized();
    bool isInitialized() const { return m_initialized; }
    // Ends what ensureInitialized started, for the program's end while the application object still exists:
    // synchronisation, its scheduler and the background jobs stop, connectivity is no longer followed, the
    // local store is written out completely and closed (its threads end), and every holder is emptied, as
    // before the first ensureInitialized. Needs no event loop; nothing started is a no-op.
    void release();

    const PlatformCapabilities &capabilities() const { return m_capabilities.get(); }
    const std::shared_ptr<database::LocalDatabase> &localDb() const { return m_localDb.get(); }
    const std::shared_ptr<HybridConnectivityService> &connectivity() const { return m_connectivity.get(); }
    const std::shared_ptr<sync::SyncQueueStore> &syncQueue() const { return m_syncQueue.get(); }
    const std::shared_ptr<cache::AppCache> &cache() const { return m_cache.get(); }
    const std::shared_ptr<sync::DeviceIdentity> &deviceIdentity() const { return m_deviceIdentity.get(); }
    const std::shared_ptr<sync::SyncCheckpointStore> &checkpoints() const { return m_checkpoints.get(); }
    const std::shared_ptr<sync::SyncObservability> &observability() const { return m_observability.get(); }
    const std::shared_ptr<sync::ConflictResolver> &conflictResolver() const
    {
        return m_conflictResolver.get();
    }
    const std::shared_ptr<sync::BackgroundSyncScheduler> &backgroundScheduler() const
    {
        return m_backgroundScheduler.get();
    }
    const std::shared_ptr<sync::SyncManager> &syncManager() const { return m_syncManager.get(); }

    // The label the platform services record this desktop under.
    static QString platformLabel();

private:
    HybridPlatformServices m_services;
    bool m_initialized = false;
    detail::Holder<PlatformCapabilities> m_capabilities {"capabilities"};
    detail::Holder<std::shared_ptr<database::LocalDatabase>> m_localDb {"localDb"};
    detail::Holder<std::shared_ptr<HybridConnectivityService>> m_connectivity {"connectivity"};
    detail::Holder<std::shared_ptr<sync::SyncQueueStore>> m_syncQueue {"syncQueue"};
    detail::Holder<std::shared_ptr<cache::AppCache>> m_cache {"cache"};
    detail::Holder<std::shared_ptr<sync::DeviceIdentity>> m_deviceIdentity {"deviceIdentity"};
    detail::Holder<std::shared_ptr<sync::SyncCheckpointStore>> m_checkpoints {"checkpoints"};
    detail::Holder<std::shared_ptr<sync::SyncObservability>> m_observability {"observability"};
    detail::Holder<std::shared_ptr<sync::ConflictResolver>> m_conflictResolver {"conflictResolver"};
    detail::Holder<std::shared_ptr<sync::BackgroundSyncScheduler>> m_backgroundScheduler {
        "backgroundScheduler"};
    detail::Holder<std::shared_ptr<sync::SyncManager>> m_syncManager {"syncManager"};
};

} // namespace veltra::hybrid
