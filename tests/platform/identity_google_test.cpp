/*
 * Drives Google sign-in from end to end against a local OpenID provider and a browser double, with
 * no real network service. The identity service builds an authorization URL, the browser double
 * may rewrite it before following it, and the service then exchanges the returned code and checks
 * the ID token. Faults are injected at either end: in the URL through the browser, in the token or
 * the consent through the provider. The accounts behind the service come from identityAccounts, so
 * the same tests can run over another account store.
 */
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/google_sign_in.h"
#include "veltra/platform/identity_admin.h"

#include "openid_double/openid_double.h"
#include "identity_accounts.h"
#include "support/browser_double.h"
#include "support/test_env.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace veltra::platform;
using veltra::tools::OpenIdDouble;
using namespace std::chrono_literals;

namespace {

// Given to the provider and to the settings alike, so both sides agree on the client a token is
// meant for.
constexpr const char *kClientId = "desktop-client.apps.test";

// Starts each test with emptied accounts and a running provider. The fixture's members outlive the
// services made in the test bodies, which keep using the provider's endpoints and the browser's
// opener.
class GoogleSignInTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skips instead of failing when the account store cannot be used here; the reason is shown
        // in the test output.
        if (const QString whyNot = veltra::test::resetIdentityAccounts(); !whyNot.isEmpty()) {
            GTEST_SKIP() << whyNot.toStdString();
        }
        ASSERT_TRUE(provider.start());
    }

    GoogleSignInSettings settings() const { return veltra::test::providerSettings(provider, kClientId); }
    // Each call makes a separate service with its own Google settings over the same accounts. The
    // cheapest hashing keeps password accounts quick to create, and a null account store leaves
    // the service to its embedded one.
    std::unique_ptr<EmbeddedIdentityService> identity(GoogleSignInSettings s)
    {
        EmbeddedIdentityOptions options;
        options.hashing = PasswordHashing::cheapest();
        options.accounts = veltra::test::identityAccounts();
        options.google = std::make_shared<GoogleSignIn>(std::move(s), browser.opener());
        return std::make_unique<EmbeddedIdentityService>(std::move(options));
    }
    // Turns success into the code ok, so tables can list good and bad outcomes in one column.
    static QString codeOf(const PlatformResult<IdentityUser> &result)
    {
        return result ? QStringLiteral("ok") : result.error().code;
    }

    // The default accounts database and session file of every service here are the test's own.
    veltra::test::ScopedApplicationFolder folder;
    OpenIdDouble provider {kClientId};
    veltra::test::BrowserDouble browser;
};

} // namespace

TEST_F(GoogleSignInTest, SignsInThroughTheBrowserWithPkceAndLinksVerifiedEmails)
{
    auto auth = identity(settings());
    // The address comes in with capitals and is expected back in lower case, the form in which
    // accounts are compared.
    provider.setAccount({"g-100", "Priya@Example.com", true, "Priya Sharma", "https://photos.test/p.png"});
    auto first = QCoro::waitFor(auth->signInWithGoogle());
    ASSERT_TRUE(first) << first.error().toString().toStdString();
    EXPECT_EQ(first->email, "priya@example.com");
    EXPECT_EQ(first->displayName, "Priya Sharma");
    EXPECT_EQ(first->photoUrl, "https://photos.test/p.png");
    EXPECT_EQ(first->providerIds, QStringList {"google.com"});
    EXPECT_EQ(provider.verifiedExchanges(), 1);
    EXPECT_EQ(browser.opened, 1);
    ASSERT_TRUE(QCoro::waitFor(auth->signOut()));
    // The provider still answers with the same subject, g-100, so the second sign-in must find the
    // first account and not create another.
    EXPECT_EQ(QCoro::waitFor(auth->signInWithGoogle())->uid, first->uid);

    // An e-mail account that Google vouches for gains Google as a second way in.
    IdentityAdmin admin({}, PasswordHashing::cheapest(), veltra::test::identityAccounts());
    auto existing = admin.createAccount("ravi@example.com", "pass-word");
    ASSERT_TRUE(existing);
    provider.setAccount({"g-200", "ravi@example.com", true, "Ravi", ""});
    auto linked = QCoro::waitFor(auth->signInWithGoogle());
    ASSERT_TRUE(linked);
    // The uid is that of the password account, so whatever is stored under it remains reachable
    // after the link.
    EXPECT_EQ(linked->uid, existing->user.uid);
    EXPECT_EQ(linked->providerIds, (QStringList {"password", "google.com"}));

    // Without a verified e-mail it is refused and the existing account is left alone.
    ASSERT_TRUE(admin.createAccount("meena@example.com", "pass-word"));
    provider.setAccount({"g-300", "meena@example.com", false, "Meena", ""});
    auto refused = QCoro::waitFor(auth->signInWithGoogle());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "account-exists-with-different-credential");
    // The message carries the address, so a caller can tell the user which account is in the way.
    EXPECT_EQ(refused.error().message, "meena@example.com");
    EXPECT_EQ(admin.accountByEmail("meena@example.com")->user.providerIds, QStringList {"password"});
}

