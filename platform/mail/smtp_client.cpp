/*
 * Sends one e-mail over SMTP through a libcurl that is loaded at run time. send() first asks
 * passwordTransportRefusal() whether the password may travel, then builds the whole MIME text in
 * memory and passes it to smtpSession() on a worker thread, where libcurl pulls it out through
 * smtpRead(). The session answers a PlatformError whose empty code means success, and send() turns
 * that into the error or the message id. The table of libcurl functions is shared by the process
 * and filled once, by the first session.
 */
#include "veltra/platform/smtp_client.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QLibrary>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace veltra::platform {

namespace {

// Printable ASCII passes unchanged. One character outside 0x20..0x7e turns the whole text into a
// base64 encoded word: "é" is the bytes C3 A9 and becomes =?UTF-8?B?w6k=?=. Control characters
// count as not plain, so a line break in a subject is encoded and cannot start a new header line.
QByteArray smtpEncodedWord(const QString &text)
{
    bool plain = true;
    for (const QChar c : text) {
        plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    }
    return plain ? text.toUtf8() : "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

// MIME allows at most 76 characters on a base64 line. 100 bytes encode to 136 characters, written
// as lines of 76 and 60; empty data adds no line at all.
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
    // Quotes and backslashes are dropped rather than escaped, because they would end or alter the
    // quoted string: a"b.txt becomes "ab.txt".
    QString plain = name;
    plain.remove(QLatin1Char('"')).remove(QLatin1Char('\\')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    return "\"" + smtpEncodedWord(plain) + "\"";
}

// The payload and how far smtpRead() has got in it. libcurl holds only a pointer to it, so it must
// live until the transfer ends.
struct SmtpUpload
{
    QByteArray data;
    qsizetype offset = 0;
};

// The read callback: copies what fits and advances the offset. Returning 0 is how libcurl learns
// that the mail is complete. With a 65536-byte buffer, 100000 bytes go out as 65536, then 34464,
// then 0.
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

// libcurl, loaded the first time mail goes out rather than at every start of a program that links the
// platform layer: with the libraries it needs in turn (TLS, Kerberos, LDAP, SSH, ...) it is some twenty
// more for the loader to map, relocate and initialise before main().
struct CurlApi
{
    // The pointer types come from the curl header, so calls through the table are checked against
    // its prototypes while no libcurl symbol has to be linked.
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
    // Why the library cannot be used; empty when it can.
    QString failure;
};

const CurlApi &curlApi()
{
    // A function-local static is initialised once even when several worker threads arrive
    // together. The outcome is kept too: a failed load is not tried again in this process.
    static const CurlApi api = [] {
        CurlApi loaded;
        // Never unloaded: the library stays for the rest of the process once loaded.
        QLibrary library(QStringLiteral("curl"), 4);
        if (!library.load()) {
            loaded.failure = library.errorString();
            return loaded;
        }
        const auto resolve = [&library, &loaded](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
            // Only the first missing symbol is reported; the later ones must not overwrite it.
            if (!function && loaded.failure.isEmpty()) {
                loaded.failure = QStringLiteral("%1 is missing from it").arg(QLatin1String(name));
            }
        };
        resolve(loaded.globalInit, "curl_global_init");
        resolve(loaded.easyInit, "curl_easy_init");
        resolve(loaded.easySetopt, "curl_easy_setopt");
        resolve(loaded.easyPerform, "curl_easy_perform");
        resolve(loaded.easyGetinfo, "curl_easy_getinfo");
        resolve(loaded.easyCleanup, "curl_easy_cleanup");
        resolve(loaded.easyStrerror, "curl_easy_strerror");
        resolve(loaded.slistAppend, "curl_slist_append");
        resolve(loaded.slistFreeAll, "curl_slist_free_all");
        // Global initialisation comes last because its pointer may be null while a failure is
        // recorded, and it has to be done before the first easyInit().
        if (loaded.failure.isEmpty() && loaded.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            loaded.failure = QStringLiteral("it could not be initialised");
        }
        return loaded;
    }();
    return api;
}

// Runs on a worker thread: one SMTP session. Answers the error; an empty code on success.
PlatformError smtpSession(SmtpMessage message, QByteArray payload, long timeoutMs)
{
    // The failure text must be checked before a pointer of the table is called, since the pointers
    // may be null when it is set.
    const CurlApi &api = curlApi();
    if (!api.failure.isEmpty()) {
        return PlatformError {QStringLiteral("unavailable"),
                              QStringLiteral("E-mail cannot be sent: the mail library (libcurl) could not be loaded: %1")
                                  .arg(api.failure)};
    }
    CURL *curl = api.easyInit();
    if (!curl) {
        return PlatformError {QStringLiteral("unavailable"), QStringLiteral("libcurl could not start")};
    }
    const QByteArray url = SmtpClient::sessionUrl(message);
    const QByteArray from = "<" + message.fromEmail.toUtf8() + ">";
    const QByteArray to = "<" + message.to.toUtf8() + ">";
    const QByteArray user = message.user.toUtf8();
    const QByteArray password = message.password.toUtf8();
    // libcurl does not copy the recipient list, the upload or the error buffer. All three must
    // stay in place until easyPerform() returns, which is why the list is freed only after it.
    curl_slist *recipients = api.slistAppend(nullptr, to.constData());
    SmtpUpload upload {payload, 0};
    char error[CURL_ERROR_SIZE] = {0};
    api.easySetopt(curl, CURLOPT_URL, url.constData());
    api.easySetopt(curl, CURLOPT_MAIL_FROM, from.constData());
    api.easySetopt(curl, CURLOPT_MAIL_RCPT, recipients);
    api.easySetopt(curl, CURLOPT_READFUNCTION, smtpRead);
    api.easySetopt(curl, CURLOPT_READDATA, &upload);
    // easySetopt() is variadic and reads switches as long, hence 1L here and the cast to long
    // further down.
    api.easySetopt(curl, CURLOPT_UPLOAD, 1L);
    api.easySetopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    api.easySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    // Keeps libcurl from using signals for its timeouts, which does not suit a session on a worker
    // thread.
    api.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easySetopt(curl, CURLOPT_ERRORBUFFER, error);
    if (message.useTls || message.implicitTls) {
        api.easySetopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    }
    // Without a user name no login is set up, and the password is not handed to libcurl either.
    if (!user.isEmpty()) {
        api.easySetopt(curl, CURLOPT_USERNAME, user.constData());
        api.easySetopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    const CURLcode code = api.easyPerform(curl);
    // Stays 0 when the server gave no reply, and the text below then leaves the number out. It has
    // to be read before easyCleanup() destroys the handle.
    long response = 0;
    api.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &response);
    api.slistFreeAll(recipients);
    api.easyCleanup(curl);
    if (code == CURLE_OK) {
        return {};
    }
    // The error buffer is more specific than the general text for the code, but libcurl may leave
    // it empty.
    const QString detail = error[0] ? QString::fromUtf8(error) : QString::fromUtf8(api.easyStrerror(code));
    const QString kind = code == CURLE_OPERATION_TIMEDOUT ? QStringLiteral("deadline-exceeded")
                                                          : QStringLiteral("unavailable");
    QString text = QStringLiteral("SMTP ") + (response ? QString::number(response) + QLatin1Char(' ') : QString()) + detail;
    // The detail may repeat what was sent, so the password is masked where it appears literally.
    // The check for an empty password matters: replacing an empty text would insert the stars
    // around every character.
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
}

// An empty answer means the message may go. A password needs one of the two TLS modes or a
// loopback host; without a password there is nothing to protect here.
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

// Date and id are passed in, so equal arguments give equal bytes. Text alone becomes a single
// part. With HTML or attachments the result is multipart/mixed, holding a multipart/alternative
// with the bodies first and the attachments after it.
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
    // Both levels share the tag, so the prefixes have to differ: a reader could not otherwise tell
    // the inner delimiter from the outer one.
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
    // In multipart/alternative the preferred form comes last, so the HTML must follow the plain
    // text.
    if (!message.html.isEmpty()) {
        out += "--" + alternative + "\r\n";
        out += "Content-Type: text/html; charset=UTF-8\r\n";
        out += "Content-Transfer-Encoding: base64\r\n\r\n";
        smtpAppendBase64(out, message.html.toUtf8());
    }
    // The trailing "--" closes the inner level; attachments then belong to the outer one.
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
    // Checked before anything is built or a thread is used, so a refused message opens no
    // connection.
    if (const QString refused = passwordTransportRefusal(message); !refused.isEmpty()) {
        co_return platformError(QStringLiteral("failed-precondition"), refused);
    }
    const QString messageId = IdGenerator::instance().uuidV4() + QLatin1Char('@') + message.host;
    const QByteArray payload = buildMessage(message, Clock::instance().nowUtc(), messageId);
    const long timeoutMs = long(m_timeLimit.count());
    // The worker gets its own copies of the message and payload. No member is used after this
    // suspension; the time limit was read before it.
    const PlatformError error = co_await QtConcurrent::run(smtpSession, message, payload, timeoutMs);
    if (!error.code.isEmpty()) {
        co_return std::unexpected(error);
    }
    co_return messageId;
}

} // namespace veltra::platform
