// Flows of the application through the checked store: a school's sign-up and its owner's approval, the
// write queue of one school while another is signed in, and a user's in-app notifications.
#include "access_test_support.h"

#include "access_sync_support.h"
#include "core/services/communication/communication_config_repository.h"
#include "features/notifications/data/notifications_repository_impl.h"
#include "features/saas/data/tenant_lifecycle_service.h"

using namespace veltra;
using namespace veltra::platform;

namespace {

// Runs the application's services and repositories against `store`, the checked store, and looks
// at what was really stored through `raw`. A test seeds records with put(), which goes past the
// rules, chooses the acting user, makes calls as that user and then switches user to try the same
// thing with other rights. Refusals are paired with a permitted call, so that a refusal can be
// traced to the one circumstance that differs. Order matters: the subject is awaited before
// uploads that depend on the signed-in school, and the cached profile is dropped after records
// change behind the store.
class AccessFlowsTest : public test::AccessTest
{
};

// Email and names are the same for each caller, so two sign-ups made with it differ in uid and
// code alone.
saas::PendingSchoolSignup accessFlowSignup(const QString &uid, const QString &code)
{
    // Values are matched by position; uid and code are neighbouring strings, so swapping them
    // would still compile.
    return {QStringLiteral("owner@gv.in"), QStringLiteral("Asha Rao"), std::nullopt, uid, code,
            QStringLiteral("Green Valley")};
}

} // namespace

TEST_F(AccessFlowsTest, SchoolSignUpClaimsItsCodeAndTheOwnerIsApprovedOnActivation)
{
    // Signs in an identity without storing a profile: the sign-up has to work before users/owner1
    // exists.
    identity->signIn(QStringLiteral("owner1"), QStringLiteral("owner@gv.in"));
    saas::TenantLifecycleService lifecycle(store);
    // The code is passed in lower case with spaces around it; the claim is looked up below as
    // GV01, so the service must trim and upper-case it first.
    const auto created = wait(lifecycle.createPendingSchoolTenant(accessFlowSignup(QStringLiteral("owner1"), QStringLiteral(" gv01 "))));
    ASSERT_TRUE(created.has_value()) << created.error().message().toStdString();
    // A successful sign-up answers one text, "tenantId|schoolId": ids[0] is the tenant and ids[1]
    // the school.
    const QStringList ids = created->split(QLatin1Char('|'));
    ASSERT_EQ(ids.size(), 2);
    const Json claim = wait(raw->get(QStringLiteral("school_codes/GV01")))->data;
    EXPECT_EQ(claim["schoolId"], ids[1].toStdString());
    EXPECT_EQ(claim["tenantId"], ids[0].toStdString());

    // The owner's own profile, pending the operator.
    const Json owner {{"email", "owner@gv.in"}, {"role", "schooladmin"}, {"schoolId", ids[1].toStdString()},
                      {"tenantId", ids[0].toStdString()}, {"schoolCode", "GV01"}, {"approved", false},
                      {"approvalStatus", "pending_tenant"}, {"source", "public_signup"}};
    ASSERT_TRUE(wait(store->set(QStringLiteral("users/owner1"), owner)).has_value());
    // The owner reads the pending school and tenant, but cannot activate them.
    EXPECT_TRUE(wait(store->get(QStringLiteral("schools/") + ids[1])).has_value());
    EXPECT_TRUE(wait(store->get(QStringLiteral("saas_tenants/") + ids[0])).has_value());
    EXPECT_FALSE(wait(store->set(QStringLiteral("schools/") + ids[1], Json {{"active", true}}, SetOptions {true})).has_value());
    // The same approval is tried three times: by the owner while the school is inactive (refused),
    // by the intruder after activation (refused), and by the owner after activation (allowed).
    const Json heal {{"approved", true}, {"approvalStatus", "approved"}};
    EXPECT_FALSE(wait(store->set(QStringLiteral("users/owner1"), heal, SetOptions {true})).has_value())
        << "no approval while the school is inactive";

    // The same code again, by anyone, is taken.
    identity->signIn(QStringLiteral("owner2"), QStringLiteral("other@gv.in"));
    // This spelling differs from the first one, " gv01 ", yet must meet the same claim.
    const auto again = wait(lifecycle.createPendingSchoolTenant(accessFlowSignup(QStringLiteral("owner2"), QStringLiteral("GV01"))));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), QStringLiteral("School code already registered"));
    // Counted through `raw`, so that a second school left behind by the refused sign-up would show
    // even if the rules hid it.
    EXPECT_EQ(wait(raw->runQuery(Query(QStringLiteral("schools"))))->size(), 1);

    // Somebody else cannot point their profile at the school; one that does (written past the rules) gains
    // nothing when it is activated.
    const Json intruder {{"email", "other@gv.in"}, {"role", "schooladmin"}, {"schoolId", ids[1].toStdString()},
                         {"approved", false}, {"approvalStatus", "pending_tenant"}};
    EXPECT_FALSE(wait(store->set(QStringLiteral("users/owner2"), intruder)).has_value());
    put(QStringLiteral("users/owner2"), intruder);
    // The profile was just written behind the checked store, so what `access` holds of it is
    // dropped before the next decision.
    access->invalidateProfile();
    // Plays the operator's activation. The intruder's profile names this very school, but ownerUid
    // is owner1.
    put(QStringLiteral("schools/") + ids[1], Json {{"active", true}, {"ownerUid", "owner1"}, {"tenantId", ids[0].toStdString()}});
    EXPECT_FALSE(wait(store->set(QStringLiteral("users/owner2"), heal, SetOptions {true})).has_value());

    identity->signIn(QStringLiteral("owner1"), QStringLiteral("owner@gv.in"));
    access->invalidateProfile();
    EXPECT_TRUE(wait(store->set(QStringLiteral("users/owner1"), heal, SetOptions {true})).has_value());
    put(QStringLiteral("students/st1"), Json {{"schoolId", ids[1].toStdString()}, {"name", "First"}});
    // Polls rather than reading once, since the approval need not take effect for the very next
    // read.
    EXPECT_TRUE(test::waitUntil([&] { return wait(store->get(QStringLiteral("students/st1"))).has_value(); }, 3000));
}

