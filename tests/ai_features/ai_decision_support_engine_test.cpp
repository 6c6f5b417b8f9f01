// The decision-support rules over executive figures: the levels, messages and confidences of the rule
// tables, and "Not enough data" wherever a figure is missing.
#include "features/ai/domain/ai_decision_support_engine.h"
#include "features/analytics/domain/executive_analytics_bundle.h"

#include <gtest/gtest.h>

namespace veltra::ai {
namespace {

using analytics::ExecutiveAnalyticsBundle;
using analytics::Figure;

// Returns the first item with that id and throws if there is none, so a missing rule fails the
// test with its name. The reference points into `items`: callers that pass a temporary list must
// copy what they need within the same statement.
const AiAdvisoryItem &itemOf(const std::vector<AiAdvisoryItem> &items, const QString &id)
{
    for (const AiAdvisoryItem &item : items) {
        if (item.id == id) {
            return item;
        }
    }
    throw std::runtime_error("no item " + id.toStdString());
}

// A school with every figure the rules read.
ExecutiveAnalyticsBundle fullBundle()
{
    // The baseline that the tests alter one or two figures at a time. The overview deliberately
    // lacks the fee figures here, so fee rules run on the financial map until a test empties it.
    ExecutiveAnalyticsBundle b;
    b.overview.set("students", Figure::count(120));
    b.overview.set("teachers", Figure::count(8));
    b.overview.set("attendance_pct", Figure::ratio(90.0));
    b.overview.set("revenue", Figure::ratio(5000.0));
    b.overview.set("expenses", Figure::ratio(1200.4));
    // Equals 5000.0 less 1200.4. The fraction lets the monthly summary show rounding, as it prints
    // ₹3800.
    b.overview.set("net_position", Figure::ratio(3799.6));
    b.financial.set("fee_collection", Figure::ratio(800.0));
    b.financial.set("outstanding", Figure::ratio(200.0));
    b.financial.set("cash_flow", Figure::ratio(10.0));
    b.academic.set("pass_pct", Figure::ratio(80.0));
    b.academic.set("fail_pct", Figure::ratio(20.0));
    b.academic.set("exam_count", Figure::count(3));
    b.academic.set("class_performance", Figure::ratio(61.5));
    b.library.set("books", Figure::count(40));
    b.library.set("issues", Figure::count(12));
    b.library.set("overdue", Figure::count(2));
    b.library.set("fines", Figure::ratio(15.0));
    b.transport.set("vehicles", Figure::count(2));
    b.transport.set("active_routes", Figure::count(3));
    b.transport.set("occupancy_pct", Figure::ratio(50.0));
    b.transport.set("maintenance_due", Figure::count(0));
    b.transport.set("assignments", Figure::count(40));
    b.inventory.set("low_stock", Figure::count(0));
    b.inventory.set("purchase_total", Figure::ratio(99.5));
    b.inventory.set("assets", Figure::count(9));
    b.inventory.set("warranty_expiring", Figure::count(1));
    b.hr.set("employees", Figure::count(10));
    b.hr.set("active_employees", Figure::count(9));
    b.hr.set("pending_leaves", Figure::count(1));
    b.hr.set("departments", Figure::count(2));
    b.hr.set("payroll_total", Figure::ratio(5000.0));
    // Differs from the 800 in the financial map, so a text showing ₹700 must have read the monthly
    // figure.
    b.monthly.set("fee_collection", Figure::ratio(700.0));
    return b;
}

TEST(AiDecisionSupportEngine, SampleConfidenceFollowsTheHeadcount)
{
    // Both edges from either side: 50 students give high confidence, 49 and 10 medium, 9 low.
    const std::pair<qint64, AiConfidenceLabel> cases[] = {
        {50, AiConfidenceLabel::high}, {49, AiConfidenceLabel::medium}, {10, AiConfidenceLabel::medium}, {9, AiConfidenceLabel::low}};
    for (const auto &[students, expected] : cases) {
        ExecutiveAnalyticsBundle b = fullBundle();
        b.overview.set("students", Figure::count(students));
        const auto items = AiDecisionSupportEngine().buildAll(b);
        EXPECT_EQ(itemOf(items, "insight.attendance").confidence, expected) << students;
        EXPECT_EQ(itemOf(items, "risk.library").confidence, expected) << students;
        // The HR insight does not follow the number of students: it stays medium in all four rows.
        EXPECT_EQ(itemOf(items, "insight.hr").confidence, AiConfidenceLabel::medium) << students;
    }
}

TEST(AiDecisionSupportEngine, AttendanceLevelsAndAdvice)
{
    struct Case
    {
        double att;
        AiRiskLevel level;
        const char *risk;
        const char *recommendation;
    };
    // Below 75 the risk is elevated, 75.0 itself is already the milder watch, and 85.0 counts as
    // healthy. The recommendation changes only at the upper edge, so the first two rows share one
    // text.
    const Case cases[] = {
        {74.9, AiRiskLevel::elevated, "Elevated attendance risk — investigate chronic absences in ERP.",
         "Consider parent outreach for chronic absentees and class-teacher daily reviews. Confirm lists in Attendance before messaging."},
        {75.0, AiRiskLevel::watch, "Watch attendance; trend may need class-level attention.",
         "Consider parent outreach for chronic absentees and class-teacher daily reviews. Confirm lists in Attendance before messaging."},
        {85.0, AiRiskLevel::info, "Attendance risk low based on current KPI sample.",
         "Attendance is healthy at 85.0%. Maintain weekly class reviews; no urgent action suggested."},
    };
    for (const Case &c : cases) {
        ExecutiveAnalyticsBundle b = fullBundle();
        b.overview.set("attendance_pct", Figure::ratio(c.att));
        const auto items = AiDecisionSupportEngine().buildAll(b);
        // A reference is enough here because `items` lives to the end of the loop body.
        const AiAdvisoryItem &risk = itemOf(items, "risk.attendance");
        EXPECT_EQ(risk.level, c.level) << c.att;
        EXPECT_EQ(risk.message, QString::fromUtf8(c.risk)) << c.att;
        EXPECT_EQ(risk.evidence, QStringList {QStringLiteral("Attendance %: ") + QString::number(c.att, 'f', 1)});
        EXPECT_EQ(itemOf(items, "rec.attendance").message, QString::fromUtf8(c.recommendation)) << c.att;
    }
}

// Full attendance has no class below it to review: the insight states the figure.
TEST(AiDecisionSupportEngine, FullAttendanceIsNotCalledNearOrBelowItself)
{
    ExecutiveAnalyticsBundle b = fullBundle();
    b.overview.set("attendance_pct", Figure::ratio(100.0));
    // The message is copied out before the temporary list is destroyed at the end of the
    // statement.
    const QString full = itemOf(AiDecisionSupportEngine().buildAll(b), "insight.attendance").message;
    EXPECT_EQ(full, QStringLiteral("Attendance is 100.0% overall. Compare with prior week in Attendance module."));
    // Below 100 the wording changes to a review of classes near or under the overall figure.
    b.overview.set("attendance_pct", Figure::ratio(92.5));
    EXPECT_EQ(itemOf(AiDecisionSupportEngine().buildAll(b), "insight.attendance").message,
              QStringLiteral("Review classes with attendance near or below 92.5% overall. Compare with prior week in "
                             "Attendance module."));
}

TEST(AiDecisionSupportEngine, FeeRatioLevels)
{
    struct Case
    {
        double fees;
        double out;
        AiRiskLevel level;
        const char *message;
        const char *evidence;
    };
    // The ratio is outstanding / (collected + outstanding). 350 of 1000 is 35.0% and stays at
    // watch; 351 is 35.1% and becomes elevated, though the message rounds it to 35%. 600 of 1000
    // is already critical. With both at zero there is nothing to divide by, and the ratio is
    // reported as 0.0%.
    const Case cases[] = {
        {650, 350, AiRiskLevel::watch, "Fee default risk moderate/low from sample KPIs.", "Outstanding ratio: 35.0%"},
        {649, 351, AiRiskLevel::elevated,
         "Outstanding share high (35% of collection+outstanding). Review defaulters manually.", "Outstanding ratio: 35.1%"},
        {400, 600, AiRiskLevel::critical,
         "Outstanding share high (60% of collection+outstanding). Review defaulters manually.", "Outstanding ratio: 60.0%"},
        {0, 0, AiRiskLevel::watch, "Fee default risk moderate/low from sample KPIs.", "Outstanding ratio: 0.0%"},
    };
    for (const Case &c : cases) {
        ExecutiveAnalyticsBundle b = fullBundle();
        b.financial.set("fee_collection", Figure::ratio(c.fees));
        b.financial.set("outstanding", Figure::ratio(c.out));
        // Taken by value, since the list returned by buildRisks is gone after this statement.
        const AiAdvisoryItem risk = itemOf(AiDecisionSupportEngine().buildRisks(b), "risk.fee_default");
        EXPECT_EQ(risk.level, c.level) << c.out;
        EXPECT_EQ(risk.message, QString::fromUtf8(c.message));
        EXPECT_EQ(risk.evidence, QStringList {QString::fromUtf8(c.evidence)});
    }
}

TEST(AiDecisionSupportEngine, OutstandingFallsBackToTheOverview)
{
    ExecutiveAnalyticsBundle b = fullBundle();
    // Emptying the financial map forces the fee rules to look in the overview, where 900 of 1000
    // outstanding is 90% and therefore critical.
    b.financial = analytics::KpiMap();
    b.overview.set("fee_collection", Figure::ratio(100.0));
    b.overview.set("fee_outstanding", Figure::ratio(900.0));
    const auto items = AiDecisionSupportEngine().buildAll(b);
    EXPECT_EQ(itemOf(items, "insight.fees").message,
              QString::fromUtf8("Collection ₹100 vs outstanding ₹900. Prioritize recovery for aged balances in Fees "
                                "workflow (manual review only)."));
    EXPECT_EQ(itemOf(items, "risk.fee_default").level, AiRiskLevel::critical);
    // Only the opening is compared, which is the part that carries the amount taken from the
    // overview.
    EXPECT_TRUE(itemOf(items, "rec.fee_recovery").message.startsWith(QString::fromUtf8("Segment outstanding ₹900 by aging")));
}

TEST(AiDecisionSupportEngine, TransportInventoryAndLibraryThresholds)
{
    struct Case
    {
        // Names the row in failure output, since one row checks three separate rules.
        const char *what;
        double occupancy;
        qint64 maintenance;
        qint64 low;
        qint64 overdue;
        AiRiskLevel transport;
        AiRiskLevel inventory;
        AiRiskLevel library;
        const char *transportMessage;
    };
    // Transport becomes elevated either through occupancy (96%) or through maintenance (4 units),
    // while a single unit due gives watch. Low stock turns elevated above 10 and overdue books
    // above 20: 10 and 20 are still watch, 11 and 21 are not. One item is enough for watch, and
    // zero gives info.
    const Case cases[] = {
        {"crowded", 96, 0, 10, 20, AiRiskLevel::elevated, AiRiskLevel::watch, AiRiskLevel::watch,
         "Capacity pressure — occupancy 96.0%. Review routes."},
        {"four due", 50, 4, 11, 21, AiRiskLevel::elevated, AiRiskLevel::elevated, AiRiskLevel::elevated,
         "Maintenance due on 4 units — schedule inspections."},
        {"one due", 50, 1, 0, 0, AiRiskLevel::watch, AiRiskLevel::info, AiRiskLevel::info,
         "Maintenance due on 1 units — schedule inspections."},
        {"quiet", 50, 0, 1, 1, AiRiskLevel::info, AiRiskLevel::watch, AiRiskLevel::watch,
         "Transport capacity within sample norms."},
    };
    for (const Case &c : cases) {
        ExecutiveAnalyticsBundle b = fullBundle();
        b.transport.set("occupancy_pct", Figure::ratio(c.occupancy));
        b.transport.set("maintenance_due", Figure::count(c.maintenance));
        b.inventory.set("low_stock", Figure::count(c.low));
        b.library.set("overdue", Figure::count(c.overdue));
        const auto risks = AiDecisionSupportEngine().buildRisks(b);
        EXPECT_EQ(itemOf(risks, "risk.transport").level, c.transport) << c.what;
        EXPECT_EQ(itemOf(risks, "risk.transport").message, QString::fromUtf8(c.transportMessage)) << c.what;
        EXPECT_EQ(itemOf(risks, "risk.inventory").level, c.inventory) << c.what;
        EXPECT_EQ(itemOf(risks, "risk.library").level, c.library) << c.what;
    }
}

TEST(AiDecisionSupportEngine, MissingFiguresGiveNotEnoughDataInsteadOfRisksFromZero)
{
    const ExecutiveAnalyticsBundle empty;
    const auto items = AiDecisionSupportEngine().buildAll(empty);
    // The number of items does not shrink when figures are missing; the rules still answer, with a
    // text saying so.
    ASSERT_EQ(items.size(), 19u);
    const QString areas[] = {"attendance", "fee collection", "revenue and expenses", "library", "transport", "inventory",
                             "HR", "academic performance"};
    for (const AiAdvisoryItem &item : items) {
        // Reading a missing figure as zero would raise false alarms: attendance of 0% falls under
        // the 75% edge and would be elevated. Missing data has to stay at info with low confidence
        // and no evidence.
        EXPECT_EQ(item.level, AiRiskLevel::info) << item.id.toStdString();
        EXPECT_EQ(item.confidence, AiConfidenceLabel::low) << item.id.toStdString();
        EXPECT_TRUE(item.message.startsWith(QStringLiteral("Not enough data for "))) << item.message.toStdString();
        EXPECT_TRUE(item.evidence.isEmpty());
        EXPECT_TRUE(item.advisoryOnly);
    }
    EXPECT_EQ(itemOf(items, "risk.attendance").message, QStringLiteral("Not enough data for attendance."));
    EXPECT_EQ(itemOf(items, "rec.attendance").message, QStringLiteral("Not enough data for attendance."));
    EXPECT_EQ(itemOf(items, "insight.hr").message, QStringLiteral("Not enough data for HR."));

    // An unavailable figure counts as missing; the rest still advise.
    ExecutiveAnalyticsBundle partial = fullBundle();
    // Two kinds of absence are tried, a figure that could not be read and one with no records, and
    // both have to be handled as missing.
    partial.overview.set("attendance_pct", Figure::unavailable("attendance could not be read"));
    partial.transport.set("maintenance_due", Figure::noData("no records"));
    const auto some = AiDecisionSupportEngine().buildAll(partial);
    EXPECT_EQ(itemOf(some, "risk.attendance").message, QStringLiteral("Not enough data for attendance."));
    // The gap in attendance does not spread: the library rule still has its 2 overdue books and
    // reports watch.
    EXPECT_EQ(itemOf(some, "risk.library").level, AiRiskLevel::watch);
    // Occupancy alone still tells capacity; the missing maintenance figure shows as a dash.
    EXPECT_EQ(itemOf(some, "risk.transport").message, QStringLiteral("Transport capacity within sample norms."));
    // The evidence keeps a line for the missing figure, so the reader can see that maintenance was
    // not part of the judgement.
    EXPECT_EQ(itemOf(some, "risk.transport").evidence.last(), QString::fromUtf8("Maintenance due: —"));
    EXPECT_EQ(itemOf(some, "rec.transport").message,
              QStringLiteral("Review occupancy 50.0% for underused routes; optimize assignments manually."));
}

TEST(AiDecisionSupportEngine, SummariesShowDashesForMissingFigures)
{
    // The summaries come as pairs of name and text in a fixed order, which is why the checks go by
    // index.
    const auto summaries = AiDecisionSupportEngine().buildExecutiveSummaries(fullBundle());
    ASSERT_EQ(summaries.size(), 6u);
    EXPECT_EQ(summaries[0].first, "daily");
    // The full bundle sets no daily figures, so even here the daily text shows dashes instead of
    // zeros.
    EXPECT_EQ(summaries[0].second, QString::fromUtf8("Daily summary (advisory): fee collection in window ₹—; attendance "
                                                     "events —. Source: executive KPIs sample. Verify before acting."));
    // Fees come from the monthly map (700, not the 800 of the financial one), and the net position
    // of 3799.6 is rounded to 3800.
    EXPECT_EQ(summaries[2].second, QString::fromUtf8("Monthly summary (advisory): fees ₹700; headcount students 120, "
                                                     "teachers 8. Net position ₹3800."));
    EXPECT_EQ(summaries[5].first, "operational");
    // Low stock and maintenance are known to be zero and are printed as 0; the dash is kept for
    // figures that are absent.
    EXPECT_EQ(summaries[5].second, QStringLiteral("Operational summary (advisory): library overdue 2, inventory low stock 0, "
                                                  "transport maintenance 0, HR pending leaves 1."));
}

TEST(AiDecisionSupportEngine, NaturalLanguageQuestions)
{
    // The order of the topic checks matters: "overdue fee reminders" touches both library and
    // fees, and the library answer wins. A question that matches no topic, such as the one about
    // payroll, falls through to the general answer.
    const std::pair<const char *, const char *> cases[] = {
        {"Which classes have low attendance?", "nl.attendance"},
        {"fee collection this month", "nl.fees"},
        {"books", "nl.library"},
        {"overdue fee reminders", "nl.library"},
        {"bus utilization", "nl.transport"},
        {"exam pass rate", "nl.academic"},
        {"  payroll ", "nl.general"},
    };
    const AiDecisionSupportEngine engine;
    for (const auto &[question, id] : cases) {
        const AiAdvisoryItem item = engine.answerNaturalLanguage(question, fullBundle());
        EXPECT_EQ(item.id, id) << question;
        EXPECT_EQ(item.kind, "summary");
    }
    // Two sources meet in one answer: the collected amount is the monthly 700 and the outstanding
    // amount is the financial 200.
    EXPECT_EQ(engine.answerNaturalLanguage("fee collection this month", fullBundle()).message,
              QString::fromUtf8("This month (sample KPI): collected ₹700, outstanding ₹200. Open Fees for authoritative ledgers."));
    // The question is quoted back exactly as typed, with its surrounding spaces, and the
    // disclaimer closes the reply.
    EXPECT_TRUE(engine.answerNaturalLanguage("  payroll ", fullBundle()).message.startsWith("Could not map \"  payroll \" to"));
    EXPECT_TRUE(engine.answerNaturalLanguage("  payroll ", fullBundle()).message.endsWith(AiDecisionSupportEngine::disclaimer()));
    // The topic is still recognised with an empty bundle; the answer then names the missing area
    // and does not fall back to the general reply.
    EXPECT_EQ(engine.answerNaturalLanguage("which class has low attendance", ExecutiveAnalyticsBundle()).message,
              "Not enough data for attendance.");
}

} // namespace
} // namespace veltra::ai
