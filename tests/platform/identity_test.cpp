/*
 * Checks the embedded identity back end from the outside: sign-up, sign-in, password changes,
 * back-off, sessions, tokens and state streams, along with the plugins that publish the platform
 * services. The fixture gives its tests one accounts store, one application folder and a fake
 * clock. Services built from the same options therefore see each other's accounts and failure
 * counts, and a second service can stand for a restart or another machine. IdentityAdmin works on
 * that same store as the operator. Tests await the coroutine calls, compare short result codes,
 * and move the clock by hand to pass a wait or an expiry.
 */
#include "veltra/platform/backend_folders.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/faulty_identity_service.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/google_sign_in.h"
#include "veltra/platform/identity_admin.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"
#include "veltra/platform/push_hub.h"
#include "veltra/platform/telemetry.h"

#include "veltra/foundation/clock.h"
#include "identity_accounts.h"
#include "support/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <QTest>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using namespace veltra;
using namespace veltra::platform;

namespace {

// Services are created inside the test bodies, so they are gone before the members here are
// destroyed. The folder member is built with the fixture, before SetUp runs, and so is in place
// before a service looks for its default files.
class IdentityTest : public ::testing::Test
{
protected:
    // The accounts are reset first because they are shared between tests; an account left from an
    // earlier test would turn a sign-up into email-already-in-use.
    void SetUp() override
    {
        // A non-empty text means the accounts could not be prepared. GTEST_SKIP then returns from
        // SetUp, so neither the clock below nor the test body is reached.
        if (const QString whyNot = test::resetIdentityAccounts(); !whyNot.isEmpty()) {
            GTEST_SKIP() << whyNot.toStdString();
        }
        // A fixed start keeps the waits and expiries exact: two attempts with no advanceSeconds
        // between them happen at the same instant, however slow the machine is.
        clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 6, 1), QTime(9, 0)));
        Clock::setInstance(clock);
    }
    // GoogleTest calls this after a skipped SetUp too, when this test has put no fake clock in
    // place.
    void TearDown() override { Clock::setInstance(nullptr); }

    // Static, so that lambdas without a captured fixture can call it. The cheapest hashing keeps
    // the many sign-ins fast. Tests that need separate origins set installationId on the returned
    // value, and those that run several services side by side often switch persistSession off.
    static EmbeddedIdentityOptions options()
    {
        EmbeddedIdentityOptions o;
        o.hashing = PasswordHashing::cheapest();
        o.accounts = test::identityAccounts();
        return o;
    }
    // Two calls give two services over the same accounts and the same default session file.
    // Calling it again after a sign-in therefore acts as a restart of the application.
    static std::unique_ptr<EmbeddedIdentityService> service()
    {
        return std::make_unique<EmbeddedIdentityService>(options());
    }
    // Turns success into the text "ok" so that a table row or a single EXPECT_EQ can cover success
    // and failure alike, and a mismatch prints the code that came back.
    static QString codeOf(const PlatformResult<IdentityUser> &result)
    {
        return result ? QStringLiteral("ok") : result.error().code;
    }
    // The same for calls that carry no user, such as signOut or sendPasswordResetEmail.
    static QString codeOf(const PlatformResult<void> &result)
    {
        return result ? QStringLiteral("ok") : result.error().code;
    }

    // The same object is installed as the global clock, so advancing it through this pointer moves
    // the time for the services as well.
    std::shared_ptr<FakeClock> clock;
    // The default accounts database and session file of every service here are the test's own.
    test::ScopedApplicationFolder folder;
};

} // namespace

