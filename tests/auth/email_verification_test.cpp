#include "features/auth/data/signup_service.h"
#include "smtp_double/smtp_double.h"
#include "support/test_env.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/identity_admin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QRegularExpression>
#include <QUuid>

using namespace veltra;
using namespace veltra::platform;

namespace {

// An embedded identity over a back end of its own, on a clock the test moves, whose mail channel keeps
// every message it is given.
class EmailVerificationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC));
        Clock::setInstance(clock);
        databasePath = QDir(test::veltraHome())
                           .filePath(QStringLiteral("verify-%1/cloud.sqlite").arg(QUuid::createUuid().toString(QUuid::Id128)));
        auto opened = EmbeddedBackend::open(databasePath);
        ASSERT_TRUE(opened.has_value());
        documents = std::make_shared<EmbeddedDocumentStore>(*opened);
        identity = make();
    }
    void TearDown() override { Clock::setInstance(std::make_shared<SystemClock>()); }

    std::shared_ptr<EmbeddedIdentityService> make()
    {
        EmbeddedIdentityOptions options;
        options.databasePath = databasePath;
        options.persistSession = false;
        options.hashing = PasswordHashing::cheapest();
        options.installationId = QStringLiteral("verify-tests");
        options.mailer = [this](IdentityMail mail) -> QCoro::Task<PlatformResult<void>> {
            sent.push_back(mail);
            co_return PlatformResult<void>();
        };
        return std::make_shared<EmbeddedIdentityService>(options);
    }

    template<typename T> static T wait(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }

    QString signUp(const QString &email)
    {
        auto created = wait(identity->createUserWithEmailAndPassword(email, QStringLiteral("secret-pass")));
        EXPECT_TRUE(created.has_value());
        return created ? created->uid : QString();
    }

    // The code of the last message sent.
    QString lastCode() const
    {
        static const QRegularExpression digits(QStringLiteral("code is (\\d{6})"));
        return sent.empty() ? QString() : digits.match(sent.back().body).captured(1);
    }

    static QString otherThan(const QString &code)
    {
        QString other = code;
        other[5] = QChar(u'0' + char16_t((code[5].digitValue() + 1) % 10));
        return other;
    }

    QString errorOf(const PlatformResult<void> &result) const { return result ? QString() : result.error().code; }

    std::shared_ptr<FakeClock> clock;
    QString databasePath;
    std::shared_ptr<EmbeddedDocumentStore> documents;
    std::shared_ptr<EmbeddedIdentityService> identity;
    std::vector<IdentityMail> sent;
};

