/*
 * Drives the tenant lifecycle service from sign-up through approval, suspension, deletion and
 * reactivation, and checks what each step does to tenant, school and user documents. The service
 * writes through CountingStore, which wraps the store checked for the signed-in operator; tests
 * prepare documents through raw, so that work stays out of the counts. signUp() comes first in the
 * tests that need a tenant, because it fills tenantId and schoolId. Approval and reactivation also
 * start provisioning that goes on after the call has answered, so those tests wait for the
 * school's provisionStatus to read completed. The last fixture runs shared scenarios with a second
 * account beside the operator's.
 */
#include "tenancy_backend_support.h"

#include "lifecycle_hostile_scenarios.h"

#include "features/saas/data/saas_repository.h"
#include "features/saas/data/school_signup_provisioner.h"
#include "features/saas/data/tenant_lifecycle_service.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/faulty_document_store.h"

using namespace veltra;
using namespace veltra::saas;

namespace {

// The checked store, counting the writes of every committed batch; a chosen commit can be refused.
class CountingStore : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;

    // Counts the attempt before deciding, so refuseCommit is a one-based number over commits and
    // transactions together. A refused attempt raises commits but never reaches the wrapped store
    // and adds nothing to sizes.
    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override
    {
        // Read the size now: the batch is moved into the base call below.
        const int size = int(batch.size());
        ++commits;
        if (refuseCommit == commits) {
            co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("link down"));
        }
        auto done = co_await FaultyDocumentStore::commit(std::move(batch));
        if (done) {
            sizes.push_back(size);
        }
        co_return done;
    }

    // A transaction counts as one commit of the writes its last run made.
    QCoro::Task<platform::PlatformResult<void>> runTransaction(platform::TransactionHandler handler,
                                                               platform::TransactionOptions options) override
    {
        // Transactions share the counter with plain batches, so a test can refuse the nth write
        // step whichever way the service makes it.
        ++commits;
        if (refuseCommit == commits) {
            co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("link down"));
        }
        // If the handler is run again, each run overwrites this shared number, so only the writes
        // of the last run are recorded; adding them up would count the abandoned ones too.
        auto size = std::make_shared<int>(0);
        // The lambda is not a coroutine itself: it hands copies of its captures to countedRun,
        // whose frame then owns them for as long as it is suspended.
        platform::TransactionHandler counted = [handler, size](platform::Transaction &tx) {
            return countedRun(handler, tx, size);
        };
        auto done = co_await FaultyDocumentStore::runTransaction(std::move(counted), options);
        if (done) {
            sizes.push_back(*size);
        }
        co_return done;
    }

    // Writes of each successful step, in order; tests clear it to drop what the sign-up or an
    // earlier call added.
    std::vector<int> sizes;
    int commits = 0;
    int refuseCommit = -1;

private:
    static QCoro::Task<platform::PlatformResult<void>> countedRun(platform::TransactionHandler handler,
                                                                  platform::Transaction &tx, std::shared_ptr<int> size)
    {
        // The writes pile up in tx while the handler runs, so they can be counted only once it has
        // finished.
        auto done = co_await handler(tx);
        *size = int(tx.writes().size());
        co_return done;
    }
};

// Puts a service in front of the counting store, acting as the signed-in operator. The same
// identity backs the store's checks and the account service, so a call that touches both is judged
// as one user.
class TenantLifecycleTest : public test::TenancyBackendTest
{
protected:
    void SetUp() override
    {
        // The base fixture has to run first, as it makes the checked store and the identity used
        // here.
        test::TenancyBackendTest::SetUp();
        store = std::make_shared<CountingStore>(checked);
        accounts = std::make_shared<SecondaryAuthService>(identity);
        service = std::make_shared<TenantLifecycleService>(store, nullptr, TenantCredentialFactory {}, accounts);
    }

    // A signed-up school waiting for the operator: "<tenant>|<school>".
    void signUp(const char *code = "ab12")
    {
        // The address given here is the one the byEmail profile later claims. The owner's uid is
        // left empty, so tests that need a named owner seed one into the school.
        const auto created = wait(service->createPendingSchoolTenant(
            {QStringLiteral("owner@gv.example.org"), QStringLiteral("Asha Rao"), std::nullopt, QString(),
             QString::fromLatin1(code), QStringLiteral("Green Valley")}));
        ASSERT_TRUE(created.has_value()) << created.error().toString().toStdString();
        tenantId = created->section(QLatin1Char('|'), 0, 0);
        schoolId = created->section(QLatin1Char('|'), 1, 1);
    }

