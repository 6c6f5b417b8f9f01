/*
 * Tests who may change accounts in a school and what such a change leaves behind. The first two
 * tests call the identity service directly and expect its error codes; the others go through
 * UserRepositoryImpl and check the result in the stored document, read past the access check, and
 * by trying to sign in on another machine. Rights follow whoever is signed in on the shared
 * identity and that user's stored profile, so the order of signIn, put and the call under test
 * matters. The test of new accounts also runs the program's own session providers with the
 * one-time password.
 */
#include "user_management_support.h"

#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/platform/faulty_document_store.h"
#include "veltra/platform/preferences.h"

#include <limits>

using namespace veltra;
using users::ManagedUser;
using users::ManagedUserRole;
using users::UserQueryParams;

namespace {

// Adds nothing to the base fixture; it gives the tests that need no prepared list of users a suite
// name of their own.
class UserAdministrationTest : public test::UserManagementBackendTest
{
};

} // namespace

// The back end decides who may disable whom, whatever the program asks.
TEST_F(UserAdministrationTest, BackEndRefusesAccountsTheCallerDoesNotAdminister)
{
    const QString adminUid = account(QStringLiteral("admin@s1.in"), profileOf("schooladmin", "S1"));
    const QString teacher = account(QStringLiteral("teacher@s1.in"), profileOf("teacher", "S1"));
    const QString otherSchool = account(QStringLiteral("teacher@s2.in"), profileOf("teacher", "S2"));
    const QString root = account(QStringLiteral("root@veltra.in"), profileOf("superadmin", nullptr));
    // In the administrator's own school, but with a platform permission, so school alone cannot be
    // what decides.
    Json platformProfile = profileOf("principal", "S1");
    platformProfile["permissions"] = Json::array({"platformManage"});
    const QString platformPrincipal = account(QStringLiteral("principal@s1.in"), platformProfile);
    // Made through admin rather than account(), which would also write a "users" document. This
    // account can sign in but has no profile to say which school it belongs to.
    const QString noProfile = admin->createAccount(QStringLiteral("bare@s1.in"), QString::fromLatin1(kPassword))->user.uid;

    // Has to come before the first signIn: with nobody signed in, the answer is about the missing
    // caller, not about rights over the teacher.
    EXPECT_EQ(wait(identity->setAccountDisabled(teacher, true)).error().code, QStringLiteral("no-current-user"));

    signIn(QStringLiteral("admin@s1.in"));
    struct Case
    {
        QString uid;
        const char *code;
    };
    // Five different grounds for one refusal: another school, a superadmin, a platform permission
    // within S1, no profile at all, and the administrator's own account.
    for (const Case &c : {Case {otherSchool, "permission-denied"}, Case {root, "permission-denied"},
                          Case {platformPrincipal, "permission-denied"}, Case {noProfile, "permission-denied"},
                          Case {adminUid, "permission-denied"}}) {
        auto refused = wait(identity->setAccountDisabled(c.uid, true));
        ASSERT_FALSE(refused.has_value()) << c.uid.toStdString();
        EXPECT_EQ(refused.error().code, QString::fromLatin1(c.code)) << c.uid.toStdString();
    }
    // An error code alone would not show that nothing was changed, so the refused accounts of
    // other people are also signed in to.
    for (const char *email : {"teacher@s2.in", "root@veltra.in", "principal@s1.in", "bare@s1.in"}) {
        EXPECT_EQ(signInElsewhere(QString::fromLatin1(email)), QString()) << email << " must stay enabled";
    }

    // The school's own teacher: disabled, its live session ends, and enabled again.
    auto teacherMachine = makeIdentity();
    // The teacher signs in before the disabling so that there is a live session to end. Afterwards
    // the token request is made first, and then the session is expected to hold no user.
    ASSERT_TRUE(wait(teacherMachine->signInWithEmailAndPassword(QStringLiteral("teacher@s1.in"),
                                                                QString::fromLatin1(kPassword))));
    ASSERT_TRUE(wait(identity->setAccountDisabled(teacher, true)).has_value());
    EXPECT_EQ(signInElsewhere(QStringLiteral("teacher@s1.in")), QStringLiteral("user-disabled"));
    EXPECT_EQ(wait(teacherMachine->getIdToken(true)).error().code, QStringLiteral("user-disabled"));
    EXPECT_FALSE(teacherMachine->currentUser().has_value());
    ASSERT_TRUE(wait(identity->setAccountDisabled(teacher, false)).has_value());
    EXPECT_EQ(signInElsewhere(QStringLiteral("teacher@s1.in")), QString());

    // The administrator's profile decides, not the program: once demoted, the same call is refused.
    put(QStringLiteral("users/") + adminUid, profileOf("teacher", "S1"));
    EXPECT_EQ(wait(identity->setAccountDisabled(teacher, true)).error().code, QStringLiteral("permission-denied"));
    // The role is right again but approved is false, so this refusal can only come from the
    // missing approval.
    put(QStringLiteral("users/") + adminUid, profileOf("schooladmin", "S1", false));
    EXPECT_EQ(wait(identity->setAccountDisabled(teacher, true)).error().code, QStringLiteral("permission-denied"));

    // The operator administers every school, and learns of an id without an account.
    signIn(QStringLiteral("root@veltra.in"));
    // The same uid was refused to the school's administrator above; only the caller has changed.
    ASSERT_TRUE(wait(identity->setAccountDisabled(otherSchool, true)).has_value());
    EXPECT_EQ(signInElsewhere(QStringLiteral("teacher@s2.in")), QStringLiteral("user-disabled"));
    EXPECT_EQ(wait(identity->setAccountDisabled(QStringLiteral("no-such-uid"), true)).error().code,
              QStringLiteral("user-not-found"));
}

