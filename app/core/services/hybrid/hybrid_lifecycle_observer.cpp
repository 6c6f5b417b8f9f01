#include "core/services/hybrid/hybrid_lifecycle_observer.h"

#include "core/cache/app_cache.h"
#include "core/enterprise/app_log.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "veltra/foundation/async_utils.h"

#include <QPointer>

namespace veltra::hybrid {

HybridLifecycleObserver &HybridLifecycleObserver::instance()
{
    static auto *observer = new HybridLifecycleObserver(HybridOfflineBootstrap::instance());
    return *observer;
}

HybridLifecycleObserver::HybridLifecycleObserver(HybridOfflineBootstrap &bootstrap, QObject *parent)
    : QObject(parent)
    , m_bootstrap(bootstrap)
{
}

void HybridLifecycleObserver::attach()
{
    if (m_attached) {
        return;
    }
    m_attached = true;
    connect(&platform::AppLifecycle::shared(), &platform::AppLifecycle::stateChanged, this,
            &HybridLifecycleObserver::didChangeAppLifecycleState);
}

void HybridLifecycleObserver::didChangeAppLifecycleState(platform::AppLifecycleState state)
{
    switch (state) {
    case platform::AppLifecycleState::resumed:
        fireAndForget(onResume(), QStringLiteral("HybridLifecycle"));
        break;
    case platform::AppLifecycleState::paused:
    case platform::AppLifecycleState::detached:
        onBackground();
        break;
    case platform::AppLifecycleState::inactive:
    case platform::AppLifecycleState::hidden:
        break;
    }
}

void HybridLifecycleObserver::onBackground()
{
    if (m_bootstrap.isInitialized()) {
        m_bootstrap.cache()->cleanup();
    }
}

QCoro::Task<> HybridLifecycleObserver::onResume()
{
    if (!m_bootstrap.isInitialized()) {
        co_return;
    }
    QPointer<HybridLifecycleObserver> self(this);
    auto cache = m_bootstrap.cache();
    cache->cleanup();
    if (m_schoolId) {
        try {
            co_await cache->prefetchSchool(*m_schoolId);
        } catch (const std::exception &) {
            // A school whose cached data cannot be reloaded is simply read afresh.
        }
    }
    if (self) {
        fireAndForget(syncNow(), QStringLiteral("HybridLifecycle"));
    }
}

QCoro::Task<> HybridLifecycleObserver::syncNow(std::optional<QString> schoolId)
{
    if (!m_bootstrap.isInitialized()) {
        co_return;
    }
    const std::optional<QString> school = schoolId ? schoolId : m_schoolId;
    auto manager = m_bootstrap.syncManager();
    std::optional<QString> failure;
    try {
        co_await manager->syncAll(false, school);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure) {
        enterprise::AppLog::error(QStringLiteral("HybridLifecycle.syncNow failed"),
                                  {{QStringLiteral("schoolId"), school.value_or(QStringLiteral("null"))}},
                                  QStringLiteral("offline"), failure);
    }
}

void HybridLifecycleObserver::setSchoolId(std::optional<QString> schoolId)
{
    m_schoolId = schoolId;
    if (m_bootstrap.isInitialized()) {
        m_bootstrap.syncManager()->setCurrentSchoolId(std::move(schoolId));
    }
}

} // namespace veltra::hybrid
