// Natural-language search: intents, filters, thresholds and confidence of the keyword rules, and rows that
// are only ever the school's own records.
#include "analytics/analytics_test_support.h"

#include "features/ai/data/natural_language_search.h"

namespace veltra::ai {
namespace {

TEST(NlSearchService, IntentsOfTheExamples)
{
    const std::pair<const char *, NlSearchIntent> cases[] = {
        {"Show today's timetable", NlSearchIntent::timetableToday},
        {"teacher periods today", NlSearchIntent::teacherWorkload},
        {"Students below 60% attendance", NlSearchIntent::attendanceLow},
        {"attendance less than 80", NlSearchIntent::attendanceLow},
        {"Who is absent today", NlSearchIntent::attendanceToday},
        {"teachers absent today", NlSearchIntent::teachersAbsent},
        {"absent teachers", NlSearchIntent::teachersAbsent},
        {"Fee collection summary", NlSearchIntent::feeCollectionSummary},
        {"fees due this month", NlSearchIntent::feesPending},
        {"pending fees", NlSearchIntent::feesPending},
        {"overdue books", NlSearchIntent::libraryOverdue},
        {"overdue fee", NlSearchIntent::feesPending},
        {"exam results", NlSearchIntent::unknown},
        {"class pass rate", NlSearchIntent::academicSummary},
        {"bus utilization summary", NlSearchIntent::transportUtilizationSummary},
        {"bus stock", NlSearchIntent::inventoryStock},
        {"homework for 9B", NlSearchIntent::homeworkToday},
        {"bus routes", NlSearchIntent::transportRoutes},
        {"list students of 10A", NlSearchIntent::students},
    };
    for (const auto &[query, intent] : cases) {
        const NlSearchResult result = NlSearchService().parse(query);
        EXPECT_EQ(result.intent, intent) << query;
        EXPECT_EQ(result.route, NlSearchIntentX::routeHint(intent)) << query;
        EXPECT_DOUBLE_EQ(result.confidence, intent == NlSearchIntent::unknown ? 0.35 : 0.88) << query;
        EXPECT_TRUE(result.rows.empty()) << query;
    }
}

TEST(NlSearchService, FiltersThresholdsAndExplanation)
{
    const NlSearchService service;
    EXPECT_EQ(service.parse("Students below 60% attendance").filters,
              Json({{"module", "attendance"}, {"metric", "percentage_below"}, {"threshold", 60}}));
    EXPECT_EQ(service.parse("attendance less than 80").filters["threshold"], 75);
    EXPECT_EQ(service.parse("attendance below 999").filters["threshold"], 999);
    EXPECT_EQ(service.parse("attendance under 1234%").filters["threshold"], 234);
    // Digits of other scripts are not read as a percentage.
    EXPECT_EQ(service.parse(QString::fromUtf8("attendance below ٦٠%")).filters["threshold"], 75);
    EXPECT_EQ(service.parse("pending fees").explanation,
              "Mapped to **Pending fees** with ERP filters: `{module: fees, status: pending}`.");
    const NlSearchResult unknown = service.parse("  Exam Results ");
    EXPECT_EQ(unknown.filters, Json({{"module", "global"}, {"q", "  Exam Results "}}));
    EXPECT_EQ(unknown.route, "/dashboard/ai/decision-support");

    const NlSearchResult blank = service.parse("   ");
    EXPECT_EQ(blank.intent, NlSearchIntent::unknown);
    EXPECT_EQ(blank.explanation, "Enter a natural language query.");
    EXPECT_EQ(blank.route, "/dashboard/search");
    EXPECT_EQ(blank.confidence, 0.0);
    EXPECT_TRUE(blank.filters.empty());
}

class NaturalLanguageSearchTest : public test::AnalyticsBackendTest
{
};

TEST_F(NaturalLanguageSearchTest, RowsComeOnlyFromTheSchoolsOwnRecords)
{
    putAll({{"fee_ledgers/l1", Json {{"schoolId", "S1"}, {"studentName", "Asha Rao"}, {"pendingAmount", 1250.5}, {"status", "partial"}}},
            {"fee_ledgers/l2", Json {{"schoolId", "S1"}, {"studentName", "Paid Up"}, {"pendingAmount", 0}, {"status", "paid"}}},
            {"fee_ledgers/l3", Json {{"schoolId", "S2"}, {"studentName", "Other School"}, {"pendingAmount", 90}}},
            {"students/s1", Json {{"schoolId", "S1"}, {"firstName", "Asha"}, {"lastName", "Rao"}, {"admissionNumber", "A-1"}, {"classId", "10A"}}},
            {"students/s2", Json {{"schoolId", "S2"}, {"firstName", "Other"}, {"lastName", "Child"}}}});
    NaturalLanguageSearch search(counting);
    const NlSearchResult fees = test::awaitTask(search.search("pending fees", "S1"));
    EXPECT_EQ(fees.intent, NlSearchIntent::feesPending);
    ASSERT_EQ(fees.rows.size(), 1u);
    EXPECT_EQ(fees.rows[0], (NlSearchRow {{"student", "Asha Rao"}, {"amount", QString::fromUtf8("₹1250.50")}, {"status", "partial"}}));

    const NlSearchResult students = test::awaitTask(search.search("list students", "S1"));
    ASSERT_EQ(students.rows.size(), 1u);
    EXPECT_EQ(students.rows[0], (NlSearchRow {{"name", "Asha Rao"}, {"admission", "A-1"}, {"class", "10A"}}));

    // Intents without records of their own, and a search without a school, show no rows.
    EXPECT_TRUE(test::awaitTask(search.search("Students below 60% attendance", "S1")).rows.empty());
    EXPECT_TRUE(test::awaitTask(search.search("overdue books", "S1")).rows.empty());
    EXPECT_TRUE(test::awaitTask(search.search("pending fees", "")).rows.empty());
    EXPECT_TRUE(test::awaitTask(search.search("pending fees", "S3")).rows.empty());
}

} // namespace
} // namespace veltra::ai
