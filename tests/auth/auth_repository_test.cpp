/*
 * Checks how sign-in turns an identity account and its stored documents into an AppUser or a
 * Failure. The tests seed accounts through admin and documents through put or embeddedStore, sign
 * in through a repository built on the fixture's identity and documents, then compare the returned
 * user and, in places, what was written back. Later tests add a scripted Google identity around
 * the same identity, and one drives the whole path through the notifier up to the stored session.
 * Identity and store are shared by all steps of a test, so steps sign out, remove documents or
 * clear injected faults before the next one relies on a fresh state.
 */
#include "auth_test_support.h"

#include "core/session/auth_use_cases.h"
#include "veltra/platform/cloud_values.h"

using namespace veltra;
using namespace veltra::auth;

namespace {

// The repository is built anew for each password sign-in, so nothing carries over between two
// sign-ins except what sits in the fixture's identity and documents.
class AuthRepositoryTest : public test::AuthBackendTest
{
protected:
    AuthRepositoryImpl repository() { return AuthRepositoryImpl(identity, documents); }

    // Signs in with one fixed password, so an account meant to succeed here must have been created
    // with "secret-pass".
    Result<AppUser> signIn(const QString &email)
    {
        // The repository needs a name here: the coroutine runs on this object, which has to live
        // until waitFor returns.
        auto repo = repository();
        return QCoro::waitFor(repo.signInWithEmailAndPassword(email, QStringLiteral("secret-pass")));
    }
};

} // namespace

TEST_F(AuthRepositoryTest, SessionValidationRules)
{
    // One row is one account with the documents around it. The pointers tell a missing document
    // (null) from one that exists but lacks fields, since the two lead to different outcomes.
    struct Case
    {
        const char *name;
        const char *usersDoc; // null: no "users" document
        const char *school; // null: no school document
        const char *tenant; // null: no tenant document
        const char *status;
        bool approved;
        // Compared as it stands: std::nullopt demands that no reason is set, it does not mean "not
        // checked".
        std::optional<QString> reason;
    };
    // The rows come in near pairs that differ in one thing. An inactive school rejects a teacher
    // but leaves an account in "pending_tenant" waiting. With an active school, "pending_tenant"
    // becomes "approved" for principal and schooladmin when the tenant is active or not named,
    // while viceprincipal with the same data stays pending. The stored status "SusPended" comes
    // back as "suspended" in the reason, so the status is compared and shown in lower case.
    const Case cases[] = {
        {"no profile", nullptr, nullptr, nullptr, "pending_school_approval", false,
         QStringLiteral("User profile not found in ERP.")},
        {"no school linked", R"({"role":"teacher"})", nullptr, nullptr, "pending_school_approval", false,
         QStringLiteral("No school linked to account.")},
        {"school missing", R"({"role":"teacher","schoolId":"S1"})", nullptr, nullptr, "rejected", false,
         QStringLiteral("School record not found.")},
        {"inactive, pending tenant",
         R"({"role":"schooladmin","schoolId":"S1","approvalStatus":"pending_tenant"})", R"({"active":false})",
         nullptr, "pending_tenant", false, std::nullopt},
        {"inactive", R"({"role":"teacher","schoolId":"S1"})", R"({"active":false})", nullptr, "rejected",
         false, QStringLiteral("School is inactive or suspended.")},
        {"tenant suspended", R"({"role":"teacher","schoolId":"S1"})", R"({"active":true,"tenantId":"T1"})",
         R"({"status":"SusPended"})", "rejected", false, QStringLiteral("Tenant status: suspended")},
        {"tenant still pending",
         R"({"role":"schooladmin","schoolId":"S1","approvalStatus":"pending_tenant"})",
         R"({"active":true,"tenantId":"T1"})", R"({"status":"pendingVerification"})", "pending_tenant", false,
         std::nullopt},
        {"healed", R"({"role":"principal","schoolId":"S1","approvalStatus":"pending_tenant"})",
         R"({"active":true,"tenantId":"T1"})", R"({"status":"active"})", "approved", true, std::nullopt},
        {"healed without tenant",
         R"({"role":"schooladmin","schoolId":"S1","approvalStatus":"pending_tenant"})", R"({"active":true})",
         nullptr, "approved", true, std::nullopt},
        {"vice principal not healed",
         R"({"role":"viceprincipal","schoolId":"S1","approvalStatus":"pending_tenant"})",
         R"({"active":true})", nullptr, "pending_tenant", false, std::nullopt},
        {"approved teacher", R"({"role":"teacher","schoolId":"S1","approved":true})", R"({"active":true})",
         nullptr, "approved", true, std::nullopt},
        // An applicant the school has not approved reads nothing of it (the back end would refuse): she waits.
        {"applicant", R"({"role":"teacher","schoolId":"S1","approved":false,"approvalStatus":"pending_school_approval"})",
         nullptr, nullptr, "pending_school_approval", false, std::nullopt},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString email = QStringLiteral("user%1@school.in").arg(++n);
        auto created = admin->createAccount(email, QStringLiteral("secret-pass"));
        ASSERT_TRUE(created.has_value());
        const QString uid = created->user.uid;
        const QString school = QStringLiteral("S1");
        // All rows use the ids S1 and T1, so what an earlier row stored has to go first. Otherwise
        // the "applicant" row would find the active school of "approved teacher" and no longer
        // show that the result does not depend on a school document.
        QCoro::waitFor(embeddedStore->remove(QStringLiteral("schools/S1")));
        QCoro::waitFor(embeddedStore->remove(QStringLiteral("saas_tenants/T1")));
        if (c.usersDoc) {
            put(QStringLiteral("users/") + uid, c.usersDoc);
        }
        if (c.school) {
            put(QStringLiteral("schools/") + school, c.school);
        }
        if (c.tenant) {
            put(QStringLiteral("saas_tenants/T1"), c.tenant);
        }
        const auto user = signIn(email);
        // A pending or rejected account is still a successful result; the refusal is carried in
        // its status fields. The streamed user.error() is evaluated only when the assertion fails,
        // so it is not called on a result that holds a user.
        ASSERT_TRUE(user.has_value()) << c.name << ": " << user.error().toString().toStdString();
        EXPECT_EQ(user->approvalStatus, QLatin1String(c.status)) << c.name;
        EXPECT_EQ(user->approved, c.approved) << c.name;
        EXPECT_EQ(user->rejectionReason, c.reason) << c.name;
        if (!c.usersDoc) {
            EXPECT_EQ(user->role, UserRole::schoolAdmin);
            EXPECT_EQ(user->firstName, email.section('@', 0, 0));
        }
        QCoro::waitFor(identity->signOut());
    }
    // The repair was written once to the healed account's document.
    const auto healed = QCoro::waitFor(embeddedStore->runQuery(
        platform::Query(QStringLiteral("users"))
            .whereEqualTo(QStringLiteral("approvalHealedReason"), "school_active_pending_tenant")));
    ASSERT_TRUE(healed.has_value());
    // Exactly the rows "healed" and "healed without tenant" may carry the mark. A third hit would
    // mean that a row expected to stay pending was written to as well.
    EXPECT_EQ(healed->size(), 2);
    for (const auto &doc : healed->docs) {
        EXPECT_EQ(doc.data["approvalStatus"], "approved");
        EXPECT_TRUE(platform::cloud::asTimestamp(doc.data["approvedAt"]).has_value());
    }
}