    // Goes through raw, which neither applies the operator's access checks nor touches the commit
    // counts.
    void putUser(const QString &uid, Json profile)
    {
        ASSERT_TRUE(wait(raw->set(QStringLiteral("users/") + uid, std::move(profile))).has_value());
    }

    QString text(const QString &path, const char *field) { return json::getString(data(path), field); }

    std::shared_ptr<CountingStore> store;
    std::shared_ptr<SecondaryAuthService> accounts;
    std::shared_ptr<TenantLifecycleService> service;
    QString tenantId;
    QString schoolId;
};

TEST_F(TenantLifecycleTest, ApprovalWithoutWaitingUserWritesNoUserAndStartsProvisioning)
{
    signUp();
    putUser(QStringLiteral("done"), Json {{"role", "schooladmin"}, {"schoolId", schoolId.toStdString()},
                                          {"approved", true}, {"approvalStatus", "approved"}});
    // Kept whole for an exact comparison: an already approved user must not change in any field,
    // not even a time.
    const Json before = data(QStringLiteral("users/done"));
    const auto approved = wait(service->setTenantLifecycle(tenantId, TenantStatus::active, operatorUid,
                                                           QStringLiteral("approve_school")));
    ASSERT_TRUE(approved.has_value()) << approved.error().toString().toStdString();
    EXPECT_EQ(data(QStringLiteral("users/done")), before);
    // The call answers before provisioning is finished, so the school is polled before the
    // headquarters branch is looked up.
    ASSERT_TRUE(test::waitUntil([&] { return text(QStringLiteral("schools/") + schoolId, "provisionStatus") == "completed"; }));
    EXPECT_TRUE(exists(QStringLiteral("saas_branches/") + schoolId + QStringLiteral("_hq")));
    const Json tenant = data(QStringLiteral("saas_tenants/") + tenantId);
    EXPECT_EQ(tenant["status"], "active");
    EXPECT_EQ(tenant["approvedBy"], operatorUid.toStdString());
    EXPECT_TRUE(platform::cloud::asTimestamp(tenant["activatedAt"]).has_value());
    EXPECT_EQ(data(QStringLiteral("schools/") + schoolId)["active"], true);
    EXPECT_EQ(data(QStringLiteral("schools/") + schoolId)["tenantStatus"], "active");
    // Exactly one entry: the approval writes it under the action name passed in, and neither the
    // sign-up nor provisioning adds one for this tenant.
    const auto audits = wait(raw->runQuery(platform::Query(QStringLiteral("audit_logs"))
                                               .whereEqualTo(QStringLiteral("tenantId"), tenantId.toStdString())));
    ASSERT_EQ(audits->size(), 1);
    EXPECT_EQ(audits->docs[0].data["action"], "approve_school");
    EXPECT_EQ(audits->docs[0].data["module"], "saas_tenants");
    EXPECT_EQ(audits->docs[0].data["actorUid"], operatorUid.toStdString());
}

