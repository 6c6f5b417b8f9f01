// Helpdesk registers, support tickets, questions, platform activities and the cloud mail queue through the
// access rules, for every role; and with whom a member may start a chat.
#include "access_test_support.h"

#include "features/chat/data/chat_repository_impl.h"
#include "veltra/platform/cloud_values.h"

#include <set>

using namespace veltra;
using namespace veltra::platform;

namespace {

// The operator's role is absent here and has a test of its own below. All these roles run one
// after another against the same store, so documents written by an earlier role are still there
// for the next one; the ids written in the loop end in the role to keep them apart.
const QStringList kDeskRoles {"schooladmin",      "campusadmin",      "principal",  "viceprincipal", "teacher",
                              "classteacher",     "accountant",       "librarian",  "receptionist",
                              "transportmanager", "inventorymanager", "hrmanager",  "parent",        "student"};
// The roles for which the tests expect administrator results. A role added to `kDeskRoles` alone
// is expected to behave as an ordinary member, so a new administrator role has to be entered in
// both lists.
const std::set<QString> kDeskAdmins {"schooladmin", "campusadmin", "principal", "viceprincipal"};

// A profile in the form `signInAs` stores under "users/", approved in both of its approval fields.
// The default school S1 is the one the member tests act in; S2 stands for any other school.
Json deskProfile(const QString &role, const QString &school = QStringLiteral("S1"))
{
    return Json {{"role", role.toStdString()}, {"schoolId", school.toStdString()}, {"approved", true},
                 {"approvalStatus", "approved"}};
}

class AccessSupportDeskTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        test::AccessTest::SetUp();
        // Each register gets two records filed by "someone", an account that no test signs in.
        // "theirs" lies in S1 and so tells administrators from members, while "far" lies in S2 and
        // must stay hidden from both.
        for (const char *collection : {"helpdesk_complaints", "helpdesk_suggestions", "helpdesk_service_requests",
                                       "support_tickets"}) {
            const QString base = QString::fromLatin1(collection) + "/";
            put(base + "theirs", Json {{"schoolId", "S1"}, {"userId", "someone"}, {"title", "T"}});
            put(base + "far", Json {{"schoolId", "S2"}, {"userId", "someone"}, {"title", "T"}});
        }
        put("faqs/f1", Json {{"schoolId", "S1"}, {"question", "Q"}});
        put("faqs/far", Json {{"schoolId", "S2"}, {"question", "Q"}});
        put("mail/m1", mailDoc("S1", "someone"));
        put("mail/far", mailDoc("S2", "someone"));
        put("platform_activities/a1", Json {{"schoolId", "S1"}, {"userId", "someone"}, {"type", "feedback_bug"}});
    }

    // Mail as it is first queued: nothing attempted yet. The tests below vary one part at a time,
    // the sender through `from` or the delivery state by overwriting "delivery", so a refusal can
    // be put down to that part.
    static Json mailDoc(const QString &school, const QString &from)
    {
        return Json {{"to", Json::array({"feedback@veltra.test"})},
                     {"message", {{"subject", "S"}, {"text", "T"}}},
                     {"schoolId", school.toStdString()},
                     {"fromUserId", from.toStdString()},
                     {"delivery", {{"state", "PENDING"}, {"attempts", 0}}}};
    }

    bool allowed(QCoro::Task<PlatformResult<void>> task)
    {
        // False stands for a refusal by the rules. Any other error, such as a version conflict,
        // also gives false but fails the test here, so an `EXPECT_FALSE(allowed(...))` cannot pass
        // for an unrelated reason.
        const auto result = wait(std::move(task));
        if (!result) {
            EXPECT_TRUE(denied(result.error())) << result.error().toString().toStdString();
        }
        return result.has_value();
    }
    // Tells whether the read was let through, not whether the document is there: a snapshot
    // carries its own `exists` flag.
    bool readable(const QString &path) { return wait(store->get(path)).has_value(); }
    // What a query returns: only the documents the caller may read.
    QStringList listedIds(const Query &query)
    {
        QStringList ids;
        const auto result = wait(store->runQuery(query));
        EXPECT_TRUE(result.has_value()) << result.error().toString().toStdString();
        // After a failed query this loops over an empty vector, so the failure is recorded above
        // and the caller gets an empty list instead of an access to a missing result.
        for (const auto &doc : result ? result->docs : std::vector<DocumentSnapshot> {}) {
            ids << doc.id;
        }
        return ids;
    }
    // Whether the query as a whole is accepted, even if it returns nothing. `listedIds` looks at
    // the other half: which documents an accepted query leaves in.
    bool listable(const Query &query)
    {
        const auto result = wait(store->runQuery(query));
        if (!result) {
            EXPECT_TRUE(denied(result.error())) << result.error().toString().toStdString();
        }
        return result.has_value();
    }
};

} // namespace

