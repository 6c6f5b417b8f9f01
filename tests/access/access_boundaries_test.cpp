// The edges of the access rules inside and around a school: what sign-up may write, what an administrator
// may do to an account, who adds notifications, the operator's preview on the hand-written rules, chat
// rooms, push topics, what applicants see, sections, and a disabled account or a lapsed temporary password
// against the embedded identity service.
#include "access_test_support.h"

#include "veltra/foundation/clock.h"
#include "veltra/platform/access_rules.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/identity_admin.h"
#include "veltra/platform/password_hashing.h"

#include <QDir>

using namespace veltra;
using namespace veltra::platform;

namespace {

// Builds the profile of an approved member. The tenant id comes from skipping the first character
// of the school id, so "S2" gives "T2" and "green" gives "Treen"; only ids of the S1 kind match
// the tenants that SetUp stores.
Json boundaryMember(const char *role, const char *school = "S1", Json extra = Json::object())
{
    Json profile {{"role", role}, {"schoolId", school}, {"approved", true}, {"approvalStatus", "approved"},
                  {"tenantId", std::string("T") + (school + 1)}};
    // The extras go in last, so they can add a field such as "isActive" or replace one of the
    // defaults set above.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        profile[it.key()] = it.value();
    }
    return profile;
}

// Builds the profile of someone still waiting: "approved" is false and the status says who has to
// act, the school by default or the operator with "pending_tenant". Without arguments the
// applicant names S2, a school that already has an administrator.
Json boundaryApplicant(const char *role, const char *school = "S2", const char *status = "pending_school_approval")
{
    return Json {{"role", role},         {"schoolId", school},     {"tenantId", std::string("T") + (school + 1)},
                 {"approved", false},    {"approvalStatus", status}, {"email", "applicant@mail.in"}};
}

// Sets up three parallel schools so that a test can act in one and reach for another. Tests judge
// access through "store", whose answers depend on the signed-in account, and use "put" and "raw"
// to arrange or inspect documents apart from the rule being tested.
class AccessBoundariesTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        test::AccessTest::SetUp();
        // The digit ties the records together: S2 belongs to tenant T2 and has admin2 and
        // teacher2. The tests name these documents directly, so a change to the pattern breaks
        // their paths.
        for (const char *school : {"S1", "S2", "S3"}) {
            put(QStringLiteral("schools/") + school,
                Json {{"active", true}, {"tenantId", std::string("T") + (school + 1)}});
            put(QStringLiteral("saas_tenants/T") + (school + 1), Json {{"schoolId", school}, {"plan", "gold"}});
            put(QStringLiteral("school_directory/") + school,
                Json {{"active", true}, {"tenantId", std::string("T") + (school + 1)}});
            put(QStringLiteral("users/admin") + (school + 1), boundaryMember("schooladmin", school));
            put(QStringLiteral("users/teacher") + (school + 1), boundaryMember("teacher", school));
        }
        // The operator's account belongs to no school. Its e-mail is the inbox that the
        // notification and applicant tests address, so the three must stay the same.
        put(QStringLiteral("users/root"), Json {{"role", "superadmin"}, {"email", "ops@veltra.in"}});
    }

    // Writes as the signed-in account. By default the data is merged into the document, which
    // suits a change of a few fields; tests of a creation pass false so that the rules judge the
    // complete document.
    PlatformResult<void> write(const QString &path, Json data, bool merge = true)
    {
        return wait(store->set(path, std::move(data), SetOptions {merge}));
    }
    // Tells only whether the get was answered with a value. It looks neither at the content nor at
    // whether the document exists.
    bool reads(const QString &path) { return wait(store->get(path)).has_value(); }
};

} // namespace

