/*
 * Signs a user in with Google through the system browser, using the OAuth authorization code flow
 * with PKCE. A listener on the loopback address receives the redirect, the code in it is exchanged
 * for an id token, and the token's signature and claims are checked before an account is reported.
 * The two halves can be run separately, but the nonce created with the request must travel with
 * the token, because verification compares them. Settings come from environment variables first
 * and preferences second, and are copied before the first suspension so that one sign-in uses one
 * configuration throughout. Failures come back as error results with a code.
 */
#include "veltra/platform/google_sign_in.h"

#include "jwt_rs256.h"

#include "veltra/foundation/clock.h"
#include "veltra/platform/preferences.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <qcoro/qcoroabstractsocket.h>
#include <qcoro/qcoroiodevice.h>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotcpserver.h>

#include <sodium.h>

#include <chrono>

namespace veltra::platform {

namespace {

using namespace std::chrono;

// PKCE wants the URL-safe alphabet without '=' padding, which also lets the values sit in a query
// unescaped. 32 bytes become 43 characters and 24 bytes become 32.
QByteArray googleBase64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray randomUrlSafe(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    // sodium_init returns 0 the first time and 1 when already initialised, so only a negative
    // value is a failure and repeated calls are fine. Carrying on without a working random source
    // would make the verifier, state and nonce guessable, hence the abort.
    if (sodium_init() < 0) {
        qFatal("libsodium could not be initialised");
    }
    randombytes_buf(raw.data(), size_t(raw.size()));
    return googleBase64Url(raw);
}

QString setting(const char *variable, const Preferences *preferences, const char *key)
{
    // The environment wins over preferences. A variable holding only spaces is trimmed to nothing
    // and counts as unset, and without preferences the result is then an empty string.
    const QString fromEnvironment = qEnvironmentVariable(variable).trimmed();
    if (!fromEnvironment.isEmpty() || !preferences) {
        return fromEnvironment;
    }
    return preferences->getString(QString::fromLatin1(key)).value_or(QString()).trimmed();
}

// Returning std::unexpected lets one helper serve functions with different PlatformResult value
// types, since it converts to each of them.
std::unexpected<PlatformError> flowError(const char *code, const QString &message)
{
    return platformError(QString::fromLatin1(code), message);
}

// The query of the redirect request ("GET /?code=..&state=.. HTTP/1.1"), or none for another path.
std::optional<QUrlQuery> redirectQuery(const QByteArray &request)
{
    // Without a line end the index is -1 and left() yields an empty array, so an empty or cut-off
    // request fails the three-part test below.
    const qsizetype lineEnd = request.indexOf("\r\n");
    const QList<QByteArray> parts = request.left(lineEnd).split(' ');
    if (parts.size() < 3 || parts.at(0) != "GET") {
        return std::nullopt;
    }
    const QUrl target(QString::fromLatin1(parts.at(1)));
    // Browsers also ask for things such as /favicon.ico. Those give no query here, which lets the
    // caller answer 404 and keep waiting for the real redirect.
    if (target.path() != QLatin1String("/")) {
        return std::nullopt;
    }
    return QUrlQuery(target);
}

// The text goes into the page as HTML without escaping, so pass fixed literals and nothing taken
// from the request. Content-Length counts the bytes of the finished body.
void answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &text)
{
    const QByteArray body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Veltra School ERP</title>"
                            "</head><body><p>"
        + text + "</p></body></html>";
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // Pushes the bytes out now. The socket is a child of the caller's local QTcpServer and may be
    // destroyed with it as soon as the caller returns, taking unsent data along.
    socket->flush();
    socket->disconnectFromHost();
}

// The account named by an id token whose signature has been checked.
PlatformResult<GoogleCredential> credentialFromClaims(const QJsonObject &claims, const GoogleSignInSettings &settings,
                                                      const QString &nonce)
{
    // The JWT standard allows aud to be one string or an array, so a list that contains our client
    // id among others passes. A missing claim reads as an empty string, which can't match because
    // verifyIdToken refuses a blank client id first.
    const QJsonValue audience = claims.value(QStringLiteral("aud"));
    const bool forUs = audience.isArray() ? audience.toArray().contains(QJsonValue(settings.clientId))
                                          : audience.toString() == settings.clientId;
    if (!forUs) {
        return flowError("invalid-credential", QStringLiteral("The id token was issued to another client."));
    }
    // An empty issuers list turns this check off; otherwise iss must equal one of the entries
    // exactly.
    if (!settings.issuers.isEmpty() && !settings.issuers.contains(claims.value(QStringLiteral("iss")).toString())) {
        return flowError("invalid-credential", QStringLiteral("The id token comes from an unexpected issuer."));
    }
    // A missing nonce claim reads as an empty string, so this comparison depends on the caller
    // having refused an empty nonce.
    if (claims.value(QStringLiteral("nonce")).toString() != nonce) {
        return flowError("invalid-credential", QStringLiteral("The id token answers another sign-in request."));
    }
    // The clock gives microseconds and exp is in seconds. With a clock of 1700000000500000, now is
    // 1700000000, and a token with exp 1700000000 is already refused. No leeway is given for clock
    // skew, and a missing exp reads as 0 and so counts as expired.
    const qint64 now = Clock::instance().nowMicros() / 1000000;
    if (qint64(claims.value(QStringLiteral("exp")).toDouble()) <= now) {
        return flowError("invalid-credential", QStringLiteral("The id token has expired."));
    }
    GoogleCredential credential;
    // The subject is the one profile claim that must be present. Email, name and picture may come
    // out empty without failing the sign-in.
    credential.subject = claims.value(QStringLiteral("sub")).toString();
    if (credential.subject.isEmpty()) {
        return flowError("invalid-credential", QStringLiteral("The id token names no account."));
    }
    credential.email = claims.value(QStringLiteral("email")).toString();
    const QJsonValue verified = claims.value(QStringLiteral("email_verified"));
    // Accepts the claim as a JSON boolean or as the string "true". A missing claim or other value
    // leaves the address unverified.
    credential.emailVerified = verified.isBool() ? verified.toBool() : verified.toString() == QLatin1String("true");
    credential.displayName = claims.value(QStringLiteral("name")).toString();
    credential.photoUrl = claims.value(QStringLiteral("picture")).toString();
    return credential;
}

} // namespace

