#include "http/push_delivery.h"

#include "store/pg_connection.h"
#include "store/pg_push_store.h"
#include "veltra/foundation/json_text.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace veltra::server {

using namespace veltra::platform;

PushDelivery::PushDelivery(std::unique_ptr<PgConnection> listen, std::shared_ptr<PgPushStore> store)
    : m_listen(std::move(listen))
    , m_store(std::move(store))
    , m_context(std::make_unique<QObject>())
{
}

PushDelivery::~PushDelivery() = default;

PlatformResult<std::unique_ptr<PushDelivery>> PushDelivery::open(const QString &conninfo, std::shared_ptr<PgPushStore> store)
{
    auto connection = PgConnection::open(conninfo);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    std::unique_ptr<PushDelivery> delivery(new PushDelivery(std::move(*connection), std::move(store)));
    if (auto listening = delivery->listen(); !listening) {
        return std::unexpected(listening.error());
    }
    return delivery;
}

PlatformResult<void> PushDelivery::listen()
{
    const std::string statement = std::string("LISTEN ") + PgPushStore::kChannel;
    if (auto ok = m_listen->run(statement.c_str()); !ok) {
        return ok;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_listen->socket(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_context.get(), [this] { onNotified(); });
    return {};
}

PlatformResult<void> PushDelivery::attach(const void *key, const QString &uid, const QString &token, Sender send)
{
    if (!PgPushStore::isValidToken(token)) {
        return platformError(QStringLiteral("invalid-argument"), QStringLiteral("Not a device token"));
    }
    if (auto bound = m_store->bindToken(token, uid); !bound) {
        return bound;
    }
    m_attached[key] = Attached {uid, token, std::move(send)};
    flush(m_attached[key]);
    return {};
}

void PushDelivery::detach(const void *key)
{
    m_attached.erase(key);
}

void PushDelivery::onNotified()
{
    if (!m_listen->isOk()) {
        // The connection dropped: listen again, then look at every inbox (a send may have been missed).
        m_notifier.reset();
        if (!m_listen->reset() || !listen()) {
            QTimer::singleShot(1000, m_context.get(), [this] { onNotified(); });
            return;
        }
    } else if (m_listen->takeNotifications().empty()) {
        return;
    }
    // A copy: a sender may end its connection, which detaches it.
    const auto attached = m_attached;
    for (const auto &[key, entry] : attached) {
        if (m_attached.count(key)) {
            flush(entry);
        }
    }
}

void PushDelivery::flush(const Attached &attached)
{
    auto messages = m_store->takeInbox(attached.token, attached.uid);
    if (!messages) {
        qWarning().noquote() << "[Push] inbox not read:" << messages.error().code;
        return;
    }
    for (const std::string &payload : *messages) {
        const auto message = json::parseText(payload);
        if (message) {
            attached.send(Json {{"op", "push"}, {"message", *message}});
        }
    }
}

} // namespace veltra::server