TEST_F(IdentityTest, AnswersTheIdentityErrorCodes)
{
    auto auth = service();
    IdentityAdmin admin({}, PasswordHashing::cheapest(), test::identityAccounts());
    // Spaces and capitals are given on purpose: the address must be stored trimmed and in lower
    // case. The rows below for the taken e-mail and the right password rely on this account.
    ASSERT_TRUE(QCoro::waitFor(auth->createUserWithEmailAndPassword("  Asha@School.IN ", "secret-1")));
    EXPECT_EQ(auth->currentUser()->email, QStringLiteral("asha@school.in"));
    ASSERT_TRUE(QCoro::waitFor(auth->signOut()));
    // The account is created with a known password so that its row below signs in with the right
    // one. The answer user-disabled then comes from the account's state and not from a wrong
    // password.
    auto disabled = admin.createAccount("off@school.in", "secret-2");
    ASSERT_TRUE(disabled);
    ASSERT_TRUE(admin.setDisabled(disabled->user.uid, true));

    // The call is stored as a function and not as a task, so a request starts when the loop
    // reaches its row and not while the table is being built.
    struct Case
    {
        const char *name;
        std::function<QCoro::Task<PlatformResult<IdentityUser>>()> call;
        const char *code;
    };
    // The order matters at the end: the last row signs Asha in, and the password change and
    // deletion after the loop need that session. The wrong attempts before it stay few enough not
    // to set off the back-off.
    const std::vector<Case> cases {
        {"create: bad e-mail", [&] { return auth->createUserWithEmailAndPassword("asha.school.in", "secret-1"); },
         "invalid-email"},
        {"create: empty e-mail", [&] { return auth->createUserWithEmailAndPassword("  ", "secret-1"); },
         "missing-email"},
        {"create: short password", [&] { return auth->createUserWithEmailAndPassword("new@school.in", "12345"); },
         "weak-password"},
        {"create: taken e-mail", [&] { return auth->createUserWithEmailAndPassword("ASHA@school.in", "secret-9"); },
         "email-already-in-use"},
        // An unknown e-mail is answered as a wrong password: sign-in does not tell which addresses exist.
        {"sign-in: unknown", [&] { return auth->signInWithEmailAndPassword("nobody@school.in", "secret-1"); },
         "wrong-password"},
        {"sign-in: wrong password", [&] { return auth->signInWithEmailAndPassword("asha@school.in", "secret-x"); },
         "wrong-password"},
        {"sign-in: disabled", [&] { return auth->signInWithEmailAndPassword("off@school.in", "secret-2"); },
         "user-disabled"},
        {"sign-in: bad e-mail", [&] { return auth->signInWithEmailAndPassword("asha@", "secret-1"); },
         "invalid-email"},
        {"google: no client id", [&] { return auth->signInWithGoogle(); }, "operation-not-allowed"},
        {"sign-in: right password", [&] { return auth->signInWithEmailAndPassword("asha@school.in ", "secret-1"); },
         "ok"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the printed name tells which row it
    // was.
    for (const auto &c : cases) {
        EXPECT_EQ(codeOf(QCoro::waitFor(c.call())), QString::fromLatin1(c.code)) << c.name;
    }

    // A reset request is answered the same whether or not the address has an account.
    EXPECT_EQ(codeOf(QCoro::waitFor(auth->sendPasswordResetEmail("nobody@school.in"))), "ok");
    // A disabled account is answered like an unknown one. An address that is malformed or empty is
    // still refused, as that says nothing about which accounts exist.
    EXPECT_EQ(codeOf(QCoro::waitFor(auth->sendPasswordResetEmail("off@school.in"))), "ok");
    EXPECT_EQ(codeOf(QCoro::waitFor(auth->sendPasswordResetEmail("nobody"))), "invalid-email");
    EXPECT_EQ(codeOf(QCoro::waitFor(auth->sendPasswordResetEmail(""))), "missing-email");
    // The sign-in is still recent here, so the password itself is what gets refused. After the
    // clock moves past the recent-login window, a password of good length is refused for the age
    // of the sign-in instead.
    EXPECT_EQ(codeOf(QCoro::waitFor(auth->updatePassword("123"))), "weak-password");
    clock->advanceSeconds(EmbeddedIdentityService::kRecentLoginSeconds + 1);
    EXPECT_EQ(codeOf(QCoro::waitFor(auth->updatePassword("secret-new"))), "requires-recent-login");
    EXPECT_EQ(codeOf(QCoro::waitFor(auth->deleteCurrentUser())), "requires-recent-login");
    // Neither refusal ends the session: the user has to sign in again for the sensitive step but
    // is not signed out.
    EXPECT_TRUE(auth->currentUser().has_value());
}

// Two services with different installation ids share one account, which separates three things:
// the failures of one origin on one account, the failures of the account over all origins, and the
// hourly count of reset requests.
TEST_F(IdentityTest, FailuresSlowTheirOriginAndNeverLockTheOwnerOut)
{
    auto o = options();
    o.installationId = QStringLiteral("attacker");
    EmbeddedIdentityService attacker(o);
    o.installationId = QStringLiteral("owner");
    EmbeddedIdentityService owner(o);
    IdentityAdmin admin({}, PasswordHashing::cheapest(), test::identityAccounts());
    ASSERT_TRUE(admin.createAccount("ravi@school.in", "right-pass"));
    // The clock stands still in this loop, so the free failures all fall at one instant, called
    // second 0 below.
    for (int i = 0; i < EmbeddedIdentityService::kPairFreeFailures; ++i) {
        EXPECT_EQ(codeOf(QCoro::waitFor(attacker.signInWithEmailAndPassword("ravi@school.in", "wrong"))),
                  "wrong-password");
    }
    // Then the attacker waits after each failure, also with the right password ...
    EXPECT_EQ(codeOf(QCoro::waitFor(attacker.signInWithEmailAndPassword("ravi@school.in", "right-pass"))),
              "too-many-requests");
    // ... while the owner, elsewhere, signs in.
    EXPECT_EQ(codeOf(QCoro::waitFor(owner.signInWithEmailAndPassword("RAVI@school.in", "right-pass"))), "ok");
    // The owner's success has not cleared the other origin's count, as the growing waits below
    // show.
    ASSERT_TRUE(QCoro::waitFor(owner.signOut()));
    // The waits grow: 1 s after the fourth failure, 2 s after the fifth.
    clock->advanceSeconds(1);
    // At second 1 the first wait is over, so this password is checked and fails, which starts a
    // wait of 2 s. The attempt at second 2 is refused and the one at second 3 passes. The refused
    // attempt thus does not restart the wait; if it did, second 3 would still be too early.
    EXPECT_EQ(codeOf(QCoro::waitFor(attacker.signInWithEmailAndPassword("ravi@school.in", "wrong"))), "wrong-password");
    clock->advanceSeconds(1);
    EXPECT_EQ(codeOf(QCoro::waitFor(attacker.signInWithEmailAndPassword("ravi@school.in", "wrong"))),
              "too-many-requests");
    clock->advanceSeconds(1);
    EXPECT_EQ(codeOf(QCoro::waitFor(attacker.signInWithEmailAndPassword("ravi@school.in", "right-pass"))), "ok");
    ASSERT_TRUE(QCoro::waitFor(attacker.signOut()));

    // An account failed from many origins gives a new origin not even one free attempt: every origin waits the
    // account's back-off after its last failure, the owner too, who then signs in.
    for (int i = 0; i < EmbeddedIdentityService::kMaxFailedSignIns; ++i) {
        // A new id for each round means that no origin uses up its own free failures. What adds up
        // is the count of the account.
        o.installationId = QStringLiteral("origin-%1").arg(i);
        EmbeddedIdentityService origin(o);
        EXPECT_EQ(codeOf(QCoro::waitFor(origin.signInWithEmailAndPassword("ravi@school.in", "wrong"))), "wrong-password");
    }
    o.installationId = QStringLiteral("origin-new");
    EmbeddedIdentityService fresh(o);
    // This origin has not failed before, so the refusal can come from the account's count alone.
    EXPECT_EQ(codeOf(QCoro::waitFor(fresh.signInWithEmailAndPassword("ravi@school.in", "wrong"))), "too-many-requests");
    EXPECT_EQ(codeOf(QCoro::waitFor(owner.signInWithEmailAndPassword("ravi@school.in", "right-pass"))), "too-many-requests");
    // One second is enough for the owner, since the account's wait runs from the last checked
    // failure and the two refusals just above did not extend it.
    clock->advanceSeconds(1);
    EXPECT_EQ(codeOf(QCoro::waitFor(owner.signInWithEmailAndPassword("ravi@school.in", "right-pass"))), "ok");
    // The right password forgave the account's failures.
    EXPECT_EQ(codeOf(QCoro::waitFor(fresh.signInWithEmailAndPassword("ravi@school.in", "wrong"))), "wrong-password");

    // No time passes here, so the requests fall within the same hour and the next one goes over
    // the limit.
    for (int i = 0; i < EmbeddedIdentityService::kMaxResetRequestsPerHour; ++i) {
        EXPECT_EQ(codeOf(QCoro::waitFor(owner.sendPasswordResetEmail("ravi@school.in"))), "ok");
    }
    EXPECT_EQ(codeOf(QCoro::waitFor(owner.sendPasswordResetEmail("ravi@school.in"))), "too-many-requests");
}

// Where the back end limits them, sign-ups and codes sent are counted per origin: the free ones pass, then
// each waits a growing delay after the last; another origin is not held back.
TEST_F(IdentityTest, SignUpsAndCodesFromOneOriginBackOff)
{
    // Builds a service for one origin with the sign-up limit on. The session is not persisted,
    // because otherwise each new service would start with the session that the one before it left
    // in the shared file.
    const auto from = [](const char *origin) {
        auto o = options();
        o.installationId = QString::fromLatin1(origin);
        o.limitSignUps = true;
        o.persistSession = false;
        return std::make_unique<EmbeddedIdentityService>(o);
    };
    // Keeps the services alive with their signed-in users. The entries below kFreeSignUpsPerOrigin
    // are the sign-ups that passed freely, and the codes part further down picks them by index.
    std::vector<std::unique_ptr<EmbeddedIdentityService>> made;
    // Every sign-up runs on a service of its own, so the origin's count has to live in the shared
    // accounts and not in the service. The number gives a fresh address, which keeps
    // email-already-in-use out of the results.
    const auto signUp = [&](const char *origin, int n) {
        made.push_back(from(origin));
        return codeOf(QCoro::waitFor(made.back()->createUserWithEmailAndPassword(
            QStringLiteral("new%1@school.in").arg(n), QStringLiteral("secret-pass-1"))));
    };
    // The number goes up for refused sign-ups too, so no address is tried twice.
    int n = 0;
    for (int i = 0; i < EmbeddedIdentityService::kFreeSignUpsPerOrigin; ++i) {
        EXPECT_EQ(signUp("flood", ++n), "ok") << i;
    }
    EXPECT_EQ(signUp("flood", ++n), "too-many-requests");
    EXPECT_EQ(signUp("school-office", ++n), "ok") << "another origin is not held back";
    // Counting from the free sign-ups: at second 0 one more is refused, at second 1 it passes and
    // starts a wait of 2 s, and at second 2 the next is still refused.
    clock->advanceSeconds(1);
    EXPECT_EQ(signUp("flood", ++n), "ok");
    clock->advanceSeconds(1);
    EXPECT_EQ(signUp("flood", ++n), "too-many-requests") << "the delay grew to 2 s";

    // Codes: each account's own hourly limit, and the origin's over all of its accounts.
    int sent = 0;
    std::map<QString, int> codes;
    // Each account asks exactly as often as its own hourly limit allows, so a refusal can come
    // from the origin's total alone. The clock does not move, so no wait runs out in between.
    for (size_t account = 0; account < EmbeddedIdentityService::kFreeSignUpsPerOrigin; ++account) {
        for (int i = 0; i < EmbeddedIdentityService::kMaxEmailCodesPerHour; ++i) {
            ++codes[codeOf(QCoro::waitFor(made[account]->sendEmailVerification()))];
            ++sent;
        }
    }
    // The two counts add up to the number sent, which also rules out any third code. A code that
    // never came up reads as 0, because the map creates the missing entry.
    EXPECT_EQ(codes["ok"], EmbeddedIdentityService::kFreeEmailCodesPerOrigin);
    EXPECT_EQ(codes["too-many-requests"], sent - EmbeddedIdentityService::kFreeEmailCodesPerOrigin);
    // Without the limit (the embedded back end of one office), the same origin signs up on.
    auto o = options();
    // The id is the one held back above, so the success shows that the count has no effect on a
    // service whose options leave limitSignUps at its default.
    o.installationId = QStringLiteral("flood");
    EmbeddedIdentityService office(o);
    EXPECT_EQ(codeOf(QCoro::waitFor(office.createUserWithEmailAndPassword("staff@school.in", "secret-pass-1"))), "ok");
}

TEST_F(IdentityTest, SignedInStateSurvivesARestartWithoutStoringThePassword)
{
    QString uid;
    {
        // The inner scope destroys this service without a sign-out, as when the application is
        // closed. The session file must therefore stay behind for the second service.
        auto first = service();
        auto created = QCoro::waitFor(first->createUserWithEmailAndPassword("meera@school.in", "pass-word-1"));
        ASSERT_TRUE(created);
        uid = created->uid;
    }
    const QString sessionFile = BackendFolders::identityFolder() + "/session.json";
    ASSERT_TRUE(QFileInfo::exists(sessionFile));
    // Masks out the read and write bits of group and others and expects none of them to be set.
    // The owner's bits and the execute bits are not looked at.
    EXPECT_EQ(QFileInfo(sessionFile).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther
                                                       | QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    QFile file(sessionFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("pass-word-1"));

    // No sign-in is made on this service; its user comes from the session file.
    auto second = service();
    ASSERT_TRUE(second->currentUser().has_value());
    EXPECT_EQ(second->currentUser()->uid, uid);
    EXPECT_EQ(second->currentUser()->providerIds, QStringList {"password"});
    auto token = QCoro::waitFor(second->getIdToken());
    ASSERT_TRUE(token);
    IdentityAdmin admin({}, PasswordHashing::cheapest(), test::identityAccounts());
    EXPECT_EQ(admin.verifyIdToken(*token).value_or(QString()), uid);
    // The last two characters belong to the token's signature. Replacing them leaves the claims
    // and the length as they were, so the refusal comes from the signature check.
    EXPECT_FALSE(admin.verifyIdToken(token->left(token->size() - 2) + "xx"));

    // The restored sign-in is old: a password change asks for a fresh one.
    clock->advanceSeconds(EmbeddedIdentityService::kRecentLoginSeconds + 1);
    EXPECT_EQ(codeOf(QCoro::waitFor(second->updatePassword("pass-word-2"))), "requires-recent-login");

    ASSERT_TRUE(QCoro::waitFor(second->signOut()));
    // Signing out removes the file itself, so the service started next finds no session to
    // restore.
    EXPECT_FALSE(QFileInfo::exists(sessionFile));
    EXPECT_FALSE(service()->currentUser().has_value());
}

TEST_F(IdentityTest, DisablingOrRepasswordingEndsSessionsElsewhere)
{
    auto desk = service();
    auto created = QCoro::waitFor(desk->createUserWithEmailAndPassword("kiran@school.in", "first-pass"));
    ASSERT_TRUE(created);
    // The laptop keeps its session in memory. With persistence on it would share the desk's
    // session file, and the restart check at the end would no longer speak about the desk.
    auto laptop = std::make_unique<EmbeddedIdentityService>([] {
        auto o = options();
        o.persistSession = false;
        return o;
    }());
    ASSERT_TRUE(QCoro::waitFor(laptop->signInWithEmailAndPassword("kiran@school.in", "first-pass")));

    // A password change on the desk ends the laptop's session at its next token refresh.
    ASSERT_TRUE(QCoro::waitFor(desk->updatePassword("second-pass")));
    // The argument true forces a refresh, which compares the session with the account again. The
    // laptop learns there that the password has changed, and it loses its user together with the
    // token.
    auto refreshed = QCoro::waitFor(laptop->getIdToken(true));
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().code, "user-token-expired");
    EXPECT_FALSE(laptop->currentUser().has_value());
    // The service that made the change keeps its own session.
    EXPECT_TRUE(QCoro::waitFor(desk->getIdToken(true)));
    EXPECT_EQ(codeOf(QCoro::waitFor(laptop->signInWithEmailAndPassword("kiran@school.in", "first-pass"))),
              "wrong-password");

    // Disabled by the operator: the desk is signed out at its next forced refresh and on restart.
    IdentityAdmin admin({}, PasswordHashing::cheapest(), test::identityAccounts());
    ASSERT_TRUE(admin.setDisabled(created->uid, true));
    auto token = QCoro::waitFor(desk->getIdToken(true));
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().code, "user-disabled");
    EXPECT_FALSE(desk->currentUser().has_value());
    // The desk's session is not restored by a new service either, so a disabled user does not come
    // back by restarting.
    EXPECT_FALSE(service()->currentUser().has_value());
}

TEST_F(IdentityTest, StateStreamStartsWithTheCurrentStateAndFollowsChanges)
{
    auto auth = service();
    std::vector<QString> seen;
    // The callback writes to a local vector by reference, so the subscription must not deliver
    // after the test ends. A missing user is recorded as a dash.
    auto subscription = auth->listenAuthState(
        [&](const std::optional<IdentityUser> &user) { seen.push_back(user ? user->email : QStringLiteral("-")); });
    // Delivery may come later through the event loop. Waiting for the first value before signing
    // up makes sure the signed-out state is recorded as the start.
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 1; })) << seen.size();
    ASSERT_TRUE(QCoro::waitFor(auth->createUserWithEmailAndPassword("lata@school.in", "pass-word")));
    ASSERT_TRUE(QCoro::waitFor(auth->signOut()));
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 3; })) << seen.size();
    EXPECT_EQ(seen, (std::vector<QString> {"-", "lata@school.in", "-"}));
    subscription.cancel();
    ASSERT_TRUE(QCoro::waitFor(auth->signInWithEmailAndPassword("lata@school.in", "pass-word")));
    // Something that must not happen cannot be waited for, so the event loop runs for 20 ms to let
    // a stray delivery arrive. The size stays at 3 although a sign-in took place after the cancel.
    QTest::qWait(20);
    EXPECT_EQ(seen.size(), size_t(3));
}

