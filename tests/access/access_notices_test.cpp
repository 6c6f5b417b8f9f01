// Notices, their lifecycles, message templates and campaigns through the access rules, for every role; and
// the notice services over the checked store.
#include "access_test_support.h"

#include "features/communications/data/communication_platform_service.h"
#include "features/communications/data/communication_repository_impl.h"
#include "veltra/platform/cloud_values.h"

#include <set>

using namespace veltra;
using namespace veltra::platform;

namespace {

// The roles that belong to a school. The superadmin is left out because its expectations differ,
// and it is checked on its own after the loop.
const QStringList kNoticeRoles {"schooladmin",      "campusadmin",      "principal",  "viceprincipal", "teacher",
                                "classteacher",     "accountant",       "librarian",  "receptionist",
                                "transportmanager", "inventorymanager", "hrmanager",  "parent",        "student"};
// Roles expected to create and edit notices and their lifecycles. Every role in kNoticeAdmins is
// also here, and the librarian, transport manager and inventory manager are added.
const std::set<QString> kNoticeKeepers {"schooladmin", "campusadmin",      "principal",
                                        "viceprincipal", "librarian", "transportmanager", "inventorymanager"};
// The narrower group expected to read and write message templates and campaigns; a keeper outside
// it, such as the librarian, is refused both.
const std::set<QString> kNoticeAdmins {"schooladmin", "campusadmin", "principal", "viceprincipal"};

Json noticeProfile(const QString &role)
{
    return Json {{"role", role.toStdString()}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}};
}

class AccessNoticesTest : public test::AccessTest
{
protected:
    // Runs before each test, so both start from these documents. The notice "far" belongs to S2 to
    // probe the school boundary, and of the two templates one names a school while the other,
    // sms_otp, names none.
    void SetUp() override
    {
        test::AccessTest::SetUp();
        put("notices/n1", Json {{"schoolId", "S1"}, {"title", "T"}, {"readReceipts", Json::array({"someone"})}});
        put("notices/far", Json {{"schoolId", "S2"}, {"title", "T"}});
        put("notice_lifecycle/n1", Json {{"schoolId", "S1"}, {"noticeId", "n1"}, {"status", "published"}});
        put("message_templates/S1_sms_otp", Json {{"schoolId", "S1"}, {"id", "sms_otp"}});
        put("message_templates/sms_otp", Json {{"id", "sms_otp"}});
        put("communication_campaigns/c1", Json {{"schoolId", "S1"}, {"title", "Camp"}});
    }

    // Returns whether the write went through, and fails the test if it broke for a reason other
    // than a denial. An expected refusal therefore cannot pass because of some unrelated error.
    bool allowed(QCoro::Task<PlatformResult<void>> task)
    {
        const auto result = wait(std::move(task));
        if (!result) {
            EXPECT_TRUE(denied(result.error())) << result.error().toString().toStdString();
        }
        return result.has_value();
    }
    // Unlike allowed(), this takes any error as unreadable without looking at its kind.
    bool readable(const QString &path) { return wait(store->get(path)).has_value(); }
};

} // namespace

