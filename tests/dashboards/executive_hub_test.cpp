// The executive dashboard over bundles the test makes: period and section chips, the KPI formats, figures
// without a value, the refresh of one period, the trend charts and the error line.
#include "core/providers/provider_container.h"
#include "features/analytics/domain/executive_analytics_bundle.h"
#include "features/analytics/presentation/dashboard_providers.h"
#include "core/cloud/school_name_provider.h"
#include "features/dashboard/presentation/executive_dashboard_hub_screen.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

using namespace veltra;
using analytics::ExecutiveAnalyticsBundle;
using analytics::Figure;

namespace {

// Loads per period, counted by the provider override in make(). Reading a period that was never
// loaded through operator[] inserts and returns 0, which the weekly check relies on.
std::map<QString, int> g_loads;
// Read when a load runs, not when the container is made, so a test must set it before the screen
// asks for its bundle.
bool g_fail = false;

// The figures cover the different formats and both ways of having no value: expenses is present
// but unavailable, while the figure behind Staff is left out. The number of students depends on
// the period, 12 for daily and 1240 otherwise, so a test can tell which bundle is on screen.
ExecutiveAnalyticsBundle hubBundle(const QString &period)
{
    ExecutiveAnalyticsBundle b;
    b.period = period;
    b.generatedAt = QDateTime(QDate(2026, 12, 14), QTime(9, 30));
    b.overview.set(QStringLiteral("students"), Figure::count(period == QLatin1String("daily") ? 12 : 1240));
    b.overview.set(QStringLiteral("teachers"), Figure::count(64));
    b.overview.set(QStringLiteral("attendance_pct"), Figure::ratio(87.25));
    b.overview.set(QStringLiteral("fee_collection"), Figure::amount(Money::fromRupees(250000)));
    b.overview.set(QStringLiteral("fee_outstanding"), Figure::amount(Money::fromRupees(12500)));
    b.overview.set(QStringLiteral("revenue"), Figure::amount(Money::fromRupees(999)));
    b.overview.set(QStringLiteral("expenses"), Figure::unavailable(QStringLiteral("ledger read refused")));
    b.overview.set(QStringLiteral("net_position"), Figure::amount(Money::fromRupees(150000)));
    b.financial.set(QStringLiteral("budget_utilized_pct"), Figure::ratio(0));
    b.library.set(QStringLiteral("fines"), Figure::amount(Money::fromRupees(2500)));
    // Just the monthly group is filled; the cards of the other periods have to show dashes.
    b.monthly.set(QStringLiteral("fee_collection"), Figure::amount(Money::fromRupees(4200)));
    b.monthly.set(QStringLiteral("attendance_events"), Figure::count(310));
    analytics::TrendSeries fees;
    fees.points = {{QStringLiteral("2026-12-13"), 1000}, {QStringLiteral("2026-12-14"), 3200}};
    b.trends.emplace_back(QStringLiteral("fees"), fees);
    // A series without points, so that one chart is drawn and the other reports that it has no
    // data.
    b.trends.emplace_back(QStringLiteral("attendance"), analytics::TrendSeries {});
    return b;
}

class ExecutiveHubTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_loads.clear();
        g_fail = false;
    }

    // Builds a container whose school id, bundle and school name are all overridden, so the hub
    // needs no back end. Passing nullopt means no school is selected. A screen keeps using the
    // container, so the tests declare it before the screen and it is destroyed after it.
    std::unique_ptr<providers::ProviderContainer> make(std::optional<QString> school)
    {
        std::vector<providers::Override> overrides;
        overrides.push_back(analytics::executiveSchoolIdProvider.overrideWithValue(school));
        overrides.push_back(analytics::executiveAnalyticsProvider.overrideWith(
            [](providers::Ref, QString period) -> QCoro::Task<ExecutiveAnalyticsBundle> {
                // Counted before the failure check, so a failed load is counted too.
                ++g_loads[period];
                if (g_fail) {
                    // Thrown inside the coroutine, the exception is kept in its task and surfaces
                    // when the task is awaited; its text ends up in the screen's error line.
                    throw std::runtime_error("count refused");
                }
                co_return hubBundle(period);
            }));
        // The school's name as its record gives it.
        overrides.push_back(saas::schoolNameProvider.overrideWith([](providers::Ref, QString id) -> QCoro::Task<QString> {
            co_return id == QLatin1String("S1") ? QStringLiteral("Green Valley School") : QString();
        }));
        return std::make_unique<providers::ProviderContainer>(std::move(overrides));
    }

    // Returns the value of the first KPI with this title. The absent marker differs from the dash,
    // so a test can tell a KPI that is not shown from one shown without a value.
    static QString valueOf(const dashboard::ExecutiveDashboardHubScreen &screen, const QString &title)
    {
        for (const auto &[t, v] : screen.kpiTexts()) {
            if (t == title) {
                return v;
            }
        }
        return QStringLiteral("<absent>");
    }
};

} // namespace

