#include "http/request_guard.h"

#include "http/log_budget.h"

#include <QDebug>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace veltra::server {

namespace {

// The fields the HTTP server reads in one head: over this many it reads none of them (not even the body's
// length), so a head with more is refused.
constexpr qsizetype kMaxHeaderFields = 100;

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// What the HTTP server skips before a request line.
bool isLeadingSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v';
}

// A head's fields as the HTTP server reads them: lower-cased names, trimmed values, in order.
struct HeadFields
{
    std::vector<std::pair<QByteArray, QByteArray>> fields;

    // The first value of a name, as the HTTP server answers it.
    QByteArray first(QByteArrayView name) const
    {
        for (const auto &[field, value] : fields) {
            if (field == name) {
                return value;
            }
        }
        return {};
    }
    qsizetype count(QByteArrayView name) const
    {
        return std::count_if(fields.begin(), fields.end(), [name](const auto &field) { return field.first == name; });
    }
};

QByteArray statusAnswer(int status, const char *reason, const char *code, const QString &message)
{
    QByteArray body = QByteArrayLiteral("{\"code\":\"") + code + QByteArrayLiteral("\",\"message\":\"")
        + message.toUtf8().replace('"', '\'') + QByteArrayLiteral("\"}");
    return QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(status) + ' ' + reason
        + QByteArrayLiteral("\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: ")
        + QByteArray::number(body.size()) + QByteArrayLiteral("\r\n\r\n") + body;
}

} // namespace

RequestGuard::RequestGuard(RequestLimits limits)
    : m_limits(std::move(limits))
{
}

RequestGuard::Verdict RequestGuard::refuse(int status, const char *reason, const char *code, const QString &message)
{
    m_done = true;
    m_refusal = statusAnswer(status, reason, code, message);
    return Verdict::refuse;
}

RequestGuard::Verdict RequestGuard::take(const QByteArray &bytes)
{
    if (m_done) {
        return m_refusal.isEmpty() ? Verdict::upgraded : Verdict::refuse;
    }
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (m_inBody) {
            const qint64 part = std::min<qint64>(m_bodyLeft, bytes.size() - at);
            m_bodyLeft -= part;
            at += qsizetype(part);
            if (m_bodyLeft == 0) {
                m_inBody = false;
                if (tookRequest() != Verdict::pass) {
                    return Verdict::refuse;
                }
            }
            continue;
        }
        // The HTTP server skips white space before a request line: so does the guard.
        if (m_head.isEmpty()) {
            while (at < bytes.size() && isLeadingSpace(bytes[at])) {
                ++at;
            }
            if (at == bytes.size()) {
                break;
            }
        }
        // The head: up to the empty line, kept only while it is within its limit. Its lines end in CR LF and
        // nothing else: a bare LF or CR, which the HTTP server reads otherwise, is refused as it arrives (the
        // head's first byte is neither, skipped above).
        const qsizetype before = m_head.size();
        m_head.append(bytes.constData() + at, bytes.size() - at);
        qsizetype end = -1;
        for (qsizetype i = std::max<qsizetype>(before, 1); i < m_head.size() && end < 0; ++i) {
            const char c = m_head.at(i);
            const bool afterCr = m_head.at(i - 1) == '\r';
            if ((c == '\n') != afterCr) {
                return refuse(400, "Bad Request", "invalid-argument",
                              QStringLiteral("The request's lines must end in CR LF"));
            }
            if (c == '\n' && i >= 3 && m_head.at(i - 2) == '\n') {
                end = i + 1;
            }
        }
        if (end < 0) {
            if (m_head.size() > m_limits.maxHeadBytes) {
                return refuse(431, "Request Header Fields Too Large", "invalid-argument",
                              QStringLiteral("The request's headers are too large"));
            }
            return Verdict::pass;
        }
        at += end - before;
        m_head.truncate(end);
        const Verdict verdict = decideHead();
        m_head.clear();
        if (verdict != Verdict::pass) {
            return verdict;
        }
    }
    return Verdict::pass;
}

