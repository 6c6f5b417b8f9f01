#pragma once

#include "veltra/platform/platform_error.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class QSocketNotifier;

namespace veltra::server {

class PgConnection;

// Hears, on the thread that opened it, when sessions of an account ended through any server process on the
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
    PgAccountEvents(std::unique_ptr<PgConnection> connection, Callback callback);
    platform::PlatformResult<void> listen();
    void onReadable();

    std::unique_ptr<PgConnection> m_connection;
    Callback m_callback;
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace veltra::server
