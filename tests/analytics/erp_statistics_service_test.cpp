// Platform and school statistics on the embedded back end: every school counted and written, tolerant
// flags, today's attendance only, counts paged when the aggregate cannot answer, failures surfaced and
// summaries never overwritten with zeros.
#include "analytics_test_support.h"

#include "core/services/statistics/erp_statistics_service.h"

#include <nlohmann/json.hpp>

namespace veltra::statistics {
namespace {

using platform::Query;

// Runs the statistics service against an embedded back end that the tests can fill, break and
// inspect. Each test writes documents, lets a fresh service recompute or list, and then checks the
// returned figures and often the documents left behind. Reads go through counting, which logs
// queries and can refuse a count, while faulty makes chosen queries or the whole back end fail. A
// failure set on faulty stays in force until the test changes it, so tests with several phases
// clear it in between.
class ErpStatisticsServiceTest : public test::AnalyticsBackendTest
{
protected:
    // A new service per call is given just the back end and the clock, so a second recomputation
    // has to work from stored documents.
    ErpStatisticsService service() { return ErpStatisticsService(counting, clock); }
};

TEST_F(ErpStatisticsServiceTest, ThePlatformCountsAndWritesEverySchool)
{
    std::vector<std::pair<QString, Json>> docs;
    for (int i = 0; i < 250; ++i) {
        Json school {{"name", QStringLiteral("School %1").arg(i).toStdString()}};
        // Two schools are switched off, one by text and one by boolean. The text "yes" and a flag
        // that is not there at all both count as active, which gives 250 - 2 = 248.
        if (i == 0) {
            school["active"] = "false";
        } else if (i == 1) {
            school["active"] = false;
        } else if (i == 2) {
            school["active"] = "yes";
        }
        // Three schools join on the first day of the current month and the others in the same
        // month a year earlier. Comparing the month without the year would report 250 new schools
        // instead of 3.
        school["createdAt"] = i < 3 ? stampOn(QDate(2026, 12, 1)) : stampOn(QDate(2025, 12, 1));
        // Padding to three digits makes the order of the ids the order of the numbers, so sc000
        // and sc249 are the two ends of the collection.
        docs.emplace_back(QStringLiteral("schools/sc%1").arg(i, 3, 10, QLatin1Char('0')), school);
    }
    for (int i = 0; i < 7; ++i) {
        // Values 0 to 3 go to sc249 and 4 to 6 to sc000, so the last school has 4 students and the
        // first has 3. Unequal numbers show up a count written to the wrong school.
        docs.emplace_back(QStringLiteral("students/p%1").arg(i), Json {{"schoolId", i < 4 ? "sc249" : "sc000"}});
    }
    docs.emplace_back(QStringLiteral("teachers/t1"), Json {{"schoolId", "sc249"}});
    docs.emplace_back(QStringLiteral("users/u1"), Json {{"role", "teacher"}});
    docs.emplace_back(QStringLiteral("users/u2"), Json {{"role", "parent"}});
    // A fatal assertion inside putAll returns from putAll alone; the wrapper ends the test as
    // well, so no figure is checked against a half-filled store.
    ASSERT_NO_FATAL_FAILURE(putAll(docs));

    const auto stats = test::awaitTask(service().recomputeAndGetPlatformStats());
    ASSERT_TRUE(stats.has_value()) << stats.error().toString().toStdString();
    EXPECT_EQ(stats->totalSchools, 250);
    // "false" as text is inactive, like the boolean.
    EXPECT_EQ(stats->activeSchools, 248);
    EXPECT_EQ(stats->newSchoolsThisMonth, 3);
    EXPECT_EQ(stats->totalUsers, 2);
    EXPECT_TRUE(stats->unavailable.isEmpty());

    const auto summary = doc(QStringLiteral("platform_stats/summary"));
    ASSERT_TRUE(summary);
    // No tenant documents: the tenants are the schools.
    EXPECT_EQ((*summary)["totalTenants"], 250);
    EXPECT_EQ((*summary)["totalStudents"], 7);
    EXPECT_EQ((*summary)["source"], "erp_statistics_service");
    // The first, a middle and the last id are sampled. sc120 has no students, yet the field must
    // be there: a count of zero is written too.
    for (const char *id : {"schools/sc000", "schools/sc120", "schools/sc249"}) {
        const auto school = doc(QString::fromLatin1(id));
        ASSERT_TRUE(school && school->contains("studentCount")) << id;
    }
    EXPECT_EQ((*doc(QStringLiteral("schools/sc249")))["studentCount"], 4);
    EXPECT_EQ((*doc(QStringLiteral("schools/sc249")))["teacherCount"], 1);
    EXPECT_EQ((*doc(QStringLiteral("schools/sc000")))["studentCount"], 3);
}

TEST_F(ErpStatisticsServiceTest, TheSchoolListCountsLiveWhereNoCountIsStored)
{
    // School a stores no counts and has two students to count; school b stores 40 although no
    // student document names it. The two schools also spell name and place with different fields.
    ASSERT_NO_FATAL_FAILURE(putAll({
        {QStringLiteral("schools/a"), Json {{"schoolName", "Alpha"}, {"address", "Pune"}, {"active", false}}},
        {QStringLiteral("schools/b"), Json {{"name", "Beta"}, {"city", "Goa"}, {"studentCount", 40}, {"teacherCount", 3}}},
        {QStringLiteral("students/s1"), Json {{"schoolId", "a"}}},
        {QStringLiteral("students/s2"), Json {{"schoolId", "a"}}},
    }));
    const auto rows = test::awaitTask(service().listSchoolsOverview());
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].name, QStringLiteral("Alpha"));
    EXPECT_EQ((*rows)[0].city, QStringLiteral("Pune"));
    EXPECT_EQ((*rows)[0].studentCount, 2);
    EXPECT_EQ((*rows)[0].status, SchoolStatus::suspended);
    // Neither school has a joining date, so the list falls back to the clock's present time.
    EXPECT_EQ((*rows)[0].joinedDate, clock->now());
    EXPECT_EQ((*rows)[1].studentCount, 40);
    EXPECT_EQ((*rows)[1].status, SchoolStatus::active);
    // The live count goes into the list only.
    EXPECT_FALSE(doc(QStringLiteral("schools/a"))->contains("studentCount"));