// Goes through sign-up in order: an applicant creating its own profile, a school owner creating
// one, then the administrator of S2 approving the applicant. The last part needs both a profile
// and a matching document in user_approvals.
TEST_F(AccessBoundariesTest, SignUpWritesOnlyItsOwnRolesAndApprovalKeepsTheAppliedOne)
{
    // The rows vary one thing at a time around an accepted one. A teacher with S2 and T2 passes,
    // while the same teacher with T3 fails because T3 is the tenant of S3.
    const struct
    {
        const char *role;
        const char *status;
        const char *tenant;
        bool allowed;
    } cases[] = {
        {"teacher", "pending_school_approval", "T2", true},   {"staff", "pending_school_approval", "T2", true},
        {"parent", "pending_school_approval", "T2", true},    {"student", "pending_school_approval", "T2", true},
        {"schooladmin", "pending_school_approval", "T2", false}, {"principal", "pending_school_approval", "T2", false},
        {"accountant", "pending_school_approval", "T2", false},  {"hrmanager", "pending_school_approval", "T2", false},
        {"teacher", "pending_school_approval", "T3", false},  {"principal", "pending_tenant", "T2", false},
        // A school owner's profile naming a school it does not own (S2 has another owner).
        {"schooladmin", "pending_tenant", "T2", false},
    };
    for (const auto &c : cases) {
        // The sign-in, the dropped cached profile and the removal of the stored one put every row
        // back to an account without a profile. Otherwise an accepted row would turn the next
        // write into an update, which is judged differently from a creation.
        identity->signIn(QStringLiteral("applicant"), QStringLiteral("applicant@mail.in"));
        access->invalidateProfile();
        (void)wait(raw->remove(QStringLiteral("users/applicant")));
        Json profile = boundaryApplicant(c.role, "S2", c.status);
        profile["tenantId"] = c.tenant;
        // The write replaces rather than merges, so the profile judged is exactly the one built
        // from this row.
        const auto written = write(QStringLiteral("users/applicant"), profile, false);
        EXPECT_EQ(written.has_value(), c.allowed) << c.role << ' ' << c.status << ' ' << c.tenant;
    }

    // A school owner's own profile names the school it signed up (its "ownerUid"), or none at all.
    put(QStringLiteral("schools/S4"), Json {{"ownerUid", "applicant"}, {"active", false}, {"tenantId", "T4"},
                                            {"tenantStatus", "pendingVerification"}});
    put(QStringLiteral("schools/S5"), Json {{"ownerUid", "someoneElse"}, {"active", false}, {"tenantId", "T5"},
                                            {"tenantStatus", "pendingVerification"}});
    const struct
    {
        // Held as Json rather than as text so that a row can also give null or a number. The
        // number 42 is refused although no tenant is named with it.
        Json school;
        const char *tenant;
        bool allowed;
    } owners[] = {{"S4", "T4", true}, {"S5", "T5", false}, {"S2", "T2", false}, {nullptr, nullptr, true},
                  {"", nullptr, true}, {42, nullptr, false}};
    for (const auto &c : owners) {
        identity->signIn(QStringLiteral("applicant"), QStringLiteral("applicant@mail.in"));
        access->invalidateProfile();
        (void)wait(raw->remove(QStringLiteral("users/applicant")));
        Json profile = boundaryApplicant("schooladmin", "S4", "pending_tenant");
        // Replaces the default S4 even when the row holds null, so the field is then present with
        // a null value and not absent.
        profile["schoolId"] = c.school;
        // The tenant is erased first and put back only when the row has one. A null pointer in the
        // table therefore means a profile without the field, not one with a null tenant.
        profile.erase("tenantId");
        if (c.tenant) {
            profile["tenantId"] = c.tenant;
        }
        EXPECT_EQ(write(QStringLiteral("users/applicant"), profile, false).has_value(), c.allowed) << c.school.dump();
    }

    // The school approves the role the applicant applied for, and no other.
    put(QStringLiteral("users/applicant"), boundaryApplicant("teacher"));
    // This is the request that an approval is compared with. It stays at "teacher" for the rest of
    // the test while the profile beside it changes.
    put(QStringLiteral("user_approvals/applicant"),
        Json {{"userId", "applicant"}, {"schoolId", "S2"}, {"role", "teacher"}, {"status", "pending"}});
    signInAs(QStringLiteral("admin2"), boundaryMember("schooladmin", "S2"));
    const Json approve {{"approved", true}, {"approvalStatus", "approved"}};
    Json promoted = approve;
    // Approval and promotion arrive in a single write here. The approval fields alone pass further
    // down, so it is the added role that gets this one refused.
    promoted["role"] = "schooladmin";
    EXPECT_FALSE(write(QStringLiteral("users/applicant"), promoted).has_value());
    // The approval itself carries no role this time. The stored profile says "principal" while the
    // request says "teacher", which shows that the rule compares the two documents and not just
    // the fields being written.
    put(QStringLiteral("users/applicant"), boundaryApplicant("principal"));
    EXPECT_FALSE(write(QStringLiteral("users/applicant"), approve).has_value()) << "a profile that differs from its request";
    // Brings profile and request back into agreement, so the same approval that was just refused
    // now goes through.
    put(QStringLiteral("users/applicant"), boundaryApplicant("teacher"));
    EXPECT_TRUE(write(QStringLiteral("users/applicant"), approve).has_value());

    // A deactivated or deleted profile is never approved.
    for (const Json &withdrawn : {Json {{"isActive", false}}, Json {{"isDeleted", true}}}) {
        // Starts again from an unapproved applicant, because the step before the loop has approved
        // the stored one. The withdrawn flag is then the only difference from the profile that was
        // accepted.
        Json profile = boundaryApplicant("teacher");
        profile.update(withdrawn);
        put(QStringLiteral("users/applicant"), profile);
        EXPECT_FALSE(write(QStringLiteral("users/applicant"), approve).has_value()) << withdrawn.dump();
    }
}