TEST_F(IdentityTest, SecondaryInstanceManagesOtherAccountsWithoutTouchingTheSignedInUser)
{
    auto auth = service();
    auto op = QCoro::waitFor(auth->createUserWithEmailAndPassword("operator@veltra.in", "operator-pass"));
    ASSERT_TRUE(op);
    // Asking again with the same name must give the same object; otherwise the session held by the
    // secondary instance would be lost between two calls.
    auto provisioner = auth->secondaryInstance("VeltraTenantProvisioner");
    EXPECT_EQ(provisioner, auth->secondaryInstance("VeltraTenantProvisioner"));

    // Creating an account also signs it in. On the main service this would replace the operator,
    // which is why it is done on the secondary instance.
    auto admin = QCoro::waitFor(provisioner->createUserWithEmailAndPassword(" head@school.in ", "temp-pass-1"));
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->email, "head@school.in");
    ASSERT_TRUE(QCoro::waitFor(provisioner->signOut()));
    ASSERT_TRUE(QCoro::waitFor(provisioner->signInWithEmailAndPassword("head@school.in", "temp-pass-1")));
    ASSERT_TRUE(QCoro::waitFor(provisioner->updatePassword("temp-pass-2")));
    ASSERT_TRUE(QCoro::waitFor(provisioner->signOut()));
    EXPECT_FALSE(provisioner->currentUser().has_value());

    // The operator stays signed in here and after a restart; the secondary session is never persisted.
    EXPECT_EQ(auth->currentUser()->uid, op->uid);
    // A new service reads the session file, so this would show the head's account if the secondary
    // instance had written there.
    EXPECT_EQ(service()->currentUser()->uid, op->uid);
    EXPECT_TRUE(QCoro::waitFor(auth->getIdToken(true)));

    // A fresh sign-in comes right before the deletion, which is refused when the sign-in is too
    // old. It also shows that the changed password is in force.
    ASSERT_TRUE(QCoro::waitFor(provisioner->signInWithEmailAndPassword("head@school.in", "temp-pass-2")));
    ASSERT_TRUE(QCoro::waitFor(provisioner->deleteCurrentUser()));
    EXPECT_FALSE(provisioner->currentUser().has_value());
    // A deleted account is answered like an address that never had one.
    EXPECT_EQ(codeOf(QCoro::waitFor(provisioner->signInWithEmailAndPassword("head@school.in", "temp-pass-2"))),
              "wrong-password");
    EXPECT_EQ(auth->currentUser()->uid, op->uid);
}

