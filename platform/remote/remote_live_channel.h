#pragma once

#include "veltra/foundation/json.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

class QWebSocket;

namespace veltra::platform {

class RemoteBackend;

// The one live connection of a desktop to its server ("/v1/live"), shared by the document listeners and
// push messaging. It is open while any user of it is registered, signs in with the id token, tells its
// users when it is ready (signed in, again after every reconnect) and hands them every message; when it
// drops it reconnects after a pause that grows from 1 s to 30 s.
class RemoteLiveChannel : public std::enable_shared_from_this<RemoteLiveChannel>
{
public:
    struct User
    {
        // Signed in: the user sends what it needs (listeners, its push token).
        std::function<void()> onReady;
        std::function<void(const Json &)> onMessage;
        std::function<void()> onDown;
    };

    explicit RemoteLiveChannel(RemoteBackend *backend);
    ~RemoteLiveChannel();

    int addUser(User user);
    void removeUser(int id);
    // Sends when the connection is signed in; otherwise nothing (the users send again when it is ready).
    void send(const Json &message);
    bool ready() const { return m_ready; }
    // Signs in again with the current account's token: a connection of another account is ended by the
    // server, and the next one signs in as the current one.
    void reauthenticate();

private:
    void open();
    void close();
    void authenticate();
    void onMessage(const QString &text);
    void scheduleRetry();

    RemoteBackend *m_backend;
    QObject m_context;
    std::unique_ptr<QWebSocket> m_socket;
    bool m_ready = false;
    int m_backoffMs = 0;
    QTimer m_retry;
    std::map<int, std::shared_ptr<User>> m_users;
    int m_nextUser = 1;
};

} // namespace veltra::platform