    // With nothing readable the whole list fails; an empty list would look like a platform without
    // schools.
    faulty->setUnreachable(true);
    EXPECT_FALSE(test::awaitTask(service().listSchoolsOverview()).has_value());
}

TEST_F(ErpStatisticsServiceTest, PlatformFailuresAreSurfacedAndNothingIsOverwritten)
{
    // The stored totals of 9 users and 4 schools differ from the real 1 and 1, so a kept value can
    // be told from a rewritten one.
    ASSERT_NO_FATAL_FAILURE(putAll({{QStringLiteral("schools/a"), Json {{"name", "Alpha"}}},
                                    {QStringLiteral("users/u1"), Json {{"role", "teacher"}}},
                                    {QStringLiteral("platform_stats/summary"), Json {{"totalUsers", 9}, {"totalSchools", 4}}}}));
    // The users can be neither counted nor read: that figure is unavailable and its stored value stays.
    faulty->setMissingIndex([](const Query &q) { return q.collectionPath() == QLatin1String("users"); });
    const auto partial = test::awaitTask(service().recomputeAndGetPlatformStats());
    ASSERT_TRUE(partial.has_value());
    EXPECT_FALSE(partial->isAvailable(QStringLiteral("totalUsers")));
    EXPECT_EQ((*doc(QStringLiteral("platform_stats/summary")))["totalUsers"], 9);
    // The summary is merged field by field: the school total moves from 4 to 1 in the same run
    // that leaves the user total alone.
    EXPECT_EQ((*doc(QStringLiteral("platform_stats/summary")))["totalSchools"], 1);

    // The schools cannot be read: a failure, and the summary keeps what it had.
    faulty->setMissingIndex({});
    // Losing the schools fails the whole run, unlike losing the users, which costs a single
    // figure.
    faulty->setMissingIndex([](const Query &q) { return q.collectionPath() == QLatin1String("schools"); });
    const auto failed = test::awaitTask(service().recomputeAndGetPlatformStats());
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().contains(QStringLiteral("requires an index")));
    EXPECT_EQ((*doc(QStringLiteral("platform_stats/summary")))["totalSchools"], 1);
}