TEST_F(AccessBoundariesTest, AnAdministratorKeepsAccountsInTheSchoolAndItsTenant)
{
    // admin1 and teacher1 are both in S1, so the refusals below come from the fields being written
    // and not from the account being out of reach.
    signInAs(QStringLiteral("admin1"), boundaryMember("schooladmin"));
    // Another tenant's id opens that tenant's records: refused; the school's own is fine.
    EXPECT_FALSE(write(QStringLiteral("users/teacher1"), Json {{"tenantId", "T2"}}).has_value());
    // Naming the tenant is allowed as long as it is the school's own. An ordinary field goes along
    // to show that the whole write is accepted.
    EXPECT_TRUE(write(QStringLiteral("users/teacher1"), Json {{"tenantId", "T1"}, {"firstName", "Ravi"}}).has_value());
    // A transform on a protected field is refused whatever it would add.
    for (const Json &transform : {cloud::arrayUnion(Json::array({"platformManage"})), cloud::arrayUnion(Json::array({"hrManage"})),
                                  cloud::arrayRemove(Json::array({"x"}))}) {
        // Array transforms hold an instruction instead of a final value, so a rule that compared
        // only plain values could miss them. The removal of "x", which the account does not have,
        // is refused like the two additions.
        EXPECT_FALSE(wait(store->update(QStringLiteral("users/teacher1"), Json {{"permissions", transform}})).has_value())
            << transform.dump();
    }
    EXPECT_FALSE(wait(store->update(QStringLiteral("users/teacher1"), Json {{"role", cloud::arrayUnion(Json::array({"a"}))}})).has_value());
    // Read from the raw store to confirm that the refused updates left nothing behind; the profile
    // from SetUp has no "permissions" field.
    EXPECT_FALSE(wait(raw->get(QStringLiteral("users/teacher1")))->data.contains("permissions"));
    // The account stays the school's to manage.
    EXPECT_TRUE(write(QStringLiteral("users/teacher1"), Json {{"isActive", false}}).has_value());
    // The order matters: the account has just been deactivated, so this also shows that an
    // inactive account can still be removed by its school.
    EXPECT_TRUE(wait(store->remove(QStringLiteral("users/teacher1"))).has_value());
}

// Runs a table of senders and notifications through "add". A notification without "userId" or
// "email" is a notice to the school, one with "userId" goes to a single account, and one with
// "email" alone names no account at all.
TEST_F(AccessBoundariesTest, NotificationsComeFromTheAddresseesSchool)
{
    put(QStringLiteral("users/owner4"), boundaryApplicant("schooladmin", "S4", "pending_tenant"));
    put(QStringLiteral("users/applicant"), boundaryApplicant("teacher"));
    const auto notice = [](const char *school) { return Json {{"schoolId", school}, {"title", "Holiday"}}; };
    // The school given here is only what the sender claims. With to("admin2", "S1") teacher1 names
    // its own school, yet admin2 belongs to S2, so the rule has to look up the addressee.
    const auto to = [](const char *user, const char *school) {
        return Json {{"userId", user}, {"schoolId", school}, {"title", "Hello"}};
    };
    const struct
    {
        const char *actor;
        // A null profile marks an actor that is signed in but has no users document; the loop
        // below handles it separately.
        Json profile;
        Json notification;
        bool allowed;
    } cases[] = {
        // Without a profile: nothing, anywhere.
        {"stranger", nullptr, notice("S2"), false},
        {"stranger", nullptr, to("admin2", "S2"), false},
        // School notices come from the school's administrators only.
        {"teacher1", boundaryMember("teacher"), notice("S1"), false},
        {"admin1", boundaryMember("schooladmin"), notice("S1"), true},
        {"admin1", boundaryMember("schooladmin"), notice("S2"), false},
        // Addressed ones from within the addressee's school.
        {"teacher1", boundaryMember("teacher"), to("admin1", "S1"), true},
        {"teacher1", boundaryMember("teacher"), to("admin2", "S1"), false},
        {"teacher1", boundaryMember("teacher"), to("admin2", "S2"), false},
        {"admin1", boundaryMember("schooladmin"), to("teacher2", "S2"), false},
        {"teacher1", boundaryMember("teacher"), Json {{"email", "x@y.in"}, {"schoolId", "S2"}}, false},
        // The sender is the caller.
        {"teacher1", boundaryMember("teacher"), Json {{"userId", "admin1"}, {"schoolId", "S1"}, {"senderId", "admin1"}}, false},
        {"teacher1", boundaryMember("teacher"), Json {{"userId", "admin1"}, {"schoolId", "S1"}, {"senderId", "teacher1"}}, true},
        // Sign-up: an applicant tells the administrators of the school it applied to, an owner the operator.
        {"applicant", boundaryApplicant("teacher"), to("admin2", "S2"), true},
        {"applicant", boundaryApplicant("teacher"), to("teacher2", "S2"), false},
        {"applicant", boundaryApplicant("teacher"), to("admin3", "S3"), false},
        {"applicant", boundaryApplicant("teacher"), notice("S2"), false},
        {"owner4", boundaryApplicant("schooladmin", "S4", "pending_tenant"), to("root", "S4"), true},
        {"owner4", boundaryApplicant("schooladmin", "S4", "pending_tenant"), to("admin2", "S2"), false},
        // By e-mail alone only the owner of a school signing up, to the operator's inbox: a member of a school
        // would reach an account of any school that way, and an account without a profile nobody.
        {"teacher1", boundaryMember("teacher"), Json {{"email", "x@y.in"}, {"schoolId", "S1"}}, false},
        {"admin1", boundaryMember("schooladmin"), Json {{"email", "x@y.in"}, {"schoolId", "S1"}}, false},
        {"owner4", boundaryApplicant("schooladmin", "S4", "pending_tenant"),
         Json {{"email", "ops@veltra.in"}, {"schoolId", "S4"}}, true},
        {"owner4", boundaryApplicant("schooladmin", "S4", "pending_tenant"),
         Json {{"email", "ops@veltra.in"}, {"schoolId", "S2"}}, false},
        {"applicant", boundaryApplicant("teacher"), Json {{"email", "ops@veltra.in"}, {"schoolId", "S2"}}, false},
        {"stranger", nullptr, to("root", ""), false},
    };
    // SetUp creates only S1 to S3, so owner4's school is added before the loop. Its "ownerUid" has
    // to equal the actor's uid for the rows in which an owner writes to the operator.
    put(QStringLiteral("schools/S4"), Json {{"active", false}, {"ownerUid", "owner4"}, {"tenantId", "T4"}});
    for (const auto &c : cases) {
        if (c.profile.is_null()) {
            (void)wait(raw->remove(QStringLiteral("users/") + c.actor));
            // Signs in at the identity service alone, after the stored profile is removed. The
            // cached profile must go as well, or the previous row's actor could still be the one
            // judged.
            identity->signIn(QString::fromLatin1(c.actor), QStringLiteral("stranger@mail.in"));
            access->invalidateProfile();
        } else {
            signInAs(QString::fromLatin1(c.actor), c.profile);
        }
        const auto added = wait(store->add(QStringLiteral("notifications"), c.notification));
        EXPECT_EQ(added.has_value(), c.allowed) << c.actor << ' ' << c.notification.dump();
    }
}