// Client id and secret are assigned even when empty, while the endpoints and issuers keep the
// defaults of the struct unless a non-empty value is found.
GoogleSignInSettings GoogleSignInSettings::fromEnvironment(const Preferences *preferences)
{
    GoogleSignInSettings settings;
    settings.clientId = setting("VELTRA_GOOGLE_CLIENT_ID", preferences, "google_sign_in.client_id");
    settings.clientSecret = setting("VELTRA_GOOGLE_CLIENT_SECRET", preferences, "google_sign_in.client_secret");
    if (const QString uri = setting("VELTRA_GOOGLE_AUTH_URI", preferences, "google_sign_in.auth_uri");
        !uri.isEmpty()) {
        settings.authorizationEndpoint = QUrl(uri);
    }
    if (const QString uri = setting("VELTRA_GOOGLE_TOKEN_URI", preferences, "google_sign_in.token_uri");
        !uri.isEmpty()) {
        settings.tokenEndpoint = QUrl(uri);
    }
    if (const QString uri = setting("VELTRA_GOOGLE_CERTS_URI", preferences, "google_sign_in.certs_uri");
        !uri.isEmpty()) {
        settings.certsEndpoint = QUrl(uri);
    }
    if (const QString issuer = setting("VELTRA_GOOGLE_ISSUER", preferences, "google_sign_in.issuer");
        !issuer.isEmpty()) {
        // The configured issuer replaces the whole default list and isn't added to it.
        settings.issuers = QStringList {issuer};
    }
    return settings;
}

