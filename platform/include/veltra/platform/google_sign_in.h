#pragma once

#include "veltra/platform/platform_error.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace veltra::platform {

class Preferences;

// Where and as whom the Google browser flow signs in. Nothing is built in but Google's public endpoints:
// the client id (and the client secret, for client types that have one) come from the environment or the
// preferences store. Every endpoint is https; plain http is accepted only on this machine (127.0.0.1,
// ::1, localhost), where the tests' provider listens.
struct GoogleSignInSettings
{
    QString clientId;
    QString clientSecret;
    QUrl authorizationEndpoint {QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")};
    QUrl tokenEndpoint {QStringLiteral("https://oauth2.googleapis.com/token")};
    // The provider's published signing keys (a JSON Web Key Set); every id token is checked against them.
    QUrl certsEndpoint {QStringLiteral("https://www.googleapis.com/oauth2/v3/certs")};
    // The "iss" values an id token may carry; empty accepts any.
    QStringList issuers {QStringLiteral("https://accounts.google.com"), QStringLiteral("accounts.google.com")};
    QStringList scopes {QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile")};
    // How long the flow waits for the browser to come back.
    std::chrono::milliseconds timeout {std::chrono::minutes(5)};

    // VELTRA_GOOGLE_CLIENT_ID, VELTRA_GOOGLE_CLIENT_SECRET, VELTRA_GOOGLE_AUTH_URI, VELTRA_GOOGLE_TOKEN_URI,
    // VELTRA_GOOGLE_CERTS_URI, VELTRA_GOOGLE_ISSUER; each missing one is read from the preferences
    // ("google_sign_in.client_id", "google_sign_in.client_secret", "google_sign_in.auth_uri",
    // "google_sign_in.token_uri", "google_sign_in.certs_uri", "google_sign_in.issuer") when a store is given.
    static GoogleSignInSettings fromEnvironment(const Preferences *preferences = nullptr);

    // Whether an endpoint may be used: https, or http on this machine only.
    static bool isAllowedEndpoint(const QUrl &url);
};

// What the flow learnt about the Google account from its id token.
struct GoogleCredential
{
    QString subject;
    QString email;
    bool emailVerified = false;
    QString displayName;
    QString photoUrl;
};

// The id token that the browser flow obtained, not yet checked, with the nonce of its request.
struct GoogleIdToken
{
    QString idToken;
    QString nonce;
};

// OAuth 2.0 authorization code flow with PKCE (S256) through the system browser and a loopback redirect
// on 127.0.0.1. The browser step is injectable so that tests can play the browser.
class GoogleSignIn
{
public:
    // Opens the authorization URL; answers false when no browser could be started.
    using BrowserOpener = std::function<bool(const QUrl &)>;

    explicit GoogleSignIn(GoogleSignInSettings settings, BrowserOpener openBrowser = {});

    // The instance that the identity and Google sign-in plugins share, configured from the environment.
    static std::shared_ptr<GoogleSignIn> shared();

    bool isConfigured() const { return !m_settings.clientId.trimmed().isEmpty(); }
    const GoogleSignInSettings &settings() const { return m_settings; }

    // Errors: "operation-not-allowed" (no client id, or an endpoint that is neither https nor on this
    // machine), "web-context-cancelled" (the user declined, or the browser did not come back in time),
    // "invalid-credential" (state mismatch, failed code exchange, id token unusable: not signed by a key the
    // provider publishes, another audience, issuer or nonce, expired), "network-request-failed" (token or
    // key endpoint unreachable).
    QCoro::Task<PlatformResult<GoogleCredential>> authorize();
    // The browser flow and the code exchange only: the id token as the token endpoint answered it. The
    // shared back-end server checks it (verifyIdToken) before it signs anybody in.
    QCoro::Task<PlatformResult<GoogleIdToken>> authorizeIdToken();
    // Checks an id token against the provider's published keys and the settings (audience = the client
    // id, issuer, expiry) and that it answers the request of `nonce`. Errors as authorize's.
    static QCoro::Task<PlatformResult<GoogleCredential>> verifyIdToken(GoogleSignInSettings settings, QString idToken,
                                                                      QString nonce);

private:
    GoogleSignInSettings m_settings;
    BrowserOpener m_openBrowser;
};

} // namespace veltra::platform
