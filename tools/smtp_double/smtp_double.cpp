/*
 * Plays the server side of an SMTP dialogue on Qt's event loop, with no locks or threads of its
 * own. Each accepted socket gets a session holding its unread bytes and its place in the dialogue,
 * while commands, messages and the pending failure are shared by all connections. Incoming bytes
 * are cut into lines, and each line is taken as message data, a login answer or a command, in that
 * order.
 */
#include "smtp_double/smtp_double.h"

#include <QTcpSocket>

#include <memory>

namespace veltra::tools {

SmtpDouble::SmtpDouble(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            serve(socket);
        }
    });
}

bool SmtpDouble::start()
{
    // Port 0 lets the system choose; port() reports the choice once listening has succeeded.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void SmtpDouble::serve(QTcpSocket *socket)
{
    struct Session
    {
        QByteArray buffer;
        bool inData = false;
        int authLoginStep = 0;
        QByteArray data;
    };
    // The readyRead lambda holds a copy of this pointer, which keeps the session alive after
    // serve() returns and until the socket's connection to it goes.
    auto session = std::make_shared<Session>();
    socket->write("220 smtp.double ESMTP\r\n");
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, session] {
        session->buffer += socket->readAll();
        qsizetype end;
        // TCP may split or join lines, so only complete ones are taken: "NOOP\r\nQU" handles NOOP
        // and leaves "QU" for the next read.
        while ((end = session->buffer.indexOf("\r\n")) >= 0) {
            const QByteArray line = session->buffer.left(end);
            session->buffer.remove(0, end + 2);
            if (session->inData) {
                if (line == ".") {
                    session->inData = false;
                    // The message is stored before the failure check, so a refused one is listed
                    // too and uses up a number: after one refusal the next reply says M2.
                    m_messages.append(session->data);
                    session->data.clear();
                    if (!m_nextFailure.isEmpty()) {
                        socket->write(m_nextFailure + "\r\n");
                        // Cleared after use, so the failure hits one message only, whichever
                        // connection sends it.
                        m_nextFailure.clear();
                    } else {
                        socket->write("250 2.0.0 Ok: queued as M" + QByteArray::number(m_messages.size()) + "\r\n");
                    }
                } else {
                    // Undoes SMTP dot-stuffing, by which a sender doubles a leading dot so that
                    // the line can't pass for the end mark: "..a" is stored as ".a".
                    session->data += (line.startsWith("..") ? line.mid(1) : line) + "\r\n";
                }
                continue;
            }
            m_commands.append(QString::fromUtf8(line));
            // Login answers must be caught before the verb is read, or they would be refused as
            // unknown commands. AUTH LOGIN goes through steps 1 and 2, AUTH PLAIN without
            // credentials through step 3, and any answer is accepted.
            if (session->authLoginStep == 1) {
                session->authLoginStep = 2;
                socket->write("334 UGFzc3dvcmQ6\r\n");
                continue;
            }
            if (session->authLoginStep == 3) {
                session->authLoginStep = 0;
                socket->write("235 2.7.0 Authentication successful\r\n");
                continue;
            }
            if (session->authLoginStep == 2) {
                session->authLoginStep = 0;
                socket->write("235 2.7.0 Authentication successful\r\n");
                continue;
            }
            const QByteArray verb = line.left(line.indexOf(' ') < 0 ? line.size() : line.indexOf(' ')).toUpper();
            if (verb == "EHLO" || verb == "HELO") {
                // A hyphen after the code means more lines follow; the space in the last one ends
                // the reply.
                socket->write("250-smtp.double\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n");
            } else if (verb == "AUTH") {
                // For the other forms the spaces decide: "AUTH PLAIN" has one and gets a prompt,
                // "AUTH PLAIN abc" has two and is accepted at once.
                if (line.toUpper().startsWith("AUTH LOGIN")) {
                    session->authLoginStep = 1;
                    socket->write("334 VXNlcm5hbWU6\r\n");
                } else if (line.trimmed().count(' ') < 2) {
                    // AUTH PLAIN without an initial response: the credentials come next.
                    session->authLoginStep = 3;
                    socket->write("334 \r\n");
                } else {
                    socket->write("235 2.7.0 Authentication successful\r\n");
                }
            } else if (verb == "MAIL" || verb == "RCPT" || verb == "RSET" || verb == "NOOP") {
                socket->write("250 2.1.0 Ok\r\n");
            } else if (verb == "DATA") {
                session->inData = true;
                socket->write("354 End data with <CR><LF>.<CR><LF>\r\n");
            } else if (verb == "QUIT") {
                socket->write("221 2.0.0 Bye\r\n");
                // Qt sends what is still waiting to be written before it closes, so the 221 reply
                // goes out.
                socket->disconnectFromHost();
            } else {
                socket->write("502 5.5.2 Command not recognized\r\n");
            }
        }
    });
}

} // namespace veltra::tools
