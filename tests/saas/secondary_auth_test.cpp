/*
 * Checks that accounts can be created, deleted and given new passwords through a second identity
 * instance while the operator stays signed in on the first. Most calls go to a
 * SecondaryAuthService built on the fixture's identity, or on a decorator that adds delays; wait
 * runs each call to its end. The result is then compared with the sessions on both instances and
 * with the accounts that admin finds in the same database. One test leaves the service out and
 * calls deleteAccount directly, to fix which callers the back end accepts.
 */
#include "tenancy_backend_support.h"

#include "veltra/platform/faulty_identity_service.h"

using namespace veltra;
using namespace veltra::saas;

namespace {

// Adds nothing to the base class but a suite name. The tests rely on the base SetUp, which leaves
// identity signed in as the operator.
class SecondaryAuthTest : public test::TenancyBackendTest
{
};

} // namespace

TEST_F(SecondaryAuthTest, CreatesAccountsWithoutTouchingTheOperatorsSession)
{
    SecondaryAuthService service(identity);
    const auto secondary = service.instance();
    // Asking identity for the same name gives the same instance, so the test can watch the very
    // session the service works with.
    EXPECT_EQ(secondary, identity->secondaryInstance(QStringLiteral("VeltraTenantProvisioner")));

    // The spaces around the address must be dropped: the account is looked up below by the bare
    // address.
    const auto created = wait(service.createUser(QStringLiteral("  admin@gvs.schools.veltra.app "),
                                                 QStringLiteral("Admin@abcdefgh#V7")));
    ASSERT_TRUE(created.has_value()) << created.error().toString().toStdString();
    EXPECT_FALSE(created->isEmpty());
    // The new account's session belongs to the second instance alone, and it is closed again
    // before the result arrives.
    ASSERT_TRUE(identity->currentUser().has_value());
    EXPECT_EQ(identity->currentUser()->uid, operatorUid);
    EXPECT_FALSE(secondary->currentUser().has_value());
    auto account = admin->accountByEmail(QStringLiteral("admin@gvs.schools.veltra.app"));
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->user.uid, *created);

    // A second account goes through the same instance; a refusal comes back unchanged and signed out.
    const auto second = wait(service.createUser(QStringLiteral("principal@gvs.schools.veltra.app"),
                                                QStringLiteral("Prin@abcdefgh#V7")));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(service.instance(), secondary);
    const auto again = wait(service.createUser(QStringLiteral("admin@gvs.schools.veltra.app"),
                                               QStringLiteral("Admin@abcdefgh#V7")));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code, QStringLiteral("email-already-in-use"));
    EXPECT_FALSE(secondary->currentUser().has_value());
    EXPECT_EQ(identity->currentUser()->uid, operatorUid);

    // The operator removes an account without its password.
    ASSERT_TRUE(wait(service.deleteUser(*second)).has_value());
    EXPECT_FALSE(accountExists(QStringLiteral("principal@gvs.schools.veltra.app")));
    EXPECT_EQ(identity->currentUser()->uid, operatorUid);
}

TEST_F(SecondaryAuthTest, SlowIdentityServiceAnswersTimeouts)
{
    // Only calls through the decorator are delayed; identity itself stays undelayed for the
    // checks.
    auto faulty = std::make_shared<platform::FaultyIdentityService>(
        identity, std::make_shared<platform::ServiceFaults>(QStringLiteral("network-request-failed")));
    SecondaryAuthService::TimeLimits limits;
    // Limits of 50 ms against a delay of 400 ms make each call run out of time before its answer
    // comes.
    limits.create = std::chrono::milliseconds(50);
    limits.remove = std::chrono::milliseconds(50);
    limits.finalSignOut = std::chrono::milliseconds(50);
    SecondaryAuthService service(faulty, limits);
    faulty->faults().setDelay(std::chrono::milliseconds(400));
    const auto created = wait(service.createUser(QStringLiteral(" late@gvs.in "), QStringLiteral("Admin@abcdefgh#V7")));
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().code, QStringLiteral("timeout"));
    // The limit is given in seconds, so 50 ms reads 0.05s, and the address appears without its
    // spaces.
    EXPECT_EQ(created.error().message,
              QStringLiteral("createUserWithEmailAndPassword timed out after 0.05s for late@gvs.in"));
    const auto removed = wait(service.deleteUser(QStringLiteral("any-uid")));
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().code, QStringLiteral("timeout"));
    EXPECT_EQ(removed.error().message, QStringLiteral("deleteAccount timed out after 0.05s"));
    // Whole seconds are written without decimals: 20000 ms gives 20s.
    EXPECT_EQ(SecondaryAuthService::limitText(std::chrono::milliseconds(20000)), QStringLiteral("20s"));
    EXPECT_EQ(SecondaryAuthService::TimeLimits {}.create, std::chrono::milliseconds(20000));
    // The account lands after its caller gave up on it: it is deleted again, and nothing is left that no
    // record names.
    ASSERT_TRUE(test::waitUntil([&] { return service.lateAccountsRemoved() == 1; }, 20000));
    // The absence proves something only after the removal was counted; before that the account
    // might simply not have been created yet.
    EXPECT_FALSE(accountExists(QStringLiteral("late@gvs.in")));
    EXPECT_FALSE(service.instance()->currentUser().has_value());
    EXPECT_EQ(identity->currentUser()->uid, operatorUid);
    // A shorter limit of the caller's is the one that holds.
    faulty->faults().setDelay(std::chrono::milliseconds(0));
    SecondaryAuthService::TimeLimits roomy;
    SecondaryAuthService patient(faulty, roomy);
    faulty->faults().setDelay(std::chrono::milliseconds(300));
    // The default limit of 20000 ms would outlast the 300 ms delay, so only the 40 ms passed here
    // can end the call, which the message shows as 0.04s.
    const auto capped = wait(patient.createUser(QStringLiteral("capped@gvs.in"), QStringLiteral("Admin@abcdefgh#V7"),
                                                std::chrono::milliseconds(40)));
    ASSERT_FALSE(capped.has_value());
    EXPECT_EQ(capped.error().message, QStringLiteral("createUserWithEmailAndPassword timed out after 0.04s for capped@gvs.in"));
    // Each service counts its own late removals, so this one also starts from zero.
    ASSERT_TRUE(test::waitUntil([&] { return patient.lateAccountsRemoved() == 1; }, 20000));
    EXPECT_FALSE(accountExists(QStringLiteral("capped@gvs.in")));
}