TEST_F(TenantLifecycleTest, ApprovalApprovesOnlyTheAccountsTheOperatorsRecordsName)
{
    signUp();
    // Two records vouch for accounts here: the school names its owner, and the bootstrap document
    // names the administrator and the principal.
    ASSERT_TRUE(seed(QStringLiteral("schools/") + schoolId, Json {{"ownerUid", "owner"}}));
    ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_tenant_bootstrap/") + tenantId,
                              Json {{"tenantId", tenantId.toStdString()}, {"schoolId", schoolId.toStdString()},
                                    {"adminUid", "bootAdmin"}, {"principalUid", "bootPrincipal"}})));
    struct Case
    {
        const char *uid;
        Json profile;
        bool approved;
    };
    const std::string school = schoolId.toStdString();
    const std::string tenant = tenantId.toStdString();
    // Being named is enough: owner has the role teacher and no schoolId, yet is approved. A
    // matching school, tenant or address is not, whatever the role. The flag says whether this
    // call approves the profile, so the already approved one is false as well.
    const std::vector<Case> cases {
        {"owner", Json {{"role", "teacher"}, {"approvalStatus", "pending_tenant"}}, true},
        {"bootAdmin", Json {{"role", "schooladmin"}, {"schoolId", school}, {"approved", false}}, true},
        {"bootPrincipal", Json {{"role", "principal"}, {"schoolId", school}, {"approvalStatus", "pending_tenant"}}, true},
        // Profiles that only name the school (anyone may write one) stay waiting for the operator.
        {"bySchool", Json {{"role", "principal"}, {"schoolId", school}, {"approved", false}}, false},
        {"stranger", Json {{"role", "schooladmin"}, {"schoolId", school}, {"approved", false},
                           {"approvalStatus", "pending_tenant"}}, false},
        {"byTenant", Json {{"role", "student"}, {"tenantId", tenant}, {"approvalStatus", "pending_tenant"}}, false},
        {"byEmail", Json {{"role", "campusadmin"}, {"email", "owner@gv.example.org"}, {"approved", false}}, false},
        {"teacher", Json {{"role", "teacher"}, {"schoolId", school}, {"approved", false}}, false},
        {"rejected", Json {{"role", "schooladmin"}, {"schoolId", school}, {"approvalStatus", "rejected"}}, false},
        {"approved", Json {{"role", "schooladmin"}, {"schoolId", school}, {"approved", true}, {"approvalStatus", "approved"}}, false},
    };
    for (const auto &c : cases) {
        putUser(QString::fromLatin1(c.uid), c.profile);
    }
    ASSERT_TRUE(wait(service->setTenantLifecycle(tenantId, TenantStatus::active, operatorUid,
                                                 QStringLiteral("approve_school"))));
    for (const auto &c : cases) {
        const Json user = data(QStringLiteral("users/") + QString::fromLatin1(c.uid));
        // No profile starts with approvedAt, so its presence tells exactly whom this call
        // approved.
        EXPECT_EQ(user.contains("approvedAt"), c.approved) << c.uid;
        if (c.approved) {
            EXPECT_EQ(user["approvalStatus"], "approved") << c.uid;
            EXPECT_EQ(user["approvedBy"], operatorUid.toStdString()) << c.uid;
        }
    }
    ASSERT_TRUE(test::waitUntil([&] { return text(QStringLiteral("schools/") + schoolId, "provisionStatus") == "completed"; }));
}

TEST_F(TenantLifecycleTest, SuspendingNineHundredUsersCommitsBatchesOfFourHundred)
{
    signUp();
    platform::WriteBatch seed;
    // Seeded through raw in two batches of 450. std::exchange sends the full batch and leaves an
    // empty one to refill, so after the 900th user the commit below the loop carries no writes and
    // must still succeed.
    for (int i = 0; i < 900; ++i) {
        seed.set(QStringLiteral("users/u%1").arg(i), Json {{"role", "teacher"}, {"schoolId", schoolId.toStdString()},
                                                          {"approved", true}, {"approvalStatus", "approved"}});
        if (seed.size() == 450) {
            ASSERT_TRUE(wait(raw->commit(std::exchange(seed, {}))));
        }
    }
    ASSERT_TRUE(wait(raw->commit(std::move(seed))));
    putUser(QStringLiteral("op2"), Json {{"role", "superadmin"}, {"schoolId", schoolId.toStdString()}});
    // Drops the sign-up's entry; the seeding went through raw and was not counted.
    store->sizes.clear();
    // Each blocked user costs two writes, the profile and its hold. 900 users make 1800 writes,
    // cut into four batches of 400 and one of 200; the operator op2 is passed by and adds none.
    const auto suspended = wait(service->setTenantLifecycle(tenantId, TenantStatus::suspended, operatorUid,
                                                            QStringLiteral("suspend_school"),
                                                            QStringLiteral("Suspended by SuperAdmin")));
    ASSERT_TRUE(suspended.has_value()) << suspended.error().toString().toStdString();
    // The status batch (tenant, school, audit), then the users, each with the operator's hold of what its
    // block took, in the same batch.
    EXPECT_EQ(store->sizes, (std::vector<int> {3, 400, 400, 400, 400, 200}));
    const Json hold = data(QStringLiteral("saas_tenants/") + tenantId + QStringLiteral("/lifecycle_holds/u17"));
    // The hold keeps the approval fields as they were before the block, outside the profile, for a
    // reactivation to restore.
    EXPECT_EQ(hold["earlier"], (Json {{"approved", true}, {"approvalStatus", "approved"}}));
    EXPECT_EQ(hold["status"], "suspended");
    EXPECT_FALSE(exists(QStringLiteral("saas_tenants/") + tenantId + QStringLiteral("/lifecycle_holds/op2")));
    const Json user = data(QStringLiteral("users/u17"));
    EXPECT_EQ(user["approvalStatus"], "rejected");
    EXPECT_EQ(user["approved"], false);
    EXPECT_EQ(user["rejectionReason"], "School tenant suspended.");
    EXPECT_EQ(user["tenantLifecycleStatus"], "suspended");
    EXPECT_EQ(user["lifecycleBlockedBy"], operatorUid.toStdString());
    EXPECT_FALSE(data(QStringLiteral("users/op2")).contains("approvalStatus"));
    EXPECT_EQ(data(QStringLiteral("saas_tenants/") + tenantId)["lifecycleReason"], "Suspended by SuperAdmin");
}

