/*
 * Keeps one websocket alive while at least one user is registered and fans its events out to all
 * of them. The first addUser() leads to open(); the connected signal starts authenticate(), and
 * only the server's positive "auth" reply, seen in onMessage(), sets m_ready and runs the onReady
 * callbacks. A dropped socket clears m_ready, tells the users through onDown if it had been ready,
 * and arms m_retry, which leads back to open(). m_socket and m_ready together hold the state: no
 * socket, a socket not yet signed in, or a ready one.
 */
#include "remote_live_channel.h"

#include "veltra/foundation/json_text.h"
#include "veltra/platform/remote_backend.h"

#include <QPointer>
#include <QWebSocket>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace veltra::platform {

RemoteLiveChannel::RemoteLiveChannel(RemoteBackend *backend)
    : m_backend(backend)
{
    m_retry.setSingleShot(true);
    // The conditions are tested when the pause ends, not when it began: an addUser() call in
    // between may already have opened a socket, and a second one must not replace it.
    QObject::connect(&m_retry, &QTimer::timeout, &m_context, [this] {
        if (!m_users.empty() && !m_socket) {
            open();
        }
    });
}

RemoteLiveChannel::~RemoteLiveChannel()
{
    m_retry.stop();
    close();
}

int RemoteLiveChannel::addUser(User user)
{
    const int id = m_nextUser++;
    m_users.emplace(id, std::make_shared<User>(std::move(user)));
    if (m_ready) {
        // Already signed in: the new user hears so on the next turn, as after a connect.
        std::weak_ptr<User> weak = m_users.at(id);
        QTimer::singleShot(0, &m_context, [this, weak] {
            if (auto user = weak.lock(); user && m_ready && user->onReady) {
                user->onReady();
            }
        });
    } else if (!m_socket && !m_retry.isActive()) {
        open();
    }
    return id;
}

void RemoteLiveChannel::removeUser(int id)
{
    m_users.erase(id);
    if (m_users.empty()) {
        m_retry.stop();
        close();
    }
}

void RemoteLiveChannel::send(const Json &message)
{
    if (m_socket && m_ready) {
        m_socket->sendTextMessage(QString::fromStdString(json::dumpText(message)));
    }
}

void RemoteLiveChannel::reauthenticate()
{
    if (m_socket && m_ready) {
        authenticate();
    }
}

void RemoteLiveChannel::open()
{
    const QUrl url = m_backend->liveUrl();
    if (!url.isValid() || !RemoteBackendSettings::plainTransportRefusal(url).isEmpty()) {
        return;
    }
    m_socket = std::make_unique<QWebSocket>();
    m_backend->configureLiveSocket(*m_socket);
    QWebSocket *socket = m_socket.get();
    // Each handler compares its own socket with m_socket, so a late signal of a socket that has
    // been given up cannot change the state of its successor.
    QObject::connect(socket, &QWebSocket::connected, &m_context, [this, socket] {
        if (m_socket.get() == socket) {
            authenticate();
        }
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, &m_context, [this, socket](const QString &text) {
        if (m_socket.get() == socket) {
            onMessage(text);
        }
    });
    QObject::connect(socket, &QWebSocket::disconnected, &m_context, [this, socket] {
        if (m_socket.get() != socket) {
            return;
        }
        const bool wasReady = m_ready;
        m_ready = false;
        // The handler runs inside a signal of this very socket, so it is released and deleted on a
        // later turn. m_socket is empty before the callbacks run, which makes a send() from onDown
        // do nothing.
        m_socket.release()->deleteLater();
        if (wasReady) {
            // Callbacks may add or remove users. The copy keeps the iteration valid, and its
            // shared pointers keep each User alive until the loop ends.
            const auto users = m_users;
            for (const auto &[id, user] : users) {
                if (user->onDown) {
                    user->onDown();
                }
            }
        }
        if (!m_users.empty()) {
            scheduleRetry();
        }
    });
    m_socket->open(url);
}

void RemoteLiveChannel::close()
{
    m_ready = false;
    if (m_socket) {
        QWebSocket *socket = m_socket.release();
        // Detaching the handlers first keeps a deliberate close from running the disconnected
        // handler, so no onDown is called and no retry is armed.
        socket->disconnect();
        socket->close();
        socket->deleteLater();
    }
}

void RemoteLiveChannel::scheduleRetry()
{
    // The pauses run 1000, 2000, 4000, 8000, 16000 and then 30000 ms, as 32000 is capped. A
    // successful sign-in sets the value back to 0.
    m_backoffMs = m_backoffMs == 0 ? 1000 : std::min(30000, m_backoffMs * 2);
    m_retry.start(m_backoffMs);
}

void RemoteLiveChannel::authenticate()
{
    QWebSocket *socket = m_socket.get();
    QPointer<QObject> context(&m_context);
    QCoro::connect(m_backend->idToken(false), &m_context, [this, context, socket](const std::optional<QString> &token) {
        // The token may arrive after the channel is gone or the socket was replaced. The context
        // is tested first because the members may be read only while it lives.
        if (!context || m_socket.get() != socket) {
            return;
        }
        if (!token) {
            // Nobody is signed in: the connection waits for the next try.
            socket->close();
            return;
        }
        socket->sendTextMessage(QString::fromStdString(json::dumpText(Json {{"op", "auth"}, {"token", token->toStdString()}})));
    });
}

void RemoteLiveChannel::onMessage(const QString &text)
{
    const std::optional<Json> message = json::parseText(text.toStdString());
    if (!message || !message->is_object()) {
        return;
    }
    if (message->value("op", std::string()) == "auth" && message->value("ok", false)) {
        const bool again = m_ready;
        m_ready = true;
        m_backoffMs = 0;
        if (again) {
            return; // signed in again as the same account: nothing the users sent is lost
        }
        const auto users = m_users;
        for (const auto &[id, user] : users) {
            // m_ready is tested for each user, since an earlier callback may have closed the
            // connection.
            if (m_ready && user->onReady) {
                user->onReady();
            }
        }
        return;
    }
    const auto users = m_users;
    for (const auto &[id, user] : users) {
        if (user->onMessage) {
            user->onMessage(*message);
        }
    }
}

} // namespace veltra::platform