// Plain http is accepted for the local machine only, since codes, secrets and signing keys travel
// over these endpoints. The host is compared as a whole, so http to localhost passes on any port
// but http to localhost.example does not. QUrl reports an IPv6 host without its brackets, hence
// "::1".
bool GoogleSignInSettings::isAllowedEndpoint(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme() == QLatin1String("https")) {
        return true;
    }
    const QString host = url.host();
    return url.scheme() == QLatin1String("http")
        && (host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") || host == QLatin1String("localhost"));
}

GoogleSignIn::GoogleSignIn(GoogleSignInSettings settings, BrowserOpener openBrowser)
    : m_settings(std::move(settings))
    , m_openBrowser(std::move(openBrowser))
{
    // With the fallback in place m_openBrowser is never empty, so authorizeIdToken calls it
    // without a test.
    if (!m_openBrowser) {
        m_openBrowser = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    }
}

std::shared_ptr<GoogleSignIn> GoogleSignIn::shared()
{
    // Settings are read once, on the first call. Later changes to the environment don't reach this
    // instance.
    static const auto instance = std::make_shared<GoogleSignIn>(GoogleSignInSettings::fromEnvironment());
    return instance;
}

QCoro::Task<PlatformResult<GoogleCredential>> GoogleSignIn::authorize()
{
    // Copied before the wait, so the token is checked against the configuration it was requested
    // with even if m_settings changes while the user is in the browser.
    const GoogleSignInSettings settings = m_settings;
    auto token = co_await authorizeIdToken();
    if (!token) {
        co_return std::unexpected(token.error());
    }
    co_return co_await verifyIdToken(settings, token->idToken, token->nonce);
}