TEST_F(IdentityTest, ResetRequestsReachTheOperatorUntilAPasswordIsSet)
{
    auto auth = service();
    auto user = QCoro::waitFor(auth->createUserWithEmailAndPassword("sita@school.in", "old-pass"));
    ASSERT_TRUE(user);
    ASSERT_TRUE(QCoro::waitFor(auth->signOut()));
    // The request is made while signed out and with an untidy address; it must still be tied to
    // the right account, as the uid below shows.
    ASSERT_TRUE(QCoro::waitFor(auth->sendPasswordResetEmail(" Sita@school.in")));
    IdentityAdmin admin({}, PasswordHashing::cheapest(), test::identityAccounts());
    auto open = admin.openResetRequests();
    ASSERT_TRUE(open);
    ASSERT_EQ(open->size(), size_t(1));
    EXPECT_EQ(open->front().uid, user->uid);
    // Setting the password is what closes the request: the list is empty afterwards with no
    // separate step to mark it as done.
    ASSERT_TRUE(admin.setPassword(user->uid, "new-pass"));
    EXPECT_TRUE(admin.openResetRequests()->empty());
    EXPECT_EQ(codeOf(QCoro::waitFor(auth->signInWithEmailAndPassword("sita@school.in", "old-pass"))),
              "wrong-password");
    EXPECT_EQ(codeOf(QCoro::waitFor(auth->signInWithEmailAndPassword("sita@school.in", "new-pass"))), "ok");
}

