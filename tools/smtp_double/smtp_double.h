#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

namespace veltra::tools {

// A loopback stand-in for an SMTP submission server on 127.0.0.1 (a port the system picks), served on the
// event loop of the thread that made it. It speaks EHLO, AUTH PLAIN and LOGIN, MAIL, RCPT, DATA, RSET and
// QUIT without TLS, and records every command line and every message as sent.
class SmtpDouble : public QObject
{
    Q_OBJECT
public:
    explicit SmtpDouble(QObject *parent = nullptr);

    bool start();
    quint16 port() const { return m_server.serverPort(); }

    // The command lines in order (an AUTH answer kept as sent, base64).
    QStringList commands() const { return m_commands; }
    // The message data of each DATA, without the final ".".
    QList<QByteArray> messages() const { return m_messages; }
    // Answers the next DATA with this reply instead of "250".
    void failNextMessage(QByteArray reply) { m_nextFailure = std::move(reply); }

private:
    void serve(class QTcpSocket *socket);

    QTcpServer m_server;
    QStringList m_commands;
    QList<QByteArray> m_messages;
    QByteArray m_nextFailure;
};

} // namespace veltra::tools
