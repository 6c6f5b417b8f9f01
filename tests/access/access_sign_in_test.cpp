// Sign-in and its school, tenant and approval checks, run through the checked store as the application
// runs them: the rules let every read and write of these flows through, and nothing more.
#include "../auth/auth_test_support.h"

#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"

using namespace veltra;

namespace {

// Runs whole sign-ins against a document store that applies the access rules, to show that the
// rules leave the school, tenant and approval checks enough access to work. Tests store accounts,
// schools and tenants first, then sign in through a notifier and compare the returned message,
// where no value means success. The store beneath the rules stays at hand for setting up and
// inspecting records.
class AccessSignInTest : public test::AuthBackendTest
{
protected:
    void SetUp() override
    {
        // Comes first because the lines below build on identity and embeddedStore from the base
        // fixture, and because documents must end up holding the checked store.
        test::AuthBackendTest::SetUp();
        control = std::make_shared<platform::AccessControl>(identity, embeddedStore);
        // A call passes the fault layer first, then the rules, then reaches embeddedStore. Reading
        // embeddedStore directly therefore skips the rules.
        documents = std::make_shared<test::PathFaultyDocumentStore>(
            std::make_shared<platform::AuthorizedDocumentStore>(embeddedStore, control));
    }

    std::optional<QString> signIn(auth::AuthNotifier &notifier, const QString &email, std::optional<auth::LoginRole> role = {},
                                  std::optional<QString> code = {})
    {
        return QCoro::waitFor(notifier.signIn(email, QStringLiteral("secret-pass"), role, true, code));
    }

    std::shared_ptr<platform::AccessControl> control;
};

} // namespace

TEST_F(AccessSignInTest, SchoolAndTenantChecksWorkThroughTheRules)
{
    account(QStringLiteral("ravi@school.in"),
            R"({"role":"teacher","firstName":"Ravi","schoolId":"S1","approved":true,"approvalStatus":"approved"})");
    const QString adminUid = account(QStringLiteral("asha@school.in"),
                                     R"({"role":"schooladmin","schoolId":"S1","tenantId":"T1","approved":true})");
    activeSchool();
    // S2 exists and is active, so the refusal of zz99 below does not rest on a missing or inactive
    // school.
    put(QStringLiteral("schools/S2"), R"({"schoolCode":"ZZ99","active":true})");
    auto notifier = makeNotifier();
    waitRestored(*notifier);

    EXPECT_EQ(signIn(*notifier, QStringLiteral("ravi@school.in"), auth::LoginRole::teacher), std::nullopt);
    // Ends the test if nobody is signed in, since the next line dereferences the user.
    ASSERT_TRUE(notifier->currentUser().has_value());
    EXPECT_TRUE(notifier->currentUser()->canAccessDashboard());
    QCoro::waitFor(notifier->signOut());

    // The code of another school is no match (its records are not the caller's to read).
    EXPECT_EQ(signIn(*notifier, QStringLiteral("asha@school.in"), auth::LoginRole::schoolAdmin, QStringLiteral("zz99")),
              QStringLiteral("This account does not belong to school/tenant \"zz99\"."));
    // T1 and S1 stand in the account itself as tenantId and schoolId. The code ab12 does not, so
    // matching it takes a record other than the account.
    for (const QString &code : {QStringLiteral("ab12"), QStringLiteral("T1"), QStringLiteral("S1")}) {
        EXPECT_EQ(signIn(*notifier, QStringLiteral("asha@school.in"), auth::LoginRole::schoolAdmin, code), std::nullopt)
            << code.toStdString();
        EXPECT_EQ(notifier->currentUser()->uid, adminUid);
        QCoro::waitFor(notifier->signOut());
    }

    // Ravi signed in with the same notifier before this, so the status has to be looked up again
    // at each sign-in. His account names no tenant; the suspension reaches him through his school
    // S1.
    put(QStringLiteral("saas_tenants/T1"), R"({"schoolId":"S1","status":"suspended"})");
    EXPECT_EQ(signIn(*notifier, QStringLiteral("ravi@school.in"), auth::LoginRole::teacher),
              QStringLiteral("This school tenant is suspended. Contact SuperAdmin."));
}

TEST_F(AccessSignInTest, TheOwnerOfAnActivatedSchoolIsApprovedOnce)
{
    // The account is created before the school because the school's ownerUid needs the uid
    // returned here.
    const QString uid = account(QStringLiteral("owner@school.in"),
                                R"({"role":"schooladmin","schoolId":"S1","tenantId":"T1","approved":false,"approvalStatus":"pending_tenant"})");
    const std::string school = R"({"name":"Green Valley","schoolCode":"AB12","active":true,"tenantId":"T1","ownerUid":")"
        + uid.toStdString() + "\"}";
    put(QStringLiteral("schools/S1"), school.c_str());
    put(QStringLiteral("saas_tenants/T1"), R"({"schoolId":"S1","schoolCode":"AB12","status":"active"})");
    auto notifier = makeNotifier();
    waitRestored(*notifier);
    // Succeeds although the stored account says approved false: the school is active, its tenant
    // T1 is active, and ownerUid equals this account's uid.
    EXPECT_EQ(signIn(*notifier, QStringLiteral("owner@school.in"), auth::LoginRole::schoolAdmin), std::nullopt);
    ASSERT_TRUE(notifier->currentUser().has_value());
    EXPECT_EQ(notifier->currentUser()->approvalStatus, QStringLiteral("approved"));
    // Reads beneath the rules to show that the approval was also saved, not just set on the user
    // in memory.
    const auto stored = QCoro::waitFor(embeddedStore->get(QStringLiteral("users/") + uid));
    EXPECT_EQ(stored->data["approved"], true);
    EXPECT_EQ(stored->data["approvalHealedReason"], "school_active_pending_tenant");
}