TEST_F(TenantLifecycleTest, RejectWithoutReasonWritesNoReason)
{
    signUp();
    ASSERT_TRUE(wait(service->rejectSchool(tenantId, operatorUid, QString())));
    const Json tenant = data(QStringLiteral("saas_tenants/") + tenantId);
    EXPECT_EQ(tenant["status"], "rejected");
    EXPECT_FALSE(tenant.contains("lifecycleReason"));
    EXPECT_EQ(tenant["rejectedBy"], operatorUid.toStdString());
    EXPECT_EQ(data(QStringLiteral("schools/") + schoolId)["active"], false);
    EXPECT_FALSE(wait(service->rejectSchool(QStringLiteral("nope"), operatorUid, QString())).has_value());
}

TEST_F(TenantLifecycleTest, ReactivationRestoresOnlyWhatTheLifecycleBlocked)
{
    signUp();
    const std::string school = schoolId.toStdString();
    // Three starting points: approved, refused for a reason that has nothing to do with the
    // tenant, and still waiting. Only the first has an approval to get back.
    putUser(QStringLiteral("teacher"), Json {{"role", "teacher"}, {"schoolId", school}, {"approved", true},
                                             {"approvalStatus", "approved"}});
    putUser(QStringLiteral("refused"), Json {{"role", "teacher"}, {"schoolId", school}, {"approved", false},
                                             {"approvalStatus", "rejected"}, {"rejectionReason", "Unknown person"}});
    // A profile that named the school on its own, as a waiting administrator.
    putUser(QStringLiteral("stranger"), Json {{"role", "schooladmin"}, {"schoolId", school}, {"approved", false},
                                              {"approvalStatus", "pending_tenant"}});
    // The two blocks must not stack: if the deletion recorded the teacher's state anew, the hold
    // would say rejected and the reactivation would restore that.
    ASSERT_TRUE(wait(service->setTenantLifecycle(tenantId, TenantStatus::suspended, operatorUid,
                                                 QStringLiteral("suspend_school"))));
    // Suspended again, then deleted: the approval of before the first block is what comes back.
    ASSERT_TRUE(wait(service->softDeleteTenant(tenantId, operatorUid)));
    EXPECT_EQ(data(QStringLiteral("users/teacher"))["tenantLifecycleStatus"], "deleted");
    ASSERT_TRUE(wait(service->reactivateTenant(tenantId, operatorUid)));
    const Json teacher = data(QStringLiteral("users/teacher"));
    EXPECT_EQ(teacher["approvalStatus"], "approved");
    EXPECT_EQ(teacher["approved"], true);
    EXPECT_FALSE(teacher.contains("tenantLifecycleStatus"));
    EXPECT_FALSE(teacher.contains("rejectionReason"));
    EXPECT_FALSE(teacher.contains("lifecycleBlockedBy"));
    const Json refused = data(QStringLiteral("users/refused"));
    // The earlier refusal and its reason outlast both blocks and the reactivation, with no
    // lifecycle mark left.
    EXPECT_EQ(refused["approvalStatus"], "rejected");
    EXPECT_EQ(refused["rejectionReason"], "Unknown person");
    EXPECT_FALSE(refused.contains("tenantLifecycleStatus"));
    const Json stranger = data(QStringLiteral("users/stranger"));
    EXPECT_EQ(stranger["approvalStatus"], "pending_tenant") << "reactivation approves no one the records do not name";
    EXPECT_NE(stranger["approved"], true);
    const auto audits = wait(raw->runQuery(platform::Query(QStringLiteral("audit_logs"))
                                               .whereEqualTo(QStringLiteral("tenantId"), tenantId.toStdString())));
    // One entry each for suspension, deletion and reactivation; the sign-up leaves none.
    EXPECT_EQ(audits->size(), 3);
    ASSERT_TRUE(test::waitUntil([&] { return text(QStringLiteral("schools/") + schoolId, "provisionStatus") == "completed"; }));
}

