#include "veltra/platform/smtp_client.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace veltra::platform {

namespace {

QByteArray smtpEncodedWord(const QString &text)
{
    bool plain = true;
    for (const QChar c : text) {
        plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    }
    return plain ? text.toUtf8() : "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

void smtpAppendBase64(QByteArray &out, const QByteArray &data)
{
    const QByteArray encoded = data.toBase64();
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        out += encoded.mid(i, 76) + "\r\n";
    }
}

// A file name as a MIME parameter: quoted, non-ASCII names as an encoded word.
QByteArray smtpFileName(const QString &name)
{
    QString plain = name;
    plain.remove(QLatin1Char('"')).remove(QLatin1Char('\\')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    return "\"" + smtpEncodedWord(plain) + "\"";
}

struct SmtpUpload
{
    QByteArray data;
    qsizetype offset = 0;
};

size_t smtpRead(char *buffer, size_t size, size_t count, void *user)
{
    auto *upload = static_cast<SmtpUpload *>(user);
    const size_t room = size * count;
    const size_t left = size_t(upload->data.size() - upload->offset);
    const size_t n = std::min(room, left);
    std::memcpy(buffer, upload->data.constData() + upload->offset, n);
    upload->offset += qsizetype(n);
    return n;
}

// Runs on a worker thread: one SMTP session. Answers the error; an empty code on success.
PlatformError smtpSession(SmtpMessage message, QByteArray payload, long timeoutMs)
{
    CURL *curl = curl_easy_init();
    if (!curl) {
        return PlatformError {QStringLiteral("unavailable"), QStringLiteral("libcurl could not start")};
    }
    const QByteArray url = SmtpClient::sessionUrl(message);
    const QByteArray from = "<" + message.fromEmail.toUtf8() + ">";
    const QByteArray to = "<" + message.to.toUtf8() + ">";
    const QByteArray user = message.user.toUtf8();
    const QByteArray password = message.password.toUtf8();
    curl_slist *recipients = curl_slist_append(nullptr, to.constData());
    SmtpUpload upload {payload, 0};
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, smtpRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    if (message.useTls || message.implicitTls) {
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    }
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    const CURLcode code = curl_easy_perform(curl);
    long response = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    if (code == CURLE_OK) {
        return {};
    }
    const QString detail = error[0] ? QString::fromUtf8(error) : QString::fromUtf8(curl_easy_strerror(code));
    const QString kind = code == CURLE_OPERATION_TIMEDOUT ? QStringLiteral("deadline-exceeded")
                                                          : QStringLiteral("unavailable");
    QString text = QStringLiteral("SMTP ") + (response ? QString::number(response) + QLatin1Char(' ') : QString()) + detail;
    if (!message.password.isEmpty()) {
        text.replace(message.password, QStringLiteral("***"));
    }
    return PlatformError {kind, text};
}

} // namespace

bool isLoopbackHost(const QString &host)
{
    QString name = host.trimmed().toLower();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']'))) {
        name = name.mid(1, name.size() - 2);
    }
    if (name == QLatin1String("localhost")) {
        return true;
    }
    const QHostAddress address(name);
    return !address.isNull() && address.isLoopback();
}

SmtpClient::SmtpClient(std::chrono::milliseconds timeLimit)
    : m_timeLimit(timeLimit)
{
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    Q_UNUSED(initialised);
}

QString SmtpClient::passwordTransportRefusal(const SmtpMessage &message)
{
    if (message.password.isEmpty() || message.useTls || message.implicitTls || isLoopbackHost(message.host)) {
        return {};
    }
    return QStringLiteral("the SMTP password is sent only over TLS (STARTTLS or implicit TLS); "
                          "%1 is configured without it")
        .arg(message.host);
}

QByteArray SmtpClient::sessionUrl(const SmtpMessage &message)
{
    return (message.implicitTls ? "smtps://" : "smtp://") + message.host.toUtf8() + ":" + QByteArray::number(message.port);
}

QByteArray SmtpClient::buildMessage(const SmtpMessage &message, const QDateTime &date, const QString &messageId)
{
    QByteArray out;
    const QByteArray from = message.fromName.isEmpty()
        ? "<" + message.fromEmail.toUtf8() + ">"
        : smtpEncodedWord(message.fromName) + " <" + message.fromEmail.toUtf8() + ">";
    // RFC 5322 wants a numeric zone; the date is written in UTC.
    out += "Date: " + QLocale::c().toString(date.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toUtf8()
        + " +0000\r\n";
    out += "From: " + from + "\r\n";
    out += "To: <" + message.to.toUtf8() + ">\r\n";
    out += "Message-ID: <" + messageId.toUtf8() + ">\r\n";
    out += "Subject: " + smtpEncodedWord(message.subject) + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    if (message.html.isEmpty() && message.attachments.isEmpty()) {
        out += "Content-Type: text/plain; charset=UTF-8\r\n";
        out += "Content-Transfer-Encoding: base64\r\n";
        out += "\r\n";
        smtpAppendBase64(out, message.body.toUtf8());
        return out;
    }
    // Boundaries made from the message id never occur in base64 text.
    const QByteArray tag = QCryptographicHash::hash(messageId.toUtf8(), QCryptographicHash::Sha1).toHex();
    const QByteArray mixed = "=_mixed_" + tag;
    const QByteArray alternative = "=_alt_" + tag;
    out += "Content-Type: multipart/mixed; boundary=\"" + mixed + "\"\r\n";
    out += "\r\n";
    out += "--" + mixed + "\r\n";
    out += "Content-Type: multipart/alternative; boundary=\"" + alternative + "\"\r\n";
    out += "\r\n";
    out += "--" + alternative + "\r\n";
    out += "Content-Type: text/plain; charset=UTF-8\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    smtpAppendBase64(out, message.body.toUtf8());
    if (!message.html.isEmpty()) {
        out += "--" + alternative + "\r\n";
        out += "Content-Type: text/html; charset=UTF-8\r\n";
        out += "Content-Transfer-Encoding: base64\r\n\r\n";
        smtpAppendBase64(out, message.html.toUtf8());
    }
    out += "--" + alternative + "--\r\n";
    for (const SmtpAttachment &attachment : message.attachments) {
        const QByteArray type = attachment.contentType.isEmpty() ? QByteArray("application/octet-stream")
                                                                 : attachment.contentType.toLatin1();
        out += "--" + mixed + "\r\n";
        out += "Content-Type: " + type + "; name=" + smtpFileName(attachment.filename) + "\r\n";
        out += "Content-Disposition: attachment; filename=" + smtpFileName(attachment.filename) + "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n\r\n";
        smtpAppendBase64(out, attachment.data);
    }
    out += "--" + mixed + "--\r\n";
    return out;
}

QCoro::Task<PlatformResult<QString>> SmtpClient::send(SmtpMessage message) const
{
    if (const QString refused = passwordTransportRefusal(message); !refused.isEmpty()) {
        co_return platformError(QStringLiteral("failed-precondition"), refused);
    }
    const QString messageId = IdGenerator::instance().uuidV4() + QLatin1Char('@') + message.host;
    const QByteArray payload = buildMessage(message, Clock::instance().nowUtc(), messageId);
    const long timeoutMs = long(m_timeLimit.count());
    const PlatformError error = co_await QtConcurrent::run(smtpSession, message, payload, timeoutMs);
    if (!error.code.isEmpty()) {
        co_return std::unexpected(error);
    }
    co_return messageId;
}

} // namespace veltra::platform
