/*
 * Checks how substitute covers for teachers are read, written, listed, resolved and cleared,
 * against a test back end and a clock fixed at 4 March 2026, 10:00. The first two tests exercise
 * the pure mapping between documents and the cover struct, including which days a cover spans and
 * which statuses make it active. The last two drive the service itself, with covers either
 * assigned through it or stored directly, and then switch on back end faults to see what callers
 * get. All the dates are picked around the fixed clock, so moving it changes which covers count as
 * active.
 */
#include "teachers_test_support.h"

#include "support/loop_turn_counter.h"

#include "features/teachers/data/teacher_substitute_service.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_values.h"


#include <nlohmann/json.hpp>

namespace veltra::teachers {
namespace {

// Dates default to March 2026, so `substituteAt(3, 9)` is 3 March at 09:00 and `substituteAt(4)`
// is the first minute of 4 March. The month comes last because the tests vary the day and the
// time.
QDateTime substituteAt(int day, int hour = 0, int minute = 0, int month = 3)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, minute));
}

Json substituteStamp(const QDateTime &at)
{
    return platform::cloud::timestampValue(Timestamp::fromDateTime(at));
}

// Fixture that puts a fake clock in the process-wide slot for each test and builds services over
// `faulty`, the back end whose failures a test can switch on.
class TeacherSubstituteTest : public test::TeachersBackendTest
{
protected:
    void SetUp() override
    {
        // The base is set up first and torn down last, so the fake clock is installed only while
        // the base fixture stands.
        TeachersBackendTest::SetUp();
        clock = std::make_shared<FakeClock>(substituteAt(4, 10));
        Clock::setInstance(clock);
    }
    void TearDown() override
    {
        // The slot is global, so the fake is taken out here to keep it from leaking into tests
        // that run later.
        Clock::setInstance(nullptr);
        TeachersBackendTest::TearDown();
    }
    TeacherSubstituteService service(const QString &school = QStringLiteral("s1"))
    {
        return TeacherSubstituteService(faulty, school);
    }
    // A cover of `primary` in the current shape, as the service writes it.
    void putCover(const QString &id, const QString &primary, const QDateTime &from, const QDateTime &to,
                  const QString &status = QStringLiteral("Absent"), const QString &substitute = QStringLiteral("t9"),
                  const QString &school = QStringLiteral("s1"))
    {
        TeacherSubstituteAssignment a;
        a.id = id;
        a.schoolId = school;
        a.primaryTeacherId = primary;
        a.currentStatus = status;
        // An empty `substitute` argument becomes no value at all, which is how a test stores a
        // cover nobody has taken.
        a.substituteTeacherId = substitute.isEmpty() ? std::nullopt : std::optional<QString>(substitute);
        a.fromDate = from;
        a.toDate = to;
        putDoc(QStringLiteral("substitute_assignments/") + id, TeacherSubstituteService::toFirestore(a));
    }
    std::shared_ptr<FakeClock> clock;
};