// A caller who may not make the change pays for no password hash: the back end decides on her first. A desk
// whose hashing cannot hash shows the order: the refusal comes, never the hash's failure.
TEST_F(UserAdministrationTest, TheCallerIsDecidedBeforeAnyPasswordIsHashed)
{
    account(QStringLiteral("admin@s1.in"), profileOf("schooladmin", "S1"));
    const QString teacher = account(QStringLiteral("teacher@s1.in"), profileOf("teacher", "S1"));
    account(QStringLiteral("root@veltra.in"), profileOf("superadmin", nullptr));
    struct Case
    {
        const char *caller;
        bool makesAccount; // else sets the teacher's password
        const char *code;
    };
    // "internal-error" means the caller was accepted and the hash was then tried and failed;
    // "permission-denied" means no hash was reached. The school's administrator gets one of each:
    // she may make an account in S1, but may not set the teacher's password, which the operator
    // may.
    const Case cases[] = {
        {"teacher@s1.in", true, "permission-denied"},
        {"admin@s1.in", true, "internal-error"},
        {"admin@s1.in", false, "permission-denied"},
        {"root@veltra.in", false, "internal-error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.caller) + (c.makesAccount ? " makes an account" : " sets a password"));
        // Each case gets a service of its own on the same database, with no kept session and a new
        // installation id, so one caller's sign-in does not carry over to the next.
        platform::EmbeddedIdentityOptions options;
        options.databasePath = databasePath;
        options.persistSession = false;
        options.installationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Past libsodium's greatest memory cost: every hash fails at once.
        options.hashing = platform::PasswordHashing {1, std::numeric_limits<std::size_t>::max()};
        platform::EmbeddedIdentityService desk(options);
        // Signing in has to work in spite of the impossible hashing cost. It checks a hash that
        // admin made earlier at the cheapest setting, and makes no new one for the account.
        ASSERT_TRUE(wait(desk.signInWithEmailAndPassword(QString::fromLatin1(c.caller), QString::fromLatin1(kPassword))));
        // createSchoolAccount takes the uid from its caller, so the profile naming S1 can be laid
        // down under it beforehand. The cases that set a password write the document too but do
        // not use the uid.
        const QString uid = QUuid::createUuid().toString(QUuid::Id128);
        put(QStringLiteral("users/") + uid, profileOf("teacher", "S1"));
        QString code;
        if (c.makesAccount) {
            const auto made = wait(desk.createSchoolAccount(QStringLiteral("new@s1.in"), QStringLiteral("new-pass-123"),
                                                            QStringLiteral("S1"), uid));
            // No case expects "ok", so a call that wrongly succeeds shows up as a mismatch. Both
            // cases that make an account can share one e-mail because neither is expected to leave
            // an account.
            code = made ? QStringLiteral("ok") : made.error().code;
        } else {
            const auto set = wait(desk.setAccountPassword(teacher, QStringLiteral("new-pass-123")));
            code = set ? QStringLiteral("ok") : set.error().code;
        }
        EXPECT_EQ(code, QString::fromLatin1(c.code));
    }
}

namespace {

// Forty-five accounts of school S1, newest first by index: index i was created i hours before the first;
// every fifth is inactive, number 44 is deleted; three accounts of S2.
class UserRepositoryTest : public test::UserManagementBackendTest
{
protected:
    // The base SetUp comes first, since account, get and put need the back end it opens. The
    // sign-in comes before any use of repo, whose store answers for the signed-in user.
    void SetUp() override
    {
        UserManagementBackendTest::SetUp();
        adminUid = account(QStringLiteral("admin@s1.in"), profileOf("schooladmin", "S1"));
        // put replaces the whole document, so the profile is read back and extended to keep its
        // role, school and e-mail. Creation time 0 makes the administrator the oldest account,
        // hence last in the list.
        Json adminProfile = get(QStringLiteral("users/") + adminUid);
        adminProfile["createdAt"] = platform::cloud::timestampValue(Timestamp::fromMillis(0));
        put(QStringLiteral("users/") + adminUid, adminProfile);
        const qint64 base = 1'760'000'000'000;
        // These are documents without sign-in accounts, so a test that needs one of these users to
        // sign in has to make the account itself. Roles repeat every 3 and inactivity every 5, so
        // each pairing returns after 15: the inactive teachers are 0, 15 and 30.
        for (int i = 0; i < 45; ++i) {
            Json p = profileOf(i % 3 == 0 ? "teacher" : (i % 3 == 1 ? "student" : "accountant"), "S1");
            p["email"] = QStringLiteral("user%1@s1.in").arg(i).toStdString();
            p["firstName"] = "User";
            p["lastName"] = std::to_string(i);
            p["isActive"] = i % 5 != 0;
            // Number 44 is an accountant and, as 44 % 5 is 4, still active: only isDeleted can
            // keep it out of a list.
            if (i == 44) {
                p["isDeleted"] = true;
            }
            // In milliseconds, an hour being 3,600,000: u00 gets 1,760,000,000,000 and u01 gets
            // 1,759,996,400,000.
            p["createdAt"] = platform::cloud::timestampValue(Timestamp::fromMillis(base - qint64(i) * 3600000));
            // The index is padded to two digits, so 3 becomes "u03".
            put(QStringLiteral("users/u%1").arg(i, 2, 10, QLatin1Char('0')), p);
        }
        // They share the first name "User" with S1's accounts, so a search for it would count them
        // too if the school were not applied.
        for (int i = 0; i < 3; ++i) {
            Json p = profileOf("teacher", "S2");
            p["email"] = QStringLiteral("other%1@s2.in").arg(i).toStdString();
            p["firstName"] = "User";
            put(QStringLiteral("users/s2u%1").arg(i), p);
        }
        signIn(QStringLiteral("admin@s1.in"));
        repo = repository(adminUid, "schooladmin", QStringLiteral("S1"));
    }

    // Keeps the order of the page. A failed query is recorded as a test failure and answered with
    // an empty list, so a check for an empty page cannot pass unnoticed on an error.
    QStringList ids(const UserQueryParams &filter)
    {
        auto page = wait(repo->getUsers(filter));
        EXPECT_TRUE(page.has_value()) << (page ? std::string() : page.error().toString().toStdString());
        QStringList out;
        if (page) {
            for (const ManagedUser &user : *page) {
                out << user.id;
            }
        }
        return out;
    }

    QString adminUid;
    std::shared_ptr<users::UserRepositoryImpl> repo;
};

// An empty optional leaves that filter off. The page size is not set here and keeps its default,
// which the first page below shows to be 20.
UserQueryParams userFilter(std::optional<QString> search, std::optional<ManagedUserRole> role,
                           std::optional<bool> active, int offset = 0)
{
    UserQueryParams filter;
    filter.searchQuery = std::move(search);
    filter.role = role;
    filter.isActive = active;
    filter.offset = offset;
    return filter;
}

} // namespace

TEST_F(UserRepositoryTest, PagesAndFiltersTheAccountsOfTheSchoolInScope)
{
    // 44 visible accounts of S1 and its administrator (oldest); S2's accounts never appear.
    const QStringList first = ids(UserQueryParams {});
    // Stops the test here on a wrong size, because first() and last() must not be called on an
    // empty list.
    ASSERT_EQ(first.size(), 20);
    EXPECT_EQ(first.first(), QStringLiteral("u00"));
    EXPECT_EQ(first.last(), QStringLiteral("u19"));
    EXPECT_EQ(ids(userFilter({}, {}, {}, 20)).size(), 20);
    // 45 accounts make pages of 20, 20 and 5. An offset beyond the end, 60, is an empty page and
    // not an error.
    const QStringList third = ids(userFilter({}, {}, {}, 40));
    EXPECT_EQ(third, (QStringList {QStringLiteral("u40"), QStringLiteral("u41"), QStringLiteral("u42"),
                                   QStringLiteral("u43"), adminUid}));
    EXPECT_TRUE(ids(userFilter({}, {}, {}, 60)).isEmpty());

    struct Case
    {
        UserQueryParams filter;
        int expected;
    };
    // A page holds at most 20, so larger results need an offset to be counted. Active: 44 visible
    // less 9 inactive is 35, and the administrator, whose profile has no isActive, counts as
    // active; 36 less the offset 20 is 16. Active students: 15 from 1 to 43, less 10, 25 and 40,
    // is 12; the empty search text there filters nothing.
    const Case cases[] = {
        {userFilter({}, {}, false), 9},                                     // 0, 5, ..., 40 (44 is deleted)
        {userFilter({}, {}, true, 20), 16},                                 // 35 active ones and the admin
        {userFilter(QStringLiteral("USER"), {}, {}, 40), 4},                // case ignored; the admin has no name
        {userFilter(QStringLiteral("user 1"), {}, {}), 0},                  // each name on its own
        {userFilter(QStringLiteral("user1"), {}, {}), 11},                  // e-mails user1, user10..user19
        {userFilter(QStringLiteral("@s1.in"), {}, {}, 40), 5},
        {userFilter({}, ManagedUserRole::staff, {}), 14},                   // accountants read as staff
        {userFilter({}, ManagedUserRole::schoolAdmin, {}), 1},
        {userFilter({}, ManagedUserRole::teacher, false), 3},               // 0, 15, 30
        {userFilter(QString(), ManagedUserRole::student, true), 12},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ids(c.filter).size(), c.expected) << c.filter.toString().toStdString();
    }

    // A deleted account is gone from the list but found by its id; another school's is not found.
    ASSERT_TRUE(wait(repo->getUserById(QStringLiteral("u44"))).has_value());
    EXPECT_TRUE(wait(repo->getUserById(QStringLiteral("u44")))->isDeleted);
    EXPECT_EQ(wait(repo->getUserById(QStringLiteral("missing"))).error(), UnknownFailure(QStringLiteral("User not found.")));

    // The operator outside a preview sees every school's accounts.
    account(QStringLiteral("root@veltra.in"), profileOf("superadmin", nullptr));
    // Replaces the administrator on the shared identity, and with it the rights that checked
    // applies, before the operator's repository reads.
    signIn(QStringLiteral("root@veltra.in"));
    auto operatorRepo = repository(QStringLiteral("root"), "superadmin", std::nullopt);
    auto all = wait(operatorRepo->getUsers(userFilter(QStringLiteral("@s2.in"), {}, {})));
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 3u);
}