TEST_F(AccessSupportDeskTest, MembersFileTheirOwnEntriesAndAdministratorsKeepTheRegisters)
{
    for (const QString &role : kDeskRoles) {
        SCOPED_TRACE(role.toStdString());
        const QString uid = "u_" + role;
        signInAs(uid, deskProfile(role));
        const bool admin = kDeskAdmins.contains(role);
        for (const char *name : {"helpdesk_complaints", "helpdesk_suggestions", "helpdesk_service_requests",
                                 "support_tickets"}) {
            SCOPED_TRACE(name);
            const QString collection = QString::fromLatin1(name);
            // The one entry that is right in every field. The two copies below each change a
            // single field of it, the user or the school, so each refusal tests one condition.
            const Json own {{"schoolId", "S1"}, {"userId", uid.toStdString()}, {"title", "Mine"}};
            EXPECT_TRUE(allowed(store->set(collection + "/own_" + role, own)));
            EXPECT_TRUE(readable(collection + "/own_" + role));
            // Filed in another's name or for another school: refused.
            Json forged = own;
            forged["userId"] = "someone";
            EXPECT_FALSE(allowed(store->set(collection + "/forged_" + role, forged)));
            Json elsewhere = own;
            elsewhere["schoolId"] = "S2";
            EXPECT_FALSE(allowed(store->set(collection + "/elsewhere_" + role, elsewhere)));

            // Reading one document and listing must agree: "theirs" shows up for administrators in
            // both, and S2 is closed in both.
            EXPECT_EQ(readable(collection + "/theirs"), admin);
            EXPECT_FALSE(readable(collection + "/far"));
            EXPECT_TRUE(listable(Query(collection).whereEqualTo("schoolId", "S1").whereEqualTo("userId", uid.toStdString())));
            // Without the user filter the query is still accepted for every role, since
            // `listedIds` expects success; a member's result just lacks "theirs". The query for S2
            // below is refused outright instead of coming back empty.
            EXPECT_EQ(listedIds(Query(collection).whereEqualTo("schoolId", "S1")).contains("theirs"), admin);
            EXPECT_FALSE(listable(Query(collection).whereEqualTo("schoolId", "S2")));

            Json status = Json::object();
            status["status"] = "Resolved";
            // `heldChange` names the version now stored, so only the rules can refuse the change.
            // The first administrator's change stays in the store, but it leaves school and user
            // alone, and the checks of the later roles depend on those two.
            EXPECT_EQ(allowed(heldChange(collection + "/theirs", status)), admin);
            Json move = Json::object();
            move["schoolId"] = "S2";
            // Administrators are included in this refusal and the next: they may edit an entry of
            // their school, but neither hand it to another school nor delete it.
            EXPECT_FALSE(allowed(heldChange(collection + "/theirs", move)));
            EXPECT_FALSE(allowed(store->remove(collection + "/theirs")));
        }

        // Questions: read by members, written by administrators.
        EXPECT_TRUE(readable("faqs/f1"));
        EXPECT_FALSE(readable("faqs/far"));
        // The role in the id makes each attempt a new question, not a change of one that an
        // earlier administrator left behind.
        EXPECT_EQ(allowed(store->set("faqs/new_" + role, Json {{"schoolId", "S1"}, {"question", "Q"}})), admin);

        // Activities: added by members, read by the operator only.
        EXPECT_TRUE(allowed(store->set("platform_activities/act_" + role,
                                       Json {{"schoolId", "S1"}, {"userId", uid.toStdString()}, {"type", "x"}})));
        EXPECT_FALSE(readable("platform_activities/a1"));
        EXPECT_FALSE(listable(Query("platform_activities").whereEqualTo("schoolId", "S1")));

        // Mail: members add undelivered mail of their school; administrators read it and record delivery only.
        EXPECT_TRUE(allowed(store->set("mail/new_" + role, mailDoc("S1", uid))));
        // Differs from the accepted mail above only in its delivery part: a new message may not
        // claim to have been sent already. The next attempt is pending again but names another
        // sender.
        Json delivered = mailDoc("S1", uid);
        delivered["delivery"] = Json {{"state", "SUCCESS"}, {"attempts", 1}};
        EXPECT_FALSE(allowed(store->set("mail/forged_" + role, delivered)));
        EXPECT_FALSE(allowed(store->set("mail/other_" + role, mailDoc("S1", "someone"))));
        EXPECT_EQ(readable("mail/m1"), admin);
        EXPECT_FALSE(readable("mail/far"));
        EXPECT_EQ(listedIds(Query("mail").whereEqualTo("schoolId", "S1")).contains("m1"), admin);
        Json record = Json::object();
        record["delivery"] = Json {{"state", "PROCESSING"}, {"attempts", 1}};
        // Unlike the register entries, the mail is updated without naming the version it was read
        // at.
        EXPECT_EQ(allowed(store->update("mail/m1", record)), admin);
        Json redirect = Json::object();
        redirect["to"] = Json::array({"someone@else.test"});
        // The recipient is outside what an administrator may change, so this is refused for the
        // same roles whose delivery record was accepted just above.
        EXPECT_FALSE(allowed(store->update("mail/m1", redirect)));
    }
}