TEST_F(EmailVerificationTest, OnlyTheLastCodeInTimeVerifiesAndOnlyOnce)
{
    struct Case
    {
        const char *name;
        // Which code is entered, from the last one sent and the one before.
        std::function<QString(const QString &last, const QString &earlier)> entered;
        bool resend;
        qint64 laterSeconds;
        const char *error; // empty: verified
    };
    const std::vector<Case> cases {
        {"the code as mailed", [](const QString &last, const QString &) { return QStringLiteral(" ") + last; }, false, 0, ""},
        {"a wrong code", [](const QString &last, const QString &) { return otherThan(last); }, false, 0,
         "invalid-verification-code"},
        {"the right code too late", [](const QString &last, const QString &) { return last; }, false,
         EmbeddedIdentityService::kEmailCodeLifetimeSeconds + 1, "expired-verification-code"},
        {"the code before a resend", [](const QString &, const QString &earlier) { return earlier; }, true, 0,
         "invalid-verification-code"},
        {"no code", [](const QString &, const QString &) { return QString(); }, false, 0, "invalid-verification-code"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QStringLiteral("applicant%1@mail.in").arg(++n);
        signUp(email);
        ASSERT_FALSE(identity->currentUser()->emailVerified);
        ASSERT_TRUE(wait(identity->sendEmailVerification()).has_value());
        ASSERT_EQ(sent.back().to, email);
        const QString first = lastCode();
        ASSERT_EQ(first.size(), EmbeddedIdentityService::kEmailCodeDigits);
        if (c.resend) {
            ASSERT_TRUE(wait(identity->sendEmailVerification()).has_value());
        }
        clock->advanceSeconds(c.laterSeconds);
        const auto verified = wait(identity->verifyEmail(c.entered(lastCode(), first)));
        EXPECT_EQ(errorOf(verified), QString::fromLatin1(c.error));
        EXPECT_EQ(identity->currentUser()->emailVerified, QByteArray(c.error).isEmpty());
        if (verified) {
            EXPECT_EQ(errorOf(wait(identity->verifyEmail(lastCode()))), QStringLiteral("invalid-verification-code"))
                << "a code is used once";
            const size_t before = sent.size();
            EXPECT_TRUE(wait(identity->sendEmailVerification()).has_value());
            EXPECT_EQ(sent.size(), before) << "a verified address gets no more codes";
            // Another instance over the same accounts (another machine) sees it verified at sign-in.
            auto other = make();
            auto again = wait(other->signInWithEmailAndPassword(email, QStringLiteral("secret-pass")));
            ASSERT_TRUE(again.has_value());
            EXPECT_TRUE(again->emailVerified);
        }
    }
}

TEST_F(EmailVerificationTest, AccountsTheOperatorMakesNeedNoCode)
{
    IdentityAdmin admin(databasePath, PasswordHashing::cheapest());
    auto made = admin.createAccount(QStringLiteral("head@school.in"), QStringLiteral("secret-pass"));
    ASSERT_TRUE(made.has_value());
    auto signedIn = wait(identity->signInWithEmailAndPassword(QStringLiteral("head@school.in"), QStringLiteral("secret-pass")));
    ASSERT_TRUE(signedIn.has_value());
    EXPECT_TRUE(signedIn->emailVerified);
    EXPECT_TRUE(wait(identity->sendEmailVerification()).has_value());
    EXPECT_TRUE(sent.empty()) << "nothing to verify";
    // A self-made account is not verified until its code.
    signUp(QStringLiteral("self@school.in"));
    EXPECT_FALSE(identity->currentUser()->emailVerified);
}

// An address taken by an account that never proved it is free again once its code could no longer hold,
// unless the account has a profile (someone made it for a person).
TEST_F(EmailVerificationTest, AnUnprovedAddressIsFreeAgainAfterTheCodesLifetime)
{
    const QString squatter = signUp(QStringLiteral("owner@school.in"));
    const QString kept = signUp(QStringLiteral("teacher@school.in"));
    ASSERT_TRUE(wait(documents->set(QStringLiteral("users/") + kept, Json {{"role", "teacher"}})).has_value());
    auto other = make();
    const auto create = [&](const char *email) {
        return wait(other->createUserWithEmailAndPassword(QString::fromLatin1(email), QStringLiteral("other-pass-1")));
    };
    auto early = create("owner@school.in");
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().code, QStringLiteral("email-already-in-use"));

    clock->advanceSeconds(EmbeddedIdentityService::kEmailCodeLifetimeSeconds + 1);
    auto late = create("owner@school.in");
    ASSERT_TRUE(late.has_value()) << late.error().toString().toStdString();
    EXPECT_NE(late->uid, squatter);
    auto squatterAgain = wait(make()->signInWithEmailAndPassword(QStringLiteral("owner@school.in"), QStringLiteral("secret-pass")));
    EXPECT_FALSE(squatterAgain.has_value()) << "the unproved account is gone";
    auto withProfile = create("teacher@school.in");
    ASSERT_FALSE(withProfile.has_value());
    EXPECT_EQ(withProfile.error().code, QStringLiteral("email-already-in-use"));
}

