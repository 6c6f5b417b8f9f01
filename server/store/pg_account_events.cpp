#include "store/pg_account_events.h"

#include "store/pg_account_store.h"
#include "store/pg_connection.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <set>

namespace veltra::server {

using namespace veltra::platform;

PgAccountEvents::PgAccountEvents(std::unique_ptr<PgConnection> connection, Callback callback)
    : m_connection(std::move(connection))
    , m_callback(std::move(callback))
    , m_context(std::make_unique<QObject>())
{
}

PgAccountEvents::~PgAccountEvents() = default;

PlatformResult<std::unique_ptr<PgAccountEvents>> PgAccountEvents::open(const QString &conninfo, Callback callback)
{
    auto connection = PgConnection::open(conninfo);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    std::unique_ptr<PgAccountEvents> events(new PgAccountEvents(std::move(*connection), std::move(callback)));
    if (auto listening = events->listen(); !listening) {
        return std::unexpected(listening.error());
    }
    return events;
}

PlatformResult<void> PgAccountEvents::listen()
{
    const std::string statement = std::string("LISTEN ") + PgAccountStore::kAccountsChannel;
    if (auto ok = m_connection->run(statement.c_str()); !ok) {
        return ok;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_connection->socket(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_context.get(), [this] { onReadable(); });
    return {};
}

void PgAccountEvents::onReadable()
{
    bool missed = false;
    if (!m_connection->isOk()) {
        // The connection dropped: reconnect, listen again, and let every account be looked at.
        m_notifier.reset();
        if (!m_connection->reset() || !listen()) {
            QTimer::singleShot(1000, m_context.get(), [this] { onReadable(); });
            return;
        }
        missed = true;
    }
    std::set<QString> uids;
    for (const auto &[channel, payload] : m_connection->takeNotifications()) {
        uids.insert(QString::fromStdString(payload));
    }
    if (!m_connection->isOk()) {
        // Reading found the connection gone: the next turn reconnects.
        QTimer::singleShot(0, m_context.get(), [this] { onReadable(); });
    }
    if (missed) {
        m_callback(std::nullopt);
        return;
    }
    for (const QString &uid : uids) {
        m_callback(uid);
    }
}

} // namespace veltra::server
