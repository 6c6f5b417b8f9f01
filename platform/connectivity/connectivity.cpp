/*
 * Reports which kind of network the machine is on, and when that changes. QtConnectivity
 * translates the state kept by QNetworkInformation: current() does the mapping, and both check()
 * and the change signal rely on it. FakeConnectivity answers with results set by hand, while
 * FaultyConnectivity wraps another service and can delay or refuse its answers. The plugin
 * publishes the Qt version under the Connectivity interface.
 */
#include "veltra/platform/connectivity.h"

#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QNetworkInformation>
#include <QPointer>

namespace veltra::platform {

QString connectivityResultName(ConnectivityResult result)
{
    switch (result) {
    case ConnectivityResult::Wifi:
        return QStringLiteral("wifi");
    case ConnectivityResult::Ethernet:
        return QStringLiteral("ethernet");
    case ConnectivityResult::Mobile:
        return QStringLiteral("mobile");
    case ConnectivityResult::Vpn:
        return QStringLiteral("vpn");
    case ConnectivityResult::Other:
        return QStringLiteral("other");
    case ConnectivityResult::None:
        return QStringLiteral("none");
    }
    // Reached only by a value outside the enumeration. Without a default case in the switch, the
    // compiler can warn when a new enumerator is not handled.
    return QStringLiteral("other");
}

QStringList connectivityResultNames(const ConnectivityResults &results)
{
    QStringList names;
    for (const ConnectivityResult result : results) {
        names.append(connectivityResultName(result));
    }
    return names;
}

QtConnectivity::QtConnectivity(QObject *parent)
    : Connectivity(parent)
{
    // Registering the list type lets the changed signal carry it through queued connections.
    qRegisterMetaType<ConnectivityResults>();
    // A backend that is already loaded is accepted even when this call loads none.
    if (QNetworkInformation::loadDefaultBackend() || QNetworkInformation::instance()) {
        m_information = QNetworkInformation::instance();
    }
    if (!m_information) {
        qWarning("[Connectivity] no network information backend could be loaded; the state is unknown");
        return;
    }
    // Reachability and medium are separate properties, so both signals lead to the same slot. When
    // both change together, listeners may receive the same results twice.
    connect(m_information, &QNetworkInformation::reachabilityChanged, this, &QtConnectivity::onStateChanged);
    connect(m_information, &QNetworkInformation::transportMediumChanged, this,
            &QtConnectivity::onStateChanged);
}

// Reachability is judged before the medium, so a disconnected machine answers None whatever medium
// is reported. An unknown state is an error and not None, which keeps "offline" apart from "cannot
// tell".
PlatformResult<ConnectivityResults> QtConnectivity::current() const
{
    if (!m_information) {
        return platformError(QStringLiteral("unavailable"),
                             QStringLiteral("No network information backend is available"));
    }
    switch (m_information->reachability()) {
    case QNetworkInformation::Reachability::Unknown:
        return platformError(QStringLiteral("unavailable"), QStringLiteral("The network state is unknown"));
    case QNetworkInformation::Reachability::Disconnected:
        return ConnectivityResults {ConnectivityResult::None};
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        // A network that reaches only the local machine's surroundings still counts as connected;
        // the answer is no promise that the internet can be reached.
        break;
    }
    switch (m_information->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return ConnectivityResults {ConnectivityResult::Ethernet};
    case QNetworkInformation::TransportMedium::WiFi:
        return ConnectivityResults {ConnectivityResult::Wifi};
    case QNetworkInformation::TransportMedium::Cellular:
        return ConnectivityResults {ConnectivityResult::Mobile};
    case QNetworkInformation::TransportMedium::Bluetooth:
    case QNetworkInformation::TransportMedium::Unknown:
        // Connected over a medium without a name of its own, so the answer is Other. Vpn is never
        // reported from here.
        break;
    }
    return ConnectivityResults {ConnectivityResult::Other};
}

QCoro::Task<PlatformResult<ConnectivityResults>> QtConnectivity::check()
{
    co_return current();
}

void QtConnectivity::onStateChanged()
{
    // When the state becomes unknown nothing is emitted, and listeners keep the last results they
    // were given.
    if (const auto results = current()) {
        Q_EMIT changed(*results);
    }
}

QCoro::Task<PlatformResult<ConnectivityResults>> FakeConnectivity::check()
{
    // Counted before the availability test, so refused checks are included.
    ++m_checks;
    if (m_unavailable) {
        co_return platformError(QStringLiteral("unavailable"), QStringLiteral("Connectivity is unavailable"));
    }
    co_return m_results;
}

// Emits on every call, even for unchanged results or while checks are being refused.
void FakeConnectivity::setResults(const ConnectivityResults &results)
{
    m_results = results;
    Q_EMIT changed(results);
}

FaultyConnectivity::FaultyConnectivity(std::shared_ptr<Connectivity> inner, QObject *parent)
    : Connectivity(parent)
    , m_inner(std::move(inner))
{
    // Changes that arrive while the service is unavailable are dropped, not saved up for later.
    // With this object as context, the connection ends when it is destroyed, though the inner
    // service may live on.
    connect(m_inner.get(), &Connectivity::changed, this, [this](const ConnectivityResults &results) {
        if (!m_unavailable) {
            Q_EMIT changed(results);
        }
    });
}

QCoro::Task<PlatformResult<ConnectivityResults>> FaultyConnectivity::check()
{
    // The object may be destroyed during the sleep. The guarded pointer is therefore tested before
    // any member is read again, and the call ends as "aborted".
    QPointer<FaultyConnectivity> self(this);
    if (m_delay.count() > 0) {
        co_await QCoro::sleepFor(m_delay);
        if (!self) {
            co_return platformError(QStringLiteral("aborted"),
                                    QStringLiteral("The connectivity service was closed"));
        }
    }
    if (m_unavailable) {
        co_return platformError(QStringLiteral("unavailable"), QStringLiteral("Connectivity is unavailable"));
    }
    // The copy held by the coroutine keeps the inner service alive until its check has finished.
    auto inner = m_inner;
    co_return co_await inner->check();
}

void ConnectivityPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<Connectivity>(std::make_shared<QtConnectivity>());
}

} // namespace veltra::platform