TEST_F(ExecutiveHubTest, KpiFormatsAndFiguresWithoutValue)
{
    auto container = make(QStringLiteral("S1"));
    dashboard::ExecutiveDashboardHubScreen screen(*container);
    screen.resize(1200, 900);
    screen.show();
    ASSERT_TRUE(test::waitUntil([&] { return screen.visibleState() == QLatin1String("data"); }));
    EXPECT_EQ(screen.period(), QStringLiteral("monthly"));
    // The school by its name, never its id.
    ASSERT_TRUE(test::waitUntil([&] { return screen.subtitle() == QStringLiteral("Operational analytics · Green Valley School"); }))
        << screen.subtitle().toStdString();
    EXPECT_EQ(valueOf(screen, QStringLiteral("Students")), QStringLiteral("1240"));
    EXPECT_EQ(valueOf(screen, QStringLiteral("Fee Collection")), QStringLiteral("₹2.50L"));
    EXPECT_EQ(valueOf(screen, QStringLiteral("Outstanding Fees")), QStringLiteral("₹12.5k"));
    EXPECT_EQ(valueOf(screen, QStringLiteral("Revenue")), QStringLiteral("₹999"));
    EXPECT_EQ(valueOf(screen, QStringLiteral("Attendance %")), QStringLiteral("87.3%"));
    EXPECT_EQ(valueOf(screen, QStringLiteral("Net Position")), QStringLiteral("₹1.50L"));
    // An unavailable figure and one the bundle does not carry are not zeros.
    EXPECT_EQ(valueOf(screen, QStringLiteral("Expenses")), QStringLiteral("—"));
    EXPECT_EQ(screen.kpiToolTip(QStringLiteral("Expenses")), QStringLiteral("Unavailable: ledger read refused"));
    EXPECT_EQ(valueOf(screen, QStringLiteral("Staff")), QStringLiteral("—"));
    EXPECT_EQ(screen.kpiTexts().size(), 10u);
    // The period cards print the whole amount, 4200, and do not shorten it to thousands as the
    // KPIs do. Card 2 is the monthly one.
    EXPECT_EQ(screen.periodCardTexts().at(2), QStringLiteral("Fees ₹4200\nAttendance events 310"));
    EXPECT_EQ(screen.periodCardTexts().at(0), QStringLiteral("Fees ₹—\nAttendance events —"));
    EXPECT_EQ(screen.trendStates(), (QStringList {QStringLiteral("Fee collection trend"), QStringLiteral("No trend data")}));
    EXPECT_TRUE(screen.footerText().startsWith(QStringLiteral("Generated 14/12/2026 09:30 · period monthly")));

    // The index is looked up by title, so the test does not depend on the order of the sections.
    screen.setSection(int(dashboard::ExecutiveDashboardHubScreen::sectionTitles().indexOf(QStringLiteral("Library"))));
    EXPECT_EQ(valueOf(screen, QStringLiteral("Fines")), QStringLiteral("₹2.5k"));
    screen.setSection(int(dashboard::ExecutiveDashboardHubScreen::sectionTitles().indexOf(QStringLiteral("Financial"))));
    // The bundle does carry a budget figure of 0, yet no KPI with this title may appear.
    EXPECT_EQ(valueOf(screen, QStringLiteral("Budget (placeholder)")), QStringLiteral("<absent>"));
}

TEST_F(ExecutiveHubTest, PeriodChipLoadsItsBundleAndRefreshReloadsOnlyThatOne)
{
    auto container = make(QStringLiteral("S1"));
    dashboard::ExecutiveDashboardHubScreen screen(*container);
    ASSERT_TRUE(test::waitUntil([&] { return screen.visibleState() == QLatin1String("data"); }));
    EXPECT_EQ(g_loads[QStringLiteral("monthly")], 1);
    screen.setPeriod(QStringLiteral("daily"));
    // Both conditions are needed: the monthly bundle is already on screen, so the data state alone
    // could hold before the daily load has run.
    ASSERT_TRUE(test::waitUntil([&] { return g_loads[QStringLiteral("daily")] == 1 && screen.visibleState() == QLatin1String("data"); }));
    EXPECT_EQ(valueOf(screen, QStringLiteral("Students")), QStringLiteral("12"));
    screen.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return g_loads[QStringLiteral("daily")] == 2; }));
    // Waits the full 100 ms so that an unwanted reload of another period would show up in the
    // counts below.
    test::waitUntil([] { return false; }, 100);
    EXPECT_EQ(g_loads[QStringLiteral("monthly")], 1);
    EXPECT_EQ(g_loads[QStringLiteral("weekly")], 0);
}

TEST_F(ExecutiveHubTest, NoSchoolAndFailedLoad)
{
    // A missing school is not an error: the screen still reaches its data state, and the subtitle
    // asks for a school.
    auto none = make(std::nullopt);
    dashboard::ExecutiveDashboardHubScreen screen(*none);
    ASSERT_TRUE(test::waitUntil([&] { return screen.visibleState() == QLatin1String("data"); }));
    EXPECT_EQ(screen.subtitle(), QStringLiteral("Select a school context (tenant preview or school login)."));

    // The first screen has finished loading by now, so the flag affects the second container's
    // load.
    g_fail = true;
    auto failing = make(QStringLiteral("S1"));
    dashboard::ExecutiveDashboardHubScreen failed(*failing);
    ASSERT_TRUE(test::waitUntil([&] { return failed.visibleState() == QLatin1String("error"); }));
    EXPECT_EQ(failed.errorText(), QStringLiteral("Unable to load executive analytics: count refused"));
}