TEST_F(AuthRepositoryTest, SuperAdminAndBrokenProfiles)
{
    // The profile says approved:false and names no school, yet the user must come back approved:
    // for this role neither the stored flag nor the school check decides.
    account(QStringLiteral("root@veltra.in"), R"({"role":"superadmin","approved":false})");
    const auto root = signIn(QStringLiteral("root@veltra.in"));
    ASSERT_TRUE(root.has_value());
    EXPECT_TRUE(root->approved);
    EXPECT_EQ(root->approvalStatus, QStringLiteral("approved"));
    QCoro::waitFor(identity->signOut());

    // A wrongly typed field: the e-mail sign-in reports the mapping error.
    account(QStringLiteral("broken@school.in"), R"({"role":"teacher","firstName":7,"schoolId":"S1"})");
    const auto broken = signIn(QStringLiteral("broken@school.in"));
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().is<UnknownFailure>());

    // A school check that cannot run keeps the mapped user: only the school and tenant reads fail. The same
    // account with the check running is refused, as its school has no record.
    account(QStringLiteral("t@school.in"), R"({"role":"teacher","schoolId":"S1","approved":true})");
    documents->failGet = [](const QString &path) {
        return path.startsWith(QLatin1String("schools/")) || path.startsWith(QLatin1String("saas_tenants/"));
    };
    const auto kept = signIn(QStringLiteral("t@school.in"));
    ASSERT_TRUE(kept.has_value()) << kept.error().toString().toStdString();
    EXPECT_TRUE(kept->approved);
    EXPECT_EQ(kept->approvalStatus, QStringLiteral("approved"));
    EXPECT_EQ(kept->rejectionReason, std::nullopt);
    QCoro::waitFor(identity->signOut());
    // The fault has to be lifted before the second sign-in. With it in place the check would be
    // skipped again and the account would stay approved.
    documents->failGet = nullptr;
    const auto checked = signIn(QStringLiteral("t@school.in"));
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(checked->approvalStatus, QStringLiteral("rejected"));
    EXPECT_EQ(checked->rejectionReason, QStringLiteral("School record not found."));
    QCoro::waitFor(identity->signOut());

    // When the "users" read itself fails, the sign-in fails.
    documents->setPermissionDenied(true);
    // The same address and password were accepted twice above, so this failure comes from the
    // document read and not from the credentials.
    EXPECT_FALSE(signIn(QStringLiteral("t@school.in")).has_value());
    documents->clearFaults();
}