TEST_F(ErpStatisticsServiceTest, SchoolStatisticsCountTodayAndThisMonthOnly)
{
    std::vector<std::pair<QString, Json>> docs;
    docs.emplace_back(QStringLiteral("schools/S1"), Json {{"name", "Green Valley"}});
    for (int i = 0; i < 6; ++i) {
        // Two students of December and four of November. The student added next carries its date
        // as text and also counts, giving 3 new out of 7.
        docs.emplace_back(QStringLiteral("students/s%1").arg(i),
                          Json {{"schoolId", "S1"}, {"createdAt", i < 2 ? stampOn(QDate(2026, 12, 3)) : stampOn(QDate(2026, 11, 3))}});
    }
    docs.emplace_back(QStringLiteral("students/s6"), Json {{"schoolId", "S1"}, {"createdAt", "2026-12-10T08:00:00.000"}});
    docs.emplace_back(QStringLiteral("teachers/t1"), Json {{"schoolId", "S1"}});
    docs.emplace_back(QStringLiteral("classes/c1"), Json {{"schoolId", "S1"}});
    // Today 40 records, 30 present; yesterday 20 absent ones that must not count.
    for (int i = 0; i < 40; ++i) {
        // 30 of 40 is 75 %. Counting yesterday's 20 absences as well would give 30 of 60, or 50 %.
        docs.emplace_back(QStringLiteral("attendance/today%1").arg(i), writtenAttendance(QDate(2026, 12, 16), i < 30));
    }
    for (int i = 0; i < 20; ++i) {
        docs.emplace_back(QStringLiteral("attendance/old%1").arg(i), writtenAttendance(QDate(2026, 12, 15), false));
    }
    docs.emplace_back(QStringLiteral("fee_ledgers/l1"), Json {{"schoolId", "S1"}, {"totalAmount", 1000}, {"paidAmount", 1000}, {"pendingAmount", 0}});
    // Paid over billed is 1500 / 4000 = 37.5 %, taken over the sums; averaging the two ledgers'
    // own rates would give about 58.3. The ledger with an amount pending is the one open invoice.
    docs.emplace_back(QStringLiteral("fee_ledgers/l2"), Json {{"schoolId", "S1"}, {"totalAmount", 3000}, {"paidAmount", 500}, {"pendingAmount", 2500}});
    ASSERT_NO_FATAL_FAILURE(putAll(docs));

    const auto stats = test::awaitTask(service().recomputeAndGetSchoolStats(QStringLiteral("S1")));
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->schoolName, QStringLiteral("Green Valley"));
    EXPECT_EQ(stats->totalStudents, 7);
    EXPECT_EQ(stats->totalTeachers, 1);
    EXPECT_EQ(stats->totalClasses, 1);
    EXPECT_EQ(stats->todayAttendanceRate, 75.0);
    EXPECT_EQ(stats->newStudentsThisMonth, 3);
    EXPECT_EQ(stats->feeCollectionRate, 37.5);
    EXPECT_EQ(stats->pendingInvoices, 1);
    // Growth is left without a value although students of two months exist, and it is not listed
    // as unavailable either.
    EXPECT_EQ(stats->studentGrowthPercent, std::nullopt);
    EXPECT_TRUE(stats->unavailable.isEmpty());
    const auto stored = doc(QStringLiteral("school_stats/S1"));
    ASSERT_TRUE(stored);
    // Reading the stored document back must give the returned figures, so a field that toJson and
    // fromJson treat differently fails here.
    EXPECT_EQ(SchoolStats::fromJson(*stored), *stats);
    EXPECT_EQ((*stored)["schoolId"], "S1");

    // Nothing marked today: no rate rather than 0.
    clock->advanceSeconds(86400);
    // The clock has moved on one day and the data has not, so the 40 records now belong to
    // yesterday.
    const auto tomorrow = test::awaitTask(service().recomputeAndGetSchoolStats(QStringLiteral("S1")));
    ASSERT_TRUE(tomorrow.has_value());
    EXPECT_EQ(tomorrow->todayAttendanceRate, std::nullopt);
}