TEST_F(TenantLifecycleTest, FailedUserPassSaysWhatFailedAndARetryFinishesTheRest)
{
    signUp();
    platform::WriteBatch seed;
    for (int i = 0; i < 500; ++i) {
        // Padding to three digits makes the text order of the ids equal to their number order:
        // u000 sorts first and u499 last, the two users checked at the end.
        seed.set(QStringLiteral("users/u%1").arg(i, 3, 10, QLatin1Char('0')),
                 Json {{"role", "teacher"}, {"schoolId", schoolId.toStdString()}, {"approvalStatus", "approved"},
                       {"approved", true}});
    }
    ASSERT_TRUE(wait(raw->commit(std::move(seed))));
    // The counter already holds the sign-up, so the target is relative: +1 is the status change,
    // +2 the first 400 writes (200 users with their holds), and +3 the batch that is refused.
    store->refuseCommit = store->commits + 3; // the status change and the first users' batch pass
    const auto first = wait(service->setTenantLifecycle(tenantId, TenantStatus::suspended, operatorUid,
                                                        QStringLiteral("suspend_school")));
    ASSERT_FALSE(first.has_value());
    // The message tells that the status change itself went in and only the user pass failed, so
    // the caller knows what a retry still has to do.
    EXPECT_TRUE(first.error().message().startsWith(QStringLiteral("Status changed to suspended; blocking users failed: ")))
        << first.error().message().toStdString();
    EXPECT_EQ(data(QStringLiteral("saas_tenants/") + tenantId)["status"], "suspended");
    store->refuseCommit = -1;
    store->sizes.clear();
    // The same call is the retry. It writes the three status documents again, then only the users
    // not yet blocked: 300 users make 600 writes, in batches of 400 and 200.
    ASSERT_TRUE(wait(service->setTenantLifecycle(tenantId, TenantStatus::suspended, operatorUid,
                                                 QStringLiteral("suspend_school"))));
    // The first 200 users (with their holds) stayed blocked; the other 300 follow.
    EXPECT_EQ(store->sizes, (std::vector<int> {3, 400, 200}));
    EXPECT_EQ(data(QStringLiteral("users/u499"))["approvalStatus"], "rejected");
    // The first block's record of the earlier approval survives the retry.
    EXPECT_EQ(data(QStringLiteral("saas_tenants/") + tenantId + QStringLiteral("/lifecycle_holds/u000"))["earlier"]
                  ["approvalStatus"],
              "approved");
}

TEST_F(TenantLifecycleTest, ResetPasswordSignsInAndStoresNoPassword)
{
    const QString email = QStringLiteral("admin@ab12.schools.veltra.app");
    // Issued ten days ago and never changed: the reset's password lapses from its own issue.
    const QString adminUid = account(email, Json {{"role", "schooladmin"},
                                                  {"temporaryPasswordIssuedAt", platform::cloud::timestampValue(
                                                       Timestamp::fromMicros(Clock::instance().nowMicros()
                                                                             - qint64(10) * 24 * 3600 * 1000000))}});
    // The bootstrap still holds a password in plain text; the reset must remove that field and not
    // put the new one in its place.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_tenant_bootstrap/T1"),
                              Json {{"adminEmail", email.toStdString()}, {"adminUid", adminUid.toStdString()},
                                    {"adminTempPassword", "Old-pass-1!"}})));
    const auto password = wait(service->resetAdminPassword(QStringLiteral("T1")));
    ASSERT_TRUE(password.has_value()) << password.error().toString().toStdString();
    const Json bootstrap = data(QStringLiteral("saas_tenant_bootstrap/T1"));
    EXPECT_FALSE(bootstrap.contains("adminTempPassword"));
    EXPECT_FALSE(bootstrap.contains("passwordResetNote"));
    EXPECT_TRUE(platform::cloud::asTimestamp(bootstrap["passwordResetAt"]).has_value());
    // Searches the whole document as text, so the new password would be found whatever field it
    // was stored in.
    EXPECT_EQ(QString::fromStdString(bootstrap.dump()).contains(*password), false);
    EXPECT_EQ(data(QStringLiteral("users/") + adminUid)["mustChangePassword"], true);
    const auto issued = platform::cloud::asTimestamp(data(QStringLiteral("users/") + adminUid)["temporaryPasswordIssuedAt"]);
    ASSERT_TRUE(issued.has_value());
    // An hour of slack is far narrower than the ten days of the old stamp, so a stamp left
    // unrenewed fails.
    EXPECT_GT(issued->toMicros(), Clock::instance().nowMicros() - qint64(3600) * 1000000) << "a fresh issue time";
    // A second identity service keeps the operator signed in on the first, whose user the checked
    // store goes by.
    const auto other = makeIdentity();
    EXPECT_TRUE(wait(other->signInWithEmailAndPassword(email, *password)).has_value());
    EXPECT_FALSE(wait(other->signInWithEmailAndPassword(email, QString::fromLatin1(kPassword))).has_value());

    struct Case
    {
        const char *tenant;
        Json bootstrap;
        const char *error;
    };
    // A null bootstrap means a tenant with no document at all, while T3 has a document whose
    // address is empty; each gives its own message.
    const std::vector<Case> refusals {
        {"T2", Json(), "Bootstrap credentials missing"},
        {"T3", Json {{"adminEmail", ""}}, "Admin email missing"},
    };
    for (const auto &c : refusals) {
        if (!c.bootstrap.is_null()) {
            ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_tenant_bootstrap/") + QString::fromLatin1(c.tenant), c.bootstrap)));
        }
        const auto refused = wait(service->resetAdminPassword(QString::fromLatin1(c.tenant)));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), QString::fromLatin1(c.error));
    }
}

