#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::platform {
class Connectivity;
}

namespace veltra::hybrid {

// The online flag and its changes. Online means at least one connectivity result other than "none"; a
// connectivity service that fails at start counts as online.
class HybridConnectivityService : public QObject
{
    Q_OBJECT
public:
    explicit HybridConnectivityService(std::shared_ptr<platform::Connectivity> connectivity,
                                       QObject *parent = nullptr);

    QCoro::Task<> start();
    bool isOnline() const { return m_isOnline; }
    // Asks again; stores the answer without announcing it. On failure answers the stored flag.
    QCoro::Task<bool> check();
    QCoro::Task<> dispose();
    bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    // The online stream: delivered on a later turn of the event loop, to every listener.
    void onlineChanged(bool online);

private:
    void publish(bool online);

    std::shared_ptr<platform::Connectivity> m_connectivity;
    QMetaObject::Connection m_subscription;
    bool m_isOnline = true;
    bool m_started = false;
    bool m_disposed = false;
};

} // namespace veltra::hybrid