// The back end decides who may delete another account: the operator only, never their own.
TEST_F(SecondaryAuthTest, OnlyTheOperatorDeletesOtherAccounts)
{
    const QString teacher = account(QStringLiteral("teacher@s1.in"), Json {{"role", "teacher"}, {"schoolId", "S1"}});
    const QString schoolAdmin = account(QStringLiteral("admin@s1.in"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}});
    // Signed in before the deletion, so that the end of a live session can be seen at the end of
    // the test.
    auto elsewhere = makeIdentity();
    signIn(elsewhere, QStringLiteral("teacher@s1.in"));

    auto nobody = makeIdentity();
    EXPECT_EQ(wait(nobody->deleteAccount(teacher)).error().code, QStringLiteral("no-current-user"));
    auto adminMachine = makeIdentity();
    signIn(adminMachine, QStringLiteral("admin@s1.in"));
    // Being admin of the teacher's own school S1 is not enough.
    EXPECT_EQ(wait(adminMachine->deleteAccount(teacher)).error().code, QStringLiteral("permission-denied"));
    EXPECT_TRUE(accountExists(QStringLiteral("teacher@s1.in")));

    // Even the operator is refused on their own uid, while an unknown uid is told apart by its own
    // code.
    EXPECT_EQ(wait(identity->deleteAccount(operatorUid)).error().code, QStringLiteral("permission-denied"));
    EXPECT_EQ(wait(identity->deleteAccount(QStringLiteral("no-such-uid"))).error().code, QStringLiteral("user-not-found"));

    // Through the fault decorator the faults apply first.
    platform::FaultyIdentityService faulty(identity, std::make_shared<platform::ServiceFaults>(QStringLiteral("network-request-failed")));
    // While unreachable, the decorator answers with the code it was built with and the account
    // stays; after clear the same call goes through with the operator's session.
    faulty.faults().setUnreachable(true);
    EXPECT_EQ(wait(faulty.deleteAccount(teacher)).error().code, QStringLiteral("network-request-failed"));
    EXPECT_TRUE(accountExists(QStringLiteral("teacher@s1.in")));
    faulty.faults().clear();
    ASSERT_TRUE(wait(faulty.deleteAccount(teacher)).has_value());
    EXPECT_FALSE(accountExists(QStringLiteral("teacher@s1.in")));
    // The deleted account's session on another machine ends at its next check.
    const auto token = wait(elsewhere->getIdToken(true));
    EXPECT_FALSE(token.has_value());
    // The failed refresh also drops the local user, so the machine does not go on showing a
    // deleted account as signed in.
    EXPECT_FALSE(elsewhere->currentUser().has_value());
    EXPECT_TRUE(accountExists(QStringLiteral("admin@s1.in")));
    (void)schoolAdmin;
}

TEST_F(SecondaryAuthTest, ChangesAnAccountsPasswordBySigningInAsIt)
{
    SecondaryAuthService service(identity);
    // account() sets kPassword, which is therefore the current password the service has to be
    // given.
    account(QStringLiteral("head@s1.in"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}});
    ASSERT_TRUE(wait(service.updatePassword(QStringLiteral(" head@s1.in "), QString::fromLatin1(kPassword),
                                            QStringLiteral("new-pass-22")))
                    .has_value());
    EXPECT_FALSE(service.instance()->currentUser().has_value());
    EXPECT_EQ(identity->currentUser()->uid, operatorUid);
    auto machine = makeIdentity();
    // This sign-in is the proof of the change: signIn fails the test if the new password is not
    // accepted.
    signIn(machine, QStringLiteral("head@s1.in"), QStringLiteral("new-pass-22"));
    // A wrong current password comes back unchanged, signed out.
    const auto refused = wait(service.updatePassword(QStringLiteral("head@s1.in"), QStringLiteral("wrong-pass-1"),
                                                     QStringLiteral("other-pass-3")));
    ASSERT_FALSE(refused.has_value());
    // Only the presence of a code is checked, so the test does not fix which one a wrong password
    // gives.
    EXPECT_FALSE(refused.error().code.isEmpty());
    EXPECT_FALSE(service.instance()->currentUser().has_value());
}