// Without the account's uid in the bootstrap, the school's administrator is the account whose identity proved
// that address, with the tenant administrator's profile; never another profile that holds the address (which its
// account, or an administrator of the school, wrote), not even a second administrator's of the same tenant.
TEST_F(TenantLifecycleTest, ResetPasswordFindsTheAdministratorByRoleAndTenantNotByAProfilesAddressAlone)
{
    const QString email = QStringLiteral("owner@cd34.schools.veltra.app");
    ASSERT_TRUE(wait(raw->set(QStringLiteral("users/0-claims-the-address"),
                              Json {{"role", "teacher"}, {"schoolId", "S-other"}, {"email", email.toStdString()}}))
                    .has_value());
    const QString secondAdmin = QStringLiteral("0-deputy-claims-the-address");
    // Role, tenant and address all match the real administrator, so only the account on the
    // identity service tells the two apart.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("users/") + secondAdmin,
                              Json {{"role", "schooladmin"}, {"tenantId", "T4"}, {"email", email.toStdString()}}))
                    .has_value());
    const QString adminUid = account(email, Json {{"role", "schooladmin"}, {"tenantId", "T4"}, {"email", email.toStdString()}});
    ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_tenant_bootstrap/T4"), Json {{"adminEmail", email.toStdString()}}))
                    .has_value());
    const auto password = wait(service->resetAdminPassword(QStringLiteral("T4")));
    ASSERT_TRUE(password.has_value()) << password.error().toString().toStdString();
    // Only the account's own profile is told to change its password; a mark on either of the
    // others would mean the search went by the address in the profile.
    EXPECT_EQ(data(QStringLiteral("users/") + adminUid)["mustChangePassword"], true);
    EXPECT_FALSE(data(QStringLiteral("users/0-claims-the-address")).contains("mustChangePassword"));
    EXPECT_FALSE(data(QStringLiteral("users/") + secondAdmin).contains("mustChangePassword"));
    const auto other = makeIdentity();
    EXPECT_TRUE(wait(other->signInWithEmailAndPassword(email, *password)).has_value());
}

