#pragma once

#include "store/pg_listening.h"
#include "veltra/platform/platform_error.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace veltra::server {

// Hears, on the thread that opened it (through the process's one listening connection, PgListening), when sessions of an account ended through any server process on the
// database (PgAccountStore notifies the accounts channel): the callback gets the account's uid. After the
// connection to the database dropped and came back, notifications may have been missed: the callback then
// gets none, meaning any account.
class PgAccountEvents
{
public:
    using Callback = std::function<void(const std::optional<QString> &uid)>;

    static platform::PlatformResult<std::unique_ptr<PgAccountEvents>> open(const QString &conninfo, Callback callback);
    ~PgAccountEvents();

private:
    explicit PgAccountEvents(Callback callback);
    void onNotified(const PgListening::Notifications &notifications, bool missed);

    Callback m_callback;
    std::unique_ptr<QObject> m_context;
    // After the context it is handed over on: ended before it goes.
    PgListening::Subscription m_subscription;
};

} // namespace veltra::server