TEST_F(AccessNoticesTest, EveryRoleReadsAndWritesWhatItsWorkNeeds)
{
    for (const QString &role : kNoticeRoles) {
        SCOPED_TRACE(role.toStdString());
        // Each role gets its own uid, so each adds its own receipt to the same notice n1, which
        // carries the changes of earlier roles along the loop.
        const QString uid = "u_" + role;
        signInAs(uid, noticeProfile(role));
        const bool keeper = kNoticeKeepers.contains(role);
        const bool admin = kNoticeAdmins.contains(role);

        EXPECT_TRUE(readable("notices/n1"));
        EXPECT_FALSE(readable("notices/far"));
        EXPECT_TRUE(readable("notice_lifecycle/n1"));
        EXPECT_TRUE(wait(store->runQuery(Query("notices").whereEqualTo("schoolId", "S1"))).has_value());

        // Marking read: only the caller's own receipt.
        Json mine = Json::object();
        mine["readReceipts"] = cloud::arrayUnion(Json::array({uid.toStdString()}));
        EXPECT_TRUE(allowed(heldChange("notices/n1", mine)));
        Json other = Json::object();
        other["readReceipts"] = cloud::arrayUnion(Json::array({"forged"}));
        EXPECT_EQ(allowed(heldChange("notices/n1", other)), keeper);
        // Joins a permitted change, the caller's own receipt, to a new title, so that the receipt
        // cannot carry the title through for a role that is no keeper. The role in the title keeps
        // it different from what an earlier keeper left.
        Json retitle = Json::object();
        retitle["title"] = ("Changed by " + role).toStdString();
        retitle["readReceipts"] = cloud::arrayUnion(Json::array({uid.toStdString()}));
        EXPECT_EQ(allowed(heldChange("notices/n1", retitle)), keeper);

        // The role in the id makes each write a creation; with a shared id, later roles would be
        // overwriting the first keeper's notice.
        EXPECT_EQ(allowed(store->set("notices/new_" + role, Json {{"schoolId", "S1"}, {"title", "N"}})), keeper);
        // Expected to fail for keepers too, as their role counts only within their own school.
        EXPECT_FALSE(allowed(store->set("notices/new2_" + role, Json {{"schoolId", "S2"}, {"title", "N"}})));
        EXPECT_EQ(allowed(store->set("notice_lifecycle/new_" + role, Json {{"schoolId", "S1"}, {"status", "draft"}})),
                  keeper);

        EXPECT_EQ(readable("message_templates/S1_sms_otp"), admin);
        // A template without a schoolId is closed to every school role, admins included, for
        // reading and for writing.
        EXPECT_FALSE(readable("message_templates/sms_otp"));
        EXPECT_EQ(allowed(store->set("message_templates/S1_x_" + role, Json {{"schoolId", "S1"}})), admin);
        EXPECT_FALSE(allowed(store->set("message_templates/global_" + role, Json {{"id", "x"}})));
        EXPECT_EQ(readable("communication_campaigns/c1"), admin);
        EXPECT_EQ(allowed(store->set("communication_campaigns/c_" + role, Json {{"schoolId", "S1"}})), admin);
        // For the other roles the query itself must be refused; an empty answer would count as a
        // value and fail here.
        EXPECT_EQ(wait(store->runQuery(Query("communication_campaigns").whereEqualTo("schoolId", "S1"))).has_value(),
                  admin);
    }

    // This profile names no school, yet it reads the S2 notice and reads and changes the template
    // that belongs to no school.
    signInAs("op", Json {{"role", "superadmin"}});
    EXPECT_TRUE(readable("notices/far"));
    EXPECT_TRUE(readable("message_templates/sms_otp"));
    EXPECT_TRUE(allowed(heldChange("message_templates/sms_otp", Json {{"id", "sms_otp"}, {"name", "OTP SMS"}}, false)));
    // Same role and school as the teacher who read n1 in the loop, so only the missing approval
    // can account for the refusal.
    signInAs("pending", Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", false},
                              {"approvalStatus", "pending_school_approval"}});
    EXPECT_FALSE(readable("notices/n1"));
}

TEST_F(AccessNoticesTest, TheNoticeServicesWorkThroughTheRules)
{
    using namespace veltra::communications;
    // Builds a service acting as the given user over the shared store. The store checks whoever is
    // signed in, not this actor, so each use must follow a signInAs with the same uid. The actor
    // callback captures by value because it outlives this call.
    const auto serviceFor = [this](QString uid, QString role, bool manages) {
        CommunicationPlatformDeps deps;
        deps.documents = store;
        deps.notices = std::make_shared<CommunicationRepositoryImpl>(store, NoticeScope {"S1", false, uid});
        deps.actor = [uid, role, manages] { return std::optional<CommunicationActor>({uid, role, "S1", manages, false}); };
        return std::make_shared<CommunicationPlatformService>(std::move(deps));
    };
    Notice notice;
    notice.title = "Book due";
    notice.content = "Return it";
    notice.date = QDateTime(QDate(2025, 6, 1), QTime(9, 0));
    notice.priority = "Normal";
    // The audience and the published status below go together: the student who lists the notices
    // later should see this one.
    notice.audience = "Students";
    NoticeLifecycle lifecycle;
    lifecycle.schoolId = "S1";
    lifecycle.status = NoticeLifecycleStatus::published;

    signInAs("lib", noticeProfile("librarian"));
    // The librarian creates the notice although manages is false, in line with its place among the
    // keepers.
    const auto created = wait(serviceFor("lib", "librarian", false)->createWithLifecycle(notice, lifecycle));
    ASSERT_TRUE(created) << created.error().message().toStdString();

    signInAs("kid", noticeProfile("student"));
    const auto student = serviceFor("kid", "student", false);
    const auto listed = wait(student->listVisibleNotices());
    ASSERT_TRUE(listed) << listed.error().message().toStdString();
    // One notice is expected even though the fixture also seeds n1, a published notice of S1 that
    // has no audience.
    EXPECT_EQ(listed->size(), 1);
    const auto read = wait(CommunicationRepositoryImpl(store, NoticeScope {"S1", false, "kid"}).markAsRead(created->id));
    ASSERT_TRUE(read) << read.error().message().toStdString();
    // The notice was created without receipts, so the student's own must be the only one.
    EXPECT_EQ(read->readReceipts, QStringList {"kid"});
    // The refused attempt comes before the principal's, so that the student tries it while the
    // notice is still published.
    EXPECT_FALSE(wait(student->transition(created->id, NoticeLifecycleStatus::archived)));

    signInAs("head", noticeProfile("principal"));
    EXPECT_TRUE(wait(serviceFor("head", "principal", true)->transition(created->id, NoticeLifecycleStatus::archived)));
}