RequestGuard::Verdict RequestGuard::decideHead()
{
    if (m_head.size() > m_limits.maxHeadBytes) {
        return refuse(431, "Request Header Fields Too Large", "invalid-argument",
                      QStringLiteral("The request's headers are too large"));
    }
    const auto badRequest = [this](const QString &message) {
        return refuse(400, "Bad Request", "invalid-argument", message);
    };
    // Lines end in CR LF only (checked as they arrived); the head ends in an empty line.
    const QList<QByteArray> lines = m_head.chopped(4).split('\n');
    // The request line: a method, a target and the version, one space apart.
    const QList<QByteArray> requestLine = lines.front().chopped(lines.size() > 1 ? 1 : 0).split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || requestLine[1].isEmpty()
        || std::any_of(requestLine[1].begin(), requestLine[1].end(), [](char c) { return uchar(c) <= 0x20 || c == 0x7f; })
        || (requestLine[2] != "HTTP/1.1" && requestLine[2] != "HTTP/1.0")) {
        return badRequest(QStringLiteral("The request line is not valid"));
    }
    // The header fields, each read exactly as the HTTP server reads it or the request is refused: a name of
    // token characters right before its colon, no line folded onto the one before.
    HeadFields head;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = i + 1 < lines.size() ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        if (line.startsWith(' ') || line.startsWith('\t')) {
            return badRequest(QStringLiteral("A header line is folded"));
        }
        if (colon < 0 || !isToken(QByteArrayView(line).first(colon))) {
            return badRequest(QStringLiteral("A header line is not a name and a value"));
        }
        if (qsizetype(head.fields.size()) >= kMaxHeaderFields) {
            return refuse(431, "Request Header Fields Too Large", "invalid-argument",
                          QStringLiteral("The request has more than %1 headers").arg(kMaxHeaderFields));
        }
        head.fields.emplace_back(line.first(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    // The path as the HTTP server reads the target.
    const QString path = QUrl::fromEncoded(requestLine[1]).path();
    if (head.count("transfer-encoding") > 0) {
        return refuse(411, "Length Required", "invalid-argument", QStringLiteral("The request needs a Content-Length"));
    }
    const qsizetype lengths = head.count("content-length");
    const QByteArray declared = head.first("content-length");
    if (lengths > 1 || (lengths == 1 && (declared.isEmpty() || declared.size() > 18
                                         || !std::all_of(declared.begin(), declared.end(), [](char c) {
                                                return c >= '0' && c <= '9';
                                            })))) {
        return badRequest(QStringLiteral("The Content-Length is not valid"));
    }
    const qint64 length = declared.isEmpty() ? 0 : declared.toLongLong();
    // A WebSocket's opening, as the HTTP server takes it: "Upgrade: websocket" with a Connection that names
    // the upgrade. Any other Upgrade would be answered by nobody, and is refused.
    if (head.count("upgrade") > 0) {
        if (head.first("upgrade").compare("websocket", Qt::CaseInsensitive) != 0 || head.count("upgrade") > 1
            || !head.first("connection").toLower().contains("upgrade")) {
            return badRequest(QStringLiteral("The connection cannot be upgraded to that"));
        }
        if (path != m_limits.livePath) {
            return refuse(404, "Not Found", "not-found", QStringLiteral("No such call"));
        }
        if (length > 0) {
            return badRequest(QStringLiteral("A WebSocket's opening has no body"));
        }
        m_done = true;
        return Verdict::upgraded;
    }
    const qint64 limit = m_limits.bodyLimit ? m_limits.bodyLimit(path) : 0;
    if (length > limit) {
        return refuse(413, "Payload Too Large", "payload-too-large",
                      QStringLiteral("The request is larger than %1 bytes").arg(limit));
    }
    // A larger body than anyone may send is taken only from a caller whose token is valid.
    const qint64 anonymous = m_limits.anonymousBodyLimit ? m_limits.anonymousBodyLimit(path) : limit;
    if (length > anonymous
        && !(m_limits.tokenVerified && m_limits.tokenVerified(head.first("authorization")))) {
        return refuse(401, "Unauthorized", "unauthenticated",
                      QStringLiteral("A request larger than %1 bytes needs a valid id token").arg(anonymous));
    }
    m_inBody = length > 0;
    m_bodyLeft = length;
    m_bodyLength = length;
    if (!m_inBody) {
        return tookRequest();
    }
    return Verdict::pass;
}

RequestGuard::Verdict RequestGuard::tookRequest()
{
    ++m_taken;
    if (m_taken - std::min(m_answered, m_taken) > quint64(std::max(m_limits.maxRequestsInFlight, 1))) {
        return refuse(429, "Too Many Requests", "resource-exhausted",
                      QStringLiteral("Too many requests at once on one connection: wait for the answers"));
    }
    return Verdict::pass;
}

namespace {

// A connection's property: its guard.
constexpr const char *kGuardProperty = "veltraConnectionGuard";
// A connection's property: the HTTP server took it (it deletes it once it closes).
constexpr const char *kHandedOutProperty = "veltraHandedOut";

// Watches one connection's bytes and its windows (a child of the connection).
class ConnectionGuard : public QObject
{
public:
    ConnectionGuard(QTcpSocket *socket, const RequestLimits &limits)
        : QObject(socket)
        , m_socket(socket)
        , m_guard(limits)
        , m_headWindow(limits.headWindow)
        , m_bodyWindow(limits.bodyWindow)
        , m_minBodyRate(std::max<qint64>(limits.minBodyBytesPerSecond, 1))
        , m_keepAlive(limits.keepAliveWindow)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { windowPassed(); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 n) { m_written += n; });
        // Connected before the HTTP server's reader, so it sees every arrival first.
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { arrived(); });
        enter(Phase::head, m_headWindow);
    }

    void answered()
    {
        ++m_answered;
        m_guard.answered();
        if (m_refusalWaits && m_answered >= m_handedOver) {
            sendRefusal();
            return;
        }
        decideWindow();
    }

    // The HTTP server read a whole request: it reads no further in this round, and what it left it reads
    // at the next arrival, or when it signals the bytes again once it answered (the guard took them already).
    void requestRead()
    {
        ++m_handedOver;
        m_unread = m_socket->bytesAvailable();
    }