// Needs no accounts or clock, so it runs without the fixture.
TEST(PasswordHashingTest, UsesArgon2idAtOrAboveTheFloor)
{
    // The hash text carries its own settings. Its memory is in KiB, so m=65536 is 64 MiB, and t=2
    // means two passes.
    const QByteArray standard = PasswordHashing::standard().hash("pass-word");
    EXPECT_TRUE(standard.startsWith("$argon2id$"));
    // At least 19 MiB and two passes.
    EXPECT_TRUE(standard.contains("m=65536,t=2"));
    EXPECT_TRUE(PasswordHashing::verify(standard, "pass-word"));
    EXPECT_FALSE(PasswordHashing::verify(standard, "pass-wore"));
    // Argon2 cannot run with zero passes, so these settings cannot be used as they stand; the hash
    // made from them must still verify.
    const QByteArray cheap = PasswordHashing {0, 0}.hash("pass-word");
    EXPECT_TRUE(PasswordHashing::verify(cheap, "pass-word"));
    // The question goes one way: a cheaper hash is to be redone under the standard settings, but a
    // stronger one is left alone by the cheapest. Otherwise a service with cheap settings would
    // lower hashes that already exist.
    EXPECT_TRUE(PasswordHashing::standard().needsRehash(cheap));
    EXPECT_FALSE(PasswordHashing::cheapest().needsRehash(standard));
}