TEST_F(AuthRepositoryTest, ErrorMaps)
{
    // One error code with the text expected from each of the two mappers. "own message" in a
    // column means that the mapper has no text for this code and passes the platform's message on.
    struct Row
    {
        const char *code;
        const char *signIn;
        const char *reset;
    };
    // The two maps differ on purpose of use: "wrong-password" has its own text only for sign-in,
    // "missing-email" only for reset, and "user-disabled" is worded differently in each.
    const Row rows[] = {
        {"user-not-found", "Account not found.", "Account not found."},
        {"wrong-password", "Incorrect password.", "own message"},
        {"invalid-credential", "Incorrect email or password.", "own message"},
        {"invalid-email", "Invalid email address.", "Invalid email address."},
        {"user-disabled", "This account has been disabled. Contact your administrator.",
         "This account has been disabled."},
        {"too-many-requests", "Too many attempts. Please try again later.",
         "Too many attempts. Please try again later."},
        {"operation-not-allowed", "This sign-in method is not enabled. Contact support.",
         "Password reset is not enabled. Contact support."},
        {"network-request-failed", "Network unavailable.", "Network unavailable."},
        {"email-already-in-use", "An account already exists with this email address.", "own message"},
        {"weak-password", "Password must contain at least 8 characters.", "own message"},
        {"popup-closed-by-user", "Google sign-in was cancelled.", "own message"},
        {"missing-email", "own message", "Email address is required."},
        {"something-else", "own message", "own message"},
    };
    for (const Row &row : rows) {
        // Every row carries the same platform message, so a result of "own message" can only come
        // from the fallback and not from a mapped text.
        const platform::PlatformError error {QString::fromLatin1(row.code), QStringLiteral("own message")};
        const Failure signIn = AuthRepositoryImpl::mapSignInError(error);
        EXPECT_EQ(signIn.message(), QString::fromUtf8(row.signIn)) << row.code;
        // Checked on all rows, so it also proves that no other code yields UserDisabledFailure.
        EXPECT_EQ(signIn.is<UserDisabledFailure>(),
                  QLatin1String(row.code) == QLatin1String("user-disabled"));
        EXPECT_EQ(AuthRepositoryImpl::mapPasswordResetError(error).message(), QString::fromUtf8(row.reset))
            << row.code;
        // The reset mapper keeps one failure type even for "user-disabled"; its callers can tell
        // the cases apart only by the message.
        EXPECT_TRUE(AuthRepositoryImpl::mapPasswordResetError(error).is<ServerFailure>());
    }
    // An unmapped code with a message of two spaces: passing it on would show the user an empty
    // error, so blank text counts as none and each mapper gives its general sentence.
    const platform::PlatformError blank {QStringLiteral("odd"), QStringLiteral("  ")};
    EXPECT_EQ(AuthRepositoryImpl::mapSignInError(blank).message(),
              QStringLiteral("Sign-in failed. Please try again later."));
    EXPECT_EQ(AuthRepositoryImpl::mapPasswordResetError(blank).message(),
              QStringLiteral("Could not send reset email. Please try again later."));
}

TEST_F(AuthRepositoryTest, ForgotPassword)
{
    account(QStringLiteral("ravi@school.in"), R"({"role":"teacher"})");
    auto repo = std::make_shared<AuthRepositoryImpl>(identity, documents);
    const ForgotPasswordUseCase forgot(repo);
    // Blank input gets a hint about the form, whereas "ravi@school", which has no dot after the
    // "@", is reported as an invalid address.
    EXPECT_EQ(QCoro::waitFor(forgot(QStringLiteral("  "))).error().message(),
              QStringLiteral("Enter your email address first, then tap Forgot Password."));
    EXPECT_EQ(QCoro::waitFor(forgot(QStringLiteral("ravi@school"))).error().message(),
              QStringLiteral("Invalid email address."));
    // Spaces around a valid address are tolerated.
    EXPECT_TRUE(QCoro::waitFor(forgot(QStringLiteral(" ravi@school.in "))).has_value());
    // An unknown address gets the same answer as a known one.
    EXPECT_TRUE(QCoro::waitFor(forgot(QStringLiteral("nobody@school.in"))).has_value());
}