// Repeats the same checks for the operator without a preview, previewing S2 and previewing S1. The
// documents belong to S2, so the first two rounds reach them and the third does not.
TEST_F(AccessBoundariesTest, ThePreviewNarrowsTheHandWrittenRulesToo)
{
    put(QStringLiteral("audit_logs/l2"), Json {{"schoolId", "S2"}, {"userId", "admin2"}});
    put(QStringLiteral("notifications/n2"), Json {{"schoolId", "S2"}, {"title", "Holiday"}});
    put(QStringLiteral("notifications/p2"), Json {{"schoolId", "S2"}, {"userId", "teacher2"}});
    put(QStringLiteral("chatRooms/r2"), Json {{"schoolId", "S2"}, {"participantIds", {"teacher2"}}});
    put(QStringLiteral("chatRooms/r2/messages/m"), Json {{"schoolId", "S2"}, {"text", "hi"}});
    put(QStringLiteral("saas_branches/b2"), Json {{"schoolId", "S2"}, {"tenantId", "T2"}});
    put(QStringLiteral("user_approvals/x2"), Json {{"schoolId", "S2"}, {"status", "pending"}});
    // Mixes ordinary records with ones kept under rules of their own: chat messages, the tenant,
    // branches and approval requests. A new kind of document with such a rule belongs in this
    // list.
    const QStringList reachable {QStringLiteral("users/teacher2"), QStringLiteral("audit_logs/l2"),
                                 QStringLiteral("notifications/n2"), QStringLiteral("notifications/p2"),
                                 QStringLiteral("chatRooms/r2"), QStringLiteral("chatRooms/r2/messages/m"),
                                 QStringLiteral("schools/S2"), QStringLiteral("saas_tenants/T2"),
                                 QStringLiteral("saas_branches/b2"), QStringLiteral("user_approvals/x2")};
    signInAs(QStringLiteral("root"), Json {{"role", "superadmin"}});
    // The empty optional comes first and means no preview. The operator signs in once before the
    // loop, so the preview is all that changes between rounds.
    for (const std::optional<QString> &preview :
         {std::optional<QString>(), std::optional(QStringLiteral("S2")), std::optional(QStringLiteral("S1"))}) {
        access->setPreviewSchool(preview);
        // Gives true without a preview and for S2, false for S1. The preview can only take access
        // away from the operator; it adds none.
        const bool reaches = !preview || *preview == QLatin1String("S2");
        for (const QString &path : reachable) {
            EXPECT_EQ(reads(path), reaches) << path.toStdString() << " preview " << preview.value_or("none").toStdString();
        }
        EXPECT_EQ(write(QStringLiteral("users/teacher2"), Json {{"firstName", "Meera"}}).has_value(), reaches);
        // The query has no school filter, so it could return other schools' logs. It is refused
        // even while S2 is previewed, although the single S2 log can be read then.
        EXPECT_EQ(wait(store->runQuery(Query(QStringLiteral("audit_logs")))).has_value(), !preview);
        EXPECT_EQ(AccessRules::maySubscribe(wait(access->subject()), QStringLiteral("school_S2")), reaches);
        // The platform's own messaging configuration is not a previewed school's.
        EXPECT_EQ(write(QStringLiteral("communication_config/global"), Json {{"topicPrefix", "school"}}).has_value(), !preview);
    }
}

// Checks whom an administrator may send to, asking the rule directly without sending anything.
// Topic names join their parts with "_", so a loose prefix match would let "green" reach
// "green_valley" or "greenfield".
TEST_F(AccessBoundariesTest, ASchoolSendsOnlyToItsOwnTopics)
{
    const struct
    {
        const char *school;
        const char *topic;
        bool allowed;
    } cases[] = {
        {"green", "school_green", true},
        {"green", "school_green_parent", true},
        {"green", "acad_green_teacher", true},
        {"green", "school_green_valley", false},
        {"green", "school_green_valley_parent", false},
        {"green", "school_greenfield", false},
        {"green", "school_blue", false},
        {"green", "green", false},
    };
    for (const auto &c : cases) {
        signInAs(QStringLiteral("admin_green"), boundaryMember("schooladmin", c.school));
        // "parent" and "teacher" are accepted after the school's id, but "valley" is not: a plain
        // test for "school_green_" would have let it through.
        EXPECT_EQ(AccessRules::maySendToTopic(wait(access->subject()), QString::fromLatin1(c.school),
                                              QString::fromLatin1(c.topic)),
                  c.allowed)
            << c.topic;
    }
}

