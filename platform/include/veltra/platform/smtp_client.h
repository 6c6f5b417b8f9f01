#pragma once

#include "veltra/platform/platform_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace veltra::platform {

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

// Whether a host name is this machine's own loopback ("localhost", 127.0.0.0/8, ::1): the only place a
// credential may travel without TLS.
bool isLoopbackHost(const QString &host);

// Sends e-mail by SMTP submission (libcurl) on a worker thread, so the event loop never waits for the
// server: the one SMTP client of the program, for the platform's own mail and the schools' channels.
// A password goes only over TLS (STARTTLS required, or implicit TLS), or to this machine's loopback
// address; it is never logged nor put into an error text.
class SmtpClient
{
public:
    explicit SmtpClient(std::chrono::milliseconds timeLimit = std::chrono::seconds(20));

    // The message id on success; "failed-precondition" when the password may not be sent this way,
    // "deadline-exceeded" past the time limit, "unavailable" for a refused connection, a refusal of the
    // server or a TLS that was required and not offered.
    QCoro::Task<PlatformResult<QString>> send(SmtpMessage message) const;

    // Why the message's password may not be sent; empty when it may.
    static QString passwordTransportRefusal(const SmtpMessage &message);
    // "smtps://host:port" for implicit TLS, else "smtp://host:port".
    static QByteArray sessionUrl(const SmtpMessage &message);
    // The message as submitted: RFC 5322 headers (the date in UTC with the zone "+0000"; a UTF-8 subject
    // and sender name as encoded words), a UTF-8 text body in base64, CRLF line ends. With an HTML form or
    // attachments the body is MIME multipart: the text and HTML as alternatives, then each attachment in
    // base64.
    static QByteArray buildMessage(const SmtpMessage &message, const QDateTime &date, const QString &messageId);

private:
    std::chrono::milliseconds m_timeLimit;
};

} // namespace veltra::platform