TEST_F(AuthRepositoryTest, GoogleSignIn)
{
    // The wrapper works on the fixture's identity, so accounts that a Google sign-in creates or
    // links can be looked up through admin. Its credential is set before each sign-in.
    auto google = std::make_shared<test::GoogleScriptedIdentity>(identity);
    AuthRepositoryImpl repo(google, documents);
    put(QStringLiteral("schools/S1"), R"({"active":true})");

    // An account whose profile exists under its own uid: linked and validated.
    const QString uid
        = account(QStringLiteral("asha@school.in"), R"({"role":"teacher","schoolId":"S1","approved":true})");
    google->credential
        = {QStringLiteral("g-asha"), QStringLiteral("asha@school.in"), true, QStringLiteral("Asha"), {}};
    const auto user = QCoro::waitFor(repo.signInWithGoogle());
    ASSERT_TRUE(user.has_value()) << user.error().toString().toStdString();
    // Google must lead to the existing password account with this e-mail. A new uid would miss the
    // profile, which is stored under users/ plus the old uid.
    EXPECT_EQ(user->uid, uid);
    EXPECT_TRUE(user->canAccessDashboard());
    // Read from the store directly, to show that the mark was saved and not just set on the
    // returned user.
    const auto marked = QCoro::waitFor(embeddedStore->get(QStringLiteral("users/") + uid));
    EXPECT_EQ(marked->data["googleLinked"], true);
    QCoro::waitFor(google->signOut());

    // No profile: refused, and the identity account this sign-in created is deleted again.
    google->credential
        = {QStringLiteral("g-new"), QStringLiteral("new@gmail.com"), true, QStringLiteral("New"), {}};
    const auto none = QCoro::waitFor(repo.signInWithGoogle());
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(none.error().message().startsWith(QStringLiteral("No ERP account for this Google email.")));
    EXPECT_FALSE(google->currentUser().has_value());
    EXPECT_FALSE(admin->accountByEmail(QStringLiteral("new@gmail.com")).has_value());

    // A profile under another uid is never adopted.
    put(QStringLiteral("users/someone-else"), R"({"role":"teacher","email":"other@gmail.com"})");
    // The address differs from the stored profile's only by its capital letter, so a lookup by
    // e-mail could match it. The refusal shows that only the document under the signed-in uid
    // counts.
    google->credential
        = {QStringLiteral("g-other"), QStringLiteral("Other@gmail.com"), true, QStringLiteral("O"), {}};
    const auto other = QCoro::waitFor(repo.signInWithGoogle());
    ASSERT_FALSE(other.has_value());
    EXPECT_TRUE(other.error().message().startsWith(QStringLiteral("No ERP account")));
    EXPECT_FALSE(google->currentUser().has_value());
    EXPECT_FALSE(admin->accountByEmail(QStringLiteral("other@gmail.com")).has_value())
        << "the identity account that this sign-in created is deleted again";
    // The clean-up after a refusal must not touch the other person's profile.
    EXPECT_TRUE(QCoro::waitFor(embeddedStore->get(QStringLiteral("users/someone-else")))->exists);
}

