#include "core/services/hybrid/hybrid_connectivity_service.h"

#include "veltra/platform/connectivity.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>

namespace veltra::hybrid {

namespace {

bool onlineRule(const platform::ConnectivityResults &results)
{
    return !results.isEmpty()
        && std::any_of(results.begin(), results.end(), [](platform::ConnectivityResult r) {
               return r != platform::ConnectivityResult::None;
           });
}

} // namespace

HybridConnectivityService::HybridConnectivityService(std::shared_ptr<platform::Connectivity> connectivity,
                                                     QObject *parent)
    : QObject(parent)
    , m_connectivity(std::move(connectivity))
{
}

QCoro::Task<> HybridConnectivityService::start()
{
    if (m_started) {
        co_return;
    }
    m_started = true;
    QPointer<HybridConnectivityService> self(this);
    auto connectivity = m_connectivity;
    if (!connectivity) {
        qDebug().noquote() << "HybridConnectivityService start failed: no connectivity service";
        m_isOnline = true;
        publish(true);
        co_return;
    }
    const auto results = co_await connectivity->check();
    if (!self) {
        co_return;
    }
    if (!results) {
        qDebug().noquote() << "HybridConnectivityService start failed:" << results.error().toString();
        m_isOnline = true;
        publish(true);
    } else {
        m_isOnline = onlineRule(*results);
        publish(m_isOnline);
    }
    m_subscription = connect(connectivity.get(), &platform::Connectivity::changed, this,
                             [this](const platform::ConnectivityResults &changed) {
                                 const bool online = onlineRule(changed);
                                 if (online != m_isOnline) {
                                     m_isOnline = online;
                                     publish(online);
                                 }
                             });
}

QCoro::Task<bool> HybridConnectivityService::check()
{
    QPointer<HybridConnectivityService> self(this);
    auto connectivity = m_connectivity;
    if (!connectivity) {
        co_return m_isOnline;
    }
    const auto results = co_await connectivity->check();
    if (!self) {
        co_return results &&onlineRule(*results);
    }
    if (results) {
        m_isOnline = onlineRule(*results);
    }
    co_return m_isOnline;
}

QCoro::Task<> HybridConnectivityService::dispose()
{
    disconnect(m_subscription);
    m_disposed = true;
    co_return;
}

void HybridConnectivityService::publish(bool online)
{
    QTimer::singleShot(0, this, [this, online] {
        if (!m_disposed) {
            Q_EMIT onlineChanged(online);
        }
    });
}

} // namespace veltra::hybrid