// One queue holds an insert for each of two schools. uploadPending() runs once under each school's
// administrator, and each run may send only the item of the school signed in at that time.
TEST_F(AccessFlowsTest, QueuedItemsOfAnotherSchoolStayQueued)
{
    put(QStringLiteral("schools/S1"), Json {{"name", "One"}, {"tenantId", "T1"}});
    put(QStringLiteral("schools/S2"), Json {{"name", "Two"}, {"tenantId", "T2"}});
    // The stack writes to the checked store, so uploads are decided by the rights of whoever is
    // signed in.
    test::SyncStack stack = test::SyncStack::create(store, QStringLiteral("device-A"));
    test::followSignedInSchool(stack, access);
    test::run(stack.manager->start());

    // Left behind by school S2's user on this machine, now signed in as S1's administrator.
    stack.enqueue("student", "INSERT", "theirs", Json {{"id", "theirs"}, {"name", "B"}}, "S2");
    // Queued behind the other school's item, so its upload also shows that a held-back item does
    // not block those after it.
    stack.enqueue("student", "INSERT", "ours", Json {{"id", "ours"}, {"name", "A"}}, "S1");
    signInAs(QStringLiteral("admin1"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    (void)wait(access->subject());
    // Stops here if the school is not known yet, because the upload result would then say nothing
    // about telling schools apart.
    ASSERT_EQ(access->signedInSchoolNow(), QStringLiteral("S1"));
    test::run(stack.manager->uploadPending());
    EXPECT_TRUE(wait(raw->get(QStringLiteral("students/ours")))->exists);
    EXPECT_FALSE(wait(raw->get(QStringLiteral("students/theirs")))->exists);
    const auto left = test::run(stack.queue->pending());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().entityId, QStringLiteral("theirs"));
    EXPECT_EQ(left.front().retryCount, 0) << "held back, not failed";

    // When S2's user signs in again, it goes up.
    signInAs(QStringLiteral("admin2"), Json {{"role", "schooladmin"}, {"schoolId", "S2"}, {"approved", true}});
    (void)wait(access->subject());
    // Nothing is queued anew: the entry held back earlier is the one that goes up.
    test::run(stack.manager->uploadPending());
    EXPECT_TRUE(wait(raw->get(QStringLiteral("students/theirs")))->exists);
    EXPECT_EQ(test::run(stack.queue->count()), 0);
}

TEST_F(AccessFlowsTest, InAppNotificationsAndTheGlobalConfigurationThroughTheCheckedStore)
{
    put(QStringLiteral("notifications/mine"), Json {{"userId", "teacher1"}, {"schoolId", "S1"}, {"title", "Mine"},
                                                    {"timestamp", "2025-06-02T10:00:00"}, {"isRead", false}});
    put(QStringLiteral("notifications/old"), Json {{"userId", "teacher1"}, {"schoolId", "S1"}, {"title", "Old"},
                                                   {"timestamp", "2025-06-01T10:00:00"}, {"isRead", false}});
    // The newest of the three and from the same school, so it would head the list if the inbox
    // were not limited to its user.
    put(QStringLiteral("notifications/peer"), Json {{"userId", "teacher2"}, {"schoolId", "S1"}, {"title", "Peer"},
                                                    {"timestamp", "2025-06-03T10:00:00"}, {"isRead", false}});
    put(QStringLiteral("communication_config/global"), Json {{"fcm", {{"topicPrefix", "acad"}}}});
    signInAs(QStringLiteral("teacher1"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});

    // The inbox reads, marks, archives and deletes the user's own notifications and nobody else's.
    notifications::NotificationsRepositoryImpl repository(store);
    const auto list = wait(repository.getUserNotifications(QStringLiteral("teacher1")));
    ASSERT_TRUE(list.has_value()) << list.error().message().toStdString();
    ASSERT_EQ(list->size(), 2);
    // Newest first: Mine is of 2 June, Old of 1 June.
    EXPECT_EQ(list->at(0).title, QStringLiteral("Mine"));
    EXPECT_TRUE(wait(repository.markAsRead(QStringLiteral("mine"))).has_value());
    EXPECT_TRUE(wait(repository.archive(QStringLiteral("old"))).has_value());
    // Comes after markAsRead() on the same record, which needs it to exist.
    EXPECT_TRUE(wait(repository.deleteNotification(QStringLiteral("mine"))).has_value());
    EXPECT_FALSE(wait(repository.markAsRead(QStringLiteral("peer"))).has_value());
    EXPECT_FALSE(wait(repository.deleteNotification(QStringLiteral("peer"))).has_value());
    EXPECT_FALSE(wait(repository.getUserNotifications(QStringLiteral("teacher2"))).has_value());
    // Archiving sets a flag and keeps the record, unlike deleting.
    EXPECT_EQ(wait(raw->get(QStringLiteral("notifications/old")))->data["isArchived"], true);
    EXPECT_EQ(wait(raw->get(QStringLiteral("notifications/peer")))->data["isRead"], false);

    // A school without its own configuration falls back to the platform-wide one, which a teacher may read.
    communication::CommunicationConfigRepository config(store);
    const auto read = wait(config.getConfig(QStringLiteral("S1")));
    ASSERT_TRUE(read.has_value()) << read.error().message().toStdString();
    EXPECT_EQ(read->fcm.topicPrefix, QStringLiteral("acad"));
    EXPECT_FALSE(wait(config.saveConfig(*read, std::nullopt, QStringLiteral("teacher1"))).has_value());
}

// An upload's write held to the version of the record it read: through the checked store the rule decides first
// (a role that may not write the record is refused as before, whatever the version), then the store keeps the
// write to that version.
TEST_F(AccessFlowsTest, AWriteHeldToAVersionIsDecidedByTheRuleThenKeptToThatVersion)
{
    put(QStringLiteral("schools/S1"), Json {{"name", "One"}, {"tenantId", "T1"}});
    struct Case
    {
        const char *role;
        const char *school;
        bool writes;
    };
    // One case that may write, one with the wrong role in the right school, one with the right
    // role in the wrong school.
    const std::vector<Case> cases {{"schooladmin", "S1", true}, {"teacher", "S1", false}, {"schooladmin", "S2", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.role) + " of " + c.school);
        // Restored for each case: the administrator's accepted write leaves syncRevision at r2,
        // which would make r1 stale for the next case.
        put(QStringLiteral("students/st1"),
            Json {{"schoolId", "S1"}, {"tenantId", "T1"}, {"name", "Asha"}, {"syncRevision", "r1"}});
        signInAs(QStringLiteral("u_") + QLatin1String(c.role) + QLatin1String(c.school),
                 Json {{"role", c.role}, {"schoolId", c.school}, {"approved", true}});
        (void)wait(access->subject());
        for (const char *expected : {"r0", "r1"}) {
            WriteOperation write;
            write.path = QStringLiteral("students/st1");
            // The name carries the version the write expected, so the final read tells which write
            // landed.
            write.data = Json {{"schoolId", "S1"}, {"tenantId", "T1"}, {"name", std::string("Asha ") + expected},
                               {"syncRevision", "r2"}};
            write.merge = true;
            // The record must exist and its syncRevision must equal `expected`; with r1 stored, r0
            // is stale and r1 current.
            write.precondition = WritePrecondition {true, QStringLiteral("syncRevision"), Json(expected)};
            WriteBatch batch;
            batch.write(std::move(write));
            const auto done = wait(store->commit(std::move(batch)));
            const bool current = std::string(expected) == "r1";
            EXPECT_EQ(done.has_value(), c.writes && current) << expected;
            if (!done) {
                // The kind of error shows which check came first. A teacher writing with the stale
                // r0 must get a denial; a failed-precondition there would mean that the version
                // was compared before the rule.
                EXPECT_TRUE(c.writes ? done.error().is("failed-precondition") : denied(done.error()))
                    << expected << ": " << done.error().toString().toStdString();
            }
        }
        EXPECT_EQ(wait(raw->get(QStringLiteral("students/st1")))->data["name"], c.writes ? "Asha r1" : "Asha");
    }
}