private:
    enum class Phase { head, body, working, idle, closing, none };

    void enter(Phase phase, std::chrono::milliseconds window)
    {
        if (m_phase == phase) {
            return;
        }
        m_phase = phase;
        m_writtenAtCheck = m_written;
        m_timer.start(window);
    }

    // The window that holds now: the head's from its first byte, the body's from its head, none while the
    // server works on a request, the keep-alive's once every request taken is answered.
    void decideWindow()
    {
        if (m_phase == Phase::none || m_phase == Phase::closing) {
            return;
        }
        if (m_guard.inHead()) {
            enter(Phase::head, m_headWindow);
        } else if (m_guard.inBody()) {
            enter(Phase::body, m_bodyWindow + std::chrono::milliseconds(m_guard.bodyLength() * 1000 / m_minBodyRate));
        } else if (m_answered < m_guard.requestsTaken()) {
            m_phase = Phase::working;
            m_timer.stop();
        } else {
            enter(Phase::idle, m_keepAlive);
        }
    }

    void windowPassed()
    {
        // An answer still leaving keeps an idle connection while it moves.
        if (m_phase == Phase::idle && m_socket->bytesToWrite() > 0 && m_written != m_writtenAtCheck) {
            m_writtenAtCheck = m_written;
            m_timer.start(m_keepAlive);
            return;
        }
        m_phase = Phase::none;
        m_socket->abort();
    }

    // The bytes are peeked, never taken, while the request passes; a refused request's bytes are dropped,
    // the HTTP server's reader is cut off so that nothing buffers them, and the connection closes after
    // the answer. Each byte is taken once: the HTTP server reads all that arrived in its turn, except what
    // follows a request it completed, which is still there at the next arrival and skipped here.
    void arrived()
    {
        if (!m_socket->isOpen() || m_phase == Phase::none || m_phase == Phase::closing) {
            return;
        }
        const QByteArray bytes = m_socket->peek(m_socket->bytesAvailable()).mid(m_unread);
        m_unread = 0;
        switch (m_guard.take(bytes)) {
        case RequestGuard::Verdict::pass:
            decideWindow();
            return;
        case RequestGuard::Verdict::upgraded:
            // A live connection: its own windows hold it from here.
            m_phase = Phase::none;
            m_timer.stop();
            QObject::disconnect(m_socket, &QTcpSocket::readyRead, this, nullptr);
            return;
        case RequestGuard::Verdict::refuse:
            QObject::disconnect(m_socket, &QTcpSocket::readyRead, nullptr, nullptr);
            if (m_socket->isTransactionStarted()) {
                m_socket->commitTransaction();
            }
            m_socket->readAll();
            m_phase = Phase::closing;
            m_timer.start(m_keepAlive);
            // The answers of the requests the HTTP server read go first: the refusal answers the next one.
            if (m_answered < m_handedOver) {
                m_refusalWaits = true;
                return;
            }
            sendRefusal();
            return;
        }
    }

    void sendRefusal()
    {
        m_refusalWaits = false;
        m_socket->write(m_guard.refusal());
        m_socket->disconnectFromHost();
    }

    QTcpSocket *m_socket;
    RequestGuard m_guard;
    const std::chrono::milliseconds m_headWindow;
    const std::chrono::milliseconds m_bodyWindow;
    const qint64 m_minBodyRate;
    const std::chrono::milliseconds m_keepAlive;
    QTimer m_timer;
    Phase m_phase = Phase::none;
    quint64 m_answered = 0;
    // Requests the HTTP server read.
    quint64 m_handedOver = 0;
    // A refusal written once the requests the HTTP server read are answered.
    bool m_refusalWaits = false;
    // Bytes at the front of the socket's buffer that the guard took already.
    qint64 m_unread = 0;
    qint64 m_written = 0;
    qint64 m_writtenAtCheck = 0;
};