// Covers three edges: messages without a room, topics a member may subscribe to, and the records
// an applicant or a waiting school owner can read.
TEST_F(AccessBoundariesTest, OrphanMessagesTopicsAndWhatApplicantsSee)
{
    // A message whose room does not exist is nobody's.
    put(QStringLiteral("chatRooms/gone/messages/m1"), Json {{"text", "hello"}, {"schoolId", "S1"}});
    signInAs(QStringLiteral("teacher1"), boundaryMember("teacher"));
    // The message carries teacher1's own school, so a matching "schoolId" alone must not open it.
    // Access to a message depends on its room.
    EXPECT_FALSE(reads(QStringLiteral("chatRooms/gone/messages/m1")));
    EXPECT_FALSE(write(QStringLiteral("chatRooms/gone/messages/m2"), Json {{"text", "x"}, {"senderId", "teacher1"}}).has_value());
    put(QStringLiteral("chatRooms/r1"), Json {{"schoolId", "S1"}, {"participantIds", {"teacher1"}}});
    // The same kind of message is accepted once a room exists that lists teacher1, so the missing
    // room was the reason for the refusal above.
    EXPECT_TRUE(write(QStringLiteral("chatRooms/r1/messages/m2"), Json {{"text", "x"}, {"senderId", "teacher1"}}).has_value());

    // Topics: the prefix, then exactly the caller's school (and role).
    const struct
    {
        Json profile;
        // "school_abc_1" ends in "_1" but does not belong to school "1", so the rule must not
        // match on the ending. With the id "abc-1" the topic is accepted, because the hyphen
        // cannot be mistaken for the joining "_".
        const char *topic;
        bool allowed;
    } topics[] = {
        {boundaryMember("teacher", "1"), "school_1", true},
        {boundaryMember("teacher", "1"), "school_abc_1", false},
        {boundaryMember("teacher", "1"), "school_1_teacher", true},
        {boundaryMember("teacher", "1"), "school_1_parent", false},
        // A school id with "_" (which joins topic names) has no topics at all.
        {boundaryMember("teacher", "abc_1"), "school_abc_1", false},
        {boundaryMember("teacher", "abc_1"), "acad_abc_1_teacher", false},
        {boundaryMember("teacher", "abc-1"), "acad_abc-1_teacher", true},
        {boundaryMember("teacher", "1"), "role_teacher", true},
        {boundaryApplicant("teacher", "S1"), "role_teacher", false},
        {boundaryApplicant("teacher", "S1"), "school_S1", false},
        {boundaryApplicant("teacher", "S1"), "all_users", true},
    };
    for (const auto &t : topics) {
        // One account is used for the whole table, with a new profile for each row. The subject is
        // fetched after the sign-in so that it reflects that profile.
        signInAs(QStringLiteral("member"), t.profile);
        EXPECT_EQ(AccessRules::maySubscribe(wait(access->subject()), QString::fromLatin1(t.topic)), t.allowed)
            << t.profile.dump() << ' ' << t.topic;
    }

    // An applicant sees the public directory, not the operator's records of the school it names.
    signInAs(QStringLiteral("applicant"), boundaryApplicant("teacher", "S2"));
    EXPECT_FALSE(reads(QStringLiteral("saas_tenants/T2")));
    EXPECT_FALSE(reads(QStringLiteral("schools/S2")));
    EXPECT_FALSE(reads(QStringLiteral("users/admin2"))) << "the administrators it notifies: named by uid, never read";
    EXPECT_FALSE(reads(QStringLiteral("users/teacher2")));
    // A school owner waiting for the operator finds no operator's account, not even by its inbox.
    put(QStringLiteral("schools/S4"), Json {{"active", false}, {"ownerUid", "owner4"}, {"tenantId", "T4"}});
    // The tenant points back to S4, whose "ownerUid" is owner4. That link is what sets T4 apart
    // from T2 in the two reads below.
    put(QStringLiteral("saas_tenants/T4"), Json {{"schoolId", "S4"}, {"status", "pendingVerification"}});
    signInAs(QStringLiteral("owner4"), boundaryApplicant("schooladmin", "S4", "pending_tenant"));
    EXPECT_TRUE(reads(QStringLiteral("saas_tenants/T4")));
    EXPECT_FALSE(reads(QStringLiteral("saas_tenants/T2")));
    // Searching users by role is refused outright, so the owner cannot list the operator's
    // accounts.
    EXPECT_FALSE(wait(store->runQuery(Query(QStringLiteral("users")).whereEqualTo(QStringLiteral("role"), "superadmin")))
                     .has_value());
    const auto inbox = wait(store->runQuery(Query(QStringLiteral("users")).whereEqualTo(QStringLiteral("email"), "ops@veltra.in")));
    // Both a refusal and an empty result are accepted, since neither reveals an account. The root
    // profile from SetUp does have this e-mail, so an empty result is not due to a lack of data.
    EXPECT_TRUE(!inbox || inbox->empty());
}

