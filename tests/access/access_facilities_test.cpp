// The facilities overview's own collections for every role: hostel rooms for the transport keepers and the
// administrators to read, the visitor log (its exit times included) for the visitor desk; nothing of another
// school.
#include "access_test_support.h"

using namespace veltra;
using namespace veltra::platform;

namespace {

// Signs in one role after another and compares what the checked store answers with expectations
// built from short role lists. SetUp puts the same documents into S1 and S2, signInAs decides whom
// the shared store acts for, and the helpers turn each result into a plain yes or no. Allowed and
// refused answers are both compared, so a rule that opens too far fails the test as surely as one
// that closes too far.
bool facilityRoleIn(const QString &role, std::initializer_list<const char *> roles)
{
    for (const char *r : roles) {
        if (role == QLatin1String(r)) {
            return true;
        }
    }
    return false;
}

class AccessFacilitiesTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        test::AccessTest::SetUp();
        // Both schools get the same two documents, so a refusal on S2 cannot come from a document
        // that was never there.
        for (const char *school : {"S1", "S2"}) {
            const std::string s = school;
            put(QStringLiteral("hostel_rooms/room_") + QString::fromLatin1(school), Json {{"schoolId", s}, {"roomNumber", "1"}});
            put(QStringLiteral("visitor_logs/log_") + QString::fromLatin1(school), Json {{"schoolId", s}, {"name", "Asha"}});
        }
    }
    bool canGet(const QString &path) { return wait(store->get(path)).has_value(); }
    bool canList(const char *collection)
    {
        return wait(store->runQuery(Query(QString::fromLatin1(collection)).whereEqualTo(QStringLiteral("schoolId"), "S1"))).has_value();
    }
    // A change of the copy the writer read, naming its version.
    bool canUpdate(const QString &path)
    {
        // Read through the raw store, so that a role which may not read the document still sends a
        // well-formed change and the refusal comes from the commit.
        const auto held = wait(raw->get(path));
        WriteOperation change {WriteOperation::Kind::Update, path, Json {{"exitTime", "2026-03-02T10:00:00.000"}}};
        if (held && held->exists) {
            change.precondition = WritePrecondition {true, QStringLiteral("syncRevision"), held->data.value("syncRevision", Json())};
        }
        WriteBatch batch;
        batch.write(std::move(change));
        return wait(store->commit(std::move(batch))).has_value();
    }
};

TEST_F(AccessFacilitiesTest, EveryRoleAgainstHostelRoomsAndTheVisitorLog)
{
    const std::initializer_list<const char *> admins {"schooladmin", "campusadmin", "principal", "viceprincipal"};
    const char *const roles[] = {"schooladmin", "campusadmin", "principal",        "viceprincipal",    "teacher",
                                 "classteacher", "accountant", "librarian",        "receptionist",     "transportmanager",
                                 "inventorymanager", "hrmanager", "parent",        "student"};
    for (const char *roleText : roles) {
        SCOPED_TRACE(roleText);
        const QString role = QString::fromLatin1(roleText);
        signInAs(QStringLiteral("actor_") + role, Json {{"role", roleText}, {"schoolId", "S1"}, {"approved", true}});
        // For "receptionist" this gives admin false, readsRooms false and keepsLog true: no access
        // to the rooms, full access to the log of its school.
        const bool admin = facilityRoleIn(role, admins);
        const bool readsRooms = admin || role == QLatin1String("transportmanager");
        const bool keepsLog = admin || role == QLatin1String("receptionist");
        // Documents are not put back between roles. canUpdate fetches the version afresh each
        // time, so a change by an earlier role does not make the next one stale.
        EXPECT_EQ(canGet(QStringLiteral("hostel_rooms/room_S1")), readsRooms);
        EXPECT_EQ(canList("hostel_rooms"), readsRooms);
        EXPECT_EQ(canUpdate(QStringLiteral("hostel_rooms/room_S1")), admin);
        EXPECT_EQ(canGet(QStringLiteral("visitor_logs/log_S1")), keepsLog);
        EXPECT_EQ(canList("visitor_logs"), keepsLog);
        EXPECT_EQ(canUpdate(QStringLiteral("visitor_logs/log_S1")), keepsLog);
        EXPECT_FALSE(canGet(QStringLiteral("hostel_rooms/room_S2")));
        EXPECT_FALSE(canGet(QStringLiteral("visitor_logs/log_S2")));
        EXPECT_FALSE(canUpdate(QStringLiteral("visitor_logs/log_S2")));
    }
    // The operator reaches every school.
    signInAs(QStringLiteral("op"), Json {{"role", "superadmin"}});
    // This profile names neither a school nor an approval; the role alone must open S2.
    EXPECT_TRUE(canGet(QStringLiteral("hostel_rooms/room_S2")));
    EXPECT_TRUE(canUpdate(QStringLiteral("visitor_logs/log_S2")));
}

} // namespace
