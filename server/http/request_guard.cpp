#include "http/request_guard.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace veltra::server {

namespace {

QByteArray headerValue(const QList<QByteArray> &lines, const QByteArray &name)
{
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

QByteArray statusAnswer(int status, const char *reason, const char *code, const QString &message)
{
    QByteArray body = QByteArrayLiteral("{\"code\":\"") + code + QByteArrayLiteral("\",\"message\":\"")
        + message.toUtf8().replace('"', '\'') + QByteArrayLiteral("\"}");
    return QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(status) + ' ' + reason
        + QByteArrayLiteral("\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: ")
        + QByteArray::number(body.size()) + QByteArrayLiteral("\r\n\r\n") + body;
}

// A server whose handed-out connections are guarded before anyone else reads from them.
template<typename Base>
class GuardedServer : public Base
{
public:
    GuardedServer(RequestLimits limits, QObject *parent)
        : Base(parent)
        , m_limits(std::move(limits))
    {
    }

    QTcpSocket *nextPendingConnection() override
    {
        QTcpSocket *socket = Base::nextPendingConnection();
        if (socket) {
            guardConnection(socket, m_limits);
        }
        return socket;
    }

private:
    RequestLimits m_limits;
};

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
            }
            continue;
        }
        // The head: up to the empty line, kept only while it is within its limit.
        const qsizetype before = m_head.size();
        m_head.append(bytes.constData() + at, bytes.size() - at);
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_head.size() > m_limits.maxHeadBytes) {
                return refuse(431, "Request Header Fields Too Large", "invalid-argument",
                              QStringLiteral("The request's headers are too large"));
            }
            return Verdict::pass;
        }
        const qsizetype headLength = end + 4;
        at += headLength - before;
        m_head.truncate(headLength);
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
    QList<QByteArray> lines = m_head.split('\n');
    for (QByteArray &line : lines) {
        line = line.trimmed();
    }
    const QList<QByteArray> requestLine = lines.value(0).split(' ');
    const QString target = QString::fromUtf8(requestLine.value(1));
    const QString path = target.section(QLatin1Char('?'), 0, 0);
    if (headerValue(lines, "upgrade").toLower() == "websocket") {
        if (path != m_limits.livePath) {
            return refuse(404, "Not Found", "not-found", QStringLiteral("No such call"));
        }
        m_done = true;
        return Verdict::upgraded;
    }
    if (!headerValue(lines, "transfer-encoding").isEmpty()) {
        return refuse(411, "Length Required", "invalid-argument", QStringLiteral("The request needs a Content-Length"));
    }
    const QByteArray declared = headerValue(lines, "content-length");
    qint64 length = 0;
    if (!declared.isEmpty()) {
        bool ok = false;
        length = declared.toLongLong(&ok);
        if (!ok || length < 0) {
            return refuse(400, "Bad Request", "invalid-argument", QStringLiteral("The Content-Length is not valid"));
        }
    }
    const qint64 limit = m_limits.bodyLimit ? m_limits.bodyLimit(path) : 0;
    if (length > limit) {
        return refuse(413, "Payload Too Large", "payload-too-large",
                      QStringLiteral("The request is larger than %1 bytes").arg(limit));
    }
    m_inBody = length > 0;
    m_bodyLeft = length;
    return Verdict::pass;
}

void guardConnection(QTcpSocket *socket, const RequestLimits &limits)
{
    // An answer goes out as several writes (head, body, the body's last part): without this the kernel holds
    // a short last part back until the client acknowledges the rest, and a client that delays its
    // acknowledgements waits tens of milliseconds for every such answer.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto guard = std::make_shared<RequestGuard>(limits);
    QPointer<QTcpSocket> watched(socket);
    // A connection that sends no whole head within the window is closed.
    auto *window = new QTimer(socket);
    window->setSingleShot(true);
    window->setInterval(limits.headWindow);
    QObject::connect(window, &QTimer::timeout, socket, [watched] {
        if (watched) {
            watched->abort();
        }
    });
    window->start();
    // Connected before the HTTP server's reader, so it sees every arrival first. The bytes are peeked,
    // never taken, while the request passes; a refused request's bytes are dropped, the HTTP server's reader
    // is cut off so that nothing buffers them, and the connection closes after the answer.
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [guard, watched, window] {
        if (!watched || !watched->isOpen()) {
            return;
        }
        const QByteArray bytes = watched->peek(watched->bytesAvailable());
        switch (guard->take(bytes)) {
        case RequestGuard::Verdict::pass:
            if (guard->inHead()) {
                if (!window->isActive()) {
                    window->start();
                }
            } else {
                window->stop();
            }
            return;
        case RequestGuard::Verdict::upgraded:
            window->stop();
            QObject::disconnect(watched, &QTcpSocket::readyRead, watched, nullptr);
            return;
        case RequestGuard::Verdict::refuse:
            window->stop();
            QObject::disconnect(watched, &QTcpSocket::readyRead, nullptr, nullptr);
            if (watched->isTransactionStarted()) {
                watched->commitTransaction();
            }
            watched->readAll();
            watched->write(guard->refusal());
            watched->disconnectFromHost();
            return;
        }
    });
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