// A section names only its class, so its school has to be found through the class document. The
// test checks this for creation, for a move to another class, for listing and for single reads.
TEST_F(AccessBoundariesTest, SectionsBelongToTheSchoolOfTheirClass)
{
    put(QStringLiteral("classes/cls_s2_nursery"), Json {{"schoolId", "S2"}, {"name", "Nursery"}});
    signInAs(QStringLiteral("admin1"), boundaryMember("schooladmin"));
    // The once-per-school seeding writes its class, then the class's sections, which carry no school.
    WriteBatch seed;
    // Class and section go into one commit, so the class is not stored yet when the batch arrives.
    // The rules must take the class from the batch itself to find the section's school.
    seed.set(QStringLiteral("classes/cls_s1_nursery"), Json {{"schoolId", "S1"}, {"name", "Nursery"}});
    seed.set(QStringLiteral("sections/sec_cls_s1_nursery_a"),
             Json {{"classId", "cls_s1_nursery"}, {"name", "A"}, {"active", true}, {"seeded", true}});
    // Later steps write and read these two documents, so a failure here ends the test at once.
    ASSERT_TRUE(wait(store->commit(seed)).has_value());
    EXPECT_TRUE(write(QStringLiteral("sections/sec_cls_s1_nursery_b"), Json {{"classId", "cls_s1_nursery"}, {"name", "B"}})
                    .has_value());
    EXPECT_FALSE(write(QStringLiteral("sections/sec_x"), Json {{"classId", "cls_s2_nursery"}, {"name", "A"}}).has_value());
    // The section is already stored in a class of S1 and only its class id changes. The new class
    // has to be checked as well as the old one.
    EXPECT_FALSE(write(QStringLiteral("sections/sec_cls_s1_nursery_b"), Json {{"classId", "cls_s2_nursery"}}).has_value())
        << "moved into another school's class";
    put(QStringLiteral("sections/sec_s2_a"), Json {{"classId", "cls_s2_nursery"}, {"name", "A"}});
    const auto listed = wait(store->runQuery(Query(QStringLiteral("sections"))));
    ASSERT_TRUE(listed.has_value());
    // The two are sections a and b of cls_s1_nursery. sec_x was refused and never stored, and
    // sec_s2_a is stored but filtered out, so an open query on sections is narrowed and not
    // refused.
    EXPECT_EQ(listed->size(), 2) << "the other school's section is left out";
    signInAs(QStringLiteral("teacher1"), boundaryMember("teacher"));
    EXPECT_TRUE(reads(QStringLiteral("sections/sec_cls_s1_nursery_a")));
    EXPECT_FALSE(reads(QStringLiteral("sections/sec_s2_a")));
    // The same teacher has just read this section, so being able to read it does not bring the
    // right to change it.
    EXPECT_FALSE(write(QStringLiteral("sections/sec_cls_s1_nursery_a"), Json {{"name", "Z"}}).has_value());
}

// Against the embedded identity service: the back end's word on the session reaches the next request.
class AccessIdentityTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        // Has to run first: the access control and the store built below replace inherited
        // members, and the raw store they wrap is inherited too.
        test::AccessTest::SetUp();
        // The fixed start time is in place before any account is created, and the test for the
        // lapsed password moves it on by hand instead of waiting for days.
        clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 6, 1), QTime(9, 0)));
        Clock::setInstance(clock);
        const QString folder = QDir(test::veltraHome()).filePath(QStringLiteral("identity-") + QString::number(quintptr(this)));
        // SQLite creates a missing database file but not a missing folder, so the folder has to be
        // there before the service opens the file.
        QDir().mkpath(folder);
        EmbeddedIdentityOptions options;
        options.databasePath = QDir(folder).filePath(QStringLiteral("identity.sqlite"));
        options.persistSession = false;
        options.hashing = PasswordHashing::cheapest();
        options.installationId = QStringLiteral("test-installation");
        identityService = std::make_shared<EmbeddedIdentityService>(options);
        // Opens the same database file as the service but is a separate object. A change made here
        // acts like one made at the back end, which the signed-in service has to find out for
        // itself.
        admin = std::make_unique<IdentityAdmin>(options.databasePath, PasswordHashing::cheapest());
        // The store takes this access control, so the two are rebuilt in this order. Otherwise
        // requests would still be judged by the identity that the base fixture uses.
        access = std::make_shared<AccessControl>(identityService, raw);
        store = std::make_shared<AuthorizedDocumentStore>(raw, access);
        put(QStringLiteral("students/s1"), Json {{"schoolId", "S1"}, {"name", "Asha"}, {"classId", "10A"}});
    }
    // The password lifetime and the clock are shared by the whole process. Both are reset here,
    // even after a test that stopped early, so that later tests do not inherit them.
    void TearDown() override
    {
        AccessControl::setTemporaryPasswordLifetime(std::chrono::days(7));
        Clock::setInstance(nullptr);
    }

    // Creates the account first because the profile's path needs the uid it is given, and stores
    // the profile before signing in so that the first request already finds it. Returns the uid
    // for later steps.
    QString signInNew(const QString &email, Json profile)
    {
        const auto account = admin->createAccount(email, QStringLiteral("temp-pass-1"));
        EXPECT_TRUE(account.has_value());
        put(QStringLiteral("users/") + account->user.uid, profile);
        EXPECT_TRUE(wait(identityService->signInWithEmailAndPassword(email, QStringLiteral("temp-pass-1"))).has_value());
        return account->user.uid;
    }

    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<EmbeddedIdentityService> identityService;
    std::unique_ptr<IdentityAdmin> admin;
};