TEST_F(AccessSupportDeskTest, TheOperatorReadsActivitiesAndPlatformMail)
{
    put("mail/platform", mailDoc("", "op"));
    // The profile names no school, so nothing granted below can come from membership in one. The
    // role is spelled with a capital letter here and without it in the tenancy test, and both are
    // expected to act as the operator.
    signInAs("op", Json {{"role", "superAdmin"}, {"approved", true}, {"approvalStatus", "approved"}});
    EXPECT_TRUE(readable("platform_activities/a1"));
    // No school filter at all, whereas members were refused this collection even when they asked
    // for their own school.
    EXPECT_TRUE(listable(Query("platform_activities")));
    EXPECT_TRUE(listable(Query("mail").whereEqualTo("schoolId", "")));
    Json record = Json::object();
    record["delivery"] = Json {{"state", "SUCCESS"}, {"attempts", 1}};
    EXPECT_TRUE(allowed(store->update("mail/platform", record)));
    // The operator may file an entry under a school that has no records here; members were refused
    // any school but their own.
    EXPECT_TRUE(allowed(store->set("helpdesk_complaints/TKT-1",
                                   Json {{"schoolId", "unknown"}, {"userId", "op"}, {"title", "T"}})));
}

TEST_F(AccessSupportDeskTest, ANewChatRoomIsOnlyWithAKnownUserOfTheSchool)
{
    put("users/t2", deskProfile("teacher"));
    put("users/p2", deskProfile("parent"));
    put("users/farTeacher", deskProfile("teacher", "S2"));
    Json pending = deskProfile("teacher");
    // Only `approved` is turned off while `approvalStatus` still says "approved", so this flag
    // alone must be enough to keep the newcomer from being a peer.
    pending["approved"] = false;
    put("users/newcomer", pending);
    for (const char *role : {"teacher", "parent", "schooladmin"}) {
        SCOPED_TRACE(role);
        const QString uid = QString("me_") + role;
        signInAs(uid, deskProfile(role));
        // Members never read other members' profiles; the back end checks the peer of a new room.
        EXPECT_EQ(readable("users/t2"), kDeskAdmins.contains(role));
        // The repository works on the checked store, so every step it takes to open a room is
        // subject to the rights of the account just signed in.
        chat::ChatRepositoryImpl chats(store, "S1");
        for (const char *peer : {"t2", "p2"}) {
            const auto room = wait(chats.createOrGetDirectChatRoom(uid, peer));
            ASSERT_TRUE(room) << room.error().message().toStdString();
            // The id follows from the two user ids. As `uid` differs per role, for example
            // "me_teacher" and "me_parent", each pass opens new rooms and does not find those of
            // the pass before.
            EXPECT_EQ(room->id, chat::directRoomId(uid, peer));
        }
        const struct
        {
            const char *peer;
            const char *error;
        } refused[] = {{"farTeacher", "User not found"}, {"ghost", "User not found"}, {"newcomer", "User not found"}};
        for (const auto &c : refused) {
            SCOPED_TRACE(c.peer);
            const auto room = wait(chats.createOrGetDirectChatRoom(uid, c.peer));
            ASSERT_FALSE(room);
            EXPECT_EQ(room.error().message(), c.error);
        }
        // A room of the caller alone is refused by the back end as well.
        EXPECT_FALSE(allowed(store->set("chatRooms/self_" + uid,
                                        Json {{"participantIds", Json::array({uid.toStdString(), uid.toStdString()})},
                                              {"type", "direct"}})));
    }
}
