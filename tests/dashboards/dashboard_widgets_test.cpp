// The texts the dashboards compute: executive figures, grouping, greeting, date, the class panel's width and
// the grid's columns.
#include "features/analytics/domain/executive_analytics_bundle.h"
#include "features/dashboard/presentation/dashboard_widgets.h"

#include <gtest/gtest.h>

using namespace veltra;
using analytics::Figure;

// The unit follows the size without the sign: 250000 / 100000 gives 2.50L with two decimals, 12500
// / 1000 gives 12.5k with one, and 999 stays whole. A minus goes before the rupee sign. Both
// percentages and class_performance are ratios rounded to one decimal, so the key decides whether
// a percent sign follows.
TEST(DashboardWidgetsTest, ExecutiveValueTexts)
{
    const struct
    {
        const char *key;
        Figure figure;
        const char *text;
    } cases[] = {
        {"fee_collection", Figure::amount(Money::fromRupees(250000)), "₹2.50L"},
        {"revenue", Figure::amount(Money::fromRupees(12500)), "₹12.5k"},
        {"expenses", Figure::amount(Money::fromRupees(999)), "₹999"},
        {"net_position", Figure::amount(Money::fromRupees(-150000)), "-₹1.50L"},
        {"fines", Figure::amount(Money::fromRupees(2500)), "₹2.5k"},
        {"attendance_pct", Figure::ratio(87.25), "87.3%"},
        {"students", Figure::count(1240), "1240"},
        {"class_performance", Figure::ratio(72.45), "72.5"},
        {"occupancy_pct", Figure::noData(QStringLiteral("no vehicles")), "—"},
        {"payroll_total", Figure::unavailable(QStringLiteral("permission-denied")), "—"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dashboard::executiveValueText(QString::fromLatin1(c.key), &c.figure), QString::fromUtf8(c.text)) << c.key;
    }
    // A key the bundle leaves out is not a zero.
    EXPECT_EQ(dashboard::executiveValueText(QStringLiteral("unread"), nullptr), QStringLiteral("—"));
    // A null figure still has a reason to show, while a figure with a value must give an empty
    // one.
    EXPECT_FALSE(dashboard::executiveMissingReason(nullptr).isEmpty());
    const Figure failed = Figure::unavailable(QStringLiteral("count refused"));
    EXPECT_EQ(dashboard::executiveMissingReason(&failed), QStringLiteral("Unavailable: count refused"));
    const Figure shown = Figure::count(3);
    EXPECT_TRUE(dashboard::executiveMissingReason(&shown).isEmpty());
}

TEST(DashboardWidgetsTest, GreetingDateGroupingAndPanelWidth)
{
    // The boundaries belong to the later greeting: 12:00 is already afternoon and 17:00 already
    // evening.
    EXPECT_EQ(dashboard::welcomeGreeting(QTime(11, 59)), QStringLiteral("Good morning"));
    EXPECT_EQ(dashboard::welcomeGreeting(QTime(12, 0)), QStringLiteral("Good afternoon"));
    EXPECT_EQ(dashboard::welcomeGreeting(QTime(16, 59)), QStringLiteral("Good afternoon"));
    EXPECT_EQ(dashboard::welcomeGreeting(QTime(17, 0)), QStringLiteral("Good evening"));
    EXPECT_EQ(dashboard::welcomeDateText(QDate(2026, 12, 14)), QStringLiteral("Mon, 14 Dec 2026"));
    EXPECT_EQ(dashboard::formatNum(1234567), QStringLiteral("1,234,567"));
    EXPECT_EQ(dashboard::formatNum(999), QStringLiteral("999"));
    // The width given is clamped to 280 through 420, and a value between them is used as it is.
    EXPECT_EQ(dashboard::classPanelWidth(1920), 420);
    EXPECT_EQ(dashboard::classPanelWidth(250), 280);
    EXPECT_EQ(dashboard::classPanelWidth(350), 350);

    // Each pair is a minimum width, inclusive, and its column count. At 1099 the 1100 step no
    // longer holds, so the 700 step gives 3; below the smallest step the grid falls back to one
    // column.
    dashboard::ColumnGridLayout grid({{1100, 4}, {700, 3}, {480, 2}}, 16);
    EXPECT_EQ(grid.columnsFor(1100), 4);
    EXPECT_EQ(grid.columnsFor(1099), 3);
    EXPECT_EQ(grid.columnsFor(480), 2);
    EXPECT_EQ(grid.columnsFor(479), 1);
}
