#pragma once

#include "veltra/platform/platform_error.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

class QNetworkInformation;

namespace veltra::platform {

// One way the machine is connected; `None` means no network at all.
enum class ConnectivityResult { Wifi, Ethernet, Mobile, Vpn, Other, None };
using ConnectivityResults = QList<ConnectivityResult>;

// "wifi", "ethernet", "mobile", "vpn", "other", "none".
QString connectivityResultName(ConnectivityResult result);
QStringList connectivityResultNames(const ConnectivityResults &results);

// The network connectivity of the machine. `check` answers the current results, or "unavailable" when the
// state cannot be determined (no network-information backend, or a backend that does not know).
// `changed` is emitted with the new results whenever the platform reports a change it can determine.
class Connectivity : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<PlatformResult<ConnectivityResults>> check() = 0;

Q_SIGNALS:
    void changed(const veltra::platform::ConnectivityResults &results);
};

// Connectivity from QNetworkInformation. The backend is loaded once at construction; when none loads,
// every check answers "unavailable" and no change is ever emitted.
class QtConnectivity : public Connectivity
{
    Q_OBJECT
public:
    explicit QtConnectivity(QObject *parent = nullptr);

    bool hasBackend() const { return m_information != nullptr; }
    QCoro::Task<PlatformResult<ConnectivityResults>> check() override;

    // The results that the backend's current state stands for, or "unavailable" when it does not know.
    PlatformResult<ConnectivityResults> current() const;

private:
    void onStateChanged();

    QNetworkInformation *m_information = nullptr;
};

// Connectivity that a test sets. Starts with one "wifi" result.
class FakeConnectivity : public Connectivity
{
    Q_OBJECT
public:
    using Connectivity::Connectivity;

    QCoro::Task<PlatformResult<ConnectivityResults>> check() override;

    // Sets the results and emits `changed` with them.
    void setResults(const ConnectivityResults &results);
    // Makes `check` answer "unavailable" while true.
    void setUnavailable(bool unavailable) { m_unavailable = unavailable; }
    int checks() const { return m_checks; }

private:
    ConnectivityResults m_results {ConnectivityResult::Wifi};
    bool m_unavailable = false;
    int m_checks = 0;
};

// Wraps a connectivity service to make it unavailable or slow, for tests. Changes of the inner service are
// passed on unless it is unavailable.
class FaultyConnectivity : public Connectivity
{
    Q_OBJECT
public:
    explicit FaultyConnectivity(std::shared_ptr<Connectivity> inner, QObject *parent = nullptr);

    void setUnavailable(bool unavailable) { m_unavailable = unavailable; }
    // Every check waits this long before it asks the inner service.
    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }

    QCoro::Task<PlatformResult<ConnectivityResults>> check() override;

private:
    std::shared_ptr<Connectivity> m_inner;
    bool m_unavailable = false;
    std::chrono::milliseconds m_delay {0};
};

} // namespace veltra::platform

Q_DECLARE_METATYPE(veltra::platform::ConnectivityResults)