TEST_F(TeacherSubstituteTest, ReadsTheFlatShapeAndTheCurrentOne)
{
    // The older flat shape: one day, "approved" read as "Covered".
    const Json flat {{"schoolId", "s1"},
                     {"originalTeacherId", "t1"},
                     {"substituteTeacherId", "t2"},
                     {"date", substituteStamp(substituteAt(3, 9))},
                     {"status", "approved"}};
    const auto a = TeacherSubstituteService::fromMap(flat, QStringLiteral("c1"));
    EXPECT_EQ(a.primaryTeacherId, "t1");
    EXPECT_EQ(a.currentStatus, "Covered");
    EXPECT_EQ(a.fromDate, substituteAt(3, 9));
    EXPECT_EQ(a.toDate, substituteAt(3, 9));
    EXPECT_TRUE(a.isActiveCover());
    // The flat shape holds a single moment, 09:00, yet the cover reaches to 23:59 that day and
    // stops at midnight on either side.
    EXPECT_TRUE(a.covers(substituteAt(3, 23, 59)));
    EXPECT_FALSE(a.covers(substituteAt(4)));
    EXPECT_FALSE(a.covers(substituteAt(2, 23, 59)));

    // ISO text dates as the write queue leaves them; unreadable ones fall back to now and the first day.
    const auto iso = TeacherSubstituteService::fromMap(
        Json {{"primaryTeacherId", "t3"}, {"fromDate", "2026-03-01T08:00:00.000"}, {"toDate", "soon"}}, QStringLiteral("c2"));
    // Only `toDate` is unreadable here, so it takes the start, 1 March 08:00, rather than the
    // clock's 4 March.
    EXPECT_EQ(iso.fromDate, substituteAt(1, 8));
    EXPECT_EQ(iso.toDate, substituteAt(1, 8));
    EXPECT_EQ(iso.currentStatus, "Absent");
    EXPECT_EQ(iso.schoolId, "");
    const auto none = TeacherSubstituteService::fromMap(Json::object(), QStringLiteral("c3"));
    // With neither date present both ends become now. Exact equality can be asked for because the
    // time comes from the fake clock.
    EXPECT_EQ(none.fromDate, clock->now());
    EXPECT_EQ(none.toDate, clock->now());

    // An empty substitute is no substitute, and never active.
    const auto empty = TeacherSubstituteService::fromMap(
        Json {{"primaryTeacherId", "t1"}, {"currentStatus", "Absent"}, {"substituteTeacherId", ""}}, QStringLiteral("c4"));
    EXPECT_FALSE(empty.substituteTeacherId.has_value());
    EXPECT_FALSE(empty.isActiveCover());
}

TEST_F(TeacherSubstituteTest, CoversWholeDaysAndWritesBothShapes)
{
    TeacherSubstituteAssignment a;
    a.substituteTeacherId = QStringLiteral("t2");
    a.fromDate = substituteAt(3, 15);
    a.toDate = substituteAt(5, 8);
    // The times of day are ignored at both ends: a start of 15:00 still includes that midnight,
    // and an end of 08:00 still includes 23:59.
    EXPECT_TRUE(a.covers(substituteAt(3, 0)));
    EXPECT_TRUE(a.covers(substituteAt(5, 23, 59)));
    EXPECT_FALSE(a.covers(substituteAt(6, 0, 0)));

    // The stored `status` is coarser than `currentStatus`: "Sick" is written as "pending" just
    // like "Absent", but is not active. Whether a cover is active therefore can't be worked out
    // from `status` alone.
    const struct
    {
        const char *current;
        const char *stored;
        bool active;
    } cases[] = {{"Present", "cancelled", false}, {"On Leave", "pending", true}, {"Absent", "pending", true},
                 {"Covered", "approved", true},   {"approved", "approved", true}, {"Sick", "pending", false}};
    for (const auto &c : cases) {
        a.currentStatus = QString::fromLatin1(c.current);
        const Json doc = TeacherSubstituteService::toFirestore(a);
        EXPECT_EQ(doc.at("status"), c.stored) << c.current;
        EXPECT_EQ(doc.at("currentStatus"), c.current);
        EXPECT_EQ(a.isActiveCover(), c.active) << c.current;
    }
    a.substituteTeacherId.reset();
    const Json doc = TeacherSubstituteService::toFirestore(a);
    // No substitute is written as an empty string, which `fromMap` turns back into no value, so
    // the round trip keeps its meaning.
    EXPECT_EQ(doc.at("substituteTeacherId"), "");
    EXPECT_EQ(doc.at("periodId"), "all");
    EXPECT_EQ(doc.at("scope"), "teacher");
    // The flat shape's `date` carries the start of the cover, so the end survives only in the
    // current shape's fields.
    EXPECT_EQ(doc.at("date"), doc.at("fromDate"));
    EXPECT_TRUE(doc.at("reason").is_null());
}

