#pragma once

#include "core/services/communication/communication_models.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace veltra::communication {

struct EmailGatewayConfig;

// A file sent along with an e-mail.
struct SmtpAttachment
{
    QString filename;
    QString contentType;
    QByteArray data;
};

// One e-mail for SMTP submission.
struct SmtpMessage
{
    QString host;
    int port = 587;
    // STARTTLS is required when set.
    bool useTls = true;
    // TLS from the first byte ("smtps://", usually port 465) instead of STARTTLS.
    bool implicitTls = false;
    QString user;
    QString password;
    QString fromEmail;
    QString fromName;
    QString to;
    QString subject;
    QString body;
    // An HTML form of the body, sent beside the text; empty: text only.
    QString html;
    QList<SmtpAttachment> attachments;
};

// A message to `to` through the SMTP server of the school's e-mail settings (its host, port, TLS, account
// and sender), signed in with `password`.
SmtpMessage smtpMessageVia(const EmailGatewayConfig &email, const QString &password, const QString &to,
                           const QString &subject, const QString &body);

// Sends e-mail by SMTP submission (libcurl) on a worker thread, so the event loop never waits for the
// server. A time limit, a refused connection or a refusal of the server fails (the queue retries it); the
// password is never logged nor put into an error text.
class SmtpMailer
{
public:
    explicit SmtpMailer(std::chrono::milliseconds timeLimit = std::chrono::seconds(20));

    QCoro::Task<SendResult> send(SmtpMessage message);

    // Why the message's password may not be sent: a password goes only over TLS (STARTTLS required, or
    // implicit TLS), or to this machine's loopback address; empty when it may.
    static QString passwordTransportRefusal(const SmtpMessage &message);
    // "smtps://host:port" for implicit TLS, else "smtp://host:port".
    static QByteArray sessionUrl(const SmtpMessage &message);
    // The message as submitted: RFC 5322 headers (the date in UTC with the zone "+0000") (a UTF-8 subject and sender name as encoded words), a UTF-8
    // text body in base64, CRLF line ends. With an HTML form or attachments the body is MIME multipart: the
    // text and HTML as alternatives, then each attachment in base64.
    static QByteArray buildMessage(const SmtpMessage &message, const QDateTime &date, const QString &messageId);

private:
    std::chrono::milliseconds m_timeLimit;
};

} // namespace veltra::communication
