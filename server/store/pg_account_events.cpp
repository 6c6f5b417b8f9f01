#include "store/pg_account_events.h"

#include "store/pg_account_store.h"

#include <QObject>

#include <set>

namespace veltra::server {

using namespace veltra::platform;

PgAccountEvents::PgAccountEvents(Callback callback)
    : m_callback(std::move(callback))
    , m_context(std::make_unique<QObject>())
{
}

PgAccountEvents::~PgAccountEvents() = default;

PlatformResult<std::unique_ptr<PgAccountEvents>> PgAccountEvents::open(const QString &conninfo, Callback callback)
{
    std::unique_ptr<PgAccountEvents> events(new PgAccountEvents(std::move(callback)));
    PgAccountEvents *self = events.get();
    events->m_subscription = PgListening::subscribe(
        PgListening::of(conninfo), {PgAccountStore::kAccountsChannel}, events->m_context.get(),
        [self](const PgListening::Notifications &notifications, bool missed) { self->onNotified(notifications, missed); });
    if (!events->m_subscription.listening()) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("Cannot connect to the database"));
    }
    return events;
}

void PgAccountEvents::onNotified(const PgListening::Notifications &notifications, bool missed)
{
    if (missed) {
        // The connection dropped and came back: let every account be looked at.
        m_callback(std::nullopt);
        return;
    }
    std::set<QString> uids;
    for (const auto &[channel, payload] : notifications) {
        uids.insert(QString::fromStdString(payload));
    }
    for (const QString &uid : uids) {
        m_callback(uid);
    }
}

} // namespace veltra::server
