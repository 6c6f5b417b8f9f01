// The school administrator's and the super administrator's dashboards over provider doubles: figures (and
// "—" for one that could not be counted), menu and quick actions, the class panel, the greeting by the
// clock, the platform figures and their error card.
#include "core/providers/provider_container.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "features/analytics/data/dashboard_data.h"
#include "features/analytics/presentation/dashboard_providers.h"
#include "features/dashboard/presentation/dashboard_widgets.h"
#include "features/dashboard/presentation/role_dashboard_screens.h"
#include "support/test_env.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace veltra;

namespace {

// Read when the provider's body runs, not when the override is built, so a test sets it before
// making its screen and holds it until the result has arrived.
bool g_statsFail = false;

// Doubles for the three school providers. Only the statistics one can fail; the class list and
// activity feed succeed whatever the flag says.
std::vector<providers::Override> schoolOverrides()
{
    std::vector<providers::Override> o;
    o.push_back(analytics::schoolStatsProvider.overrideWith([](providers::Ref) -> QCoro::Task<statistics::SchoolStats> {
        if (g_statsFail) {
            throw std::runtime_error("unavailable: counts refused");
        }
        statistics::SchoolStats s;
        s.schoolName = QStringLiteral("Green Valley");
        s.totalStudents = 3000;
        s.totalTeachers = 120;
        // Two decimals on purpose: the card rounds to one, so 82.46 must come out as 82.5%.
        s.feeCollectionRate = 82.46;
        // Names the figure that could not be counted; the attendance card then shows a dash with a
        // reason instead of a number.
        s.unavailable = {QStringLiteral("todayAttendanceRate")};
        co_return s;
    }));
    o.push_back(analytics::schoolClassesOverviewProvider.overrideWith(
        [](providers::Ref) -> QCoro::Task<std::vector<analytics::ClassCard>> {
            analytics::ClassCard card;
            card.grade = QStringLiteral("Class 5");
            card.teacher = QStringLiteral("Meera Nair");
            card.students = 42;
            card.substituteTeacher = QStringLiteral("—");
            co_return std::vector<analytics::ClassCard> {card};
        }));
    o.push_back(analytics::schoolActivityProvider.overrideWith(
        [](providers::Ref) -> QCoro::Task<std::vector<analytics::ActivityItem>> {
            analytics::ActivityItem item;
            item.title = QStringLiteral("Fee paid");
            item.description = QStringLiteral("Aarav paid ₹4,500");
            // Taken from the same clock interface the tests can replace, 300 seconds back, which
            // the feed words as 5m ago.
            item.timestamp = Clock::instance().now().addSecs(-300);
            co_return std::vector<analytics::ActivityItem> {item};
        }));
    return o;
}

} // namespace