TEST_F(IdentityTest, FaultyDecoratorStandsInForALostBackEnd)
{
    // The test keeps its own pointer to the inner service so that it can look behind the decorator
    // and see whether a refused call changed anything.
    auto inner = std::shared_ptr<EmbeddedIdentityService>(service());
    FaultyIdentityService auth(inner);
    auth.faults().setUnreachable(true);
    auto created = QCoro::waitFor(auth.createUserWithEmailAndPassword("asha@school.in", "secret-1"));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code, "network-request-failed");
    EXPECT_FALSE(inner->currentUser().has_value());
    // The secondary instance is taken from the decorator and must carry the same faults, or
    // provisioning would still reach a back end that counts as lost.
    EXPECT_EQ(codeOf(QCoro::waitFor(auth.secondaryInstance("P")->signInWithEmailAndPassword("a@b.in", "x-pass"))),
              "network-request-failed");
    // Faults stay set until they are cleared, so the unreachable state has to go before the next
    // fault can show its own code.
    auth.faults().clear();
    auth.faults().setPermissionDenied(true);
    EXPECT_EQ(codeOf(QCoro::waitFor(auth.sendPasswordResetEmail("asha@school.in"))), "permission-denied");
    auth.faults().clear();
    // The address refused earlier can now be registered, which shows that the failed call left no
    // account behind.
    ASSERT_TRUE(QCoro::waitFor(auth.createUserWithEmailAndPassword("asha@school.in", "secret-1")));
    EXPECT_EQ(auth.secondaryInstance("P"), auth.secondaryInstance("P"));
}

TEST(BackendPluginsTest, PublishTheirServices)
{
    // A registry of its own starts without services, so what is found below was published by the
    // registrations in this test.
    PluginRegistry registry;
    IdentityPlugin::registerWithRegistrar(registry.registrarForPlugin("IdentityPlugin"));
    GoogleSignInPlugin::registerWithRegistrar(registry.registrarForPlugin("GoogleSignInPlugin"));
    FileStoragePlugin::registerWithRegistrar(registry.registrarForPlugin("FileStoragePlugin"));
    CrashReportsPlugin::registerWithRegistrar(registry.registrarForPlugin("CrashReportsPlugin"));
    AnalyticsPlugin::registerWithRegistrar(registry.registrarForPlugin("AnalyticsPlugin"));
    AppAttestationPlugin::registerWithRegistrar(registry.registrarForPlugin("AppAttestationPlugin"));
    PushMessagingPlugin::registerWithRegistrar(registry.registrarForPlugin("PushMessagingPlugin"));
    // Services are looked up by their interface type, not by the name of the plugin that
    // registered them.
    EXPECT_NE(registry.service<IdentityService>(), nullptr);
    EXPECT_NE(registry.service<GoogleSignIn>(), nullptr);
    EXPECT_NE(registry.service<FileStorage>(), nullptr);
    EXPECT_NE(registry.service<CrashReports>(), nullptr);
    EXPECT_NE(registry.service<Analytics>(), nullptr);
    EXPECT_NE(registry.service<AppAttestation>(), nullptr);
    EXPECT_NE(registry.service<PushMessaging>(), nullptr);
    EXPECT_EQ(registry.service<PushHub>(), nullptr) << "the hub behind push messaging stays unpublished";
}

