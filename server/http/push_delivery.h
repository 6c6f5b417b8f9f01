#pragma once

#include "store/pg_listening.h"
#include "veltra/foundation/json.h"
#include "veltra/platform/platform_error.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace veltra::server {

class PgPushStore;

// Hands push messages to the desktops connected to this server process: a desktop's live connection, once
// signed in, attaches its device token; whatever waits in that token's inbox, and whatever a send (of any
// process, through PostgreSQL's notifications) puts there later, goes out over that connection as
// {"op": "push", "message": {...}}. Lives on the server's main thread.
class PushDelivery
{
public:
    using Sender = std::function<void(const Json &)>;

    static platform::PlatformResult<std::unique_ptr<PushDelivery>> open(const QString &conninfo,
                                                                       std::shared_ptr<PgPushStore> store);
    ~PushDelivery();

    // The connection `key`, signed in as `uid`, receives the token's messages; the token becomes this
    // account's. "invalid-argument" for a malformed token.
    platform::PlatformResult<void> attach(const void *key, const QString &uid, const QString &token, Sender send);
    void detach(const void *key);

private:
    struct Attached
    {
        QString uid;
        QString token;
        Sender send;
    };
    explicit PushDelivery(std::shared_ptr<PgPushStore> store);
    void onNotified();
    void flush(const Attached &attached);

    std::shared_ptr<PgPushStore> m_store;
    std::unique_ptr<QObject> m_context;
    std::map<const void *, Attached> m_attached;
    // After what it hands over to: ended before they go (through the process's one listening connection).
    PgListening::Subscription m_subscription;
};

} // namespace veltra::server