// The connections a server holds, by peer: each entry lives as long as its connection is open.
struct HeldConnections
{
    std::vector<std::pair<QPointer<QTcpSocket>, QString>> held;

    // Forgets the connections that closed, then counts.
    void prune()
    {
        std::erase_if(held, [](const auto &entry) {
            return !entry.first || entry.first->state() == QAbstractSocket::UnconnectedState;
        });
    }
    int from(const QString &group) const
    {
        return int(std::count_if(held.begin(), held.end(), [&group](const auto &entry) { return entry.second == group; }));
    }
};

// The peer of an accepted descriptor, before any socket object is made for it.
QHostAddress peerOfDescriptor(qintptr handle)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getpeername(int(handle), reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return {};
    }
    return QHostAddress(reinterpret_cast<const sockaddr *>(&address));
}

LogBudget &refusedConnectionWarnings()
{
    static LogBudget budget(5, std::chrono::minutes(1));
    return budget;
}

// A server whose accepted connections are counted (and closed over the caps) and guarded before anyone
// else reads from them.
template<typename Base>
class GuardedServer : public Base
{
public:
    GuardedServer(RequestLimits limits, QObject *parent)
        : Base(parent)
        , m_limits(std::move(limits))
    {
        if constexpr (std::is_same_v<Base, QSslServer>) {
            // The handshake is within the head's window.
            this->setHandshakeTimeout(int(m_limits.headWindow.count()));
            QObject::connect(this, &QSslServer::startedEncryptionHandshake, this,
                             [this](QSslSocket *socket) { admit(socket); });
        }
    }

