// A teacher's or staff member's own days and leave against the access rules: the office marks the record it made
// and files leave for the HR employee, and the person reads them through the records her profile names while
// they name her back, besides what was kept under her uid; never a colleague's. The same rules run over the
// shared server's store (tests/server).
#include "access_test_support.h"

#include "veltra/platform/document_store.h"

#include <set>
#include <string>

using namespace veltra;
using namespace veltra::platform;

namespace {

// Seeds one school with teacher, staff, attendance, HR and leave records, signs in one account
// after another and checks which documents each may read. SetUp() writes the shared records, and
// each test's case table pairs a uid and profile with the exact ids expected. Every case goes down
// two paths, single gets through readable() and filtered queries through queried(), and both must
// end in the same set. The uids, record ids and document ids are shared between SetUp() and the
// tables, so a renamed or added record has to be followed through both.
class AccessOwnRecordsTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        // The base fixture has to run first, because the put() calls below need what it sets up. A
        // skip raised there only leaves the base method, so this one must check for it and return
        // itself.
        test::AccessTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The office's records, two of them linked to accounts (tara, rita), one made from an account (selma).
        put(QStringLiteral("teachers/recTara"), Json {{"schoolId", "S1"}, {"userId", "tara"}, {"firstName", "Tara"}});
        put(QStringLiteral("teachers/recUma"), Json {{"schoolId", "S1"}, {"userId", "uma"}, {"firstName", "Uma"}});
        put(QStringLiteral("teachers/selma"), Json {{"schoolId", "S1"}, {"userId", "selma"}, {"firstName", "Selma"}});
        // Names otto, so mallory's profile can point at this record without the record pointing
        // back. That one-sided link must open nothing.
        put(QStringLiteral("teachers/recOther"), Json {{"schoolId", "S1"}, {"userId", "otto"}, {"firstName", "Otto"}});
        // Names tara, just as recTara does, but belongs to S2. With a profile in S1 naming it,
        // only the school differs, so that case tests the school check alone.
        put(QStringLiteral("teachers/recS2"), Json {{"schoolId", "S2"}, {"userId", "tara"}, {"firstName", "Tara"}});
        put(QStringLiteral("staff/recRita"), Json {{"schoolId", "S1"}, {"userId", "rita"}, {"firstName", "Rita"}});
        put(QStringLiteral("staff/recRavi"), Json {{"schoolId", "S1"}, {"userId", "ravi"}, {"firstName", "Ravi"}});
        // Writes one attendance day. `target` may be a record id or a uid, and `type` tells
        // teacher days from staff days; the school is S1 unless given.
        const auto day = [this](const char *id, const char *type, const char *target, const char *school = "S1") {
            put(QStringLiteral("attendance/") + QString::fromLatin1(id),
                Json {{"schoolId", school}, {"targetType", type}, {"targetId", target}, {"status", "present"},
                      {"date", "2026-12-17T00:00:00"}});
        };
        day("taraRecord", "teacher", "recTara");
        // Kept under tara's uid, not her record id, so it stays readable even when her profile
        // names a record that doesn't count: the recS2 case still expects taraUid.
        day("taraUid", "teacher", "tara");
        day("umaRecord", "teacher", "recUma");
        // For selma the record id and the uid are the same string, which is why her case needs no
        // teacherRecordId in the profile.
        day("selmaRecord", "teacher", "selma");
        day("otherRecord", "teacher", "recOther");
        day("taraOtherSchool", "teacher", "recS2", "S2");
        day("ritaRecord", "staff", "recRita");
        day("ritaUid", "staff", "rita");
        day("raviRecord", "staff", "recRavi");
        // HR: the employees the link joined to tara and uma; leave the office filed for them (under the office's
        // uid, before the link) and one tara applied for herself.
        put(QStringLiteral("hr_employees/empTara"), Json {{"schoolId", "S1"}, {"userId", "tara"}, {"teacherId", "recTara"}});
        put(QStringLiteral("hr_employees/empUma"), Json {{"schoolId", "S1"}, {"userId", "uma"}, {"teacherId", "recUma"}});
        // `user` is stored as the request's userId and `employee` as the HR record it is for; the
        // two differ when the office files for somebody.
        const auto leave = [this](const char *id, const char *employee, const char *user) {
            put(QStringLiteral("hr_leave_requests/") + QString::fromLatin1(id),
                Json {{"schoolId", "S1"}, {"employeeId", employee}, {"userId", user}, {"status", "pending"}});
        };
        // The userId here is head, so tara can reach this request only through empTara, whose
        // userId is tara. taraOwn below carries her own uid as well.
        leave("taraByOffice", "empTara", "head");
        leave("taraOwn", "empTara", "tara");
        leave("umaByOffice", "empUma", "head");
    }

    // Builds an approved S1 profile; `links` adds fields such as teacherRecordId on top. A case
    // that needs an unapproved account writes its Json out in full instead.
    static Json profile(const char *role, std::initializer_list<std::pair<const char *, const char *>> links = {})
    {
        Json p {{"role", role}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}};
        for (const auto &[field, value] : links) {
            p[field] = value;
        }
        return p;
    }

    // The ids of the documents of `collection` the signed-in account may get, among `ids`.
    std::set<std::string> readable(const char *collection, std::initializer_list<const char *> ids)
    {
        // An id is left out only when its get fails, and that failure must be a denial. Any other
        // error fails the test, so a broken store can't pass for a correct refusal.
        std::set<std::string> found;
        for (const char *id : ids) {
            const auto got = wait(store->get(QString::fromLatin1(collection) + QLatin1Char('/') + QString::fromLatin1(id)));
            if (got) {
                found.insert(id);
            } else {
                EXPECT_TRUE(denied(got.error())) << id << ": " << got.error().toString().toStdString();
            }
        }
        return found;
    }

    std::set<std::string> queried(const Query &query)
    {
        // The query itself must succeed even when the caller may read none of its rows: the
        // expected answer is then an empty result, not an error.
        std::set<std::string> found;
        const auto result = wait(store->runQuery(query));
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().toString().toStdString());
        if (result) {
            for (const auto &doc : result->docs) {
                found.insert(doc.id.toStdString());
            }
        }
        return found;
    }
};

} // namespace

