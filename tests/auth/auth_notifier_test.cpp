/*
 * Takes the sign-in state through program starts, sign-ins, refusals, sign-outs and the back end's
 * later verdicts. A case typically prepares an account and perhaps a stored session, builds a
 * notifier, which starts restoring by itself, and waits for that to finish before it acts. Another
 * start of the program is played by a second notifier over the same preferences, sometimes with a
 * new identity service. The checks compare three things that have to agree: the notifier's state,
 * the stored session and the identity service's own user. Two repository variants add a state
 * stream that fails and a refresh answer that comes late.
 */
#include "auth_test_support.h"
#include "veltra/platform/cloud_values.h"

#include <qcoro/qcorotimer.h>

using namespace veltra;
using namespace veltra::auth;

namespace {

class AuthNotifierTest : public test::AuthBackendTest
{
};

// Approved by both the flag and the status, with no school code or tenant id of its own.
const char *kTeacherDoc
    = R"({"role":"teacher","firstName":"Ravi","schoolId":"S1","approved":true,"approvalStatus":"approved"})";
// Carries the three values a sign-in code can match: the school code AB12, the tenant id T1 and
// the school id S1.
const char *kAdminDoc
    = R"({"role":"schooladmin","firstName":"Asha","schoolId":"S1","schoolCode":"AB12","tenantId":"T1","approved":true})";

// Runs the event loop until the sign-in has ended. No value means success, otherwise the result is
// the message shown to the user. The password is fixed, so a case that needs a wrong or blank one
// calls the notifier directly.
std::optional<QString> signIn(AuthNotifier &notifier, const QString &email,
                              std::optional<LoginRole> role = {}, bool rememberMe = true,
                              std::optional<QString> code = {})
{
    return QCoro::waitFor(notifier.signIn(email, QStringLiteral("secret-pass"), role, rememberMe, code));
}

// The back end's answers to token refreshes, held back until released: a verdict that arrives late.
class HeldRefreshRepository : public AuthRepositoryImpl
{
public:
    using AuthRepositoryImpl::AuthRepositoryImpl;

    // The next refresh's answer waits until `holding` is false again; later refreshes answer at once.
    bool holding = false;
    // Set when the first refresh is caught and not cleared again, so one object holds back at most
    // one answer, even if `holding` is still true when the next refresh comes.
    bool held = false;
    // Counts held answers that were let go, so a test can wait for the moment the late verdict
    // arrives. Refreshes that were not held do not count.
    int delivered = 0;