// Runs one table of passwords through the four ways of setting one: sign-up, a user's own change,
// an operator's new account and an operator's reset. Each must give the same code, so a rule added
// to one path alone fails here.
TEST_F(IdentityTest, OnePasswordPolicyForCreateChangeAndOperatorReset)
{
    auto auth = service();
    IdentityAdmin admin({}, PasswordHashing::cheapest(), test::identityAccounts());
    ASSERT_TRUE(QCoro::waitFor(auth->createUserWithEmailAndPassword("policy@school.in", "good-pass-1")));
    auto other = admin.createAccount("other@school.in", "good-pass-2");
    ASSERT_TRUE(other);

    struct Case
    {
        const char *name;
        QString password;
        const char *code;
    };
    // The rows sit on both sides of each limit: 7 and 8 characters, 1025 and 1024 bytes. The limit
    // is on UTF-8 bytes: the sign U+20AC takes 3 of them, so 400 characters make 1200 bytes and
    // are too long. Password1 has enough characters and is refused for being common.
    const std::vector<Case> cases {
        {"seven characters", QStringLiteral("abc-123"), "weak-password"},
        {"common", QStringLiteral("Password1"), "weak-password"},
        {"common digits", QStringLiteral("12345678"), "weak-password"},
        {"over 1024 bytes", QString(1025, QLatin1Char('x')), "invalid-password"},
        {"over 1024 bytes in fewer characters", QString(400, QChar(0x20AC)), "invalid-password"},
        {"eight characters", QStringLiteral("kite-7ly"), "ok"},
        {"1024 bytes", QString(1024, QLatin1Char('y')), "ok"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A new address for each row, with another prefix for the operator's accounts, so that the
        // password alone decides the result.
        const QString email = QStringLiteral("new%1@school.in").arg(++n);
        // The temporary service lives until the end of the full expression and so outlasts the
        // awaited call. The long-lived service stays signed in for the change below, and as the
        // clock stands still its sign-in remains recent.
        EXPECT_EQ(codeOf(QCoro::waitFor(service()->createUserWithEmailAndPassword(email, c.password))),
                  QString::fromLatin1(c.code))
            << "create: " << c.name;
        EXPECT_EQ(codeOf(QCoro::waitFor(auth->updatePassword(c.password))), QString::fromLatin1(c.code))
            << "change: " << c.name;
        const auto created = admin.createAccount(QStringLiteral("op%1@school.in").arg(n), c.password);
        EXPECT_EQ(created ? QStringLiteral("ok") : created.error().code, QString::fromLatin1(c.code))
            << "operator create: " << c.name;
        const auto reset = admin.setPassword(other->user.uid, c.password);
        EXPECT_EQ(reset ? QStringLiteral("ok") : reset.error().code, QString::fromLatin1(c.code))
            << "operator reset: " << c.name;
    }
}

TEST_F(IdentityTest, ParallelAttemptsCannotPassTheLimitTogether)
{
    IdentityAdmin admin({}, PasswordHashing::cheapest(), test::identityAccounts());
    ASSERT_TRUE(admin.createAccount("ravi@school.in", "right-pass"));
    // Attempts at once from one installation, each on its own service: only checked wrong passwords count,
    // so right ones all pass, and wrong ones beyond the free failures are never checked.
    const struct
    {
        // The rows run in this order on purpose: the right passwords come first, while no failure
        // has been counted yet.
        const char *password;
        int attempts;
        int signedIn;
        int wrong;
    } cases[] = {
        {"right-pass", 50, 50, 0},
        {"wrong", 8, 0, EmbeddedIdentityService::kPairFreeFailures},
    };
    for (const auto &c : cases) {
        // Declared before the tasks, so the services are destroyed after them and a task never
        // outlives the service it runs on.
        std::vector<std::unique_ptr<EmbeddedIdentityService>> desks;
        std::vector<QCoro::Task<PlatformResult<IdentityUser>>> attempts;
        for (int i = 0; i < c.attempts; ++i) {
            auto o = options();
            o.installationId = QStringLiteral("front-office");
            o.persistSession = false;
            desks.push_back(std::make_unique<EmbeddedIdentityService>(o));
            // The task is stored and not awaited, so that many attempts are under way together.
            // Awaiting it here would run them one after another and would not test the shared
            // count.
            attempts.push_back(desks.back()->signInWithEmailAndPassword("ravi@school.in", QString::fromLatin1(c.password)));
        }
        std::map<QString, int> codes;
        for (auto &attempt : attempts) {
            // Waiting takes over the task, hence the move; each one is awaited once.
            ++codes[codeOf(QCoro::waitFor(std::move(attempt)))];
        }
        EXPECT_EQ(codes["ok"], c.signedIn) << c.password;
        EXPECT_EQ(codes["wrong-password"], c.wrong) << c.password;
        // The rest must have been refused unchecked: 50 - 50 - 0 = 0 for the right password, and 8
        // less the free failures for the wrong one.
        EXPECT_EQ(codes["too-many-requests"], c.attempts - c.signedIn - c.wrong) << c.password;
    }
}

// Here the failures are spread over many addresses, so the count of one origin on one account
// never builds up and the installation's own count is what holds it back.
TEST_F(IdentityTest, FailuresOfOneInstallationBackOff)
{
    auto o = options();
    o.installationId = QStringLiteral("desk-1");
    EmbeddedIdentityService desk(o);
    o.installationId = QStringLiteral("desk-2");
    EmbeddedIdentityService other(o);
    IdentityAdmin admin({}, PasswordHashing::cheapest(), test::identityAccounts());
    ASSERT_TRUE(admin.createAccount("real@school.in", "right-pass"));
    // Guesses at many e-mails: the first ones pass freely, whatever the e-mail.
    for (int i = 0; i < EmbeddedIdentityService::kInstallationFreeFailures; ++i) {
        // None of these addresses has an account, yet the failures count for the installation all
        // the same.
        EXPECT_EQ(codeOf(QCoro::waitFor(desk.signInWithEmailAndPassword(QStringLiteral("g%1@school.in").arg(i),
                                                                        "guess-pass"))),
                  "wrong-password");
    }
    // Then each attempt waits 1, 2, 4 ... seconds after the last failure, also with the right password.
    EXPECT_EQ(codeOf(QCoro::waitFor(desk.signInWithEmailAndPassword("real@school.in", "right-pass"))),
              "too-many-requests");
    EXPECT_EQ(codeOf(QCoro::waitFor(other.signInWithEmailAndPassword("real@school.in", "right-pass"))), "ok")
        << "another installation is not held back";
    // The wait is over after 1 s, so this guess is checked, fails and doubles the wait to 2 s. One
    // second later the right password is still refused, and after another it passes.
    clock->advanceSeconds(1);
    EXPECT_EQ(codeOf(QCoro::waitFor(desk.signInWithEmailAndPassword("x@school.in", "guess-pass"))),
              "wrong-password");
    clock->advanceSeconds(1);
    EXPECT_EQ(codeOf(QCoro::waitFor(desk.signInWithEmailAndPassword("real@school.in", "right-pass"))),
              "too-many-requests");
    clock->advanceSeconds(1);
    EXPECT_EQ(codeOf(QCoro::waitFor(desk.signInWithEmailAndPassword("real@school.in", "right-pass"))), "ok");
}

// A session can end by age, by idleness, by a sign-out or by the operator. The stream must give a
// reason for the ends that the user did not ask for.
TEST_F(IdentityTest, SessionsExpireAndTheStreamSaysWhy)
{
    auto auth = service();
    auto created = QCoro::waitFor(auth->createUserWithEmailAndPassword("idle@school.in", "pass-word-1"));
    ASSERT_TRUE(created);
    std::vector<IdentityStateChange> seen;
    // Subscribed after the sign-up, so the first entry is the signed-in state. Later sign-ins and
    // ends add one entry each, and the sizes awaited below count them.
    auto subscription = auth->listenAuthStateChanges([&](const IdentityStateChange &c) { seen.push_back(c); });
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 1; }));

    // Used every 20 days, the session still ends 90 days after the sign-in.
    for (int day = 20; day <= 80; day += 20) {
        // Each step is short enough not to count as idle, so the four refreshes on days 20, 40, 60
        // and 80 succeed.
        clock->advanceSeconds(20 * 24 * 3600);
        ASSERT_TRUE(QCoro::waitFor(auth->getIdToken(true))) << day;
    }
    // Day 80 plus 11 is day 91. Eleven days without use is less than the 20 that passed above, so
    // it is the age of the sign-in that ends the session.
    clock->advanceSeconds(11 * 24 * 3600);
    auto ended = QCoro::waitFor(auth->getIdToken(true));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().code, "user-token-expired");
    EXPECT_FALSE(auth->currentUser().has_value());
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 2; }));
    EXPECT_FALSE(seen.back().user.has_value());
    ASSERT_TRUE(seen.back().endedBy.has_value());
    EXPECT_EQ(seen.back().endedBy->code, "user-token-expired");
    // The entry has no user any more, so the uid is carried separately to tell whose session
    // ended.
    EXPECT_EQ(seen.back().endedUid, created->uid);

    // Idle for 31 days: over too. A sign-out asked for says no reason.
    ASSERT_TRUE(QCoro::waitFor(auth->signInWithEmailAndPassword("idle@school.in", "pass-word-1")));
    clock->advanceSeconds(31 * 24 * 3600);
    EXPECT_EQ(QCoro::waitFor(auth->getIdToken(true)).error().code, "user-token-expired");
    ASSERT_TRUE(QCoro::waitFor(auth->signInWithEmailAndPassword("idle@school.in", "pass-word-1")));
    ASSERT_TRUE(QCoro::waitFor(auth->signOut()));
    // Two entries so far, then a sign-in, the idle end, another sign-in and the sign-out make six.
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 6; })) << seen.size();
    EXPECT_FALSE(seen.back().endedBy.has_value());

    // Disabled by the operator: whoever refreshes next learns it, and the stream says so.
    ASSERT_TRUE(QCoro::waitFor(auth->signInWithEmailAndPassword("idle@school.in", "pass-word-1")));
    IdentityAdmin admin({}, PasswordHashing::cheapest(), test::identityAccounts());
    ASSERT_TRUE(admin.setDisabled(created->uid, true));
    EXPECT_EQ(QCoro::waitFor(auth->getIdToken(true)).error().code, "user-disabled");
    // The sign-in and the end caused by disabling bring the count from six to eight.
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 8; })) << seen.size();
    // With value_or a missing reason becomes a plain mismatch of codes and not a read of an empty
    // optional.
    EXPECT_EQ(seen.back().endedBy.value_or(PlatformError {}).code, "user-disabled");
}

