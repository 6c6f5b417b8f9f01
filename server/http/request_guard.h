#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>

class QHostAddress;
class QTcpServer;
class QTcpSocket;
class QObject;
class QSslConfiguration;

namespace veltra::server {

// The limits a connection and its requests are held to before the HTTP server reads them. Every window
// closes the connection when it passes.
struct RequestLimits
{
    // The largest head (request line and headers) taken.
    qint64 maxHeadBytes = 64 * 1024;
    // The largest body of a path: `bodyLimit(path)`.
    std::function<qint64(const QString &path)> bodyLimit;
    // The largest body of a path taken without a valid id token in the head's "Authorization: Bearer"; a
    // larger one is refused from its head unless `tokenVerified` accepts the header's value.
    std::function<qint64(const QString &path)> anonymousBodyLimit;
    std::function<bool(const QByteArray &authorization)> tokenVerified;
    // The one path on which a connection may become a WebSocket.
    QString livePath;
    // A connection that has not sent a whole request head this long after it opened, or after a head began,
    // is closed (a client trickling its headers holds nothing for long). The TLS handshake is within it.
    std::chrono::milliseconds headWindow {10000};
    // A body must arrive whole within this window and the time its length takes at the lowest rate.
    std::chrono::milliseconds bodyWindow {10000};
    qint64 minBodyBytesPerSecond = 32 * 1024;
    // A connection whose requests are all answered, and that begins no other, is closed after this long
    // (once its answers have left).
    std::chrono::milliseconds keepAliveWindow {15000};
    // Connections held open at once: in all, and from one peer (an IPv4 address or an IPv6 /64). A
    // connection over either is closed as it is accepted, before anything is read. The trusted proxies'
    // addresses count in all only.
    int maxConnections = 1000;
    int maxConnectionsPerPeer = 256;
    // Requests of one connection taken and not answered yet (a client that sends without waiting for the
    // answers). The one past it is refused ("429 Too Many Requests", after the answers of those the HTTP
    // server read) and the connection closed.
    int maxRequestsInFlight = 16;
    QList<QString> trustedProxies;
};

// What a peer's connections and attempts are counted against: an IPv4 address as it is, an IPv6 address by
// its /64 network (one subscriber's many addresses are one peer), an IPv4 address written as IPv6 as IPv4.
QString peerGroup(const QHostAddress &address);

// Whether an address is one of the trusted proxies': compared as addresses, an IPv4 address written as IPv6
// the same as the IPv4 address.
bool isTrustedProxy(const QHostAddress &address, const QList<QString> &trustedProxies);

// The client's address of a request: the peer's, or, when the peer is one of the trusted proxies, the last
// address of its X-Forwarded-For header that is not a trusted proxy (what the nearest proxy saw). A header
// from any other peer changes nothing.
QString clientAddress(const QHostAddress &peer, const QByteArray &forwardedFor, const QList<QString> &trustedProxies);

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
    // body above the path's limit (decided from the head, before any of the body is read), a body above the
    // anonymous limit without a valid token, a body without a declared length, a WebSocket upgrade off the
    // live path, or a body streaming past its declared length. A head the HTTP server could read otherwise
    // than the guard is refused: lines that end in anything but CR LF, a request line that is not a method,
    // a target and HTTP/1.x one space apart, a header line that is folded, has no colon or a name that is
    // not a token (white space before the colon), more header lines than the HTTP server reads, a
    // Content-Length that is not digits or comes twice, any Transfer-Encoding, an Upgrade that is not a
    // WebSocket's opening.
    Verdict take(const QByteArray &bytes);
    QByteArray refusal() const { return m_refusal; }
    // Part of a head has arrived and not its end.
    bool inHead() const { return !m_head.isEmpty(); }
    // A head has arrived and not yet all of its body.
    bool inBody() const { return m_inBody; }
    // The length of the body under way.
    qint64 bodyLength() const { return m_bodyLength; }
    // Requests whose head and body have arrived whole.
    quint64 requestsTaken() const { return m_taken; }
    // One of the requests taken was answered.
    void answered() { ++m_answered; }

private:
    Verdict decideHead();
    // A request has arrived whole: refused when it is one more than a connection may have in flight.
    Verdict tookRequest();
    Verdict refuse(int status, const char *reason, const char *code, const QString &message);

    RequestLimits m_limits;
    QByteArray m_head;
    bool m_inBody = false;
    qint64 m_bodyLeft = 0;
    qint64 m_bodyLength = 0;
    quint64 m_taken = 0;
    quint64 m_answered = 0;
    QByteArray m_refusal;
    bool m_done = false;
};

// Watches a connection from the moment it is accepted: each request's head is read as it arrives, before
// the HTTP server reads the body, and a refused request is answered and its connection closed with the rest
// of its bytes dropped unread; the head, body and keep-alive windows close a connection that holds still.
// Ours runs before the HTTP server's own reader because it is connected first.
void guardConnection(QTcpSocket *socket, const RequestLimits &limits);
// Tells the connection's guard that the HTTP server has read one whole request (called as the request is
// handed over, before anything else reads from the socket).
void requestRead(QTcpSocket *socket);
// Tells the connection's guard that one of its requests was answered (its keep-alive window starts once all
// are).
void requestAnswered(QTcpSocket *socket);

// A server (not yet listening) whose connections are counted and guarded; with `tls` a QSslServer of that
// configuration.
QTcpServer *makeGuardedServer(const RequestLimits &limits, QObject *parent, const QSslConfiguration *tls);

} // namespace veltra::server
