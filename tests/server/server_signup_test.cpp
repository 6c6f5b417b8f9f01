#include "server/server_test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace veltra;
using namespace veltra::platform;

namespace veltra::test {
namespace {

class ServerSignup : public ServerTest
{
protected:
    // The code of the newest message to `email` in the server's mail folder (no mail channel configured).
    QString mailedCode(const QString &email)
    {
        static const QRegularExpression digits(QStringLiteral("code is (\\d{6})"));
        const QDir outbox(folder.filePath(QStringLiteral("server/outbox")));
        const QStringList files = outbox.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name | QDir::Reversed);
        for (const QString &name : files) {
            QFile file(outbox.filePath(name));
            if (file.open(QIODevice::ReadOnly)) {
                const QString text = QString::fromUtf8(file.readAll());
                if (text.startsWith(QStringLiteral("To: ") + email + QLatin1Char('\n'))) {
                    return digits.match(text).captured(1);
                }
            }
        }
        return {};
    }
};

// An applicant signs up through the server as the desktop does: the account, then its code from the
// server's mail folder, then its profile and request; the server refuses them before the code and never
// shows the applicant its deciders' profiles.
TEST_F(ServerSignup, AnApplicantWritesItsSignUpOnlyAfterTheCodeAndLearnsItsDecidersByUid)
{
    put(QStringLiteral("school_directory/S1"), Json {{"active", true}, {"schoolName", "Sunrise"}, {"tenantId", "T1"}});
    const QString head = account(QStringLiteral("head@s1.in"),
                                 Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    Desktop applicant = desktop();
    auto made = wait(applicant.identity->createUserWithEmailAndPassword(QStringLiteral("new@s1.in"),
                                                                        QStringLiteral("first-pass-1")));
    ASSERT_TRUE(made.has_value()) << made.error().toString().toStdString();
    EXPECT_FALSE(made->emailVerified);
    const QString uid = made->uid;
    const Json profile {{"email", "new@s1.in"}, {"role", "teacher"}, {"schoolId", "S1"}, {"tenantId", "T1"},
                        {"approved", false}, {"approvalStatus", "pending_school_approval"}};
    const Json request {{"userId", uid.toStdString()}, {"schoolId", "S1"}, {"status", "pending"}};

    auto early = wait(applicant.store->set(QStringLiteral("users/") + uid, profile));
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().code, QStringLiteral("permission-denied"));

    ASSERT_TRUE(wait(applicant.identity->sendEmailVerification()).has_value());
    const QString code = mailedCode(QStringLiteral("new@s1.in"));
    ASSERT_EQ(code.size(), 6);
    QString wrong = code;
    wrong[0] = QChar(u'0' + char16_t((code[0].digitValue() + 1) % 10));
    auto refused = wait(applicant.identity->verifyEmail(wrong));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, QStringLiteral("invalid-verification-code"));
    ASSERT_TRUE(wait(applicant.identity->verifyEmail(code)).has_value());
    EXPECT_TRUE(applicant.identity->currentUser()->emailVerified);

    auto written = wait(applicant.store->set(QStringLiteral("users/") + uid, profile));
    ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
    auto asked = wait(applicant.store->set(QStringLiteral("user_approvals/") + uid, request));
    ASSERT_TRUE(asked.has_value()) << asked.error().toString().toStdString();

    auto deciders = wait(applicant.identity->signupDeciders());
    ASSERT_TRUE(deciders.has_value()) << deciders.error().toString().toStdString();
    EXPECT_EQ(*deciders, QStringList {head});
    EXPECT_FALSE(wait(applicant.store->get(QStringLiteral("users/") + head)).has_value())
        << "the decider's profile stays closed to the applicant";
    EXPECT_FALSE(wait(applicant.identity->verifyEmail(code)).has_value()) << "a code is used once";
}

} // namespace
} // namespace veltra::test