TEST_F(TeacherSubstituteTest, AssignsListsNewestFirstAndClears)
{
    auto s = service();
    SubstituteAssignmentRequest first {QStringLiteral("t1"), QStringLiteral("t2"), substituteAt(1, 9), substituteAt(2, 9),
                                       QStringLiteral("Absent"), QStringLiteral("Fever"), QStringLiteral("Asha Rao")};
    const auto older = wait(s.assign(first));
    // A fatal check, because `older->id` is read further down.
    ASSERT_TRUE(older.has_value()) << older.error().message().toStdString();
    SubstituteAssignmentRequest second = first;
    second.fromDate = substituteAt(4, 9);
    second.toDate = substituteAt(5, 9);
    second.currentStatus = QStringLiteral("On Leave");
    const auto newer = wait(s.assign(second));
    ASSERT_TRUE(newer.has_value());

    const auto stored = doc(QStringLiteral("substitute_assignments/") + newer->id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->at("schoolId"), "s1");
    EXPECT_EQ(stored->at("originalTeacherId"), "t1");
    EXPECT_EQ(stored->at("status"), "pending");
    EXPECT_EQ(stored->at("approvedBy"), "Asha Rao");

    // Same teacher and an active day, but another school. It must neither lengthen the list nor be
    // picked as the active cover.
    putCover(QStringLiteral("other-school"), QStringLiteral("t1"), substituteAt(4), substituteAt(4), QStringLiteral("Absent"),
             QStringLiteral("t9"), QStringLiteral("s2"));
    const auto list = wait(s.listForTeacher(QStringLiteral("t1")));
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].id, newer->id);
    EXPECT_EQ(list[1].id, older->id);
    const auto active = wait(s.activeForTeacher(QStringLiteral("t1")));
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->id, newer->id);
    // 3 March lies in the gap between the covers of 1 to 2 March and 4 to 5 March.
    EXPECT_FALSE(wait(s.activeForTeacher(QStringLiteral("t1"), substituteAt(3))).has_value());

    // A cover ending before it starts is refused and nothing is written.
    SubstituteAssignmentRequest backwards = first;
    backwards.fromDate = substituteAt(9);
    backwards.toDate = substituteAt(8, 23);
    const auto refused = wait(s.assign(backwards));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), kSubstituteCoverEndsBeforeStart);
    EXPECT_EQ(wait(s.listForTeacher(QStringLiteral("t1"))).size(), 2U);

    ASSERT_TRUE(wait(s.clear(newer->id)).has_value());
    EXPECT_FALSE(doc(QStringLiteral("substitute_assignments/") + newer->id).has_value());
    // The older cover is still stored, but it ended on 2 March and the clock stands at 4 March.
    EXPECT_FALSE(wait(s.activeForTeacher(QStringLiteral("t1"))).has_value());

    // A failed write answers its failure.
    faulty->setUnreachable(true);
    const auto offline = wait(s.assign(first));
    ASSERT_FALSE(offline.has_value());
    EXPECT_TRUE(offline.error().message().contains(QStringLiteral("unavailable")));
    // The older cover still exists, so this failure comes from the back end and not from a missing
    // document.
    EXPECT_FALSE(wait(s.clear(older->id)).has_value());
}