TEST_F(UserRepositoryTest, SavingWritesNamesRoleAndTheAccountState)
{
    // u01 was made a student (1 % 3 is 1) and becomes a principal for the later check on stored
    // roles. The rest of the document is kept by reading it first.
    put(QStringLiteral("users/") + QStringLiteral("u01"), [&] {
        Json p = get(QStringLiteral("users/u01"));
        p["role"] = "principal";
        return p;
    }());
    admin->createAccount(QStringLiteral("user3@s1.in"), QString::fromLatin1(kPassword));
    // user3's document lives under "u03"; its sign-in account has another uid. Link them as sign-up would.
    const QString uid3 = admin->accountByEmail(QStringLiteral("user3@s1.in"))->user.uid;
    // A copy: "u03" stays beside it with the same e-mail. Document and account now share uid3,
    // which the checks on signing in depend on.
    put(QStringLiteral("users/") + uid3, get(QStringLiteral("users/u03")));

    auto loaded = wait(repo->getUserById(uid3));
    ASSERT_TRUE(loaded.has_value());
    ManagedUser edited = *loaded;
    edited.firstName = QStringLiteral("Asha");
    edited.lastName = QStringLiteral("Rao");
    // Changed on purpose although it must not be saved; both the stored document and the returned
    // user are checked for the old address.
    edited.email = QStringLiteral("changed@s1.in");
    edited.role = ManagedUserRole::staff;
    edited.isActive = false;
    auto saved = wait(repo->updateUser(edited));
    ASSERT_TRUE(saved.has_value()) << saved.error().toString().toStdString();
    const Json stored = get(QStringLiteral("users/") + uid3);
    EXPECT_EQ(stored["firstName"], "Asha");
    EXPECT_EQ(stored["lastName"], "Rao");
    // Several stored roles read as staff, accountant among them. A real change from teacher to
    // staff has to pick one, and stores "receptionist".
    EXPECT_EQ(stored["role"], "receptionist");
    EXPECT_EQ(stored["email"], "user3@s1.in") << "the e-mail of an existing account stays";
    EXPECT_EQ(stored["isActive"], false);
    EXPECT_EQ(stored["updatedBy"], adminUid.toStdString());
    EXPECT_EQ(saved->email, QStringLiteral("user3@s1.in"));
    // A deactivated user cannot sign in; switched on again, they can.
    EXPECT_EQ(signInElsewhere(QStringLiteral("user3@s1.in")), QStringLiteral("user-disabled"));
    // Goes on from the user the save returned, so the second save carries the stored e-mail and
    // differs from it in isActive alone.
    edited = *saved;
    edited.isActive = true;
    ASSERT_TRUE(wait(repo->updateUser(edited)).has_value());
    EXPECT_EQ(signInElsewhere(QStringLiteral("user3@s1.in")), QString());

    // A principal shown as "School Admin" keeps the finer stored role when the role is not changed.
    auto principal = wait(repo->getUserById(QStringLiteral("u01")));
    ASSERT_TRUE(principal.has_value());
    EXPECT_EQ(principal->role, ManagedUserRole::schoolAdmin);
    principal->lastName = QStringLiteral("Principal");
    // u01 is active already (1 % 5 is not 0), so this save asks for no new account state for a
    // document that has no sign-in account. The last name is the one real change.
    principal->isActive = true;
    ASSERT_TRUE(wait(repo->updateUser(*principal)).has_value());
    EXPECT_EQ(get(QStringLiteral("users/u01"))["role"], "principal");

    // A school administrator grants no platform role and changes no other school's account.
    ManagedUser promoted = *principal;
    promoted.role = ManagedUserRole::superAdmin;
    // After each refusal the document is read through raw, to show that nothing was written before
    // the refusal came.
    EXPECT_FALSE(wait(repo->updateUser(promoted)).has_value());
    EXPECT_EQ(get(QStringLiteral("users/u01"))["role"], "principal");
    // Built from the raw document rather than loaded through repo, so that the refusal tested is
    // that of the save and does not hang on whether S1's administrator can read the user.
    ManagedUser foreign = ManagedUser::fromDocument(QStringLiteral("s2u0"), get(QStringLiteral("users/s2u0")));
    foreign.firstName = QStringLiteral("Taken");
    EXPECT_FALSE(wait(repo->updateUser(foreign)).has_value());
    EXPECT_EQ(get(QStringLiteral("users/s2u0"))["firstName"], "User");
    EXPECT_FALSE(wait(repo->deleteUser(QStringLiteral("s2u0"))).has_value());
    EXPECT_FALSE(get(QStringLiteral("users/s2u0")).contains("isDeleted"));
}