TEST_F(TenantLifecycleTest, OnlyTheOperatorChangesTenantsOrOtherPasswords)
{
    signUp();
    const std::string school = schoolId.toStdString();
    const QString email = QStringLiteral("head@gv.example.org");
    const QString headUid = account(email, Json {{"role", "schooladmin"}, {"schoolId", school}, {"approved", true},
                                                 {"approvalStatus", "approved"}});
    // The bootstrap is complete, so a refused reset below comes from the caller's role and not
    // from missing credentials.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_tenant_bootstrap/") + tenantId,
                              Json {{"adminEmail", email.toStdString()}, {"adminUid", headUid.toStdString()}})));
    struct Role
    {
        const char *name;
        Json profile;
    };
    // All three are approved members of this very school, which shows that approval there is not
    // enough to run its tenant.
    const std::vector<Role> roles {
        {"schooladmin", Json {{"role", "schooladmin"}, {"schoolId", school}, {"approved", true}, {"approvalStatus", "approved"}}},
        {"principal", Json {{"role", "principal"}, {"schoolId", school}, {"approved", true}, {"approvalStatus", "approved"}}},
        {"teacher", Json {{"role", "teacher"}, {"schoolId", school}, {"approved", true}, {"approvalStatus", "approved"}}},
    };
    for (const auto &role : roles) {
        const QString roleEmail = QString::fromLatin1(role.name) + QStringLiteral("@gv.example.org");
        account(roleEmail, role.profile);
        // Each role signs in on an identity of its own, and both the checked store and the account
        // service are built on it, so the calls are judged as that user and not as the operator.
        const auto on = makeIdentity();
        signIn(on, roleEmail);
        TenantLifecycleService asRole(checkedFor(on), nullptr, TenantCredentialFactory {},
                                      std::make_shared<SecondaryAuthService>(on));
        EXPECT_FALSE(wait(asRole.setTenantLifecycle(tenantId, TenantStatus::active, std::nullopt,
                                                    QStringLiteral("approve_school")))
                         .has_value())
            << role.name;
        EXPECT_FALSE(wait(asRole.resetAdminPassword(tenantId)).has_value()) << role.name;
        EXPECT_FALSE(wait(asRole.createBranch({tenantId, schoolId, QStringLiteral("B2"), QStringLiteral("East"),
                                               QStringLiteral("2025-2026")}))
                         .has_value())
            << role.name;
        // Asks the identity service directly, without the lifecycle service in between, so the
        // refusal has to come from there.
        EXPECT_FALSE(wait(on->setAccountPassword(headUid, QStringLiteral("Another-pass-9!"))).has_value()) << role.name;
    }
    // A refused call must also leave nothing half done: the tenant still waits and no branch was
    // written.
    EXPECT_EQ(data(QStringLiteral("saas_tenants/") + tenantId)["status"], "pendingVerification");
    EXPECT_EQ(countOf("saas_branches"), 0);
    // The operator's own account is not reset this way.
    EXPECT_FALSE(wait(identity->setAccountPassword(operatorUid, QStringLiteral("Another-pass-9!"))).has_value());
}

TEST_F(TenantLifecycleTest, BranchesAndUsersOfATenant)
{
    signUp();
    const auto id = wait(service->createBranch({tenantId, schoolId, QStringLiteral("B2"), QStringLiteral("East Campus"),
                                                QStringLiteral("2025-2026")}));
    ASSERT_TRUE(id.has_value()) << id.error().toString().toStdString();
    const auto branches = wait(service->listTenantBranches(schoolId));
    ASSERT_TRUE(branches.has_value());
    // No provisioning ran for this tenant, so its headquarters branch is absent and the list holds
    // just the one added here.
    ASSERT_EQ(branches->size(), 1u);
    EXPECT_EQ(branches->front().id, *id);
    EXPECT_EQ(branches->front().isHeadquarters, false);
    EXPECT_EQ(branches->front().academicSession, QStringLiteral("2025-2026"));
    putUser(QStringLiteral("t1"), Json {{"role", "teacher"}, {"schoolId", schoolId.toStdString()}});
    const auto users = wait(service->listTenantUsers(schoolId));
    ASSERT_TRUE(users.has_value());
    ASSERT_EQ(users->size(), 1u);
    EXPECT_EQ(users->front()["id"], "t1");
    // A missing bootstrap document is a success with null fields here, while resetAdminPassword
    // treats the same absence as an error.
    const auto bootstrap = wait(service->getBootstrap(tenantId));
    ASSERT_TRUE(bootstrap.has_value());
    EXPECT_TRUE(bootstrap->fields.is_null());
}

} // namespace

namespace {

// Supplies the scenarios with two views of one back end, the operator's and that of a stranger
// whose profile names no school.
class TenantLifecycleHostileTest : public test::TenancyBackendTest
{
protected:
    test::LifecycleBackend backend()
    {
        // Signed in before the result is built, because the stranger's checked store judges access
        // by who is signed in on this identity.
        hostileIdentity = makeIdentity();
        const QString uid = account(QStringLiteral("stranger@mail.in"), Json {{"role", "receptionist"}});
        signIn(hostileIdentity, QStringLiteral("stranger@mail.in"));
        // The first pair acts as the operator and the second as the stranger. The writer goes
        // through raw, past the checks on either. Both lambdas capture this, so the result must
        // not outlive the fixture.
        return {checked,
                operatorUid,
                checkedFor(hostileIdentity),
                uid,
                [this](const QString &path, const Json &value) { ASSERT_TRUE(wait(raw->set(path, value)).has_value()); },
                [this](const QString &path) { return data(path); }};
    }

