#pragma once

#include "veltra/platform/platform_error.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veltra::server {

class PgConnection;

// Push messages of the shared server in PostgreSQL: the desktops' device tokens (each bound to the account
// that last used it), their topics, and an inbox per token that a send fills for every subscriber of the
// topic. A send notifies the channel "veltra_push", so that every server process delivers to the desktops
// connected to it. One instance per thread (its own connection).
class PgPushStore
{
public:
    static constexpr const char *kChannel = "veltra_push";
    // Undelivered messages are kept this long (a desktop that stays away longer misses them).
    static constexpr qint64 kRetentionDays = 28;

    static platform::PlatformResult<std::shared_ptr<PgPushStore>> open(const QString &conninfo);
    ~PgPushStore();

    // Whether a text is a device token a desktop may present (random, URL-safe, 16 to 128 characters).
    static bool isValidToken(const QString &token);

    // Binds the token to the account; a token another account used before is taken over, its topics and
    // waiting messages dropped (they were the other account's).
    platform::PlatformResult<void> bindToken(const QString &token, const QString &uid);
    platform::PlatformResult<void> subscribe(const QString &token, const QString &uid, const QString &topic);
    // Only the token's own account unsubscribes or deletes it; for anyone else nothing changes.
    platform::PlatformResult<void> unsubscribe(const QString &token, const QString &uid, const QString &topic);
    platform::PlatformResult<void> deleteToken(const QString &token, const QString &uid);
    // One subscription of a topic: the device token and the account it is bound to.
    struct Subscriber
    {
        QString token;
        QString uid;
    };
    platform::PlatformResult<std::vector<Subscriber>> subscribers(const QString &topic);
    // Puts the message (its JSON text) into the inbox of every token subscribed to the topic (of those among
    // `onlyTokens`, when given) and notifies every server process; answers how many inboxes it reached.
    platform::PlatformResult<int> sendToTopic(const QString &topic, const std::string &payload, qint64 sentAtMicros,
                                              const std::vector<QString> *onlyTokens = nullptr);
    // Takes the waiting messages of a token bound to that account, oldest first (they leave the inbox).
    platform::PlatformResult<std::vector<std::string>> takeInbox(const QString &token, const QString &uid);

    // Removes every token, topic and message (tests).
    platform::PlatformResult<void> clearAll();

private:
    explicit PgPushStore(std::unique_ptr<PgConnection> db);
    platform::PlatformResult<void> inTransaction(const std::function<platform::PlatformResult<void>()> &work);

    std::unique_ptr<PgConnection> m_db;
};

} // namespace veltra::server