TEST_F(UserRepositoryTest, DeletingDisablesTheAccountAndHidesIt)
{
    // Needs a real sign-in account, unlike the prepared documents, because deleting is also
    // expected to disable it.
    const QString uid = account(QStringLiteral("leaving@s1.in"), [] {
        Json p = profileOf("teacher", "S1");
        p["firstName"] = "Leaving";
        return p;
    }());
    UserQueryParams search;
    search.searchQuery = QStringLiteral("leaving");
    // Exactly one match beforehand, so the empty result after the deletion is due to the deletion
    // and not to a search that never found the user.
    ASSERT_EQ(ids(search), QStringList {uid});
    ASSERT_TRUE(wait(repo->deleteUser(uid)).has_value());
    EXPECT_TRUE(ids(search).isEmpty());
    // Deleting keeps the document and marks it: it becomes deleted and inactive, and the sign-in
    // account is disabled.
    const Json stored = get(QStringLiteral("users/") + uid);
    EXPECT_EQ(stored["isDeleted"], true);
    EXPECT_EQ(stored["isActive"], false);
    EXPECT_EQ(signInElsewhere(QStringLiteral("leaving@s1.in")), QStringLiteral("user-disabled"));
    EXPECT_EQ(wait(repo->deleteUser(QStringLiteral("missing"))).error(), UnknownFailure(QStringLiteral("User not found.")));
}