TEST_F(AccessIdentityTest, ADisabledAccountLosesAccessAtItsNextRequest)
{
    const QString uid = signInNew(QStringLiteral("head@school.in"), boundaryMember("schooladmin"));
    // Shows that access works before the account is disabled, so the later refusal can only come
    // from that change.
    ASSERT_TRUE(wait(store->get(QStringLiteral("students/s1"))).has_value());
    ASSERT_TRUE(admin->setDisabled(uid, true).has_value());
    // One look-up of the session a few seconds old at most; this instance still believes it is signed in.
    EXPECT_TRUE(identityService->currentUser().has_value());
    // The look-up of the session may be a few seconds old, so the first requests can still
    // succeed. Polling for up to 4000 ms allows for that without fixing the exact moment.
    EXPECT_TRUE(test::waitUntil([&] { return !wait(store->get(QStringLiteral("students/s1"))).has_value(); }, 4000));
    const auto refused = wait(store->get(QStringLiteral("students/s1")));
    ASSERT_FALSE(refused.has_value());
    // Checks the kind of error, so a failure for some other reason does not count as a refusal.
    // The assertion before it guards the access to the error.
    EXPECT_TRUE(denied(refused.error()));
}

// Follows one account through its life: temporary password, lapse, own password change, and a new
// reset by the administrator. The steps build on each other, as the clock stays eight days ahead
// once it is moved.
TEST_F(AccessIdentityTest, ATemporaryPasswordLapsesAndOnlyTheAccountsOwnChangeEndsTheForcedChange)
{
    const QString uid = signInNew(QStringLiteral("new@school.in"),
                                  boundaryMember("teacher", "S1", Json {{"mustChangePassword", true}}));
    // Ties the teacher to class 10A, the class of students/s1, which is the record used below to
    // tell whether access works.
    put(QStringLiteral("teachers/") + uid,
        Json {{"schoolId", "S1"}, {"userId", uid.toStdString()}, {"assignedClassIds", {"10A"}}});
    const QString profile = QStringLiteral("users/") + uid;
    EXPECT_TRUE(wait(store->get(QStringLiteral("students/s1"))).has_value());
    // The account may not clear the flag while it still uses the password it was given. The same
    // write is accepted further down, after the password change.
    EXPECT_FALSE(wait(store->set(profile, Json {{"mustChangePassword", false}}, SetOptions {true})).has_value());

    // Past its lifetime the temporary password reaches nothing but the account's own profile.
    clock->advanceSeconds(8 * 24 * 3600);
    access->invalidateProfile();
    EXPECT_FALSE(wait(store->get(QStringLiteral("students/s1"))).has_value());
    EXPECT_TRUE(wait(store->get(profile)).has_value());
    // Eight days are within thirty, so access returns without a new password or a change of the
    // clock.
    AccessControl::setTemporaryPasswordLifetime(std::chrono::days(30));
    access->invalidateProfile();
    EXPECT_TRUE(wait(store->get(QStringLiteral("students/s1"))).has_value()) << "the lifetime is a setting";
    AccessControl::setTemporaryPasswordLifetime(std::chrono::days(7));

    // The account's own password change ends the forced change; an administrator's reset starts it again.
    ASSERT_TRUE(wait(identityService->signInWithEmailAndPassword(QStringLiteral("new@school.in"),
                                                                 QStringLiteral("temp-pass-1")))
                    .has_value());
    ASSERT_TRUE(wait(identityService->updatePassword(QStringLiteral("mine-now-2"))).has_value());
    // The own change of password is what makes this write acceptable. The student is then readable
    // again although the clock is still past the seven days.
    EXPECT_TRUE(wait(store->set(profile, Json {{"mustChangePassword", false}}, SetOptions {true})).has_value());
    EXPECT_TRUE(wait(store->get(QStringLiteral("students/s1"))).has_value());
    // Sets the flag again, as after a reset. The first own change must not count for the new
    // password, which is why the last write is refused.
    put(profile, boundaryMember("teacher", "S1", Json {{"mustChangePassword", true}}));
    ASSERT_TRUE(admin->setPassword(uid, QStringLiteral("reset-pass-3")).has_value());
    ASSERT_TRUE(wait(identityService->signInWithEmailAndPassword(QStringLiteral("new@school.in"),
                                                                 QStringLiteral("reset-pass-3")))
                    .has_value());
    EXPECT_FALSE(wait(store->set(profile, Json {{"mustChangePassword", false}}, SetOptions {true})).has_value());
}