TEST_F(AccessOwnRecordsTest, ATeacherOrStaffMemberReadsHerOwnDaysThroughHerLinkedRecordAndNoColleagues)
{
    const struct
    {
        const char *description;
        const char *uid;
        Json profile;
        // The exact ids expected from the gets and from the queries alike, so a missing day and a
        // leaked one both fail.
        std::set<std::string> days;
    } cases[] = {
        {"a teacher joined to the office's record", "tara", profile("teacher", {{"teacherRecordId", "recTara"}}),
         {"taraRecord", "taraUid"}},
        {"a class teacher joined to the office's record", "tara", profile("classteacher", {{"teacherRecordId", "recTara"}}),
         {"taraRecord", "taraUid"}},
        {"a teacher whose record was made from her account", "selma", profile("teacher"), {"selmaRecord"}},
        {"a receptionist joined to the office's staff record", "rita",
         profile("receptionist", {{"staffRecordId", "recRita"}}), {"ritaRecord", "ritaUid"}},
        {"a librarian joined to the office's staff record", "rita", profile("librarian", {{"staffRecordId", "recRita"}}),
         {"ritaRecord", "ritaUid"}},
        {"a profile naming a record that names someone else", "mallory",
         profile("teacher", {{"teacherRecordId", "recOther"}}), {}},
        {"a profile naming a colleague's staff record", "mallory", profile("receptionist", {{"staffRecordId", "recRavi"}}),
         {}},
        {"a teacher record of another school", "tara", profile("teacher", {{"teacherRecordId", "recS2"}}), {"taraUid"}},
        {"a receptionist not yet approved", "rita",
         Json {{"role", "receptionist"}, {"schoolId", "S1"}, {"approved", false},
               {"approvalStatus", "pending_school_approval"}, {"staffRecordId", "recRita"}},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        signInAs(QString::fromLatin1(c.uid), c.profile);
        EXPECT_EQ(readable("attendance", {"taraRecord", "taraUid", "umaRecord", "selmaRecord", "otherRecord",
                                          "taraOtherSchool", "ritaRecord", "ritaUid", "raviRecord"}),
                  c.days);
        // Her page's queries, by the record and by the uid: each answers her own days only.
        std::set<std::string> listed;
        // Both types are crossed with all eight targets, sixteen queries a case. For tara linked
        // to recTara, teacher/recTara gives taraRecord, teacher/tara gives taraUid, and the other
        // fourteen must come back empty.
        for (const char *type : {"teacher", "staff"}) {
            for (const char *target : {"recTara", "tara", "recUma", "selma", "recOther", "recRita", "rita", "recRavi"}) {
                // queried() demands success, so the unapproved account skips the queries. Its
                // `listed` stays empty, which matches its empty `days`; the refusal itself is
                // checked by the gets above.
                if (!c.profile.value("approved", false)) {
                    continue;
                }
                const auto found = queried(Query(QStringLiteral("attendance"))
                                               .whereEqualTo(QStringLiteral("schoolId"), "S1")
                                               .whereEqualTo(QStringLiteral("targetType"), type)
                                               .whereEqualTo(QStringLiteral("targetId"), target));
                listed.insert(found.begin(), found.end());
            }
        }
        EXPECT_EQ(listed, c.days);
    }
}

TEST_F(AccessOwnRecordsTest, AnEmployeeReadsTheLeaveTheOfficeFiledForHerHrRecordAndNoColleagues)
{
    const struct
    {
        const char *description;
        const char *uid;
        Json profile;
        // uma's profile names no record, yet she is expected to read umaByOffice: the link that
        // counts for leave is the userId in the HR employee record.
        std::set<std::string> leave;
    } cases[] = {
        {"the teacher the HR record names", "tara", profile("teacher", {{"teacherRecordId", "recTara"}}),
         {"taraByOffice", "taraOwn"}},
        {"a colleague", "uma", profile("teacher"), {"umaByOffice"}},
        {"an account no HR record names", "mallory", profile("receptionist"), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        signInAs(QString::fromLatin1(c.uid), c.profile);
        EXPECT_EQ(readable("hr_leave_requests", {"taraByOffice", "taraOwn", "umaByOffice"}), c.leave);
        std::set<std::string> listed;
        for (const char *employee : {"empTara", "empUma"}) {
            // Filters on employeeId and not on userId, so requests filed under head are found too.
            // Asking for a colleague's employee must succeed with no rows.
            const auto found = queried(Query(QStringLiteral("hr_leave_requests"))
                                           .whereEqualTo(QStringLiteral("schoolId"), "S1")
                                           .whereEqualTo(QStringLiteral("employeeId"), employee));
            listed.insert(found.begin(), found.end());
        }
        EXPECT_EQ(listed, c.leave);
    }
    // She still applies for leave only as herself.
    signInAs(QStringLiteral("tara"), profile("teacher", {{"teacherRecordId", "recTara"}}));
    // The employee is tara's own and only the userId is someone else's, so the refusal can come
    // from that mismatch and not from the choice of employee.
    const auto asColleague = wait(store->set(QStringLiteral("hr_leave_requests/forged"),
                                             Json {{"schoolId", "S1"}, {"employeeId", "empTara"}, {"userId", "uma"},
                                                   {"status", "pending"}}));
    // Stops the test if the write went through, since the next line reads an error that would not
    // exist.
    ASSERT_FALSE(asColleague.has_value());
    EXPECT_TRUE(denied(asColleague.error()));
}