    // The real refresh runs first and only its answer is kept back. Whatever the refresh sets off
    // in the identity service therefore happens at once, while the caller still waits.
    QCoro::Task<Result<void>> refreshIdToken() override
    {
        // Decided once, before the first suspension, and kept in a local: a second refresh that
        // starts while this one waits sees `held` already set and passes through.
        const bool holdThis = holding && !held;
        held = held || holdThis;
        Result<void> answer = co_await AuthRepositoryImpl::refreshIdToken();
        while (holdThis && holding) {
            // The wait suspends the coroutine rather than blocking the thread, so the test can go
            // on, sign in again and clear `holding` in the meantime.
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        if (holdThis) {
            ++delivered;
        }
        // The answer is the one from when the refresh ran, so it can be out of date by the time
        // the caller gets it.
        co_return answer;
    }
};

} // namespace

TEST_F(AuthNotifierTest, OfflineRestoreWithoutTheCloud)
{
    const QString uid = account(QStringLiteral("ravi@school.in"), kTeacherDoc);
    ASSERT_TRUE(QCoro::waitFor(identity->signInWithEmailAndPassword(QStringLiteral("ravi@school.in"),
                                                                    QStringLiteral("secret-pass"))));
    // Stored after the sign-in, because a record restores only when it was made in the identity
    // service's live session of that account.
    storeSession(uid, UserRole::teacher);
    // The next start finds neither the documents nor the identity back end: the identity service keeps
    // its session as this machine knew it, and the stored session restores.
    online = false;
    // Both sides are cut off: the documents here and the identity back end in the service handed
    // to the notifier. The restore can then rest only on what this machine holds.
    documents->setUnreachable(true);
    auto notifier = makeNotifier(unreachableIdentity());
    waitRestored(*notifier);
    ASSERT_TRUE(notifier->state().isAuthenticated());
    EXPECT_EQ(notifier->currentUser()->uid, uid);
    EXPECT_EQ(notifier->currentUser()->role, UserRole::teacher);
    EXPECT_EQ(notifier->sessionSource(), AuthSessionSource::offlineRestored);
    // The background upgrade fails quietly; the offline session stays.
    QTest::qWait(300);
    EXPECT_EQ(notifier->sessionSource(), AuthSessionSource::offlineRestored);
    // An unreachable back end is no verdict on the account, so the record stays for the next
    // start.
    EXPECT_TRUE(makeStore()->load().has_value());
}

TEST_F(AuthNotifierTest, RememberMeFalseAndAbsentFlag)
{
    const QString uid = account(QStringLiteral("ravi@school.in"), kTeacherDoc);
    activeSchool();
    // A stored session that is still valid does not restore once the user chose not to be remembered.
    storeSession(uid, UserRole::teacher);
    // An explicit false outranks the record, even though the record itself would still load.
    preferences->setBool(QStringLiteral("remember_me"), false);
    {
        // The scope ends this notifier before the second part changes the same store and
        // preferences.
        auto notifier = makeNotifier();
        waitRestored(*notifier);
        EXPECT_TRUE(notifier->state().isUnauthenticated());
        EXPECT_EQ(notifier->sessionSource(), AuthSessionSource::loggedOut);
    }
    // No stored session and no flag: the identity service's user restores.
    ASSERT_TRUE(QCoro::waitFor(identity->signInWithEmailAndPassword(QStringLiteral("ravi@school.in"),
                                                                    QStringLiteral("secret-pass"))));
    makeStore()->clear();
    // The flag is removed rather than set to true, because absent is a case of its own: it must
    // not be read as a refusal to be remembered.
    preferences->remove(QStringLiteral("remember_me"));
    auto notifier = makeNotifier();
    waitRestored(*notifier);
    ASSERT_TRUE(notifier->state().isAuthenticated());
    EXPECT_EQ(notifier->currentUser()->uid, uid);
    // With the record cleared there is nothing to restore offline, so the user can only have come
    // from the identity service.
    EXPECT_EQ(notifier->sessionSource(), AuthSessionSource::online);
    // Polled, since the new record may be written after the restore has already ended.
    EXPECT_TRUE(test::waitUntil([&] { return makeStore()->load().has_value(); }));
}

TEST_F(AuthNotifierTest, ExpiredSessionIsCleared)
{
    // The last argument ages the record: 31 is past its lifetime, while the 10 used in
    // UpgradeAfterRestore still restores.
    storeSession(QStringLiteral("uid-old"), UserRole::teacher, "approved", 31);
    auto notifier = makeNotifier();
    waitRestored(*notifier);
    EXPECT_TRUE(notifier->state().isUnauthenticated());
    EXPECT_FALSE(makeStore()->load().has_value());
    // Expiry removes the record but keeps the user's choice to be remembered, unlike a sign-out,
    // which turns the flag to false.
    EXPECT_EQ(makeStore()->loadRememberMeFlag(), true);
}

TEST_F(AuthNotifierTest, SignInRefusals)
{
    account(QStringLiteral("ravi@school.in"), kTeacherDoc);
    const QString adminUid = account(QStringLiteral("asha@school.in"), kAdminDoc);
    activeSchool();
    // The code ZZ99 belongs to a school that exists, so the second case below is refused because
    // the account is not part of it, not because the code is unknown.
    put(QStringLiteral("schools/S2"), R"({"schoolCode":"ZZ99","active":true})");
    auto notifier = makeNotifier();
    waitRestored(*notifier);

    // One refused attempt with a right password. An empty code means that the user typed none, and
    // the message is compared word for word.
    struct Case
    {
        QString email;
        std::optional<LoginRole> role;
        std::optional<QString> code;
        QString message;
    };
    // The first case fails on the role alone. The second is typed as "  zz99 " and comes back in
    // the message without the spaces but in the user's own letter case. The third shows that a
    // matching code does not make up for a wrong role.
    const Case cases[] = {
        {QStringLiteral("ravi@school.in"), LoginRole::parent, std::nullopt,
         QStringLiteral("This account is Teacher. Select Teacher (or the matching role) and try again.")},
        {QStringLiteral("asha@school.in"), LoginRole::schoolAdmin, QStringLiteral("  zz99 "),
         QStringLiteral("This account does not belong to school/tenant \"zz99\".")},
        {QStringLiteral("asha@school.in"), LoginRole::teacher, QStringLiteral("AB12"),
         QStringLiteral(
             "This account is School Admin. Select School Admin (or the matching role) and try again.")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(signIn(*notifier, c.email, c.role, true, c.code), c.message);
        EXPECT_TRUE(notifier->state().isUnauthenticated());
        EXPECT_EQ(notifier->sessionSource(), AuthSessionSource::loggedOut);
        // The password was right, so the identity service had accepted the user before the role or
        // code was checked. The refusal has to sign that user out again, or the next start could
        // restore the account.
        EXPECT_FALSE(identity->currentUser().has_value());
    }

    // Matching codes: the user's code in any case, the tenant id, the school id.
    for (const QString &code : {QStringLiteral("ab12"), QStringLiteral("T1"), QStringLiteral("S1")}) {
        EXPECT_EQ(signIn(*notifier, QStringLiteral("asha@school.in"), LoginRole::schoolAdmin, true, code),
                  std::nullopt)
            << code.toStdString();
        EXPECT_EQ(notifier->currentUser()->uid, adminUid);
        // Each code starts from a signed-out state, so a success cannot be left over from the code
        // before it.
        QCoro::waitFor(notifier->signOut());
    }

    // A suspended tenant refuses, and leaves no session that could restore.
    EXPECT_EQ(signIn(*notifier, QStringLiteral("ravi@school.in"), LoginRole::teacher), std::nullopt);
    // The successful sign-in must have stored its record first, otherwise the later check that no
    // record is left would pass without the refusal clearing anything.
    ASSERT_TRUE(test::waitUntil([&] { return makeStore()->load().has_value(); }));
    put(QStringLiteral("saas_tenants/T1"), R"({"schoolId":"S1","status":"suspended"})");
    // There is no sign-out before this attempt: the refusal also has to end the session that the
    // earlier sign-in left running.
    EXPECT_EQ(signIn(*notifier, QStringLiteral("ravi@school.in"), LoginRole::teacher),
              QStringLiteral("This school tenant is suspended. Contact SuperAdmin."));
    // Leaves time for late events of the identity service, which must not bring the refused user
    // back.
    QTest::qWait(300);
    EXPECT_TRUE(notifier->state().isUnauthenticated());
    EXPECT_FALSE(makeStore()->load().has_value());
    // A further start over the same preferences and identity service shows that nothing restorable
    // is left behind.
    auto next = makeNotifier();
    waitRestored(*next);
    EXPECT_TRUE(next->state().isUnauthenticated());

    // A tenant check that cannot run refuses too.
    documents->setMissingIndex(
        [](const platform::Query &query) { return query.collectionPath() == "saas_tenants"; });
    // The tenant is active again, so the only thing left to refuse the sign-in is the query that
    // fails. It gives the same message as a suspended tenant.
    put(QStringLiteral("saas_tenants/T1"), R"({"schoolId":"S1","status":"active"})");
    EXPECT_EQ(signIn(*notifier, QStringLiteral("ravi@school.in"), LoginRole::teacher),
              QStringLiteral("This school tenant is suspended. Contact SuperAdmin."));
}

TEST_F(AuthNotifierTest, RefusedMessagesOfTheRepository)
{
    account(QStringLiteral("ravi@school.in"), kTeacherDoc);
    auto notifier = makeNotifier();
    waitRestored(*notifier);
    // A blank address gets a general message of its own, different from the one for a wrong
    // password.
    EXPECT_EQ(QCoro::waitFor(notifier->signIn(QStringLiteral(" "), QStringLiteral("x"))),
              QStringLiteral("Invalid email or password. Please try again."));
    EXPECT_EQ(
        QCoro::waitFor(notifier->signIn(QStringLiteral("ravi@school.in"), QStringLiteral("wrong-pass"))),
        QStringLiteral("Incorrect password."));
    // An unknown address is answered in the same words as a wrong password, so the message does
    // not tell whether the account exists.
    EXPECT_EQ(
        QCoro::waitFor(notifier->signIn(QStringLiteral("nobody@school.in"), QStringLiteral("secret-pass"))),
        QStringLiteral("Incorrect password."));
    const auto disabled = admin->accountByEmail(QStringLiteral("ravi@school.in"));
    ASSERT_TRUE(admin->setDisabled(disabled->user.uid, true));
    // The password is right here, which is why the user is told about the disabled account and not
    // about the password.
    EXPECT_EQ(signIn(*notifier, QStringLiteral("ravi@school.in")),
              QStringLiteral("This account has been disabled. Contact your administrator."));
    EXPECT_TRUE(notifier->state().isUnauthenticated());
}

TEST_F(AuthNotifierTest, RememberMeFalseIsNotOverridden)
{
    account(QStringLiteral("ravi@school.in"), kTeacherDoc);
    activeSchool();
    {
        // The scope ends this notifier without a sign-out, as closing the program would. The
        // identity service therefore still has its session when the next start begins.
        auto notifier = makeNotifier();
        waitRestored(*notifier);
        EXPECT_EQ(signIn(*notifier, QStringLiteral("ravi@school.in"), LoginRole::teacher, false), std::nullopt);
        EXPECT_TRUE(notifier->state().isAuthenticated());
        // The identity service's own event about this sign-in arrives later and must not store a session.
        QTest::qWait(400);
        EXPECT_FALSE(makeStore()->load().has_value());
        // The choice itself is written down, and it is what the next start goes by when it finds
        // the identity service's user.
        EXPECT_EQ(makeStore()->loadRememberMeFlag(), false);
        EXPECT_TRUE(notifier->state().isAuthenticated());
    }

    // The next start, as a new program: the identity service comes back with its own session of that user,
    // whose profile reads are slow. Once every event has long arrived, nobody is signed in.
    identity = makeIdentity();
    ASSERT_TRUE(identity->currentUser().has_value()) << "the identity service keeps its own session";
    // Slow reads make the profile of the previous user arrive after the restore has decided. A
    // late profile must not sign that user in.
    documents->setDelay(std::chrono::milliseconds(300));
    auto next = makeNotifier();
    waitRestored(*next);
    // Five times the delay of a single read, so events that were held up have arrived before the
    // state is checked.
    QTest::qWait(1500);
    EXPECT_TRUE(next->state().isUnauthenticated());
    EXPECT_EQ(next->sessionSource(), AuthSessionSource::loggedOut);
    EXPECT_FALSE(identity->currentUser().has_value()) << "the previous user is signed out at restore";
    EXPECT_FALSE(makeStore()->load().has_value());
}

TEST_F(AuthNotifierTest, SignOutCleansUp)
{
    account(QStringLiteral("ravi@school.in"), kTeacherDoc);
    activeSchool();
    auto notifier = makeNotifier();
    waitRestored(*notifier);
    ASSERT_EQ(signIn(*notifier, QStringLiteral("ravi@school.in"), LoginRole::teacher), std::nullopt);
    // Read without polling: once the sign-in has returned, the record must already be there.
    ASSERT_TRUE(makeStore()->load().has_value());
    QCoro::waitFor(notifier->signOut());
    EXPECT_TRUE(notifier->state().isUnauthenticated());
    EXPECT_EQ(notifier->sessionSource(), AuthSessionSource::loggedOut);
    EXPECT_FALSE(makeStore()->load().has_value());
    // The flag is now false, so even a record put back later would not restore by itself.
    // StoredSessionIsBoundToItsSignIn has to set it to true again for that reason.
    EXPECT_EQ(makeStore()->loadRememberMeFlag(), false);
    EXPECT_FALSE(identity->currentUser().has_value());
    // Sign-in bound this device's token and topics; sign-out undid both.
    EXPECT_EQ(
        fcm->calls,
        (QStringList {QStringLiteral("save:device-token:teacher:S1"), QStringLiteral("subscribe:teacher:S1"),
                      QStringLiteral("unsubscribe:teacher:S1"), QStringLiteral("clearToken")}));
    // A late event about the ended session must not sign the user in again.
    QTest::qWait(200);
    EXPECT_TRUE(notifier->state().isUnauthenticated());

    // Without a network the sign-out still ends the session.
    ASSERT_EQ(signIn(*notifier, QStringLiteral("ravi@school.in"), LoginRole::teacher), std::nullopt);
    // The documents and the connection flag go together, so the sign-out can neither reach the
    // back end nor believe that it could.
    documents->setUnreachable(true);
    online = false;
    QCoro::waitFor(notifier->signOut());
    EXPECT_TRUE(notifier->state().isUnauthenticated());
    EXPECT_FALSE(makeStore()->load().has_value());
}

TEST_F(AuthNotifierTest, TheLocalStoreChangesAccountBeforeTheStateNamesTheNextOne)
{
    const QString ravi = account(QStringLiteral("ravi@school.in"), kTeacherDoc);
    const QString meena = account(QStringLiteral("meena@school.in"), kTeacherDoc);
    activeSchool();
    auto notifier = makeNotifier();
    waitRestored(*notifier);
    ASSERT_EQ(signIn(*notifier, QStringLiteral("ravi@school.in"), LoginRole::teacher), std::nullopt);
    QCoro::waitFor(notifier->signOut());
    ASSERT_EQ(signIn(*notifier, QStringLiteral("meena@school.in"), LoginRole::teacher), std::nullopt);
    // The change to nobody between the two accounts has to be there: it keeps the second teacher
    // from being handed a store that still belongs to the first. The restore at the start, which
    // found no user, adds no entry.
    EXPECT_EQ(accountChanges, (QStringList {ravi, QStringLiteral("nobody"), meena}));
    // The notifier is local to this test while the fixture lives longer, so the fixture lets go of
    // it before it is destroyed.
    notifierForChanges = nullptr;
}

TEST_F(AuthNotifierTest, UpgradeAfterRestore)
{
    const QString uid = account(QStringLiteral("ravi@school.in"), kTeacherDoc);
    activeSchool();
    ASSERT_TRUE(QCoro::waitFor(identity->signInWithEmailAndPassword(QStringLiteral("ravi@school.in"),
                                                                    QStringLiteral("secret-pass"))));
    // The record is aged by 10 so that its last sign-in lies clearly before the one the upgrade
    // writes. With a fresh record the comparison at the end could not tell the two apart.
    storeSession(uid, UserRole::teacher, "approved", 10);
    const QDateTime before = makeStore()->load()->lastLogin;
    auto notifier = makeNotifier();
    waitRestored(*notifier);
    ASSERT_TRUE(notifier->state().isAuthenticated());
    // The restore ends with the stored user first, and the change to the online source follows in
    // the background, so it is polled.
    ASSERT_TRUE(test::waitUntil([&] { return notifier->sessionSource() == AuthSessionSource::online; }));
    // The validated cloud user replaces the stored one, and the stored session is refreshed.
    EXPECT_EQ(notifier->currentUser()->firstName, QStringLiteral("Ravi"));
    EXPECT_TRUE(test::waitUntil([&] { return makeStore()->load()->lastLogin > before; }));
}

TEST_F(AuthNotifierTest, PendingSessionWaitsForTheUpgrade)
{
    const QString uid = account(QStringLiteral("ravi@school.in"), kTeacherDoc);
    activeSchool();
    ASSERT_TRUE(QCoro::waitFor(identity->signInWithEmailAndPassword(QStringLiteral("ravi@school.in"),
                                                                    QStringLiteral("secret-pass"))));
    // The record says pending while the account's document already says approved. Restored as it
    // stands, it would keep an approved teacher out of the dashboard, so this restore has to wait
    // for the cloud.
    storeSession(uid, UserRole::teacher, "pending_school_approval");
    auto notifier = makeNotifier();
    waitRestored(*notifier);
    // The restore ended only after the fresh approval state arrived.
    EXPECT_EQ(notifier->sessionSource(), AuthSessionSource::online);
    // Follows from the approval in the document, since the stored record alone would not have
    // allowed it.
    EXPECT_TRUE(notifier->currentUser()->canAccessDashboard());
}

TEST_F(AuthNotifierTest, DisabledAccountEndsTheSessionWhenOnline)
{
    const QString uid = account(QStringLiteral("ravi@school.in"), kTeacherDoc);
    activeSchool();
    ASSERT_TRUE(QCoro::waitFor(identity->signInWithEmailAndPassword(QStringLiteral("ravi@school.in"),
                                                                    QStringLiteral("secret-pass"))));
    storeSession(uid, UserRole::teacher);

    // Disabled while this program runs: the upgrade's token check reports it.
    ASSERT_TRUE(admin->setDisabled(uid, true));
    {
        // The restore may first show the stored user, because the verdict comes only with the
        // token check. That is why the end of the session is polled and not expected right after
        // the restore.
        auto notifier = makeNotifier();
        waitRestored(*notifier);
        EXPECT_TRUE(test::waitUntil([&] { return notifier->state().isUnauthenticated(); }));
        EXPECT_EQ(notifier->sessionSource(), AuthSessionSource::loggedOut);
        EXPECT_FALSE(makeStore()->load().has_value());
    }

    // Disabled while the program was closed: the identity service starts without a session.
    storeSession(uid, UserRole::teacher);
    // A new identity service over the same data plays the next start. It finds the account
    // disabled and drops its own session, so the stored record has nothing left to be bound to.
    identity = makeIdentity();
    ASSERT_FALSE(identity->currentUser().has_value());
    auto notifier = makeNotifier();
    EXPECT_TRUE(test::waitUntil([&] { return notifier->state().isUnauthenticated(); }));
    EXPECT_FALSE(makeStore()->load().has_value());
}

TEST_F(AuthNotifierTest, SignOutDuringUpgradeWins)
{
    const QString uid = account(QStringLiteral("ravi@school.in"), kTeacherDoc);
    activeSchool();
    ASSERT_TRUE(QCoro::waitFor(identity->signInWithEmailAndPassword(QStringLiteral("ravi@school.in"),
                                                                    QStringLiteral("secret-pass"))));
    storeSession(uid, UserRole::teacher);
    // Each document read now takes 150 ms, so the upgrade is still under way when the restore
    // ends. The check of the source below confirms this before the sign-out.
    documents->setDelay(std::chrono::milliseconds(150));
    auto notifier = makeNotifier();
    waitRestored(*notifier);
    EXPECT_EQ(notifier->sessionSource(), AuthSessionSource::offlineRestored);
    QCoro::waitFor(notifier->signOut());
    // Long enough for the delayed upgrade to finish. Its result belongs to a session that has
    // ended, so it must neither sign the user in nor write a record.
    QTest::qWait(800);
    EXPECT_TRUE(notifier->state().isUnauthenticated());
    EXPECT_FALSE(makeStore()->load().has_value());
}

TEST_F(AuthNotifierTest, StoredSessionIsBoundToItsSignIn)
{
    const QString uid = account(QStringLiteral("ravi@school.in"), kTeacherDoc);
    activeSchool();
    auto notifier = makeNotifier();
    waitRestored(*notifier);
    ASSERT_EQ(signIn(*notifier, QStringLiteral("ravi@school.in"), LoginRole::teacher), std::nullopt);
    ASSERT_TRUE(makeStore()->load().has_value());
    const QString sessionKey = QString::fromLatin1(LocalAuthSessionStore::kSessionKey);
    const QString macKey = QString::fromLatin1(LocalAuthSessionStore::kSessionMacKey);
    // The text and its signature are copied straight from the preferences before the sign-out
    // removes them, so both can be put back unchanged.
    const auto savedText = preferences->getString(sessionKey);
    const auto savedMac = preferences->getString(macKey);
    QCoro::waitFor(notifier->signOut());

    // Replayed after the sign-out: the record and its signature come back, and still restore nothing.
    preferences->setString(sessionKey, *savedText);
    preferences->setString(macKey, *savedMac);
    // The sign-out had set the flag to false. Without this line the flag alone would refuse the
    // restore, and the replay would not be tested.
    preferences->setBool(QStringLiteral("remember_me"), true);
    EXPECT_FALSE(makeStore()->load().has_value()) << "a record from before the sign-out";
    auto replay = makeNotifier();
    waitRestored(*replay);
    EXPECT_TRUE(replay->state().isUnauthenticated());

    // Forged with the key beside it for the current generation, but not made in a live sign-in session.
    AppUser user;
    user.uid = uid;
    user.email = QStringLiteral("ravi@school.in");
    // The record claims more than the account has: its document says teacher.
    user.role = UserRole::schoolAdmin;
    user.schoolId = QStringLiteral("S1");
    auto forged = LocalAuthSession::fromAppUser(user, std::nullopt, std::nullopt, false);
    forged.identitySession = QStringLiteral("made-up");
    // Saving signs the record for the current generation, and the next line shows that it loads.
    // The refusal that follows therefore comes from the binding to the sign-in session and not
    // from the signature.
    ASSERT_TRUE(makeStore()->save(forged).has_value());
    ASSERT_TRUE(makeStore()->load().has_value());
    auto next = makeNotifier();
    waitRestored(*next);
    EXPECT_TRUE(next->state().isUnauthenticated());
    // A refused record is also removed, so it is not tried again at the next start.
    EXPECT_FALSE(makeStore()->load().has_value());
}

TEST_F(AuthNotifierTest, TheBackEndsVerdictEndsARunningSession)
{
    const QString uid = account(QStringLiteral("ravi@school.in"), kTeacherDoc);
    activeSchool();
    auto notifier = makeNotifier();
    waitRestored(*notifier);
    // Used before each way a session can end, so that every round begins with a running session
    // and a stored record.
    const auto signedInAndStored = [&] {
        return signIn(*notifier, QStringLiteral("ravi@school.in"), LoginRole::teacher) == std::nullopt
            && notifier->state().isAuthenticated() && makeStore()->load().has_value();
    };
    // Only the state is polled; the record and the identity service's user are read right after
    // it. Both therefore have to be gone by the time the state says signed out.
    const auto ended = [&] {
        return test::waitUntil([&] { return notifier->state().isUnauthenticated(); })
            && !makeStore()->load().has_value() && !identity->currentUser().has_value();
    };

    // Disabled by the operator: the return to the foreground asks the back end.
    ASSERT_TRUE(signedInAndStored());
    ASSERT_TRUE(admin->setDisabled(uid, true));
    // Disabling sends nothing to the running program by itself. The pause shows that the session
    // lasts until something asks the back end.
    QTest::qWait(100);
    EXPECT_TRUE(notifier->state().isAuthenticated()) << "nothing asked yet";
    lifecycle.notify(platform::AppLifecycleState::resumed);
    EXPECT_TRUE(ended()) << "disabled";
    // The sign-in screen is told why, in words.
    EXPECT_EQ(notifier->signedOutNotice().value_or(QString()),
              QStringLiteral("You were signed out because your account was disabled. Ask the school office."));
    // Enabled again, because the next round signs in with the same account.
    ASSERT_TRUE(admin->setDisabled(uid, false));

    // Revoked (the operator set a new password): another part of the program refreshes the token; the
    // identity service's stream ends the session here too, and the stored session does not take over.
    ASSERT_TRUE(signedInAndStored());
    // Setting a password ends the account's sessions even if the words are the same. The same
    // words are used so that the helper can still sign in afterwards.
    ASSERT_TRUE(admin->setPassword(uid, QStringLiteral("secret-pass")));
    // The forced refresh goes to the identity service directly, past the notifier, which then
    // learns of the end only through the service's stream.
    EXPECT_FALSE(QCoro::waitFor(identity->getIdToken(true)));
    EXPECT_TRUE(ended()) << "revoked";
    EXPECT_EQ(notifier->sessionSource(), AuthSessionSource::loggedOut);
    EXPECT_EQ(notifier->signedOutNotice().value_or(QString()),
              QStringLiteral("You were signed out because your password was changed or your session was ended "
                             "elsewhere. Sign in again."));

    // Signed in again, the notice is gone; a sign-out of one's own leaves none.
    ASSERT_TRUE(signedInAndStored());
    EXPECT_EQ(notifier->signedOutNotice(), std::nullopt);
    // A notice explains an end the user did not ask for, so the user's own sign-out must leave it
    // empty.
    QCoro::waitFor(notifier->signOut());
    EXPECT_TRUE(test::waitUntil([&] { return notifier->state().isUnauthenticated(); }));
    EXPECT_EQ(notifier->signedOutNotice(), std::nullopt);
}

TEST_F(AuthNotifierTest, PeriodicRefreshFindsADeletedAccount)
{
    const QString uid = account(QStringLiteral("ravi@school.in"), kTeacherDoc);
    activeSchool();
    // Set before the notifier is built, and short, so that the timer alone finds the removed
    // account. This case sends no return to the foreground and makes no refresh of its own.
    tokenRefreshInterval = std::chrono::milliseconds(50);
    auto notifier = makeNotifier();
    waitRestored(*notifier);
    ASSERT_EQ(signIn(*notifier, QStringLiteral("ravi@school.in"), LoginRole::teacher), std::nullopt);
    ASSERT_TRUE(admin->deleteAccount(uid));
    EXPECT_TRUE(test::waitUntil([&] { return notifier->state().isUnauthenticated(); }));
    EXPECT_FALSE(makeStore()->load().has_value());
    // A removed account has its own wording, different from a disabled or a revoked one.
    EXPECT_EQ(notifier->signedOutNotice().value_or(QString()),
              QStringLiteral("You were signed out because your account was removed. Ask the school office."));
}

namespace {

// The repository of the program whose state stream fails at once, so that the start falls back to the
// stored session (as when the identity service cannot be reached in time).
class FailingStreamRepository : public AuthRepository
{
public:
    // The wrapped repository is shared, so one real repository can serve several notifiers in
    // turn.
    explicit FailingStreamRepository(std::shared_ptr<AuthRepository> inner)
        : m_inner(std::move(inner))
    {
    }

    // The error is reported inside this very call, before the caller has the subscription in hand.
    // The listeners for users and for an ended session are dropped, so no user ever arrives by
    // this road and the subscription returned is an empty one.
    platform::ServiceSubscription listenAuthStateChanges(UserListener, ErrorListener onError,
                                                         SessionEndedListener) override
    {
        onError(ServerFailure(QStringLiteral("unavailable: the state stream failed")));
        return platform::ServiceSubscription();
    }
    QCoro::Task<Result<AppUser>> signInWithEmailAndPassword(QString email, QString password) override
    {
        // This and the other calls hand on the real repository's task, so only the stream differs
        // from normal. The identity uid and the session binding stay true, and the fallback needs
        // them to judge a stored record.
        return m_inner->signInWithEmailAndPassword(std::move(email), std::move(password));
    }
    QCoro::Task<Result<AppUser>> signInWithGoogle() override { return m_inner->signInWithGoogle(); }
    QCoro::Task<Result<void>> sendPasswordResetEmail(QString email) override
    {
        return m_inner->sendPasswordResetEmail(std::move(email));
    }
    QCoro::Task<Result<void>> signOut() override { return m_inner->signOut(); }
    QCoro::Task<Result<std::optional<AppUser>>> getCurrentUser() override { return m_inner->getCurrentUser(); }
    std::optional<QString> currentIdentityUid() const override { return m_inner->currentIdentityUid(); }
    std::optional<QString> sessionBinding() const override { return m_inner->sessionBinding(); }
    QCoro::Task<Result<void>> refreshIdToken() override { return m_inner->refreshIdToken(); }

private:
    std::shared_ptr<AuthRepository> m_inner;
};

} // namespace

// The fallback of the start restores a stored session on the same terms as the normal road: only a record
// made in the identity service's live sign-in session of that account.
TEST_F(AuthNotifierTest, TheRestoreFallbackRestoresOnlyABoundSession)
{
    const QString uid = account(QStringLiteral("ravi@school.in"), kTeacherDoc);
    ASSERT_TRUE(QCoro::waitFor(identity->signInWithEmailAndPassword(QStringLiteral("ravi@school.in"),
                                                                    QStringLiteral("secret-pass"))));
    const auto inner = std::make_shared<AuthRepositoryImpl>(identity, documents);

    // Bound to the live session: the fallback restores it.
    storeSession(uid, UserRole::teacher);
    auto bound = makeNotifier(identity, std::make_shared<FailingStreamRepository>(inner));
    waitRestored(*bound);
    ASSERT_TRUE(bound->state().isAuthenticated());
    EXPECT_EQ(bound->currentUser()->uid, uid);
    // Ends the notifier before the store is written again, so its background work cannot touch the
    // records of the next cases.
    bound.reset();

    // Made in no live sign-in session (forged, or left from an ended one): refused and cleared.
    for (const bool signedOut : {false, true}) {
        SCOPED_TRACE(signedOut ? "identity signed out" : "another session");
        // The record claims the school administrator's role for a teacher's account, so a wrong
        // restore would hand out more than the account has.
        storeSession(uid, UserRole::schoolAdmin);
        auto stored = makeStore()->load();
        ASSERT_TRUE(stored.has_value());
        // In the first round the session id in the record is changed, while the sign-in made above
        // is there to compare with. In the second the record is left as stored and the identity
        // service is signed out instead.
        if (signedOut) {
            ASSERT_TRUE(QCoro::waitFor(identity->signOut()));
        } else {
            stored->identitySession = QStringLiteral("made-up");
            ASSERT_TRUE(makeStore()->save(*stored).has_value());
        }
        auto notifier = makeNotifier(identity, std::make_shared<FailingStreamRepository>(inner));
        waitRestored(*notifier);
        EXPECT_TRUE(notifier->state().isUnauthenticated());
        EXPECT_FALSE(makeStore()->load().has_value());
    }
}

namespace {

// The "users" document of a school administrator whose temporary password was issued `ageDays` ago.
Json temporaryPasswordProfile(double ageDays)
{
    Json doc = Json::parse(kAdminDoc);
    doc["mustChangePassword"] = true;
    // Fractions of a day are kept: 6.9 days are 596,160 seconds, 8,640 short of the 604,800 in
    // seven days, and 7.01 days are about 864 seconds beyond them.
    const qint64 age = qint64(ageDays * 24 * 60 * 60);
    doc["temporaryPasswordIssuedAt"] = platform::cloud::timestampValue(Timestamp(Timestamp::now().seconds() - age, 0));
    return doc;
}

} // namespace

TEST_F(AuthNotifierTest, AnExpiredTemporaryPasswordIsRefusedAtSignIn)
{
    const QString uid = account(QStringLiteral("asha@school.in"), kAdminDoc);
    activeSchool();
    auto notifier = makeNotifier();
    waitRestored(*notifier);
    const QString expired = QStringLiteral("Your temporary password has expired. Ask your administrator for a new one.");
    // A stored profile, the lifetime in force and whether the sign-in must be refused.
    struct Case
    {
        const char *name;
        Json profile;
        const char *days; // VELTRA_TEMPORARY_PASSWORD_DAYS, or null for the default (7)
        bool refused;
    };
    // Still carries an issue time 30 days back, so it is accepted only because the forced change
    // is over.
    Json changed = temporaryPasswordProfile(30);
    changed["mustChangePassword"] = false;
    // Asks for a change but has no issue time. An age that cannot be worked out does not count as
    // expired.
    Json undated = temporaryPasswordProfile(30);
    undated.erase("temporaryPasswordIssuedAt");
    // The two three-day cases have the same age and differ only in the limit: 3 is past 2 but
    // within 30. The first two lie on either side of the default of 7, with enough margin for the
    // time the test itself takes.
    const Case cases[] = {
        {"issued 6.9 days ago", temporaryPasswordProfile(6.9), nullptr, false},
        {"issued 7 days ago", temporaryPasswordProfile(7.01), nullptr, true},
        {"issued 3 days ago, good for 2", temporaryPasswordProfile(3), "2", true},
        {"issued 3 days ago, good for 30", temporaryPasswordProfile(3), "30", false},
        {"already changed", changed, nullptr, false},
        {"no issue time recorded", undated, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The notifier was built before the loop, so the cases need the limit to be read at each
        // sign-in and not once at the start. Unsetting the variable, rather than leaving it, keeps
        // the value of an earlier case out of a default one.
        if (c.days) {
            qputenv("VELTRA_TEMPORARY_PASSWORD_DAYS", c.days);
        } else {
            qunsetenv("VELTRA_TEMPORARY_PASSWORD_DAYS");
        }
        Json profile = c.profile;
        // The base document has no address, so it is added before the profile is written over the
        // account's own.
        profile["email"] = "asha@school.in";
        ASSERT_TRUE(QCoro::waitFor(embeddedStore->set(QStringLiteral("users/") + uid, profile)).has_value());
        const auto message = signIn(*notifier, QStringLiteral("asha@school.in"), LoginRole::schoolAdmin);
        if (c.refused) {
            EXPECT_EQ(message, expired);
            EXPECT_TRUE(notifier->state().isUnauthenticated());
            // The password itself was accepted, so the identity service's session has to be undone
            // as well, as with the other refusals.
            EXPECT_FALSE(identity->currentUser().has_value());
            EXPECT_FALSE(makeStore()->load().has_value());
        } else {
            EXPECT_EQ(message, std::nullopt);
            EXPECT_TRUE(notifier->state().isAuthenticated());
            // The next case must start signed out, or its checks could pass on this session.
            QCoro::waitFor(notifier->signOut());
        }
    }
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    qunsetenv("VELTRA_TEMPORARY_PASSWORD_DAYS");
}

// The forced change ends with the password change on the back end's side: the profile no longer asks for
// it and forgets the temporary password, with no write of the user's own.
TEST_F(AuthNotifierTest, ChangingThePasswordEndsTheForcedChange)
{
    const QString uid = account(QStringLiteral("asha@school.in"), kAdminDoc);
    Json profile = temporaryPasswordProfile(1);
    profile["email"] = "asha@school.in";
    ASSERT_TRUE(QCoro::waitFor(embeddedStore->set(QStringLiteral("users/") + uid, profile)).has_value());
    // Signs in at the identity service itself and uses no notifier, so what changes in the profile
    // afterwards is the work of the password change alone.
    ASSERT_TRUE(QCoro::waitFor(identity->signInWithEmailAndPassword(QStringLiteral("asha@school.in"),
                                                                    QStringLiteral("secret-pass"))));
    const auto changed = QCoro::waitFor(identity->updatePassword(QStringLiteral("a-new-secret-pass")));
    ASSERT_TRUE(changed.has_value()) << changed.error().toString().toStdString();
    const auto after = QCoro::waitFor(embeddedStore->get(QStringLiteral("users/") + uid));
    ASSERT_TRUE(after.has_value());
    // The fallback value is true, so a missing field fails the check as well: the flag has to be
    // there and be false.
    EXPECT_EQ(after->data.value("mustChangePassword", true), false);
    EXPECT_FALSE(after->data.contains("temporaryPasswordIssuedAt"));
    EXPECT_TRUE(platform::cloud::asTimestamp(after->data.value("passwordChangedAt", Json())).has_value());
    // The rest of the profile is kept; the change must not replace the document with only its own
    // fields.
    EXPECT_EQ(after->data.value("role", std::string()), "schooladmin");
}

TEST_F(AuthNotifierTest, ALateVerdictOnAnEndedSessionLeavesTheNextSessionOfTheAccountAlone)
{
    const QString uid = account(QStringLiteral("ravi@school.in"), kTeacherDoc);
    activeSchool();
    // Built on the fixture's own identity service and documents, so a verdict reaches the notifier
    // both through the service's stream and through the answer that is held back.
    const auto repository = std::make_shared<HeldRefreshRepository>(identity, documents);
    auto notifier = makeNotifier(identity, repository);
    waitRestored(*notifier);
    ASSERT_EQ(signIn(*notifier, QStringLiteral("ravi@school.in"), LoginRole::teacher), std::nullopt);

    // The account is disabled; the check on the return to the foreground ends the session, but its own answer
    // is held back.
    repository->holding = true;
    ASSERT_TRUE(admin->setDisabled(uid, true));
    lifecycle.notify(platform::AppLifecycleState::resumed);
    // The session ends through the identity service's stream, although the refresh that found the
    // disabled account has not yet answered. The next two checks confirm that this answer is still
    // on its way.
    ASSERT_TRUE(test::waitUntil([&] { return notifier->state().isUnauthenticated(); }));
    ASSERT_TRUE(repository->held);
    ASSERT_EQ(repository->delivered, 0);

    // The account is enabled again and signs in; then the earlier check's verdict arrives.
    ASSERT_TRUE(admin->setDisabled(uid, false));
    // Same account and same uid as before, so comparing users cannot tell the two sessions apart.
    // `holding` is still true, but a refresh made now passes, since one is already held.
    ASSERT_EQ(signIn(*notifier, QStringLiteral("ravi@school.in"), LoginRole::teacher), std::nullopt);
    repository->holding = false;
    ASSERT_TRUE(test::waitUntil([&] { return repository->delivered == 1; }));
    // The counter goes up just before the answer is returned, so what the notifier queues in reply
    // still gets a turn before the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(notifier->state().isAuthenticated());
    // The old verdict must not leave its explanation behind either: the user is signed in and has
    // nothing to be told.
    EXPECT_EQ(notifier->signedOutNotice(), std::nullopt);
    EXPECT_TRUE(makeStore()->load().has_value());
}