TEST_F(EmailVerificationTest, WrongCodesAndSendsAreThrottled)
{
    signUp(QStringLiteral("guess@mail.in"));
    ASSERT_TRUE(wait(identity->sendEmailVerification()).has_value());
    const QString code = lastCode();
    for (int i = 0; i < EmbeddedIdentityService::kMaxWrongEmailCodes; ++i) {
        EXPECT_EQ(errorOf(wait(identity->verifyEmail(otherThan(code)))), QStringLiteral("invalid-verification-code"));
    }
    EXPECT_EQ(errorOf(wait(identity->verifyEmail(code))), QStringLiteral("too-many-requests"))
        << "after the wrong codes even the right one waits";
    EXPECT_FALSE(identity->currentUser()->emailVerified);
    // A new code does not lift the limit.
    ASSERT_TRUE(wait(identity->sendEmailVerification()).has_value());
    EXPECT_EQ(errorOf(wait(identity->verifyEmail(lastCode()))), QStringLiteral("too-many-requests"));
    // Once the window has passed, a fresh code goes through.
    clock->advanceSeconds(EmbeddedIdentityService::kThrottleWindowSeconds + 1);
    ASSERT_TRUE(wait(identity->sendEmailVerification()).has_value());
    EXPECT_EQ(errorOf(wait(identity->verifyEmail(lastCode()))), QString());
    EXPECT_TRUE(identity->currentUser()->emailVerified);

    // Codes sent to one address within an hour.
    signUp(QStringLiteral("flood@mail.in"));
    for (int i = 0; i < EmbeddedIdentityService::kMaxEmailCodesPerHour; ++i) {
        EXPECT_TRUE(wait(identity->sendEmailVerification()).has_value());
    }
    const size_t before = sent.size();
    EXPECT_EQ(errorOf(wait(identity->sendEmailVerification())), QStringLiteral("too-many-requests"));
    EXPECT_EQ(sent.size(), before);
}