TEST_F(UserRepositoryTest, NewAccountGetsAOneTimePasswordThatMustBeChanged)
{
    ManagedUser draft;
    draft.email = QStringLiteral("  New.Teacher@S1.in ");
    draft.firstName = QStringLiteral("New");
    draft.lastName = QStringLiteral("Teacher");
    draft.role = ManagedUserRole::teacher;
    auto created = wait(repo->createUser(draft));
    ASSERT_TRUE(created.has_value()) << created.error().toString().toStdString();
    const QString password = created->oneTimePassword;
    EXPECT_GE(password.size(), 12);
    EXPECT_EQ(created->user.email, QStringLiteral("new.teacher@s1.in"));
    // The account is made through the same identity service the administrator uses, so her session
    // could be replaced by the newcomer's; later calls on repo need it to be still hers.
    EXPECT_EQ(identity->currentUser()->uid, adminUid) << "the administrator stays signed in";

    const Json stored = get(QStringLiteral("users/") + created->user.id);
    EXPECT_EQ(stored["mustChangePassword"], true);
    // When the one-time password was issued: it is good for a limited time from then.
    const auto issued = platform::cloud::asTimestamp(stored.value("temporaryPasswordIssuedAt", Json()));
    ASSERT_TRUE(issued.has_value());
    // Allows a minute either way between issuing the password and this check.
    EXPECT_LE(std::abs(issued->seconds() - Timestamp::now().seconds()), 60);
    EXPECT_EQ(stored["schoolId"], "S1");
    EXPECT_EQ(stored["role"], "teacher");
    EXPECT_EQ(stored["approvalStatus"], "approved");
    EXPECT_EQ(stored["createdBy"], adminUid.toStdString());
    // The whole document is turned into text, so the password would be found under any key.
    EXPECT_EQ(QString::fromStdString(stored.dump()).contains(password), false) << "the password is not stored";
    // The new account is at the top of the first page.
    EXPECT_EQ(ids(UserQueryParams {}).first(), created->user.id);

    // A second account gets another password; an e-mail in use and a platform role are refused, and a
    // refused profile leaves no account behind.
    draft.email = QStringLiteral("second@s1.in");
    // The draft is reused with the e-mail changed, so the two calls have the same names and role
    // and must still give different passwords.
    auto second = wait(repo->createUser(draft));
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second->oneTimePassword, password);
    draft.email = QStringLiteral("new.teacher@s1.in");
    EXPECT_EQ(wait(repo->createUser(draft)).error().message(),
              QStringLiteral("An account already exists with this email address."));
    draft.email = QStringLiteral("root2@s1.in");
    draft.role = ManagedUserRole::superAdmin;
    EXPECT_FALSE(wait(repo->createUser(draft)).has_value());
    // Asks the back end itself, since a refusal from the repository would not show whether an
    // account had been made before it.
    EXPECT_FALSE(admin->accountByEmail(QStringLiteral("root2@s1.in")).has_value());
    // This repository claims S2, while the signed-in administrator's stored profile says S1. The
    // profile has to win.
    auto strayRepo = repository(adminUid, "schooladmin", QStringLiteral("S2"));
    draft.role = ManagedUserRole::teacher;
    draft.email = QStringLiteral("stray@s2.in");
    EXPECT_FALSE(wait(strayRepo->createUser(draft)).has_value());
    EXPECT_FALSE(admin->accountByEmail(QStringLiteral("stray@s2.in")).has_value());
    // Created inactive: the account cannot sign in.
    draft.email = QStringLiteral("dormant@s1.in");
    draft.isActive = false;
    auto dormant = wait(repo->createUser(draft));
    ASSERT_TRUE(dormant.has_value());
    EXPECT_FALSE(dormant->user.isActive);
    // The correct one-time password is given, so the refusal is due to the disabled account and
    // not to a wrong password.
    EXPECT_EQ(signInElsewhere(QStringLiteral("dormant@s1.in"), dormant->oneTimePassword),
              QStringLiteral("user-disabled"));

    // At the first sign-in the session demands a new password.
    put(QStringLiteral("schools/S1"), Json::parse(R"({"active":true})"));
    // A second machine for the newcomer, with its own access control over the same documents:
    // rights in this session follow the newcomer, while identity keeps the administrator.
    auto newcomer = makeIdentity();
    std::vector<providers::Override> overrides;
    overrides.push_back(saas::firebaseAuthInstanceProvider.overrideWithValue(
        std::shared_ptr<platform::IdentityService>(newcomer)));
    overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
        std::shared_ptr<platform::DocumentStore>(std::make_shared<platform::AuthorizedDocumentStore>(
            raw, std::make_shared<platform::AccessControl>(newcomer, raw)))));
    overrides.push_back(auth::authPreferencesProvider.overrideWithValue(
        std::shared_ptr<platform::Preferences>(std::make_shared<platform::MemoryPreferences>())));
    providers::ProviderContainer container(std::move(overrides));
    // The start-up restore has to finish before the sign-in, so that the two do not overlap in the
    // session's state.
    ASSERT_TRUE(test::waitUntil([&] { return container.read(auth::authProvider.notifier()).restoreCompleted(); }));
    // signIn answers with a message on failure and with nothing on success, so has_value() here
    // means refused.
    const auto refused = wait(container.read(auth::authProvider.notifier()).signIn(QStringLiteral("new.teacher@s1.in"),
                                                                                 QStringLiteral("wrong-password-1")));
    EXPECT_TRUE(refused.has_value());
    const auto signedIn =
        wait(container.read(auth::authProvider.notifier()).signIn(QStringLiteral("new.teacher@s1.in"), password));
    ASSERT_EQ(signedIn, std::nullopt) << signedIn.value_or(QString()).toStdString();
    // Polled rather than read once, so the flag may reach the tenant context some time after
    // signIn has answered.
    EXPECT_TRUE(test::waitUntil([&] { return container.read(auth::tenantContextProvider).mustChangePassword; }));
}