TEST_F(ErpStatisticsServiceTest, ACountTheAggregateCannotAnswerIsPagedToTheEnd)
{
    std::vector<std::pair<QString, Json>> docs;
    for (int i = 0; i < 2600; ++i) {
        docs.emplace_back(QStringLiteral("students/s%1").arg(i, 4, 10, QLatin1Char('0')), Json {{"schoolId", "S1"}});
    }
    ASSERT_NO_FATAL_FAILURE(putAll(docs));
    // The aggregate count of students is refused, which leaves reading the documents page by page.
    // A result short of 2600 would mean the paging stopped early. S1 has no school document here,
    // and the recomputation still succeeds.
    counting->refuseCountOf.insert(QStringLiteral("students"));
    const auto stats = test::awaitTask(service().recomputeAndGetSchoolStats(QStringLiteral("S1")));
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->totalStudents, 2600);
}

TEST_F(ErpStatisticsServiceTest, SchoolFailuresAreMarkedAndStoredFiguresKept)
{
    ASSERT_NO_FATAL_FAILURE(putAll({{QStringLiteral("schools/S1"), Json {{"name", "Alpha"}}},
                                    {QStringLiteral("teachers/t1"), Json {{"schoolId", "S1"}}},
                                    {QStringLiteral("school_stats/S1"), Json {{"totalStudents", 5}, {"totalTeachers", 0}}}}));
    // Both the student total and this month's new students query this collection, so one failure
    // marks two figures. The teachers, counted elsewhere, go from the stored 0 to 1.
    faulty->setMissingIndex([](const Query &q) { return q.collectionPath() == QLatin1String("students"); });
    const auto stats = test::awaitTask(service().recomputeAndGetSchoolStats(QStringLiteral("S1")));
    ASSERT_TRUE(stats.has_value());
    EXPECT_FALSE(stats->isAvailable(QStringLiteral("totalStudents")));
    EXPECT_FALSE(stats->isAvailable(QStringLiteral("newStudentsThisMonth")));
    EXPECT_TRUE(stats->isAvailable(QStringLiteral("totalTeachers")));
    const auto stored = doc(QStringLiteral("school_stats/S1"));
    EXPECT_EQ((*stored)["totalStudents"], 5);
    EXPECT_EQ((*stored)["totalTeachers"], 1);

    // The back end cannot be reached: a failure the dashboard shows, not "Unknown School" with zeros.
    faulty->setMissingIndex({});
    faulty->setUnreachable(true);
    const auto failed = test::awaitTask(service().recomputeAndGetSchoolStats(QStringLiteral("S1")));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().contains(QStringLiteral("unavailable")));

    // No school: nothing is read.
    counting->queries.clear();
    // The back end is still unreachable at this point, so a successful answer also shows that the
    // empty id is handled before any read.
    const auto none = test::awaitTask(service().recomputeAndGetSchoolStats(QString()));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->schoolName, QStringLiteral("No School Selected"));
    EXPECT_TRUE(counting->queries.empty());
}

} // namespace
} // namespace veltra::statistics