TEST_F(AuthRepositoryTest, GoogleSignInPassesTheSignInChecks)
{
    auto google = std::make_shared<test::GoogleScriptedIdentity>(identity);
    activeSchool("suspended");
    account(QStringLiteral("asha@school.in"), R"({"role":"teacher","schoolId":"S1","approved":true})");
    google->credential
        = {QStringLiteral("g-asha"), QStringLiteral("asha@school.in"), true, QStringLiteral("Asha"), {}};
    auto notifier = makeNotifier(google);
    // The notifier's start-up restore has to settle first, so that the states checked below come
    // from the sign-ins.
    waitRestored(*notifier);

    // The call returns the text to show, or std::nullopt on success. The tenant is suspended
    // during all three refused calls, so the messages about the role and about "ZZ99" show that
    // these mismatches are reported ahead of the suspension.
    EXPECT_EQ(
        QCoro::waitFor(notifier->signInWithGoogle(LoginRole::parent)),
        QStringLiteral("This account is Teacher. Select Teacher (or the matching role) and try again."));
    EXPECT_TRUE(notifier->state().isUnauthenticated());
    EXPECT_EQ(QCoro::waitFor(notifier->signInWithGoogle()),
              QStringLiteral("This school tenant is suspended. Contact SuperAdmin."));
    EXPECT_EQ(QCoro::waitFor(notifier->signInWithGoogle(std::nullopt, QStringLiteral("ZZ99"))),
              QStringLiteral("This account does not belong to school/tenant \"ZZ99\"."));
    // Runs the event loop for 300 ms so that a late change of state would show up. After a refusal
    // nothing may remain: no authenticated state, no identity user and no saved session.
    QTest::qWait(300);
    EXPECT_TRUE(notifier->state().isUnauthenticated());
    EXPECT_FALSE(google->currentUser().has_value());
    EXPECT_FALSE(makeStore()->load().has_value());

    put(QStringLiteral("saas_tenants/T1"), R"({"schoolId":"S1","status":"active"})");
    EXPECT_EQ(QCoro::waitFor(notifier->signInWithGoogle(LoginRole::teacher, QStringLiteral("ab12"))),
              std::nullopt);
    EXPECT_TRUE(notifier->state().isAuthenticated());
    EXPECT_EQ(notifier->sessionSource(), AuthSessionSource::online);
    // The counterpart of the empty load above: a session is saved once every check has passed.
    EXPECT_TRUE(makeStore()->load().has_value());
}

// The ids in a profile become parts of document paths, so an id with a slash or ".." could point
// at something other than a school or tenant record. Such ids are answered like a missing record.
TEST_F(AuthRepositoryTest, IdsThatAreNotOneSegmentAreRefused)
{
    put(QStringLiteral("schools/S1"), R"({"active":true})");
    struct Case
    {
        const char *usersDoc;
        const char *reason;
    };
    // Each profile has approved:true, which the refusal must override. S1 exists and is active, so
    // the third row passes the school step and fails only at the tenant id, hence the different
    // reason.
    const Case cases[] = {
        {R"({"role":"teacher","schoolId":"S1/students","approved":true})", "School record not found."},
        {R"({"role":"teacher","schoolId":"..","approved":true})", "School record not found."},
        {R"({"role":"teacher","schoolId":"S1","tenantId":"T1/../T2","approved":true})", "Tenant record not found."},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString email = QStringLiteral("seg%1@school.in").arg(++n);
        account(email, c.usersDoc);
        const auto user = signIn(email);
        ASSERT_TRUE(user.has_value()) << c.usersDoc;
        EXPECT_EQ(user->approvalStatus, QStringLiteral("rejected")) << c.usersDoc;
        EXPECT_FALSE(user->approved) << c.usersDoc;
        EXPECT_EQ(user->rejectionReason, QString::fromLatin1(c.reason)) << c.usersDoc;
        QCoro::waitFor(identity->signOut());
    }
}

TEST_F(AuthRepositoryTest, GoogleSignInNeverDeletesAnAccountItDidNotCreate)
{
    auto google = std::make_shared<test::GoogleScriptedIdentity>(identity);
    AuthRepositoryImpl repo(google, documents);

    // A password account without a profile: Google links to it by its verified e-mail, finds no profile,
    // and takes the link back; the account stays.
    ASSERT_TRUE(admin->createAccount(QStringLiteral("meena@school.in"), QStringLiteral("secret-pass")));
    google->credential
        = {QStringLiteral("g-meena"), QStringLiteral("meena@school.in"), true, QStringLiteral("Meena"), {}};
    const auto refused = QCoro::waitFor(repo.signInWithGoogle());
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().startsWith(QStringLiteral("No ERP account")));
    EXPECT_FALSE(google->currentUser().has_value());
    const auto kept = admin->accountByEmail(QStringLiteral("meena@school.in"));
    ASSERT_TRUE(kept.has_value()) << "an account that this sign-in did not create is never deleted";
    // The list must be exactly "password": a leftover Google entry would mean that the link made
    // during the refused sign-in was not undone.
    EXPECT_EQ(kept->user.providerIds, QStringList {QStringLiteral("password")});

    // A profile that cannot be read says nothing: the account this sign-in created is not deleted either.
    documents->failGet = [](const QString &path) { return path.startsWith(QLatin1String("users/")); };
    google->credential
        = {QStringLiteral("g-new2"), QStringLiteral("new2@gmail.com"), true, QStringLiteral("New"), {}};
    EXPECT_FALSE(QCoro::waitFor(repo.signInWithGoogle()).has_value());
    EXPECT_FALSE(google->currentUser().has_value());
    EXPECT_TRUE(admin->accountByEmail(QStringLiteral("new2@gmail.com")).has_value());
}