    QTcpSocket *nextPendingConnection() override
    {
        QTcpSocket *socket = Base::nextPendingConnection();
        if (socket) {
            socket->setProperty(kHandedOutProperty, true);
        }
        return socket;
    }

protected:
    void incomingConnection(qintptr handle) override
    {
        const QHostAddress peer = peerOfDescriptor(handle);
        const QString group = peerGroup(peer);
        m_connections.prune();
        const bool trusted = isTrustedProxy(peer, m_limits.trustedProxies);
        if (peer.isNull() || int(m_connections.held.size()) >= m_limits.maxConnections
            || (!trusted && m_connections.from(group) >= m_limits.maxConnectionsPerPeer)) {
            ::close(int(handle));
            qint64 skipped = 0;
            if (refusedConnectionWarnings().take(&skipped)) {
                qWarning().noquote() << QStringLiteral("[Server] a connection from %1 was refused: %2 connections are "
                                                       "open (%3 refused before not logged)")
                                            .arg(group)
                                            .arg(m_connections.held.size())
                                            .arg(skipped);
            }
            return;
        }
        if constexpr (std::is_same_v<Base, QSslServer>) {
            Base::incomingConnection(handle);
        } else {
            auto *socket = new QTcpSocket(this);
            if (!socket->setSocketDescriptor(handle)) {
                delete socket;
                ::close(int(handle));
                return;
            }
            admit(socket);
            this->addPendingConnection(socket);
        }
    }

private:
    void admit(QTcpSocket *socket)
    {
        m_connections.held.emplace_back(QPointer<QTcpSocket>(socket), peerGroup(socket->peerAddress()));
        // One that closes before the HTTP server took it (a handshake that failed) is deleted here.
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, [socket] {
            if (!socket->property(kHandedOutProperty).toBool()) {
                socket->deleteLater();
            }
        });
        guardConnection(socket, m_limits);
    }

    RequestLimits m_limits;
    HeldConnections m_connections;
};

} // namespace

QString peerGroup(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        return QHostAddress(v4).toString();
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol) {
        return address.toString();
    }
    Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 8; i < 16; ++i) {
        bytes[i] = 0;
    }
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

bool isTrustedProxy(const QHostAddress &address, const QList<QString> &trustedProxies)
{
    // An IPv4 address and its IPv6-mapped form (a dual-stack listener's peers) are one address.
    return !address.isNull() && std::any_of(trustedProxies.begin(), trustedProxies.end(), [&address](const QString &proxy) {
        return QHostAddress(proxy).isEqual(address, QHostAddress::TolerantConversion);
    });
}

QString clientAddress(const QHostAddress &peer, const QByteArray &forwardedFor, const QList<QString> &trustedProxies)
{
    const auto trusted = [&trustedProxies](const QHostAddress &address) { return isTrustedProxy(address, trustedProxies); };
    if (!trusted(peer) || forwardedFor.trimmed().isEmpty()) {
        return peerGroup(peer);
    }
    const QList<QByteArray> hops = forwardedFor.split(',');
    for (auto hop = hops.crbegin(); hop != hops.crend(); ++hop) {
        const QHostAddress address(QString::fromLatin1(hop->trimmed()));
        if (address.isNull()) {
            // Not an address: the proxies before it cannot be told apart from the client.
            break;
        }
        if (!trusted(address)) {
            return peerGroup(address);
        }
    }
    return peerGroup(peer);
}

void guardConnection(QTcpSocket *socket, const RequestLimits &limits)
{
    // An answer goes out as several writes (head, body, the body's last part): without this the kernel holds
    // a short last part back until the client acknowledges the rest, and a client that delays its
    // acknowledgements waits tens of milliseconds for every such answer.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto *guard = new ConnectionGuard(socket, limits);
    socket->setProperty(kGuardProperty, QVariant::fromValue(static_cast<QObject *>(guard)));
}

namespace {

ConnectionGuard *guardOf(QTcpSocket *socket)
{
    return static_cast<ConnectionGuard *>(socket->property(kGuardProperty).value<QObject *>());
}

} // namespace

void requestRead(QTcpSocket *socket)
{
    if (auto *guard = guardOf(socket)) {
        guard->requestRead();
    }
}

void requestAnswered(QTcpSocket *socket)
{
    if (auto *guard = guardOf(socket)) {
        guard->answered();
    }
}

QTcpServer *makeGuardedServer(const RequestLimits &limits, QObject *parent, const QSslConfiguration *tls)
{
    if (tls) {
        auto *server = new GuardedServer<QSslServer>(limits, parent);
        server->setSslConfiguration(*tls);
        return server;
    }
    return new GuardedServer<QTcpServer>(limits, parent);
}

} // namespace veltra::server