TEST_F(IdentityTest, IdTokensNameALiveSessionOfThisBackEnd)
{
    auto auth = service();
    ASSERT_TRUE(QCoro::waitFor(auth->createUserWithEmailAndPassword("tok@school.in", "pass-word-1")));
    // Kept to compare with the binding of the next session at the end of the test.
    const QString binding = auth->sessionBinding().value_or(QString());
    EXPECT_FALSE(binding.isEmpty());
    const QString token = *QCoro::waitFor(auth->getIdToken(true));
    IdentityAdmin admin({}, PasswordHashing::cheapest(), test::identityAccounts());
    EXPECT_EQ(admin.verifyIdToken(token).value_or(QString()), auth->currentUser()->uid);

    // The token's claims name this back end and the session; another issuer's claims do not pass even with
    // the right signature, which the back end's own secret would give.
    const QList<QString> parts = token.split(QLatin1Char('.'));
    ASSERT_EQ(parts.size(), 3);
    // The middle one of the three parts holds the claims as base64url JSON, so they can be read
    // without the key; the signature is checked by verifyIdToken.
    const QJsonObject claims = QJsonDocument::fromJson(
                                   QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding))
                                   .object();
    EXPECT_EQ(claims.value("iss").toString(), "veltra-identity");
    EXPECT_FALSE(claims.value("sid").toString().isEmpty());
    // The sid claim can be read by whoever holds a token, so the binding must be a different
    // value.
    EXPECT_NE(claims.value("sid").toString(), binding) << "the binding is not what the tokens show";

    // Signed out: the token no longer verifies although it has not expired, and a new session binds anew.
    ASSERT_TRUE(QCoro::waitFor(auth->signOut()));
    EXPECT_FALSE(auth->sessionBinding().has_value());
    // The clock has not moved since the token was issued. The refusal therefore comes from the
    // ended session, which the verification must look up in the accounts.
    EXPECT_FALSE(admin.verifyIdToken(token));
    ASSERT_TRUE(QCoro::waitFor(auth->signInWithEmailAndPassword("tok@school.in", "pass-word-1")));
    // If no binding came back, value_or would supply the old one and the comparison would fail, so
    // a missing value cannot pass as a new one.
    EXPECT_NE(auth->sessionBinding().value_or(binding), binding);
}