TEST_F(TeacherSubstituteTest, ResolvesActiveCoversAndFallsBackWhenQueriesFail)
{
    putCover(QStringLiteral("c1"), QStringLiteral("t1"), substituteAt(3), substituteAt(5));
    putCover(QStringLiteral("c2"), QStringLiteral("t2"), substituteAt(3), substituteAt(5), QStringLiteral("Present"));
    putCover(QStringLiteral("c3"), QStringLiteral("t3"), substituteAt(3), substituteAt(5), QStringLiteral("Absent"), QString());
    // Ends before it starts: listed, never active.
    putCover(QStringLiteral("c4"), QStringLiteral("t4"), substituteAt(5), substituteAt(3));
    auto s = service();

    // Empty and repeated ids are dropped: three go in and one key comes out.
    const auto map = wait(s.resolveMap({QStringLiteral("t1"), QString(), QStringLiteral("t1")}));
    ASSERT_EQ(map.keys(), QStringList {QStringLiteral("t1")});
    ASSERT_TRUE(map.value(QStringLiteral("t1")).has_value());
    EXPECT_EQ(map.value(QStringLiteral("t1"))->id, "c1");
    // Each requested id gets a key even without an active cover. Here t2 is "Present", t3 has no
    // substitute and t4 runs backwards, so their values are empty.
    const auto all = wait(s.resolveMap({QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3"), QStringLiteral("t4")}));
    EXPECT_EQ(all.size(), 4);
    EXPECT_TRUE(all.value(QStringLiteral("t1")).has_value());
    EXPECT_FALSE(all.value(QStringLiteral("t2")).has_value());
    EXPECT_FALSE(all.value(QStringLiteral("t3")).has_value());
    EXPECT_FALSE(all.value(QStringLiteral("t4")).has_value());
    EXPECT_EQ(wait(s.listForTeacher(QStringLiteral("t4"))).size(), 1U);
    EXPECT_FALSE(wait(s.activeForTeacher(QStringLiteral("t4"))).has_value());

    // The teacher query wants an index: the school-wide query answers instead.
    faulty->setMissingIndex([](const platform::Query &q) { return q.filters().size() > 1; });
    const auto fallback = wait(s.listForTeacher(QStringLiteral("t1")));
    // The school holds four covers by now, so the fallback has to narrow its result to the teacher
    // asked for.
    ASSERT_EQ(fallback.size(), 1U);
    EXPECT_EQ(fallback[0].id, "c1");
    EXPECT_TRUE(wait(s.activeForTeacher(QStringLiteral("t1"))).has_value());
    // Every query refused: no cover, no failure.
    faulty->setMissingIndex([](const platform::Query &) { return true; });
    EXPECT_TRUE(wait(s.listForTeacher(QStringLiteral("t1"))).empty());
    const auto refused = wait(s.resolveMap({QStringLiteral("t1")}));
    // The key stays when the queries fail, so callers see an empty value just as for a teacher
    // without a cover.
    ASSERT_EQ(refused.size(), 1);
    EXPECT_FALSE(refused.value(QStringLiteral("t1")).has_value());
    // The index fault is lifted so that the unreachable back end is the only fault in the part
    // below.
    faulty->clearFaults();

    // Without a school nothing is queried: an unreachable back end would not even be asked.
    faulty->setUnreachable(true, std::chrono::milliseconds(5000));
    auto none = service(QString());
    auto noneList = none.listForTeacher(QStringLiteral("t1"));
    // The long delay is what makes this check tell: a call that reached the back end would still
    // be pending after two turns. It has to come before `wait`, which takes the future over.
    EXPECT_FALSE(test::stillWaitingAfterTwoTurns(noneList)) << "the unreachable back end was asked";
    EXPECT_TRUE(wait(std::move(noneList)).empty());
    auto noneResolved = none.resolveMap({QStringLiteral("t1")});
    EXPECT_FALSE(test::stillWaitingAfterTwoTurns(noneResolved)) << "the unreachable back end was asked";
    const auto noneMap = wait(std::move(noneResolved));
    EXPECT_EQ(noneMap.size(), 1);
    // Reads without a school answer empty, but a write must report failure. The message shows that
    // the missing school stopped it, not the unreachable back end.
    const auto noneAssign = wait(none.assign({QStringLiteral("t1"), QStringLiteral("t2"), substituteAt(4), substituteAt(4),
                                              QStringLiteral("Absent"), std::nullopt, std::nullopt}));
    ASSERT_FALSE(noneAssign.has_value());
    EXPECT_EQ(noneAssign.error().message(), kSubstituteNoSchool);
}

} // namespace
} // namespace veltra::teachers
