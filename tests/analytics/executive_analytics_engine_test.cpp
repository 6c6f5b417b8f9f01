// The pure executive figures: percentages, period windows, daily trends, exam outcomes and the KPI maps.
#include "features/analytics/domain/executive_analytics_engine.h"

#include "veltra/foundation/date_utils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::analytics;
using Engine = ExecutiveAnalyticsEngine;

namespace {

// Builds the local times that the period and date tests compare with, so expected windows start at
// local midnight as the engine's do. The tests below call the engine's static functions directly
// on JSON records and figures held in memory, without a store or a clock. Where the present time
// matters it is passed in, which makes each result depend on its arguments alone.
QDateTime at(int y, int m, int d, int h = 0, int min = 0)
{
    // The time of day is passed as milliseconds: 10:30 is (36000 + 1800) * 1000 = 37,800,000.
    return localDateTime(QDate(y, m, d), (h * 3600LL + min * 60LL) * 1000);
}

} // namespace

TEST(ExecutiveAnalyticsEngineTest, PercentagesRoundToOneDecimalAndNeverDivideByNothing)
{
    // 1 / 3 is 33.33 and rounds down, 2 / 3 is 66.67 and rounds up. A whole of zero or less gives
    // 0 instead of infinity or a negative percentage.
    const struct
    {
        qint64 part, whole;
        double expected;
    } cases[] = {{1, 3, 33.3}, {2, 3, 66.7}, {5, 0, 0.0}, {5, -1, 0.0}, {3, 4, 75.0}};
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(Engine::pct(c.part, c.whole), c.expected) << c.part << "/" << c.whole;
    }
}

TEST(ExecutiveAnalyticsEngineTest, PeriodWindows)
{
    // Period names are matched in any case and in a long or short form. A name without a window of
    // its own, here "yearly", gets the single day that "daily" gets. The month case on 31 December
    // checks that the end rolls over into the next year.
    const struct
    {
        const char *period;
        QDateTime now;
        QDateTime start, end;
    } cases[] = {
        // A Monday: the week is that day alone so far.
        {"weekly", at(2026, 12, 14, 10, 30), at(2026, 12, 14), at(2026, 12, 15)},
        // A Sunday: Monday to the end of Sunday, seven days.
        {"week", at(2026, 12, 20, 23, 59), at(2026, 12, 14), at(2026, 12, 21)},
        {"Monthly", at(2026, 11, 17, 9), at(2026, 11, 1), at(2026, 12, 1)},
        {"month", at(2026, 12, 31, 22), at(2026, 12, 1), at(2027, 1, 1)},
        {"yearly", at(2026, 12, 16, 8), at(2026, 12, 16), at(2026, 12, 17)},
        {"daily", at(2026, 12, 16, 0), at(2026, 12, 16), at(2026, 12, 17)},
    };
    for (const auto &c : cases) {
        const PeriodWindow w = Engine::periodWindow(QString::fromLatin1(c.period), c.now);
        EXPECT_EQ(w.start, c.start) << c.period << " " << c.now.toString().toStdString();
        EXPECT_EQ(w.end, c.end) << c.period << " " << c.now.toString().toStdString();
    }
    // The window's start is inside, its end outside.
    EXPECT_TRUE(Engine::inWindow(at(2026, 12, 14), at(2026, 12, 14), at(2026, 12, 15)));
    // The half-open window lets neighbouring periods meet without counting a midnight record
    // twice. A record without a date is in no window.
    EXPECT_FALSE(Engine::inWindow(at(2026, 12, 15), at(2026, 12, 14), at(2026, 12, 15)));
    EXPECT_FALSE(Engine::inWindow(std::nullopt, at(2026, 12, 14), at(2026, 12, 15)));
}