TEST_F(EmailVerificationTest, DecidersAreNamedByUidToAVerifiedApplicantOnly)
{
    const auto put = [&](const QString &path, const Json &data) {
        ASSERT_TRUE(wait(documents->set(path, data)).has_value());
    };
    put(QStringLiteral("users/head"), Json {{"role", "principal"}, {"schoolId", "S1"}, {"approved", true}});
    put(QStringLiteral("users/admin"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    put(QStringLiteral("users/clerk"), Json {{"role", "accountant"}, {"schoolId", "S1"}, {"approved", true}});
    put(QStringLiteral("users/other"), Json {{"role", "schooladmin"}, {"schoolId", "S2"}, {"approved", true}});
    put(QStringLiteral("users/operator"), Json {{"role", "superadmin"}, {"approved", true}});

    struct Case
    {
        const char *name;
        Json profile;
        QStringList deciders;
    };
    const std::vector<Case> cases {
        {"an applicant to a school", {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", false},
                                      {"approvalStatus", "pending_school_approval"}},
         {QStringLiteral("admin"), QStringLiteral("head")}},
        {"a school owner", {{"role", "schooladmin"}, {"schoolId", "S9"}, {"approved", false},
                            {"approvalStatus", "pending_tenant"}},
         {QStringLiteral("operator")}},
        {"an approved member", {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}}, {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString uid = signUp(QStringLiteral("d%1@mail.in").arg(++n));
        put(QStringLiteral("users/") + uid, c.profile);
        auto unverified = wait(identity->signupDeciders());
        ASSERT_TRUE(unverified.has_value());
        EXPECT_TRUE(unverified->isEmpty()) << "an unverified account learns no one";
        ASSERT_TRUE(wait(identity->sendEmailVerification()).has_value());
        ASSERT_TRUE(wait(identity->verifyEmail(lastCode())).has_value());
        auto deciders = wait(identity->signupDeciders());
        ASSERT_TRUE(deciders.has_value());
        QStringList sorted = *deciders;
        sorted.sort();
        EXPECT_EQ(sorted, c.deciders);
    }
}

} // namespace

namespace {

// The deployment's binding of the platform's SMTP password to its host, set for one test.
struct ScopedMailBinding
{
    ScopedMailBinding(const char *host)
    {
        if (host) {
            qputenv("VELTRA_SECRET_EMAIL_API_KEY_HOST", host);
        }
        qputenv("VELTRA_SECRET_EMAIL_API_KEY", "platform-mail-secret");
    }
    ~ScopedMailBinding()
    {
        qunsetenv("VELTRA_SECRET_EMAIL_API_KEY_HOST");
        qunsetenv("VELTRA_SECRET_EMAIL_API_KEY");
    }
};

} // namespace

// On the embedded back end the code goes out through the platform's own mail settings only when the
// deployment binds the platform's SMTP password to their host; otherwise it goes to the local outbox as
// before. A send that fails is answered as such, and the password never goes where TLS was asked and not
// offered.
TEST_F(EmailVerificationTest, ThePlatformMailSettingCarriesTheCodeOnlyToTheHostItIsBoundTo)
{
    const struct
    {
        const char *binding; // null: none
        bool useTls;
        const char *outcome; // "mailed", "outbox", or an error code
    } cases[] = {
        {"127.0.0.1", false, "mailed"},
        {"smtp.elsewhere.example", false, "outbox"},
        {nullptr, false, "outbox"},
        {"127.0.0.1", true, "verification-code-not-sent"}, // the double offers no STARTTLS
    };
    const QDir outbox(EmbeddedIdentityService::outboxFolderOf(databasePath));
    int round = 0;
    for (const auto &c : cases) {
        tools::SmtpDouble smtp;
        ASSERT_TRUE(smtp.start());
        ScopedMailBinding binding(c.binding);
        const Json email {{"provider", "smtp"},       {"smtpHost", "127.0.0.1"},       {"smtpPort", int(smtp.port())},
                          {"smtpUser", "codes"},      {"useTls", c.useTls},            {"implicitTls", false},
                          {"fromEmail", "codes@veltra.example"}, {"fromName", "Veltra"}};
        // The operator's setting as another program lays it down, once per case.
        platform::WriteBatch setting;
        setting.replace(QStringLiteral("communication_config/global"), Json {{"email", email}}, QStringLiteral("seeding"));
        ASSERT_TRUE(wait(documents->commit(std::move(setting))));
        EmbeddedIdentityOptions options;
        options.databasePath = databasePath;
        options.persistSession = false;
        options.hashing = PasswordHashing::cheapest();
        options.installationId = QStringLiteral("verify-tests");
        options.platformMail = true;
        auto desk = std::make_shared<EmbeddedIdentityService>(options);
        const QString address = QStringLiteral("mail%1@school.in").arg(round++);
        ASSERT_TRUE(wait(desk->createUserWithEmailAndPassword(address, QStringLiteral("secret-pass"))));
        const auto filesBefore = outbox.entryList({QStringLiteral("*.eml")}, QDir::Files).size();
        // The sign-up's first step, as the form runs it, asks for the code.
        auth::SignupService signup(desk, documents, nullptr);
        const auto done = wait(signup.sendSignupCode(address, QStringLiteral("secret-pass")));
        const QString outcome = outbox.entryList({QStringLiteral("*.eml")}, QDir::Files).size() > filesBefore
            ? QStringLiteral("outbox")
            : (!smtp.messages().isEmpty() ? QStringLiteral("mailed") : QStringLiteral("verification-code-not-sent"));
        EXPECT_EQ(outcome.toStdString(), std::string(c.outcome)) << c.binding << " " << c.useTls;
        EXPECT_EQ(done.has_value(), !outcome.contains(QLatin1Char('-'))) << c.binding;
        if (!done) {
            EXPECT_TRUE(done.error().message().startsWith(QStringLiteral("The verification code could not be sent")))
                << done.error().message().toStdString();
        }
        const bool signedIn = !smtp.commands().filter(QRegularExpression(QStringLiteral("^AUTH"))).isEmpty();
        EXPECT_EQ(signedIn, outcome == QLatin1String("mailed")) << c.binding;
        if (outcome == QLatin1String("mailed")) {
            const QByteArray message = smtp.messages().front();
            EXPECT_TRUE(message.contains("To: <" + address.toUtf8() + ">"));
            const QString body = QString::fromUtf8(QByteArray::fromBase64(message.mid(message.indexOf("\r\n\r\n") + 4)));
            static const QRegularExpression digits(QStringLiteral("code is (\\d{6})"));
            const QString code = digits.match(body).captured(1);
            ASSERT_EQ(code.size(), 6) << body.toStdString();
            EXPECT_TRUE(wait(desk->verifyEmail(code)).has_value());
        }
    }
}