// Walks one screen from loaded figures through the menu to the class panel. The container and the
// visited list are declared before the window, so they outlive the screen, which the window owns
// as its child and deletes.
TEST(SchoolAdminDashboardTest, FiguresMenuAndClassPanel)
{
    g_statsFail = false;
    providers::ProviderContainer container(schoolOverrides());
    QStringList visited;
    QWidget window;
    window.resize(1920, 1000);
    auto *screen = new dashboard::SchoolAdminDashboardScreen(container, [&](const QString &to) { visited << to; }, &window);
    screen->resize(window.size());
    window.show();
    // The figures come from a coroutine, so the first card is polled. The other cards are filled
    // from the same result and can be read straight after.
    ASSERT_TRUE(test::waitUntil([&] { return screen->kpiTexts().at(0).second == QLatin1String("3000"); }));
    EXPECT_EQ(screen->kpiTexts().at(1).second, QStringLiteral("120"));
    EXPECT_EQ(screen->kpiTexts().at(2).second, QStringLiteral("82.5%"));
    EXPECT_EQ(screen->kpiTexts().at(3).second, QStringLiteral("—"));
    EXPECT_FALSE(screen->kpiToolTip(QStringLiteral("Attendance Today")).isEmpty());
    // The card says why it has no figure; a counted figure needs no word.
    EXPECT_EQ(screen->kpiSubtitle(QStringLiteral("Attendance Today")), QStringLiteral("Could not be counted"));
    EXPECT_EQ(screen->kpiSubtitle(QStringLiteral("Fee Collection")), QString());
    EXPECT_FALSE(screen->previewShown());

    const auto menu = dashboard::SchoolAdminDashboardScreen::menuTargets();
    // The menu's order is pinned as well as its size: with 24 entries the last index is 23, so
    // index 22 below is the entry just before Reports.
    ASSERT_EQ(menu.size(), 24u);
    EXPECT_EQ(menu.front(), (std::pair {QStringLiteral("Admissions"), QStringLiteral("/dashboard/admissions")}));
    EXPECT_EQ(menu[9], (std::pair {QStringLiteral("Payroll"), QStringLiteral("/dashboard/hr/payroll")}));
    EXPECT_EQ(menu.back(), (std::pair {QStringLiteral("Reports"), QStringLiteral("/dashboard/reports")}));
    // The subjects, terms and exams are reached from the school's own dashboard.
    EXPECT_EQ(menu[22], (std::pair {QStringLiteral("Academics"), QStringLiteral("/dashboard/academics")}));
    EXPECT_EQ(dashboard::SchoolAdminDashboardScreen::quickActions().at(3).second, QStringLiteral("/dashboard/support"));

    // Classes and activity come from providers of their own, so the figures being present says
    // nothing about them; both are awaited before their texts are read.
    ASSERT_TRUE(test::waitUntil([&] { return screen->classCardTexts().size() == 1 && screen->activityFeed()->tileCount() == 1; }));
    EXPECT_EQ(screen->classCardTexts().front(), QStringLiteral("42 students · Class 5 · Meera Nair"));
    EXPECT_EQ(screen->activityFeed()->tileTexts(0).at(2), QStringLiteral("5m ago"));

    dashboard::ClassPanel *panel = screen->openClassPanel(0);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->width(), 420);
    const auto rows = panel->rows();
    // An unknown label gives an empty string, so a missing row shows up as a failed comparison.
    const auto valueOf = [&](const QString &label) {
        for (const auto &[l, v] : rows) {
            if (l == label) {
                return v;
            }
        }
        return QString();
    };
    // No attendance or fee figure is pretended: the rows lead to their screens.
    EXPECT_EQ(valueOf(QStringLiteral("Attendance")), QStringLiteral("See Attendance"));
    EXPECT_EQ(valueOf(QStringLiteral("Fee Summary")), QStringLiteral("See Fees module"));
    EXPECT_EQ(valueOf(QStringLiteral("Student Count")), QStringLiteral("42"));
    // Activating a row does two things: it passes the row's route to the navigation callback and
    // closes the panel. The closing is polled, as it need not be finished when activate returns.
    EXPECT_TRUE(panel->activate(QStringLiteral("Fee Summary")));
    EXPECT_EQ(visited, QStringList {QStringLiteral("/dashboard/financials")});
    ASSERT_TRUE(test::waitUntil([&] { return screen->classPanel() == nullptr; }));

    // The panel was 420 wide in the 1920 window. At 250 it stays at 280, wider than the window
    // itself, so the width has a lower bound. Only the window is resized here, not the screen.
    window.resize(250, 600);
    dashboard::ClassPanel *narrow = screen->openClassPanel(0);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(narrow->width(), 280);
}

// The message is a fixed prefix followed by the exception's own text. The screen is not shown at
// any point, so loading must not depend on it being visible.
TEST(SchoolAdminDashboardTest, StatisticsErrorIsShown)
{
    g_statsFail = true;
    providers::ProviderContainer container(schoolOverrides());
    dashboard::SchoolAdminDashboardScreen screen(container, {});
    ASSERT_TRUE(test::waitUntil([&] { return !screen.statsError().isEmpty(); }));
    EXPECT_EQ(screen.statsError(), QStringLiteral("Error loading stats: unavailable: counts refused"));
    g_statsFail = false;
}

namespace {

// Makes only the platform figures fail; the school list and the activity feed still answer. Each
// test that uses the overrides sets it first, so it does not rely on what an earlier test left
// behind.
bool g_platformFail = false;

std::vector<providers::Override> platformOverrides()
{
    std::vector<providers::Override> o;
    // Nobody is signed in until a test says so.
    o.push_back(auth::authProvider.overrideWith([](providers::Ref &) {
        // The notifier gets null collaborators and an empty environment, so a test signs a user in
        // by setting the state directly, not by going through a sign-in.
        return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
    }));
    o.push_back(analytics::platformStatsProvider.overrideWith([](providers::Ref) -> QCoro::Task<statistics::PlatformStats> {
        if (g_platformFail) {
            throw std::runtime_error("permission-denied: operator only");
        }
        statistics::PlatformStats s;
        s.totalSchools = 14;
        s.activeSchools = 12;
        s.totalUsers = 1234567;
        s.newSchoolsThisMonth = 2;
        co_return s;
    }));
    o.push_back(analytics::schoolsOverviewProvider.overrideWith(
        [](providers::Ref) -> QCoro::Task<std::vector<statistics::SchoolOverview>> {
            statistics::SchoolOverview school;
            school.name = QStringLiteral("Green Valley");
            school.city = QStringLiteral("Pune");
            school.studentCount = 3000;
            school.teacherCount = 120;
            // The two schools differ in status and in number: one suspended with thousands of
            // students, one active with a single student and teacher, which covers both status
            // words, digit grouping and the singular.
            school.status = statistics::SchoolStatus::suspended;
            statistics::SchoolOverview small;
            small.name = QStringLiteral("Hill Top");
            small.city = QStringLiteral("Nashik");
            small.studentCount = 1;
            small.teacherCount = 1;
            small.status = statistics::SchoolStatus::active;
            co_return std::vector<statistics::SchoolOverview> {school, small};
        }));
    o.push_back(analytics::platformActivityProvider.overrideWith(
        [](providers::Ref) -> QCoro::Task<std::vector<analytics::ActivityItem>> { co_return std::vector<analytics::ActivityItem> {}; }));
    return o;
}

// Fixture for tests that move the clock. The clock is shared by the whole process, so the system
// clock is put back after each test, or later tests would run at the fixed time.
class SuperAdminDashboardTest : public ::testing::Test
{
protected:
    void TearDown() override { Clock::setInstance(std::make_shared<SystemClock>()); }
    void at(int hour, int minute)
    {
        // The time of day is passed in milliseconds: 16:59 is 1019 minutes, or 61,140,000 ms. The
        // LL suffix makes the last multiplication 64-bit.
        Clock::setInstance(std::make_shared<FakeClock>(localDateTime(QDate(2026, 12, 14), (hour * 60 + minute) * 60000LL)));
    }
};

} // namespace