TEST_F(GoogleSignInTest, RefusesTamperedCancelledOrUnfinishedFlows)
{
    struct Case
    {
        const char *name;
        std::function<QUrl(QUrl)> rewrite;
        bool deny;
        const char *code;
    };
    // Builds a rewrite that swaps one query parameter. It keeps bare pointers to the key and
    // value, which is sound for the string literals passed here but not for temporary strings.
    const auto replaceParameter = [](const char *key, const char *value) {
        return [key, value](QUrl url) {
            QUrlQuery query(url);
            query.removeQueryItem(key);
            query.addQueryItem(key, value);
            url.setQuery(query);
            return url;
        };
    };
    // The first row replaces the PKCE challenge, so the verifier sent later no longer matches it
    // and the provider refuses the exchange. The second makes the browser return with the state
    // forged, which the service did not issue. The third leaves the URL alone and has the user
    // decline.
    const std::vector<Case> cases {
        {"challenge of another verifier", replaceParameter("code_challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"),
         false, "invalid-credential"},
        {"state of another request", replaceParameter("state", "forged"), false, "invalid-credential"},
        {"user declines", [](QUrl url) { return url; }, true, "web-context-cancelled"},
    };
    auto auth = identity(settings());
    for (const Case &c : cases) {
        browser.rewrite = c.rewrite;
        // Set on every round, as the service, browser and provider are shared by the rows.
        provider.setDeny(c.deny);
        EXPECT_EQ(codeOf(QCoro::waitFor(auth->signInWithGoogle())), QString::fromLatin1(c.code)) << c.name;
        EXPECT_FALSE(auth->currentUser().has_value()) << c.name;
    }
    // Not one of the three flows may get as far as a completed code exchange.
    EXPECT_EQ(provider.verifiedExchanges(), 0);

    // The browser never comes back.
    auto slow = settings();
    // Short enough to keep the test quick; the lost browser then ends with the same code as a user
    // who declines.
    slow.timeout = 300ms;
    browser.rewrite = [](QUrl) { return QUrl("http://127.0.0.1:9/unreachable"); };
    EXPECT_EQ(codeOf(QCoro::waitFor(identity(slow)->signInWithGoogle())), "web-context-cancelled");

    // Not configured, or no browser.
    auto none = settings();
    none.clientId.clear();
    EXPECT_EQ(codeOf(QCoro::waitFor(identity(none)->signInWithGoogle())), "operation-not-allowed");
    EmbeddedIdentityOptions noBrowser;
    // An opener that answers false reports that no browser could be started, which must give its
    // own code at once instead of waiting for the timeout.
    noBrowser.google = std::make_shared<GoogleSignIn>(settings(), [](const QUrl &) { return false; });
    EXPECT_EQ(codeOf(QCoro::waitFor(EmbeddedIdentityService(noBrowser).signInWithGoogle())),
              "operation-not-supported-in-this-environment");
}

TEST(GoogleSignInSettingsTest, ComeFromTheEnvironmentWithoutBuiltInClient)
{
    // Holds only while the environment running the tests does not define a Google client itself.
    EXPECT_FALSE(GoogleSignIn(GoogleSignInSettings::fromEnvironment()).isConfigured());
    qputenv("VELTRA_GOOGLE_CLIENT_ID", "from-env");
    qputenv("VELTRA_GOOGLE_TOKEN_URI", "http://127.0.0.1:1/token");
    const auto settings = GoogleSignInSettings::fromEnvironment();
    // The settings hold their own copies, so the variables are removed before the checks and
    // cannot reach later tests.
    qunsetenv("VELTRA_GOOGLE_CLIENT_ID");
    qunsetenv("VELTRA_GOOGLE_TOKEN_URI");
    EXPECT_EQ(settings.clientId, "from-env");
    EXPECT_EQ(settings.tokenEndpoint, QUrl("http://127.0.0.1:1/token"));
    // Overriding the token endpoint leaves the other endpoints at their defaults.
    EXPECT_EQ(settings.authorizationEndpoint.host(), "accounts.google.com");
    EXPECT_TRUE(settings.clientSecret.isEmpty());
}