QCoro::Task<PlatformResult<GoogleIdToken>> GoogleSignIn::authorizeIdToken()
{
    if (!isConfigured()) {
        co_return flowError("operation-not-allowed",
                            QStringLiteral("Google sign-in is not enabled: no OAuth client id is configured."));
    }
    const GoogleSignInSettings settings = m_settings;
    // The certificate endpoint isn't used until verifyIdToken, but checking it here makes a bad
    // setting fail before the user is sent through the browser.
    for (const QUrl &endpoint : {settings.authorizationEndpoint, settings.tokenEndpoint, settings.certsEndpoint}) {
        if (!GoogleSignInSettings::isAllowedEndpoint(endpoint)) {
            co_return flowError("operation-not-allowed",
                                QStringLiteral("Google sign-in endpoints must use https (plain http only on this "
                                               "machine)."));
        }
    }
    QTcpServer server;
    // Port 0 lets the system pick a free port. Listening has to come before the redirect address
    // is built, which contains that port, and before the browser opens, or a quick redirect would
    // find nobody there.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        co_return flowError("internal-error", QStringLiteral("The loopback redirect could not be opened."));
    }
    const QString redirectUri = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
    // The verifier stays here until the code exchange; the browser sees only its SHA-256 hash. An
    // intercepted code is therefore useless without it. The hash is taken over the 43-character
    // text, not the 32 raw bytes, because that text is what gets sent later.
    const QByteArray verifier = randomUrlSafe(32);
    const QByteArray challenge = googleBase64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
    // The state ties the redirect to this request, and the nonce ties the id token to it. They are
    // checked at different stages and drawn independently.
    const QString state = QString::fromLatin1(randomUrlSafe(24));
    const QString nonce = QString::fromLatin1(randomUrlSafe(24));

    QUrl authorizeUrl = settings.authorizationEndpoint;
    // Starts from the endpoint's own query, so parameters already in a configured address survive.
    QUrlQuery query(authorizeUrl);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), settings.clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    query.addQueryItem(QStringLiteral("scope"), settings.scopes.join(QLatin1Char(' ')));
    query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("state"), state);
    query.addQueryItem(QStringLiteral("nonce"), nonce);
    query.addQueryItem(QStringLiteral("prompt"), QStringLiteral("select_account"));
    authorizeUrl.setQuery(query);
    if (!m_openBrowser(authorizeUrl)) {
        co_return flowError("operation-not-supported-in-this-environment",
                            QStringLiteral("No browser could be opened for Google sign-in."));
    }

    // Wait for the browser to come back to the loopback address with the code.
    const auto deadline = steady_clock::now() + settings.timeout;
    QString code;
    // One deadline covers the whole wait, so stray connections don't extend it. With a timeout of
    // 120 s, a favicon request after 50 s leaves 70 s for the redirect. The loop ends normally
    // only with a non-empty code.
    while (code.isEmpty()) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) {
            co_return flowError("web-context-cancelled", QStringLiteral("Google sign-in was not completed in time."));
        }
        QTcpSocket *socket = co_await qCoro(server).waitForNewConnection(left);
        // No socket means the wait ran out; going round again lets the deadline test above report
        // it.
        if (!socket) {
            continue;
        }
        QByteArray request;
        // TCP may deliver the request in pieces, so it's collected up to the blank line that ends
        // the headers. The size limit stops an endless request from filling memory. After a break
        // the partial data is still tried, as redirectQuery needs just the first line.
        while (!request.contains("\r\n\r\n") && request.size() < 16384) {
            const auto wait = duration_cast<milliseconds>(deadline - steady_clock::now());
            if (wait.count() <= 0 || !co_await qCoro(socket).waitForReadyRead(wait)) {
                break;
            }
            request += socket->readAll();
        }
        const auto redirect = redirectQuery(request);
        if (!redirect) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->flush();
            socket->disconnectFromHost();
            socket->deleteLater();
            continue;
        }
        const QString returnedState = redirect->queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        // Checked before error and code are read, so a redirect from another request can't
        // influence the result. A missing state reads as empty and fails as well. A mismatch ends
        // the sign-in instead of waiting for a further redirect.
        if (returnedState != state) {
            answer(socket, "400 Bad Request", "Sign-in failed. Please return to Veltra School ERP.");
            socket->deleteLater();
            co_return flowError("invalid-credential", QStringLiteral("The sign-in response does not match the request."));
        }
        // Every error the provider reports is treated as a cancellation, whatever its value.
        if (redirect->hasQueryItem(QStringLiteral("error"))) {
            answer(socket, "200 OK", "Sign-in was cancelled. You can close this window.");
            socket->deleteLater();
            co_return flowError("web-context-cancelled", QStringLiteral("Google sign-in was cancelled."));
        }
        code = redirect->queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        answer(socket, code.isEmpty() ? "400 Bad Request" : "200 OK",
               code.isEmpty() ? "Sign-in failed. Please return to Veltra School ERP."
                              : "Signed in. You can close this window and return to Veltra School ERP.");
        socket->deleteLater();
        if (code.isEmpty()) {
            co_return flowError("invalid-credential", QStringLiteral("The sign-in response carries no code."));
        }
    }
    // The redirect has arrived, so the port is released before the slower network exchange.
    server.close();

    // Exchange the code, proving possession of the verifier.
    QByteArray form;
    // Values are percent-encoded because '&', '=' or '+' in them would change the meaning of the
    // form: a code "4/x" is sent as "4%2Fx". Keys are added as they are and must be plain ASCII
    // names.
    const auto addField = [&form](const char *key, const QString &value) {
        if (!form.isEmpty()) {
            form += '&';
        }
        form += QByteArray(key) + '=' + QUrl::toPercentEncoding(value);
    };
    addField("grant_type", QStringLiteral("authorization_code"));
    addField("code", code);
    // OAuth requires the same redirect address as in the authorization request, port included.
    addField("redirect_uri", redirectUri);
    addField("client_id", settings.clientId);
    addField("code_verifier", QString::fromLatin1(verifier));
    // A client without a secret leaves the field out and relies on the verifier alone.
    if (!settings.clientSecret.isEmpty()) {
        addField("client_secret", settings.clientSecret);
    }
    QNetworkAccessManager network;
    QNetworkRequest request(settings.tokenEndpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // Aborts a stalled transfer after 30 seconds, so that the wait below comes to an end.
    request.setTransferTimeout(30000);
    QNetworkReply *reply = network.post(request, form);
    co_await qCoro(reply).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    const auto networkError = reply->error();
    reply->deleteLater();
    // Without an HTTP response the status attribute is unset and converts to 0. That separates an
    // unreachable endpoint from one that answered with a refusal.
    if (status == 0) {
        co_return flowError("network-request-failed",
                            QStringLiteral("The token endpoint could not be reached (error %1).").arg(int(networkError)));
    }
    // A body that isn't a JSON object becomes an empty one, so bad replies end in the refusal or
    // the missing-token error below. A refusal reads, for example, "HTTP 400, invalid_grant".
    const QJsonObject answerJson = QJsonDocument::fromJson(body).object();
    if (status != 200) {
        const QString reason = answerJson.value(QStringLiteral("error")).toString();
        co_return flowError("invalid-credential",
                            QStringLiteral("The code exchange was refused (HTTP %1%2).")
                                .arg(status)
                                .arg(reason.isEmpty() ? QString() : QStringLiteral(", ") + reason));
    }
    const QString idToken = answerJson.value(QStringLiteral("id_token")).toString();
    if (idToken.isEmpty()) {
        co_return flowError("invalid-credential", QStringLiteral("The token endpoint returned no id token."));
    }
    // The token hasn't been verified at this point. The nonce goes with it because verifyIdToken
    // can't check the token without it.
    co_return GoogleIdToken {idToken, nonce};
}

