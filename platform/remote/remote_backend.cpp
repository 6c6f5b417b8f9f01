/*
 * Carries the program's requests to the configured back-end server over HTTP and gives the live
 * socket its address and TLS rules. shared() reads the settings once, from the environment or the
 * preferences file. call() and callBytes() fail at once during a back-off, fetch a token and hand
 * over to send(), which makes one POST and turns its outcome into an answer or a platform error.
 * The back-off is shared: one unreachable attempt holds back all callers, and any HTTP answer
 * clears it.
 */
#include "veltra/platform/remote_backend.h"

#include "../cloud/fast_json_parse.h"
#include "remote_live_channel.h"

#include "veltra/foundation/json_text.h"
#include "veltra/platform/document_wire.h"
#include "veltra/platform/json_file_preferences.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QWebSocket>

#include <nlohmann/json.hpp>
#include <qcoro/qcoronetworkreply.h>

namespace veltra::platform {

namespace {

constexpr int kFirstBackoffMs = 1000;
constexpr int kMaxBackoffMs = 30000;
constexpr int kTimeoutMs = 30000;

// Gives the trimmed text of a preference, or an empty string when the key is absent or holds
// something other than text, so both count as not set.
QString preferenceText(const Preferences &preferences, const QString &key)
{
    const auto value = preferences.value(key);
    if (!value) {
        return {};
    }
    const auto *text = std::get_if<QString>(&*value);
    return text ? text->trimmed() : QString();
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// An empty result means no objection. Only http and ws are judged: they pass for the name
// localhost or a literal loopback address. A host name is not resolved, so another name that
// points to this machine is still refused.
QString RemoteBackendSettings::plainTransportRefusal(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("ws")) {
        return {};
    }
    const QString host = url.host().toLower();
    const QHostAddress address(host);
    if (host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback())) {
        return {};
    }
    return QStringLiteral("The back-end server's address %1://%2 is not encrypted; use https:// (plain http only "
                          "reaches this machine's own loopback address)")
        .arg(scheme, url.host());
}

// Reduces a pasted fingerprint to bare lowercase hex, the form toHex() gives the digest it is
// compared with. For example, "SHA256 Fingerprint=AB:CD:01" keeps what follows the last equals
// sign and ends as "abcd01".
QByteArray RemoteBackendSettings::pinFromText(QString text)
{
    if (const qsizetype equals = text.lastIndexOf(QLatin1Char('=')); equals >= 0) {
        text = text.mid(equals + 1);
    }
    text.remove(QLatin1Char(':'));
    text.remove(QLatin1Char(' '));
    return text.trimmed().toLower().toLatin1();
}

// The address decides which source counts. With VELTRA_BACKEND_URL set, the authority file and the
// pin come from the environment alone; without it, all three are read from the preferences file,
// if it has a path, and replace what the environment held.
RemoteBackendSettings RemoteBackendSettings::fromEnvironment()
{
    RemoteBackendSettings settings;
    QString url = qEnvironmentVariable("VELTRA_BACKEND_URL").trimmed();
    QString ca = qEnvironmentVariable("VELTRA_BACKEND_CA").trimmed();
    QString pin = qEnvironmentVariable("VELTRA_BACKEND_PIN").trimmed();
    if (url.isEmpty()) {
        const QString path = JsonFilePreferences::defaultPath();
        if (!path.isEmpty()) {
            const JsonFilePreferences preferences(path);
            url = preferenceText(preferences, QStringLiteral("backend.url"));
            ca = preferenceText(preferences, QStringLiteral("backend.caFile"));
            pin = preferenceText(preferences, QStringLiteral("backend.pinSha256"));
        }
    }
    // Request paths start with a slash and are appended to this address, so a base ending in /api/
    // would otherwise give /api//v1/live.
    while (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    if (!url.isEmpty()) {
        settings.url = QUrl(url);
    }
    settings.caCertificateFile = ca;
    settings.pinnedSha256 = pinFromText(pin);
    return settings;
}

RemoteBackend::RemoteBackend(RemoteBackendSettings settings)
    : m_settings(std::move(settings))
    , m_network(std::make_unique<QNetworkAccessManager>())
{
}

RemoteBackend::~RemoteBackend() = default;

std::shared_ptr<RemoteBackend> RemoteBackend::shared()
{
    // Made once, safely from any thread (the server's workers ask too, and find none).
    static const std::shared_ptr<RemoteBackend> backend = [] {
        // A null result means no server is configured. It is kept for the life of the process, so
        // a later change to the settings needs a restart.
        auto settings = RemoteBackendSettings::fromEnvironment();
        return settings.isSet() ? std::make_shared<RemoteBackend>(std::move(settings)) : nullptr;
    }();
    return backend;
}

void RemoteBackend::setTokenSource(TokenSource source)
{
    m_tokens = std::move(source);
}

void RemoteBackend::setPreviewSchool(std::optional<QString> schoolId)
{
    m_previewSchool = std::move(schoolId);
}

QCoro::Task<std::optional<QString>> RemoteBackend::idToken(bool forceRefresh)
{
    // The copy lives in the coroutine, so a source replaced by setTokenSource() during the wait
    // does not disturb the call under way.
    const auto tokens = m_tokens;
    if (!tokens) {
        co_return std::nullopt;
    }
    co_return co_await tokens(forceRefresh);
}

// An https base with path /api becomes wss with path /api/v1/live; a base with another scheme
// becomes ws.
QUrl RemoteBackend::liveUrl() const
{
    QUrl url = m_settings.url;
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(url.path() + QStringLiteral("/v1/live"));
    return url;
}

std::shared_ptr<RemoteLiveChannel> RemoteBackend::live()
{
    // Made on first use and then kept, so its users share one channel. The channel is given a
    // plain pointer to this backend.
    if (!m_live) {
        m_live = std::make_shared<RemoteLiveChannel>(this);
    }
    return m_live;
}

// Gives the live socket the same certificate rules that send() gives its requests. It must run
// before the socket is opened, because the handshake uses the configuration set by then.
void RemoteBackend::configureLiveSocket(QWebSocket &socket) const
{
    if (m_settings.url.scheme() != QLatin1String("https")) {
        return;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!m_settings.caCertificateFile.isEmpty()) {
        auto authorities = tls.caCertificates();
        authorities += QSslCertificate::fromPath(m_settings.caCertificateFile, QSsl::Pem);
        tls.setCaCertificates(authorities);
    }
    socket.setSslConfiguration(tls);
    if (m_settings.pinnedSha256.isEmpty()) {
        return;
    }
    const QByteArray pin = m_settings.pinnedSha256;
    QWebSocket *raw = &socket;
    // Runs only when the normal certificate check reports errors. Returning without
    // ignoreSslErrors() lets the handshake fail, which happens for a missing certificate, a
    // different digest or an error outside the list below, such as an expired certificate.
    QObject::connect(raw, &QWebSocket::sslErrors, raw, [raw, pin](const QList<QSslError> &errors) {
        const QSslCertificate presented = raw->sslConfiguration().peerCertificate();
        if (presented.isNull() || presented.digest(QCryptographicHash::Sha256).toHex() != pin) {
            return;
        }
        for (const auto &error : errors) {
            if (error.error() != QSslError::SelfSignedCertificate && error.error() != QSslError::HostNameMismatch
                && error.error() != QSslError::SelfSignedCertificateInChain
                && error.error() != QSslError::UnableToGetLocalIssuerCertificate
                && error.error() != QSslError::CertificateUntrusted
                && error.error() != QSslError::UnableToVerifyFirstCertificate) {
                return;
            }
        }
        raw->ignoreSslErrors(errors);
    });
}

// Posts a JSON body and tries once more with a fresh token if the server refuses the first. Only a
// call that sent a token is repeated; without one the refusal is returned as it is. With asText, a
// successful answer comes back unparsed.
QCoro::Task<PlatformResult<RemoteAnswer>> RemoteBackend::call(QString path, Json body, bool withToken, bool asText)
{
    // Checked before a token is fetched, so a caller does not sit through another timeout while
    // the server is known to be out of reach.
    if (m_retryAtMs > nowMs()) {
        co_return platformError(QStringLiteral("unavailable"),
                                QStringLiteral("The back-end server is not reachable; retrying shortly"));
    }
    const QByteArray payload = QByteArray::fromStdString(json::dumpText(body));
    std::optional<QString> token;
    const auto tokens = m_tokens;
    if (withToken && tokens) {
        token = co_await tokens(false);
    }
    const QByteArray json = QByteArrayLiteral("application/json");
    auto reply = co_await send(path, payload, token, json, {}, asText);
    if (!reply && reply.error().is("unauthenticated") && token && tokens) {
        // The server refused the token (expired while cached, session ended): one fresh token, one retry.
        token = co_await tokens(true);
        reply = co_await send(path, payload, token, json, {}, asText);
    }
    co_return reply;
}

QCoro::Task<PlatformResult<RemoteAnswer>> RemoteBackend::callBytes(QString path, QString query, QByteArray body,
                                                                    QByteArray contentType)
{
    if (m_retryAtMs > nowMs()) {
        co_return platformError(QStringLiteral("unavailable"),
                                QStringLiteral("The back-end server is not reachable; retrying shortly"));
    }
    std::optional<QString> token;
    const auto tokens = m_tokens;
    if (tokens) {
        token = co_await tokens(false);
    }
    auto reply = co_await send(path, body, token, contentType, query);
    if (!reply && reply.error().is("unauthenticated") && token && tokens) {
        token = co_await tokens(true);
        reply = co_await send(path, body, token, contentType, query);
    }
    co_return reply;
}

// Makes one attempt and sets or clears the back-off by its outcome. The address is checked first,
// so neither token nor body leaves over a refused plain connection.
QCoro::Task<PlatformResult<RemoteAnswer>> RemoteBackend::send(QString path, QByteArray body, std::optional<QString> token,
                                                               QByteArray contentType, QString query, bool asText)
{
    QUrl url = m_settings.url;
    if (const QString refused = RemoteBackendSettings::plainTransportRefusal(url); !refused.isEmpty()) {
        co_return platformError(QStringLiteral("failed-precondition"), refused);
    }
    url.setPath(url.path() + path);
    // The query must already be percent-encoded: StrictMode does not repair mistakes in it.
    if (!query.isEmpty()) {
        url.setQuery(query, QUrl::StrictMode);
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // Counts time in which no bytes move, so a slow answer that keeps arriving is not cut off.
    request.setTransferTimeout(kTimeoutMs);
    // A redirect is never followed: the token and the body go to the configured server and nowhere else.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (token) {
        request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + token->toLatin1());
    }
    if (m_previewSchool) {
        request.setRawHeader(QByteArrayLiteral("X-Veltra-Preview-School"), m_previewSchool->toUtf8());
    }
    if (!m_settings.installationId.isEmpty()) {
        request.setRawHeader(QByteArrayLiteral("X-Veltra-Installation"), m_settings.installationId.toUtf8());
    }
    if (url.scheme() == QLatin1String("https")) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (!m_settings.caCertificateFile.isEmpty()) {
            auto authorities = tls.caCertificates();
            authorities += QSslCertificate::fromPath(m_settings.caCertificateFile, QSsl::Pem);
            tls.setCaCertificates(authorities);
        }
        request.setSslConfiguration(tls);
    }
    QNetworkReply *raw = m_network->post(request, body);
    if (!m_settings.pinnedSha256.isEmpty()) {
        // A self-signed certificate passes only when it is the pinned one; every other TLS error stands.
        const QByteArray pin = m_settings.pinnedSha256;
        QObject::connect(raw, &QNetworkReply::sslErrors, raw, [raw, pin](const QList<QSslError> &errors) {
            const QSslCertificate presented = raw->sslConfiguration().peerCertificate();
            if (presented.isNull() || presented.digest(QCryptographicHash::Sha256).toHex() != pin) {
                return;
            }
            QList<QSslError> forgiven;
            for (const auto &error : errors) {
                if (error.error() == QSslError::SelfSignedCertificate
                    || error.error() == QSslError::SelfSignedCertificateInChain
                    || error.error() == QSslError::HostNameMismatch
                    || error.error() == QSslError::UnableToGetLocalIssuerCertificate
                    || error.error() == QSslError::CertificateUntrusted
                    || error.error() == QSslError::UnableToVerifyFirstCertificate) {
                    forgiven.append(error);
                }
            }
            // All or nothing: with two errors of which one is forgivable, the sizes 1 and 2
            // differ, nothing is ignored and the connection fails.
            if (forgiven.size() == errors.size()) {
                raw->ignoreSslErrors(forgiven);
            }
        });
    }
    std::unique_ptr<QNetworkReply> reply(co_await raw);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    if (status == 0) {
        // Not reached (refused, unresolved, TLS refused, timed out): back off before the next try.
        m_reachable = false;
        // Grows through 1000, 2000, 4000, 8000 and 16000 ms, then stays at 30000, since the next
        // doubling gives 32000.
        m_backoffMs = m_backoffMs == 0 ? kFirstBackoffMs : std::min(kMaxBackoffMs, m_backoffMs * 2);
        m_retryAtMs = nowMs() + m_backoffMs;
        co_return platformError(QStringLiteral("unavailable"),
                                QStringLiteral("The back-end server is not reachable (%1)").arg(reply->errorString()));
    }
    // Any HTTP status shows that the server was reached, even an error, so the next failure starts
    // again at one second.
    m_reachable = true;
    m_backoffMs = 0;
    m_retryAtMs = 0;
    if (status >= 300 && status < 400) {
        co_return platformError(QStringLiteral("failed-precondition"),
                                QStringLiteral("The back-end server answered with a redirect (%1), which is not followed: "
                                               "check the server address")
                                    .arg(status));
    }
    if (asText && status >= 200 && status < 300) {
        co_return RemoteAnswer {Json(), answer};
    }
    // Not const: the answer's tree is moved out below, never copied.
    std::optional<Json> parsed = detail::parseJsonFast(std::string_view(answer.constData(), size_t(answer.size())));
    if (status >= 200 && status < 300) {
        if (!parsed) {
            co_return platformError(QStringLiteral("unavailable"), QStringLiteral("The server's answer is not JSON"));
        }
        co_return RemoteAnswer {std::move(*parsed)};
    }
    if (!parsed) {
        co_return platformError(QStringLiteral("unavailable"), QStringLiteral("The server answered %1").arg(status));
    }
    // The server's own error code passes through here; this is how "unauthenticated" reaches the
    // retry in call() and callBytes().
    co_return std::unexpected(wire::errorFromJson(*parsed));
}

} // namespace veltra::platform