// The operator is greeted by the name its account carries, never by its role.
TEST_F(SuperAdminDashboardTest, GreetingFollowsTheClockAndNamesTheOperator)
{
    g_platformFail = false;
    providers::ProviderContainer container(platformOverrides());
    at(16, 59);
    dashboard::SuperAdminDashboardScreen nobody(container, {});
    // With nobody signed in the greeting ends after the time of day, with no comma and no
    // placeholder name.
    EXPECT_EQ(nobody.greetingText(), QStringLiteral("Good afternoon"));
    auth::AppUser operatorUser;
    operatorUser.uid = QStringLiteral("op");
    operatorUser.firstName = QStringLiteral("Olga");
    operatorUser.role = auth::UserRole::superAdmin;
    container.read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(operatorUser));
    dashboard::SuperAdminDashboardScreen afternoon(container, {});
    EXPECT_EQ(afternoon.greetingText(), QStringLiteral("Good afternoon, Olga"));
    EXPECT_EQ(afternoon.dateText(), QStringLiteral("Mon, 14 Dec 2026"));
    at(17, 0);
    dashboard::SuperAdminDashboardScreen evening(container, {});
    EXPECT_EQ(evening.greetingText(), QStringLiteral("Good evening, Olga"));
}

// Covers the loaded figures first, then the failure, each with a container of its own.
TEST_F(SuperAdminDashboardTest, PlatformFiguresSchoolsAndError)
{
    g_platformFail = false;
    providers::ProviderContainer container(platformOverrides());
    dashboard::SuperAdminDashboardScreen screen(container, {});
    // The user count is grouped by thousands, so 1234567 reads 1,234,567. Waiting on this card
    // means the other platform figures, which come in the same result, are there too.
    ASSERT_TRUE(test::waitUntil([&] { return screen.kpiTexts().at(2).second == QLatin1String("1,234,567"); }));
    EXPECT_EQ(screen.kpiTexts().at(0).second, QStringLiteral("14"));
    // The change is built from newSchoolsThisMonth, here 2, and not from the difference between
    // total and active schools, which is also 2 in this data.
    EXPECT_EQ(screen.kpiDelta(QStringLiteral("Total Schools")), QStringLiteral("+2 this month"));
    // No history of user counts: no growth figure is made up.
    EXPECT_EQ(screen.kpiDelta(QStringLiteral("Total Users")), QString());
    // The school list has its own provider and is awaited separately from the figures.
    ASSERT_TRUE(test::waitUntil([&] { return screen.schoolCardTexts().size() == 2; }));
    EXPECT_EQ(screen.schoolCardTexts().front(), QStringLiteral("Green Valley · Pune · Suspended · 3,000 students · 120 teachers"));
    // One of each is said in the singular.
    EXPECT_EQ(screen.schoolCardTexts().back(), QStringLiteral("Hill Top · Nashik · Active · 1 student · 1 teacher"));

    // Flipped only after the first screen has its data. The second container starts with nothing
    // loaded, so its provider runs anew and meets the flag.
    g_platformFail = true;
    providers::ProviderContainer failing(platformOverrides());
    dashboard::SuperAdminDashboardScreen failed(failing, {});
    ASSERT_TRUE(test::waitUntil([&] { return !failed.errorText().isEmpty(); }));
    // Here the exception's text stands alone, unlike the school dashboard, which puts a prefix
    // before it.
    EXPECT_EQ(failed.errorText(), QStringLiteral("permission-denied: operator only"));
    g_platformFail = false;
}