TEST_F(GoogleSignInTest, IdTokensMustCarryTheProvidersSignatureAndTheNonce)
{
    auto auth = identity(settings());
    provider.setAccount({"g-500", "asha@example.com", true, "Asha", ""});
    struct Case
    {
        const char *name;
        OpenIdDouble::TokenFault fault;
        const char *code;
    };
    // The sound token comes last, so the account signed in at the end of the test can only be the
    // result of that row.
    const Case cases[] = {
        {"signed with a key the provider does not publish", OpenIdDouble::TokenFault::foreignKey,
         "invalid-credential"},
        {"nonce of another request", OpenIdDouble::TokenFault::wrongNonce, "invalid-credential"},
        {"sound", OpenIdDouble::TokenFault::none, "ok"},
    };
    for (const Case &c : cases) {
        provider.setTokenFault(c.fault);
        EXPECT_EQ(codeOf(QCoro::waitFor(auth->signInWithGoogle())), QString::fromLatin1(c.code)) << c.name;
        EXPECT_FALSE(provider.lastNonce().empty()) << c.name;
    }
    // Counts all three rows: the code exchange succeeds each time, and the two bad tokens are
    // turned down afterwards by the service's own check of signature and nonce.
    EXPECT_EQ(provider.verifiedExchanges(), 3);
    EXPECT_EQ(auth->currentUser()->email, "asha@example.com");
}

TEST_F(GoogleSignInTest, EndpointsAreHttpsExceptOnThisMachine)
{
    struct Case
    {
        const char *url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://accounts.google.com/o/oauth2/v2/auth", true}, {"http://127.0.0.1:8080/token", true},
        {"http://localhost:9/certs", true},                     {"http://[::1]:9/certs", true},
        {"http://accounts.google.com/token", false},            {"http://10.0.0.5/token", false},
        {"ftp://127.0.0.1/token", false},                       {"", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(GoogleSignInSettings::isAllowedEndpoint(QUrl(c.url)), c.allowed) << c.url;
    }
    auto plain = settings();
    plain.tokenEndpoint = QUrl("http://oauth2.example.com/token");
    EXPECT_EQ(codeOf(QCoro::waitFor(identity(plain)->signInWithGoogle())), "operation-not-allowed");
    EXPECT_EQ(browser.opened, 0) << "nothing is sent before the endpoints are checked";
}

TEST_F(GoogleSignInTest, UndoTakesBackOnlyWhatTheSignInDid)
{
    auto auth = identity(settings());
    IdentityAdmin admin({}, PasswordHashing::cheapest(), veltra::test::identityAccounts());

    // Created by this sign-in: deleted, unless the caller keeps it.
    provider.setAccount({"g-600", "fresh@example.com", true, "Fresh", ""});
    ASSERT_TRUE(QCoro::waitFor(auth->signInWithGoogle()));
    // The argument says whether an account created by this sign-in is deleted too. With false the
    // session ends but the account stays; with true, as for g-601 below, both go.
    ASSERT_TRUE(QCoro::waitFor(auth->undoGoogleSignIn(false)));
    EXPECT_FALSE(auth->currentUser().has_value());
    EXPECT_TRUE(admin.accountByEmail("fresh@example.com"));
    provider.setAccount({"g-601", "gone@example.com", true, "Gone", ""});
    ASSERT_TRUE(QCoro::waitFor(auth->signInWithGoogle()));
    ASSERT_TRUE(QCoro::waitFor(auth->undoGoogleSignIn(true)));
    EXPECT_FALSE(admin.accountByEmail("gone@example.com"));

    // Linked to an existing password account by this sign-in: the link goes, the account stays.
    auto existing = admin.createAccount("kept@example.com", "pass-word-1");
    ASSERT_TRUE(existing);
    provider.setAccount({"g-602", "kept@example.com", true, "Kept", ""});
    auto linked = QCoro::waitFor(auth->signInWithGoogle());
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->providerIds, (QStringList {"password", "google.com"}));
    // Passes true, yet the account survives: it existed before the sign-in, so only the google.com
    // link is taken back.
    ASSERT_TRUE(QCoro::waitFor(auth->undoGoogleSignIn(true)));
    EXPECT_FALSE(auth->currentUser().has_value());
    auto after = admin.accountByEmail("kept@example.com");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->user.providerIds, QStringList {"password"});

    // An account that already had Google: nothing but the sign-out.
    ASSERT_TRUE(QCoro::waitFor(auth->signInWithGoogle()));
    ASSERT_TRUE(QCoro::waitFor(auth->signOut()));
    // The sign-in before this one made the link again; this one finds it in place. Undo looks at
    // the latest sign-in alone, so the link must remain.
    ASSERT_TRUE(QCoro::waitFor(auth->signInWithGoogle()));
    ASSERT_TRUE(QCoro::waitFor(auth->undoGoogleSignIn(true)));
    EXPECT_EQ(admin.accountByEmail("kept@example.com")->user.providerIds, (QStringList {"password", "google.com"}));
}