TEST(ExecutiveAnalyticsEngineTest, TrendKeepsTheFourteenLatestDaysOldestFirst)
{
    std::vector<Json> records;
    // Each day's value is ten times its number, so a point shows which day it was summed from.
    // Twenty days are supplied for a series that holds fourteen.
    for (int day = 1; day <= 20; ++day) {
        records.push_back(Json {{"paymentDate", toDateKey(QDate(2026, 11, day)).toStdString()}, {"amount", day * 10}});
    }
    records.push_back(Json {{"amount", 999}});                                  // no date: skipped
    // The named date field is absent from this record and the next; createdAt and dateKey are used
    // in its place.
    records.push_back(Json {{"createdAt", "2026-11-20T09:00:00.000"}});          // no amount: counts 1
    records.push_back(Json {{"dateKey", "2026-11-19"}, {"amount", "abc"}});      // unparseable: counts 1
    records.push_back(Json {{"paymentDate", "not a date"}, {"amount", 5}});      // unreadable date: skipped

    const auto points = Engine::trendSeries(records, "paymentDate");
    ASSERT_EQ(points.size(), 14u);
    // Days 1 to 6 are dropped from the front, leaving 7 to 20, so index 12 is day 19. Its value is
    // 190 plus 1 for the record with the unparseable amount, and day 20 has 200 plus 1.
    EXPECT_EQ(points.front().day, QStringLiteral("2026-11-07"));
    EXPECT_DOUBLE_EQ(points.front().value, 70.0);
    EXPECT_EQ(points[12].day, QStringLiteral("2026-11-19"));
    EXPECT_DOUBLE_EQ(points[12].value, 191.0);
    EXPECT_EQ(points.back().day, QStringLiteral("2026-11-20"));
    EXPECT_DOUBLE_EQ(points.back().value, 201.0);
}

