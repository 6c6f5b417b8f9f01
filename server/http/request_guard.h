#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

class QTcpServer;
class QTcpSocket;
class QObject;
class QSslConfiguration;

namespace veltra::server {

// The limits a connection's requests are held to before the HTTP server reads them.
struct RequestLimits
{
    // The largest head (request line and headers) taken.
    qint64 maxHeadBytes = 64 * 1024;
    // The largest body of a path: `bodyLimit(path)`.
    std::function<qint64(const QString &path)> bodyLimit;
    // The one path on which a connection may become a WebSocket.
    QString livePath;
    // A connection that has not sent a whole request head this long after it opened, or after a head began,
    // is closed (a client trickling its headers holds nothing for long).
    std::chrono::milliseconds headWindow {10000};
};

// What the guard decides on the bytes of one request that it has seen so far.
class RequestGuard
{
public:
    enum class Verdict {
        // Not decided yet, or the request is within its limits.
        pass,
        // The connection became a live WebSocket on the allowed path: the guard no longer looks at it.
        upgraded,
        // Refused: `refusal()` is the HTTP answer to write before the connection is closed.
        refuse,
    };

    explicit RequestGuard(RequestLimits limits);

    // Takes the bytes that arrived (in order, each byte once) and decides: a head above its limit, a declared
    // body above the path's limit (decided from the head, before any of the body is read), a body without a
    // declared length, a WebSocket upgrade off the live path, or a body streaming past its declared length.
    Verdict take(const QByteArray &bytes);
    QByteArray refusal() const { return m_refusal; }
    // Part of a head has arrived and not its end.
    bool inHead() const { return !m_head.isEmpty(); }

private:
    Verdict decideHead();
    Verdict refuse(int status, const char *reason, const char *code, const QString &message);

    RequestLimits m_limits;
    QByteArray m_head;
    bool m_inBody = false;
    qint64 m_bodyLeft = 0;
    QByteArray m_refusal;
    bool m_done = false;
};

// Watches every connection that `server` hands out (its nextPendingConnection): each request's head is read
// as it arrives, before the HTTP server reads the body, and a refused request is answered and its connection
// closed with the rest of its bytes dropped unread. Ours runs before the HTTP server's own reader because it
// is connected first.
void guardConnection(QTcpSocket *socket, const RequestLimits &limits);

// A server (not yet listening) whose connections are guarded; with `tls` a QSslServer of that configuration.
QTcpServer *makeGuardedServer(const RequestLimits &limits, QObject *parent, const QSslConfiguration *tls);

} // namespace veltra::server