// Parameters are taken by value so they live in the coroutine frame across the waits. Local checks
// come first, then the key download, then the signature, and the claims last. The settings are
// checked again here, because a token may arrive without authorizeIdToken having run just before.
QCoro::Task<PlatformResult<GoogleCredential>> GoogleSignIn::verifyIdToken(GoogleSignInSettings settings, QString idToken,
                                                                          QString nonce)
{
    if (settings.clientId.trimmed().isEmpty()) {
        co_return flowError("operation-not-allowed",
                            QStringLiteral("Google sign-in is not enabled: no OAuth client id is configured."));
    }
    if (!GoogleSignInSettings::isAllowedEndpoint(settings.certsEndpoint)) {
        co_return flowError("operation-not-allowed",
                            QStringLiteral("Google sign-in endpoints must use https (plain http only on this "
                                           "machine)."));
    }
    // An empty nonce would match a token that has no nonce claim at all, so it's refused before
    // the comparison in credentialFromClaims.
    if (nonce.isEmpty()) {
        co_return flowError("invalid-credential", QStringLiteral("The id token answers no sign-in request."));
    }
    const auto jwt = detail::parseCompactJwt(idToken);
    if (!jwt) {
        co_return flowError("invalid-credential", QStringLiteral("The id token is malformed."));
    }

    // The provider's published keys vouch for the token.
    QNetworkAccessManager keysNetwork;
    // The key set is fetched for each verification and not cached here, so verifying needs the
    // network even for a token already in hand.
    QNetworkReply *keysReply = keysNetwork.get(QNetworkRequest(settings.certsEndpoint));
    co_await qCoro(keysReply).waitForFinished();
    const int keysStatus = keysReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonDocument keySet = QJsonDocument::fromJson(keysReply->readAll());
    keysReply->deleteLater();
    // A failed connection shows up as HTTP 0 in this message.
    if (keysStatus != 200 || !keySet.isObject()) {
        co_return flowError("network-request-failed",
                            QStringLiteral("The provider's signing keys could not be read (HTTP %1).").arg(keysStatus));
    }
    // Must come before the claims are read: until the signature matches one of the keys, their
    // content could come from anyone.
    if (auto verified = detail::verifyRs256WithKeySet(*jwt, keySet.object()); !verified) {
        co_return std::unexpected(verified.error());
    }
    co_return credentialFromClaims(jwt->claims, settings, nonce);
}

} // namespace veltra::platform