// A teacher's account whose link to the school's record fails is made all the same, and the office is told why
// (the record's next save links it).
TEST_F(UserRepositoryTest, ANewTeachersAccountThatCannotBeLinkedTellsTheOfficeWhy)
{
    // Wraps the checked store and fails just the queries on "teachers", so the account and its
    // "users" document can still be made and the link is the step that breaks.
    auto faulty = std::make_shared<platform::FaultyDocumentStore>(checked);
    faulty->setMissingIndex([](const platform::Query &query) { return query.collectionPath() == QLatin1String("teachers"); });
    users::UserAdministrator administrator;
    administrator.uid = adminUid;
    administrator.role = QStringLiteral("schooladmin");
    administrator.schoolId = QStringLiteral("S1");
    // Built by hand because repository() always passes the plain checked store; the administrator
    // is the same as for repo.
    users::UserRepositoryImpl office(faulty, identity, administrator);
    ManagedUser draft;
    draft.email = QStringLiteral("unlinked@s1.in");
    draft.firstName = QStringLiteral("Una");
    draft.lastName = QStringLiteral("Linked");
    draft.role = ManagedUserRole::teacher;
    const auto created = wait(office.createUser(draft));
    // The failed link does not fail the call: the account counts as created, and the store's
    // reason travels in linkProblem.
    ASSERT_TRUE(created.has_value()) << created.error().toString().toStdString();
    EXPECT_TRUE(created->linkProblem.contains(QStringLiteral("requires an index"))) << created->linkProblem.toStdString();
    EXPECT_EQ(get(QStringLiteral("users/") + created->user.id)["role"], "teacher");

    // Linked: nothing to tell.
    draft.email = QStringLiteral("linked@s1.in");
    // The same draft with another e-mail, through the store without the fault, so the empty
    // linkProblem shows that the message above came from the failed query.
    const auto linked = wait(repo->createUser(draft));
    ASSERT_TRUE(linked.has_value());
    EXPECT_TRUE(linked->linkProblem.isEmpty()) << linked->linkProblem.toStdString();
}