    std::shared_ptr<platform::EmbeddedIdentityService> hostileIdentity;
};

} // namespace

TEST_F(TenantLifecycleHostileTest, AHostileApplicantIsNotApprovedByAReactivation)
{
    test::lifecycle_scenarios::hostileApplicantIsNotApprovedByReactivation(backend());
}

TEST_F(TenantLifecycleHostileTest, AStrangersTenantLeavesTheSchoolItNamesAlone)
{
    test::lifecycle_scenarios::strangersTenantLeavesTheSchoolAlone(backend());
}

TEST_F(TenantLifecycleHostileTest, TheOperatorFreesOnlyCodeClaimsWithoutASchool)
{
    test::lifecycle_scenarios::operatorFreesOnlyOrphanCodeClaims(backend());
}

// Profiles that an earlier version blocked carry their earlier approval in a mark their users could write:
// a reactivation believes it only where a record the user cannot write vouches for it.
TEST_F(TenantLifecycleTest, ProfilesBlockedByAnEarlierVersionGetBackOnlyWhatRecordsVouchFor)
{
    signUp();
    const std::string school = schoolId.toStdString();
    ASSERT_TRUE(seed(QStringLiteral("schools/") + schoolId, Json {{"ownerUid", "owner"}}));
    // The status is set directly instead of through setTenantLifecycle, so no holds exist and the
    // reactivation has to fall back on the marks in the profiles.
    ASSERT_TRUE(seed(QStringLiteral("saas_tenants/") + tenantId, Json {{"status", "suspended"}}));
    // Builds a blocked profile whose claim about the earlier approval is the given mark; apart
    // from that only the role varies.
    const auto blocked = [&](const char *role, Json mark) {
        return Json {{"role", role}, {"schoolId", school}, {"approved", false}, {"approvalStatus", "rejected"},
                     {"rejectionReason", "School tenant suspended."}, {"tenantLifecycleStatus", "suspended"},
                     {"approvalBeforeLifecycle", std::move(mark)}};
    };
    const Json approved {{"approved", true}, {"approvalStatus", "approved"}};
    struct Case
    {
        const char *uid;
        Json profile;
        std::optional<Json> request;
        const char *status;
    };
    // owner is approved although its mark says pending, since the school's record names it. The
    // marks of the next four all claim approval, but only a request that is approved and for this
    // school bears it out. claimsPending has neither, and stays rejected instead of returning to
    // waiting.
    const std::vector<Case> cases {
        {"owner", blocked("schooladmin", Json {{"approved", false}, {"approvalStatus", "pending_tenant"}}), std::nullopt,
         "approved"},
        {"vouched", blocked("teacher", approved),
         Json {{"userId", "vouched"}, {"schoolId", school}, {"status", "approved"}}, "approved"},
        {"unvouched", blocked("teacher", approved), std::nullopt, "rejected"},
        {"requestOfAnotherSchool", blocked("teacher", approved),
         Json {{"userId", "requestOfAnotherSchool"}, {"schoolId", "S9"}, {"status", "approved"}}, "rejected"},
        {"requestStillPending", blocked("teacher", approved),
         Json {{"userId", "requestStillPending"}, {"schoolId", school}, {"status", "pending"}}, "rejected"},
        {"claimsPending", blocked("teacher", Json {{"approved", false}, {"approvalStatus", "pending_school_approval"}}),
         std::nullopt, "rejected"},
    };
    for (const Case &c : cases) {
        putUser(QString::fromLatin1(c.uid), c.profile);
        if (c.request) {
            ASSERT_TRUE(wait(raw->set(QStringLiteral("user_approvals/") + QString::fromLatin1(c.uid), *c.request)));
        }
    }
    ASSERT_TRUE(wait(service->reactivateTenant(tenantId, operatorUid)));
    for (const Case &c : cases) {
        const Json user = data(QStringLiteral("users/") + QString::fromLatin1(c.uid));
        EXPECT_EQ(user["approvalStatus"], c.status) << c.uid;
        EXPECT_EQ(user["approved"], std::string(c.status) == "approved") << c.uid;
        // The old marks go from the profiles that stay rejected as well, so no later reactivation
        // can read them.
        EXPECT_FALSE(user.contains("approvalBeforeLifecycle")) << c.uid;
        EXPECT_FALSE(user.contains("tenantLifecycleStatus")) << c.uid;
    }
    ASSERT_TRUE(test::waitUntil([&] { return text(QStringLiteral("schools/") + schoolId, "provisionStatus") == "completed"; }));
}
