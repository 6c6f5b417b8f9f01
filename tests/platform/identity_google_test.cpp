#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/google_sign_in.h"
#include "veltra/platform/identity_admin.h"

#include "openid_double/openid_double.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace veltra::platform;
using veltra::tools::OpenIdDouble;
using namespace std::chrono_literals;

namespace {

constexpr const char *kClientId = "desktop-client.apps.test";

// Plays the system browser: follows the authorization URL and its redirect back to the loopback address.
class FakeBrowser
{
public:
    std::function<QUrl(QUrl)> rewrite = [](QUrl url) { return url; };
    int opened = 0;

    GoogleSignIn::BrowserOpener opener()
    {
        return [this](const QUrl &url) {
            ++opened;
            QNetworkRequest request(rewrite(url));
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
            QNetworkReply *reply = m_network.get(request);
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            return true;
        };
    }

private:
    QNetworkAccessManager m_network;
};

class GoogleSignInTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(provider.start()); }

    GoogleSignInSettings settings() const
    {
        GoogleSignInSettings s;
        s.clientId = kClientId;
        s.authorizationEndpoint = QUrl(provider.authorizeUrl());
        s.tokenEndpoint = QUrl(provider.tokenUrl());
        s.issuers = QStringList {provider.issuer()};
        s.timeout = 10s;
        return s;
    }
    std::unique_ptr<EmbeddedIdentityService> identity(GoogleSignInSettings s)
    {
        EmbeddedIdentityOptions options;
        options.hashing = PasswordHashing::cheapest();
        options.google = std::make_shared<GoogleSignIn>(std::move(s), browser.opener());
        return std::make_unique<EmbeddedIdentityService>(std::move(options));
    }
    static QString codeOf(const PlatformResult<IdentityUser> &result)
    {
        return result ? QStringLiteral("ok") : result.error().code;
    }

    OpenIdDouble provider {kClientId};
    FakeBrowser browser;
};

} // namespace

TEST_F(GoogleSignInTest, SignsInThroughTheBrowserWithPkceAndLinksVerifiedEmails)
{
    auto auth = identity(settings());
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
    EXPECT_EQ(QCoro::waitFor(auth->signInWithGoogle())->uid, first->uid);

    // An e-mail account that Google vouches for gains Google as a second way in.
    IdentityAdmin admin({}, PasswordHashing::cheapest());
    auto existing = admin.createAccount("ravi@example.com", "pass-word");
    ASSERT_TRUE(existing);
    provider.setAccount({"g-200", "ravi@example.com", true, "Ravi", ""});
    auto linked = QCoro::waitFor(auth->signInWithGoogle());
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->uid, existing->user.uid);
    EXPECT_EQ(linked->providerIds, (QStringList {"password", "google.com"}));

    // Without a verified e-mail it is refused and the existing account is left alone.
    ASSERT_TRUE(admin.createAccount("meena@example.com", "pass-word"));
    provider.setAccount({"g-300", "meena@example.com", false, "Meena", ""});
    auto refused = QCoro::waitFor(auth->signInWithGoogle());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "account-exists-with-different-credential");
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
    const auto replaceParameter = [](const char *key, const char *value) {
        return [key, value](QUrl url) {
            QUrlQuery query(url);
            query.removeQueryItem(key);
            query.addQueryItem(key, value);
            url.setQuery(query);
            return url;
        };
    };
    const std::vector<Case> cases {
        {"challenge of another verifier", replaceParameter("code_challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"),
         false, "invalid-credential"},
        {"state of another request", replaceParameter("state", "forged"), false, "invalid-credential"},
        {"user declines", [](QUrl url) { return url; }, true, "web-context-cancelled"},
    };
    auto auth = identity(settings());
    for (const Case &c : cases) {
        browser.rewrite = c.rewrite;
        provider.setDeny(c.deny);
        EXPECT_EQ(codeOf(QCoro::waitFor(auth->signInWithGoogle())), QString::fromLatin1(c.code)) << c.name;
        EXPECT_FALSE(auth->currentUser().has_value()) << c.name;
    }
    EXPECT_EQ(provider.verifiedExchanges(), 0);

    // The browser never comes back.
    auto slow = settings();
    slow.timeout = 300ms;
    browser.rewrite = [](QUrl) { return QUrl("http://127.0.0.1:9/unreachable"); };
    EXPECT_EQ(codeOf(QCoro::waitFor(identity(slow)->signInWithGoogle())), "web-context-cancelled");

    // Not configured, or no browser.
    auto none = settings();
    none.clientId.clear();
    EXPECT_EQ(codeOf(QCoro::waitFor(identity(none)->signInWithGoogle())), "operation-not-allowed");
    EmbeddedIdentityOptions noBrowser;
    noBrowser.google = std::make_shared<GoogleSignIn>(settings(), [](const QUrl &) { return false; });
    EXPECT_EQ(codeOf(QCoro::waitFor(EmbeddedIdentityService(noBrowser).signInWithGoogle())),
              "operation-not-supported-in-this-environment");
}

TEST(GoogleSignInSettingsTest, ComeFromTheEnvironmentWithoutBuiltInClient)
{
    EXPECT_FALSE(GoogleSignIn(GoogleSignInSettings::fromEnvironment()).isConfigured());
    qputenv("VELTRA_GOOGLE_CLIENT_ID", "from-env");
    qputenv("VELTRA_GOOGLE_TOKEN_URI", "http://127.0.0.1:1/token");
    const auto settings = GoogleSignInSettings::fromEnvironment();
    qunsetenv("VELTRA_GOOGLE_CLIENT_ID");
    qunsetenv("VELTRA_GOOGLE_TOKEN_URI");
    EXPECT_EQ(settings.clientId, "from-env");
    EXPECT_EQ(settings.tokenEndpoint, QUrl("http://127.0.0.1:1/token"));
    EXPECT_EQ(settings.authorizationEndpoint.host(), "accounts.google.com");
    EXPECT_TRUE(settings.clientSecret.isEmpty());
}