// Marks as result processing writes them, scored against their examination's maximum and passing mark.
TEST(ExecutiveAnalyticsEngineTest, ExamOutcomes)
{
    // A passing mark of 0 does not let everybody pass: out of 25, 8 marks (32 %) fail and 9 marks
    // (36 %) pass, so a default limit applies. An examination with its own limit uses that
    // instead, and 39 fails against 40.
    const std::vector<Json> examinations {Json {{"id", "outOf25"}, {"maxMarks", 25}, {"passingMarks", 0}},
                                          Json {{"id", "passAt40"}, {"maxMarks", 100}, {"passingMarks", 40}}};
    // An absent student counts with zero marks even if marks were entered. A mark with an unknown
    // examination has no maximum to be scored against and is left out, as is a record without
    // marks. The word "absent" in the remarks is not read as the absence flag.
    const struct
    {
        const char *name;
        Json mark;
        qint64 counted;
        double passPct;
        double average;
    } cases[] = {
        {"20 of 25 is 80 %", Json {{"examId", "outOf25"}, {"marksObtained", 20}}, 1, 100.0, 80.0},
        {"8 of 25 is 32 %", Json {{"examId", "outOf25"}, {"marksObtained", 8}}, 1, 0.0, 32.0},
        {"grace lifts 7 to 9 of 25", Json {{"examId", "outOf25"}, {"marksObtained", 7}, {"graceMarks", 2}}, 1, 100.0, 36.0},
        {"absent", Json {{"examId", "outOf25"}, {"marksObtained", 20}, {"isAbsent", true}}, 1, 0.0, 0.0},
        {"the examination's own passing mark", Json {{"examId", "passAt40"}, {"marksObtained", 39}}, 1, 0.0, 39.0},
        {"unknown examination", Json {{"examId", "nope"}, {"marksObtained", 20}}, 0, 0.0, 0.0},
        {"no marks obtained", Json {{"examId", "outOf25"}, {"remarks", "absent"}}, 0, 0.0, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ExamOutcome outcome = Engine::examOutcomes({c.mark}, examinations);
        EXPECT_EQ(outcome.counted, c.counted);
        EXPECT_DOUBLE_EQ(outcome.passPct, c.passPct);
        // With nothing counted both percentages are 0. Taking 100 - passPct unconditionally would
        // report that everyone failed.
        EXPECT_DOUBLE_EQ(outcome.failPct, c.counted ? 100.0 - c.passPct : 0.0);
        EXPECT_DOUBLE_EQ(outcome.average, c.average);
    }
}

// A mark an earlier release stored twice counts once, as its newer copy.
TEST(ExecutiveAnalyticsEngineTest, AMarkStoredTwiceCountsOnce)
{
    const std::vector<Json> examinations {Json {{"id", "outOf25"}, {"maxMarks", 25}, {"passingMarks", 0}}};
    // Examination, student and subject agree between a and b while their ids differ, so the id
    // cannot be what identifies a mark. A null savedAt leaves the time out altogether.
    const auto mark = [](const char *id, const char *student, int obtained, const char *savedAt) {
        Json m {{"id", id}, {"schoolId", "s1"}, {"examId", "outOf25"}, {"studentId", student}, {"subject", "Maths"},
                {"marksObtained", obtained}};
        if (savedAt) {
            m["updatedAt"] = savedAt;
        }
        return m;
    };
    // The newer copy comes first and has the lower score, so neither the last nor the best copy
    // may win. Keeping 5 of 25 (20 %) beside kid2's 80 % gives an average of 50; keeping b would
    // give 80, and keeping both copies 60.
    const ExamOutcome outcome = Engine::examOutcomes({mark("a", "kid1", 5, "2026-01-02T10:00:00.000"),
                                                      mark("b", "kid1", 20, "2026-01-01T10:00:00.000"),
                                                      mark("c", "kid2", 20, nullptr)},
                                                     examinations);
    EXPECT_EQ(outcome.counted, 2);
    EXPECT_DOUBLE_EQ(outcome.passPct, 50.0);
    EXPECT_DOUBLE_EQ(outcome.average, 50.0);
}

TEST(ExecutiveAnalyticsEngineTest, CommunicationAndOverviewMaps)
{
    const KpiMap comms = Engine::communicationDashboard({Figure::count(4), Figure::count(4), Figure::count(0),
                                                         Figure::count(0), Figure::count(0), Figure::count(3)});
    EXPECT_EQ(comms.value(QStringLiteral("delivery_pct")), 0.0);
    EXPECT_EQ(comms.value(QStringLiteral("read_pct")), 100.0);
    // The keys are compared as a list, so their order is fixed as well as their names.
    EXPECT_EQ(comms.keys(), (QStringList {"notices", "unread", "broadcasts", "delivery_pct", "read_pct",
                                          "broadcast_success", "broadcast_failed"}));

    const Figure zero = Figure::count(0);
    // The inputs are filled by position. Revenue and expenses come last, and swapping them would
    // turn 1500.5 - 2000 = -499.5 into +499.5.
    SchoolOverviewInputs in {zero, zero, zero, zero, Figure::ratio(0), Figure::amount(Money()), Figure::amount(Money()),
                             Figure::amount(Money::fromRupees(1500.5)), Figure::amount(Money::fromRupees(2000))};
    EXPECT_EQ(Engine::schoolOverview(in).value(QStringLiteral("net_position")), -499.5);
    // Counts must stay whole numbers in the JSON, not become 0.0.
    EXPECT_EQ(Engine::schoolOverview(in).toJson()["students"].is_number_integer(), true);

    // A derived figure passes on why it cannot be told; absent figures are left out of the JSON.
    in.expenses = Figure::unavailable(QStringLiteral("fin_journal_entries could not be read"));
    const KpiMap overview = Engine::schoolOverview(in);
    EXPECT_EQ(overview.state(QStringLiteral("net_position")), FigureState::Unavailable);
    EXPECT_EQ(overview.value(QStringLiteral("net_position")), std::nullopt);
    EXPECT_FALSE(overview.toJson().contains("net_position"));
    // Both the failed input and the figure derived from it are listed, in the order of the map.
    EXPECT_EQ(overview.unavailableKeys(), (QStringList {"expenses", "net_position"}));

    // No budget is kept: the financial map has no budget figure.
    const Figure amount = Figure::amount(Money::fromRupees(100));
    // Six equal amounts make money in and money out cancel, so the cash flow is a real 0 and not
    // an absent figure.
    const KpiMap financial = Engine::financialDashboard({amount, amount, amount, amount, amount, amount});
    EXPECT_FALSE(financial.contains(QStringLiteral("budget_utilized_pct")));
    EXPECT_EQ(financial.value(QStringLiteral("cash_flow")), 0.0);
}

TEST(ExecutiveAnalyticsEngineTest, ReadsLooselyTypedFields)
{
    // Text is trimmed and parsed as a number, but a boolean is not taken for 1. The default text
    // is parsed the same way when the field is missing.
    const Json record {{"a", " 12 "}, {"b", "1500.50"}, {"c", true}, {"d", nullptr}};
    EXPECT_EQ(Engine::numberFromField(record, "a"), 12.0);
    EXPECT_EQ(Engine::numberFromField(record, "b"), 1500.5);
    EXPECT_EQ(Engine::numberFromField(record, "c"), std::nullopt);
    EXPECT_EQ(Engine::numberFromField(record, "missing", QStringLiteral("1")), 1.0);
    EXPECT_EQ(Engine::sumField({record, Json {{"b", 0.25}}}, "b"), Money::fromRupees(1500.75));
    // A date without a time means local midnight. A bare number is not read as a date.
    EXPECT_EQ(Engine::parseDate(Json("2026-12-14")), at(2026, 12, 14));
    EXPECT_EQ(Engine::parseDate(Json(5)), std::nullopt);
}