// Lets a newly signed-in account create its school with one extra field at a time. The base fields
// alone are accepted, so each refusal is due to the extra.
TEST_F(AccessBoundariesTest, ASignUpsSchoolIsNoDemoAndNamesOnlyItsOwnNewTenant)
{
    // This tenant already names the new school and its owner, so the school may refer to it.
    // "Tnew" is not stored by this test and is accepted as well, while T1 belongs to S1 and is
    // refused.
    put(QStringLiteral("saas_tenants/Town"), Json {{"schoolId", "newSchool"}, {"ownerUid", "fresh"}});
    const Json base {{"ownerUid", "fresh"}, {"active", false}, {"tenantStatus", "pendingVerification"}};
    const struct
    {
        // "isDemo" is refused even when it is false: the field must not be there at all, whatever
        // its value.
        Json extra;
        bool allowed;
    } cases[] = {
        {Json::object(), true},
        {Json {{"tenantId", "Tnew"}}, true},
        {Json {{"tenantId", "Town"}}, true},
        {Json {{"tenantId", "T1"}}, false},
        {Json {{"tenantId", ""}}, false},
        {Json {{"isDemo", true}}, false},
        {Json {{"isDemo", false}}, false},
        {Json {{"demoBatchId", "batch-1"}}, false},
    };
    for (const auto &c : cases) {
        (void)wait(raw->remove(QStringLiteral("schools/newSchool")));
        // The school was removed just before, so each row is a creation. The account has no users
        // document, and its uid has to match "ownerUid" in the base.
        identity->signIn(QStringLiteral("fresh"), QStringLiteral("fresh@mail.in"));
        access->invalidateProfile();
        Json school = base;
        school.update(c.extra);
        EXPECT_EQ(write(QStringLiteral("schools/newSchool"), school, false).has_value(), c.allowed) << c.extra.dump();
    }
}

// First tries to create rooms with various participants, then changes an existing room and its
// messages. The caller is student1 throughout, so the outcome depends on who else is named.
TEST_F(AccessBoundariesTest, ChatRoomsHoldTwoMembersOfTheSchoolAndMessagesTheirSender)
{
    put(QStringLiteral("users/student1"), boundaryMember("student"));
    // Both this account and the waiting applicant name S1. A rule that compared only the school
    // would let them into a room.
    put(QStringLiteral("users/gone1"), boundaryMember("teacher", "S1", Json {{"isActive", false}}));
    put(QStringLiteral("users/waiting1"), boundaryApplicant("teacher", "S1"));
    signInAs(QStringLiteral("student1"), boundaryMember("student"));
    const auto room = [](std::initializer_list<const char *> ids) {
        Json list = Json::array();
        for (const char *id : ids) {
            list.push_back(id);
        }
        // The room claims S1 whoever takes part. With teacher2 in the list the claim is wrong, so
        // the rule has to look at the participants' own profiles.
        return Json {{"schoolId", "S1"}, {"participantIds", list}, {"type", "direct"}};
    };
    const struct
    {
        const char *name;
        Json data;
        bool allowed;
    } creates[] = {
        {"with a teacher of the school", room({"student1", "teacher1"}), true},
        {"with a teacher of another school", room({"student1", "teacher2"}), false},
        {"a third participant of another school", room({"student1", "teacher1", "teacher2"}), false},
        {"with a deactivated member", room({"student1", "gone1"}), false},
        {"with an applicant", room({"student1", "waiting1"}), false},
        {"without the caller", room({"teacher1", "admin1"}), false},
    };
    for (const auto &c : creates) {
        (void)wait(raw->remove(QStringLiteral("chatRooms/c")));
        // The room is removed before each row, so an accepted one cannot turn the next attempt
        // into a change of an existing room.
        EXPECT_EQ(write(QStringLiteral("chatRooms/c"), c.data, false).has_value(), c.allowed) << c.name;
    }
    // The participants are fixed once the room exists; a message is the caller's own.
    put(QStringLiteral("chatRooms/r"), room({"student1", "teacher1"}));
    EXPECT_FALSE(write(QStringLiteral("chatRooms/r"), room({"student1", "teacher1", "teacher2"}), false).has_value());
    // A merge that leaves the participants alone is accepted, whereas the replacement above added
    // a third one.
    EXPECT_TRUE(write(QStringLiteral("chatRooms/r"), Json {{"lastMessage", "hi"}}).has_value());
    EXPECT_FALSE(write(QStringLiteral("chatRooms/r/messages/m1"), Json {{"text", "pay here"}, {"senderId", "teacher1"}}, false)
                     .has_value());
    // The refused attempt stored nothing, so this is still the creation of m1, now with the caller
    // as sender.
    EXPECT_TRUE(write(QStringLiteral("chatRooms/r/messages/m1"), Json {{"text", "hello"}, {"senderId", "student1"}}, false)
                    .has_value());
    put(QStringLiteral("chatRooms/r/messages/m2"), Json {{"text", "hi"}, {"senderId", "teacher1"}});
    EXPECT_TRUE(write(QStringLiteral("chatRooms/r/messages/m2"), Json {{"read", true}}).has_value());
    // Marking the teacher's message as read is allowed to the other participant, but taking over
    // its sender is not, even when the caller names itself.
    EXPECT_FALSE(write(QStringLiteral("chatRooms/r/messages/m2"), Json {{"senderId", "student1"}}).has_value());
}
