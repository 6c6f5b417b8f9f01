/*
 * Moves stored push messages to live connections. A database notification is taken only as a sign
 * that something may have changed, so it leads to a look into the inbox of each attached token;
 * attach does the same once for what was already waiting. m_attached ties a connection's key to
 * its account, token and sender.
 */
#include "http/push_delivery.h"

#include "store/pg_push_store.h"
#include "veltra/foundation/json_text.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace veltra::server {

using namespace veltra::platform;

PushDelivery::PushDelivery(std::shared_ptr<PgPushStore> store)
    : m_store(std::move(store))
    , m_context(std::make_unique<QObject>())
{
}

PushDelivery::~PushDelivery() = default;

PlatformResult<std::unique_ptr<PushDelivery>> PushDelivery::open(const QString &conninfo, std::shared_ptr<PgPushStore> store)
{
    // The constructor is private, so make_unique cannot reach it. The object keeps its address
    // when the pointer is moved, which the callback's self relies on.
    std::unique_ptr<PushDelivery> delivery(new PushDelivery(std::move(store)));
    PushDelivery *self = delivery.get();
    // Any notification, or a connection that came back (a send may have been missed): every inbox is looked at.
    delivery->m_subscription = PgListening::subscribe(PgListening::of(conninfo), {PgPushStore::kChannel},
                                                      delivery->m_context.get(),
                                                      [self](const PgListening::Notifications &, bool) { self->onNotified(); });
    if (!delivery->m_subscription.listening()) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("Cannot connect to the database"));
    }
    return delivery;
}

PlatformResult<void> PushDelivery::attach(const void *key, const QString &uid, const QString &token, Sender send)
{
    if (!PgPushStore::isValidToken(token)) {
        return platformError(QStringLiteral("invalid-argument"), QStringLiteral("Not a device token"));
    }
    // Binding comes before the first flush, since the inbox is read by token and uid together.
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
    // A copy: a sender may end its connection, which detaches it.
    const auto attached = m_attached;
    for (const auto &[key, entry] : attached) {
        // Skips an entry that an earlier sender's call detached, so its inbox is not taken for a
        // connection that has gone.
        if (m_attached.count(key)) {
            flush(entry);
        }
    }
}

void PushDelivery::flush(const Attached &attached)
{
    auto messages = m_store->takeInbox(attached.token, attached.uid);
    // The entry stays attached, so the next notification tries again.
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
