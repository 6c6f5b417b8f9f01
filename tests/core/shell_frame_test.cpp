/*
 * Checks the frame around the dashboard pages: which destinations a role and its permissions give,
 * how a location leads to a current item, a title and a way back, and how the sidebar, the top bar
 * and the shell act on these. The navigation tests work on plain strings without widgets. The
 * widget tests pass the container of a ShellFixture to a widget, feed it items, a user or a
 * location, then click children found by object name and read the signals that come out. Theme and
 * collapsed state are kept through the container, so widgets sharing one container share them too.
 * Some effects come later than the click or resize that caused them, hence the waits.
 */
#include "core/presentation/shell/app_navigation.h"
#include "core/presentation/shell/app_sidebar.h"
#include "core/presentation/shell/app_top_bar.h"
#include "core/presentation/shell/dashboard_shell.h"
#include "core/providers/provider_container.h"
#include "core/theme/appearance_controller.h"
#include "veltra/platform/preferences.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <tuple>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace veltra;
using namespace veltra::presentation;

namespace {

// Keeps the order of the items, so comparing the result with a list checks their order as well.
QStringList shellLabels(const QList<NavDestination> &items)
{
    QStringList labels;
    for (const auto &item : items) {
        labels << item.label;
    }
    return labels;
}

// Every permission but the ones listed.
std::function<bool(const QString &)> allBut(QStringList missing)
{
    // The list is captured by value, since the returned function outlives the parameter.
    return [missing](const QString &permission) { return !missing.contains(permission); };
}

// The counterpart of allBut: grants nothing beyond the list, which shows what a single right
// opens.
std::function<bool(const QString &)> only(QStringList granted)
{
    return [granted](const QString &permission) { return granted.contains(permission); };
}

// Each test gets its own settings in memory, so no test sees the theme or sidebar state left by
// another.
struct ShellFixture
{
    // Must be declared before the container, whose initialiser uses it. It keeps its concrete type
    // so that a test can read back what a widget stored.
    std::shared_ptr<platform::MemoryPreferences> preferences = std::make_shared<platform::MemoryPreferences>();
    // The cast hands the provider the interface pointer; both pointers still refer to the same
    // object, so writes made through the container are visible in preferences.
    providers::ProviderContainer container {{theme::appearancePreferencesProvider.overrideWithValue(
        std::static_pointer_cast<platform::Preferences>(preferences))}};
};

} // namespace

// rawNavItems gives the whole list of a role, and navItems reduces it to what the permission
// function grants. The exact sizes and positions are deliberate: an entry added, dropped or moved
// has to be changed here too.
TEST(AppNavigationTest, DestinationsByRole)
{
    const QStringList superAdmin = shellLabels(AppNavigation::rawNavItems(QStringLiteral("superadmin")));
    EXPECT_EQ(superAdmin.mid(0, 5), QStringList({"Platform Overview", "Schools", "Multi-Tenant SaaS", "Enterprise AI",
                                                  "Admissions"}));
    // The operator's list opens with "Platform Overview" in the place where the principal's has
    // "Dashboard".
    EXPECT_FALSE(superAdmin.contains(QStringLiteral("Dashboard")));
    EXPECT_EQ(superAdmin.size(), 27);
    const QStringList principal = shellLabels(AppNavigation::rawNavItems(QStringLiteral("principal")));
    EXPECT_EQ(principal.first(), QStringLiteral("Dashboard"));
    EXPECT_EQ(principal.size(), 26);
    EXPECT_EQ(principal.last(), QStringLiteral("Settings"));
    // The school's accounts, its academics (homework and examinations in its hub) and the assistant each
    // have their place.
    for (const char *label : {"User Management", "Academics", "AI Assistant"}) {
        EXPECT_TRUE(principal.contains(QString::fromLatin1(label))) << label;
    }
    EXPECT_TRUE(superAdmin.contains(QStringLiteral("Academics")));
    EXPECT_FALSE(superAdmin.contains(QStringLiteral("AI Assistant"))) << "the operator's is \"Enterprise AI\"";
    EXPECT_EQ(AppNavigation::rawNavItems(QStringLiteral("classteacher")).size(), 13);
    EXPECT_EQ(AppNavigation::rawNavItems(QStringLiteral("teacher")).last().label, QStringLiteral("AI Assistant"));
    EXPECT_EQ(AppNavigation::rawNavItems(QStringLiteral("parent")).at(1).label, QStringLiteral("My Children"));
    EXPECT_EQ(AppNavigation::rawNavItems(QStringLiteral("student")).size(), 10);
    EXPECT_EQ(AppNavigation::rawNavItems(QStringLiteral("hrmanager")).at(4).route, QStringLiteral("/dashboard/financials"));
    // An unknown role gets an empty list, not some default one.
    EXPECT_TRUE(AppNavigation::rawNavItems(QStringLiteral("janitor")).isEmpty());

    // A school administrator without feesView sees neither Financials nor Payments.
    const QStringList admin =
        shellLabels(AppNavigation::navItems(QStringLiteral("schooladmin"), allBut({QStringLiteral("feesView")})));
    // The single right feesView guards both entries, while "Students" below shows that the rest of
    // the list is kept.
    EXPECT_FALSE(admin.contains(QStringLiteral("Financials")));
    EXPECT_FALSE(admin.contains(QStringLiteral("Payments")));
    EXPECT_TRUE(admin.contains(QStringLiteral("Students")));
    // The {} is an empty function, and calling one would throw std::bad_function_call. It has to
    // be treated as granting nothing.
    EXPECT_TRUE(AppNavigation::navItems(QStringLiteral("teacher"), {}).isEmpty());
    // The teacher's dashboard right alone opens 12 entries; adding the tasks' right below makes it
    // 13.
    EXPECT_EQ(AppNavigation::navItems(QStringLiteral("teacher"), only({QStringLiteral("dashboardTeacherView")})).size(),
              12);
    // Her own tasks come with the tasks' right.
    const QStringList withTasks = shellLabels(AppNavigation::navItems(
        QStringLiteral("teacher"), only({QStringLiteral("dashboardTeacherView"), QStringLiteral("tasksView")})));
    EXPECT_EQ(withTasks.size(), 13);
    EXPECT_TRUE(withTasks.contains(QStringLiteral("My Tasks")));
}

// The lists of all roles are merged into one entry per route. The entry keeps the place where the
// route first appeared but takes the permission of the last role naming it: "/dashboard/ai" stands
// among the super admin's entries, ahead of the school-admin dashboard, and yet carries the
// teachers' permission.
TEST(AppNavigationTest, AllDestinationsKeepTheLastRolesPermission)
{
    const auto all = AppNavigation::allNavDestinations();
    QHash<QString, QString> permissionOf;
    QStringList routes;
    for (const auto &item : all) {
        // Has to come before the insert, because QHash::insert silently replaces the value of a
        // key it already holds.
        EXPECT_FALSE(permissionOf.contains(item.route)) << item.route.toStdString();
        permissionOf.insert(item.route, item.permission);
        // The hash has no order, so the routes are also kept in a list for the checks on position.
        routes << item.route;
    }
    EXPECT_EQ(routes.first(), QStringLiteral("/dashboard/super-admin"));
    // value() gives an empty string for a route that is missing, so a lost route fails these
    // checks as well as a changed permission.
    EXPECT_EQ(permissionOf.value(QStringLiteral("/dashboard/financials")), QStringLiteral("dashboardStaffView"));
    EXPECT_EQ(permissionOf.value(QStringLiteral("/dashboard/search")), QStringLiteral("dashboardStaffView"));
    EXPECT_EQ(permissionOf.value(QStringLiteral("/dashboard/school-admin")), QStringLiteral("dashboardAdminView"));
    // The teachers' assistant entry comes last; the guard decides "/dashboard/ai" by its own rule.
    EXPECT_EQ(permissionOf.value(QStringLiteral("/dashboard/ai")), QStringLiteral("dashboardTeacherView"));
    EXPECT_EQ(permissionOf.value(QStringLiteral("/dashboard/users")), QStringLiteral("dashboardAdminView"));
    EXPECT_EQ(permissionOf.value(QStringLiteral("/dashboard/library")), QStringLiteral("libraryManage"));
    EXPECT_EQ(permissionOf.value(QStringLiteral("/dashboard/teacher/messages")), QStringLiteral("dashboardTeacherView"));
    // The school-admin dashboard first appears after the super admin's entries.
    EXPECT_LT(routes.indexOf(QStringLiteral("/dashboard/ai")), routes.indexOf(QStringLiteral("/dashboard/school-admin")));
}

TEST(AppNavigationTest, ActiveTitleAndBack)
{
    const NavDestination platform {"Platform Overview", icons::kDashboard, icons::kDashboard,
                                   "/dashboard/super-admin", "platformManage"};
    const NavDestination students {"Students", icons::kSchool, icons::kSchool, "/dashboard/students", "studentView"};
    EXPECT_TRUE(AppNavigation::isActive(platform, QStringLiteral("/dashboard/super-admin")));
    // The platform dashboard is matched exactly, since other pages lie below its route, whereas
    // "Students" also covers the pages under it.
    EXPECT_FALSE(AppNavigation::isActive(platform, QStringLiteral("/dashboard/super-admin/tenants")));
    EXPECT_TRUE(AppNavigation::isActive(students, QStringLiteral("/dashboard/students/new")));

    // One item is current: a role's dashboard yields to its own item's page; a page under a role's home that no
    // item names (titled by its own name) lights none, not "Dashboard".
    const std::vector<std::tuple<QString, QString, QString>> current {
        {"parent", "/dashboard/parent/results", "/dashboard/parent/results"},
        {"parent", "/dashboard/parent/fees/ledger", "/dashboard/parent/fees"},
        {"parent", "/dashboard/parent", "/dashboard/parent"},
        {"teacher", "/dashboard/teacher/attendance", "/dashboard/teacher/attendance"},
        {"schooladmin", "/dashboard/school-admin/approvals", ""},
        {"schooladmin", "/dashboard/students/new", "/dashboard/students"},
        {"schooladmin", "/signin", ""},
    };
    // An empty route means that no item is lit. A page without its own item falls back to the item
    // above it, as the fee ledger does to "/dashboard/parent/fees", but not to the dashboard of a
    // role: the approvals page lights nothing.
    for (const auto &[role, location, route] : current) {
        EXPECT_EQ(AppNavigation::activeRoute(AppNavigation::rawNavItems(role), location), route) << location.toStdString();
    }

    // The more specific path has to win: "/dashboard/school-admin/approvals" has its own title
    // although "/dashboard/school-admin" is "Overview". A path outside "/dashboard", such as
    // "/facilities/hostel", gets the general title "Dashboard".
    const std::vector<std::pair<QString, QString>> titles {
        {"/dashboard/students/new", "Students"},          {"/dashboard/facilities/transport/routes", "Transport"},
        {"/dashboard/executive", "Executive Analytics"},   {"/dashboard/teacher/leave", "Leave"},
        {"/dashboard/compliance", "Compliance Center"},    {"/facilities/hostel", "Dashboard"},
        {"/dashboard/tasks", "Task Manager"},              {"/dashboard/staff/attendance", "Own Attendance"},
        {"/dashboard/teacher/attendance", "Attendance"},   {"/dashboard/teacher", "Dashboard"},
        {"/dashboard/facilities", "Facilities"},           {"/dashboard/parent/fees/ledger/st1", "Finance"},
        {"/dashboard/helpdesk/reports", "Helpdesk & Support"}, {"/dashboard/school-admin/approvals", "User Approval Center"},
        {"/dashboard/school-admin", "Overview"},
    };
    for (const auto &[location, title] : titles) {
        EXPECT_EQ(AppNavigation::titleFor(location), title) << location.toStdString();
    }

    const QString home = QStringLiteral("/dashboard/school-admin");
    // A page below a section goes back to that section, and the home location is not used.
    EXPECT_EQ(ErpNavigation::backTarget(QStringLiteral("/dashboard/students/new"), home),
              std::optional<QString>(QStringLiteral("/dashboard/students")));
    // A section's own page has no parent to return to, so it goes to the home of the role.
    EXPECT_EQ(ErpNavigation::backTarget(QStringLiteral("/dashboard/students"), QStringLiteral("/dashboard/teacher")),
              std::optional<QString>(QStringLiteral("/dashboard/teacher")));
    // Without a home there is nowhere to go from a section's page, and the result is empty.
    EXPECT_EQ(ErpNavigation::backTarget(QStringLiteral("/dashboard/students"), std::nullopt), std::nullopt);
    EXPECT_EQ(ErpNavigation::backTarget(QStringLiteral("/dashboard/unknown"), QStringLiteral("/dashboard/parent")),
              std::optional<QString>(QStringLiteral("/dashboard/parent")));
    // Differs from the case above: an unknown page with no home still gets a way out, the
    // school-admin dashboard.
    EXPECT_EQ(ErpNavigation::backTarget(QStringLiteral("/dashboard/unknown"), std::nullopt),
              std::optional<QString>(QStringLiteral("/dashboard/school-admin")));
    // A parent that opens no page is passed over: one student's ledger goes back to the financials.
    const auto opens = [](const QString &location) { return location != QLatin1String("/dashboard/financials/ledger"); };
    EXPECT_EQ(ErpNavigation::backTarget(QStringLiteral("/dashboard/financials/ledger/s1"), home, opens),
              QStringLiteral("/dashboard/financials"));
    // The function refuses only the exact path ".../ledger". ".../ledgers" is another path and
    // opens, so it is not passed over.
    EXPECT_EQ(ErpNavigation::backTarget(QStringLiteral("/dashboard/financials/ledgers/x"), home, opens),
              QStringLiteral("/dashboard/financials/ledgers"));
    // The query is dropped before the last segment is cut off: ".../s1/edit?tab=fees" becomes
    // ".../s1/edit" and then ".../s1".
    EXPECT_EQ(ErpNavigation::parentPath(QStringLiteral("/dashboard/students/s1/edit?tab=fees")),
              std::optional<QString>(QStringLiteral("/dashboard/students/s1")));
    EXPECT_TRUE(ErpNavigation::isRootLocation(QStringLiteral("/dashboard/students?view=grid")));
    // The second argument says whether there is a page to pop. On a role's dashboard it alone
    // decides; below it the button shows even when it is false.
    EXPECT_FALSE(ErpNavigation::shouldShowBack(QStringLiteral("/dashboard/teacher"), false));
    EXPECT_TRUE(ErpNavigation::shouldShowBack(QStringLiteral("/dashboard/teacher"), true));
    EXPECT_TRUE(ErpNavigation::shouldShowBack(QStringLiteral("/dashboard/teacher/profile"), false));
}

// Titles are matched without the spaces around them, and one that matches nothing leads to the
// notifications, never to an empty location. "Email" and "Email Blast" open the same page with
// different queries, so the shorter title must not capture the longer one.
TEST(AppNavigationTest, FeatureTitlesResolveToLocations)
{
    const std::vector<std::pair<QString, QString>> cases {
        {"  QR Attendance ", "/dashboard/attendance/qr"},
        {"Bulk Certificates", "/dashboard/certificates/generate?type=bonafide&bulk=1"},
        {"Gmail Integration", "/dashboard/ai"},
        {"Salary Slips", "/dashboard/hr/payroll"},
        {"Unknown Feature", "/dashboard/notifications"},
        {"Attendance Report PDF", "/dashboard/attendance/reports"},
        {"Fee Reminders", "/dashboard/financials"},
        {"Gate Pass", "/dashboard/facilities/visitors"},
        {"Email", "/dashboard/communications/compose?channel=email&category=certificate"},
        {"Email Blast", "/dashboard/communications/compose?channel=email"},
    };
    for (const auto &[title, location] : cases) {
        EXPECT_EQ(PremiumNavigation::resolveRoute(title), location) << title.toStdString();
    }
}

// Follows one sidebar from filtering and navigating to collapsing. The steps build on each other:
// the filter must be cleared before the full list is counted, and the collapse comes last because
// it changes the shared settings.
TEST(AppSidebarTest, FilterCollapseAndSignOut)
{
    ShellFixture f;
    AppSidebar sidebar(f.container);
    sidebar.setNavItems(AppNavigation::navItems(QStringLiteral("schooladmin"), allBut({})));
    sidebar.setUser({true, QStringLiteral("Meera Iyer"), QStringLiteral("MI"), QStringLiteral("School Admin"), false});
    sidebar.setCurrentLocation(QStringLiteral("/dashboard/students/new"));
    sidebar.resize(268, 800);
    sidebar.show();
    // The window has to be on screen before mouse and key events are sent to its children.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar));
    EXPECT_EQ(sidebar.activeRoute(), QStringLiteral("/dashboard/students"));
    EXPECT_EQ(sidebar.width(), AppSidebar::kExpandedWidth);
    // A parent's page is current in the sidebar, not the parent's dashboard above it.
    {
        // Never shown: the current item follows from the items and the location alone.
        AppSidebar parentSide(f.container);
        parentSide.setNavItems(AppNavigation::rawNavItems(QStringLiteral("parent")));
        parentSide.setCurrentLocation(QStringLiteral("/dashboard/parent/results"));
        EXPECT_EQ(parentSide.activeRoute(), QStringLiteral("/dashboard/parent/results"));
    }

    auto *filter = sidebar.findChild<QLineEdit *>(QStringLiteral("sidebarFilter"));
    ASSERT_NE(filter, nullptr);
    // Typed into the field and not set by call, so the link from the field to the list is tested
    // too. Capitals must match as well.
    QTest::keyClicks(filter, QStringLiteral("FIN"));
    EXPECT_EQ(shellLabels(sidebar.visibleItems()), QStringList({"Financials"}));
    filter->clear();
    // 26 is the full list of a school administrator who has been granted every right.
    EXPECT_EQ(sidebar.visibleItems().size(), 26);

    QSignalSpy navigation(&sidebar, &AppSidebar::navigationRequested);
    // Tiles are named "nav_" plus their route, so renaming a route breaks this lookup.
    auto *tile = sidebar.findChild<QAbstractButton *>(QStringLiteral("nav_/dashboard/attendance"));
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_EQ(navigation.count(), 1);
    // The signal carries the route as its first argument; opening the page is left to the
    // receiver.
    EXPECT_EQ(navigation.at(0).at(0).toString(), QStringLiteral("/dashboard/attendance"));

    EXPECT_EQ(sidebar.findChild<QLabel *>(QStringLiteral("profileName"))->text(), QStringLiteral("Meera Iyer"));
    QSignalSpy signOut(&sidebar, &AppSidebar::signOutRequested);
    QTest::mouseClick(sidebar.findChild<QToolButton *>(QStringLiteral("profileSignOut")), Qt::LeftButton);
    EXPECT_EQ(signOut.count(), 1);

    // Collapsing goes through the appearance settings, so it is kept.
    auto *toggle = sidebar.findChild<QToolButton *>(QStringLiteral("sidebarToggle"));
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Collapse"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    // The click changes a setting and the sidebar follows that setting, so the new state may not
    // be there when the click returns.
    ASSERT_TRUE(test::waitUntil([&] { return sidebar.isCollapsed(); }));
    // The choice is stored under this key; with another key, settings already saved would no
    // longer be found.
    EXPECT_EQ(f.preferences->getBool(QStringLiteral("appearance_sidebar_collapsed")), true);
    // Waited for separately, since the flag can be set while the width is still changing.
    ASSERT_TRUE(test::waitUntil([&] { return sidebar.width() == AppSidebar::kCollapsedWidth; }));
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Expand"));
    // isVisibleTo asks whether the field itself is hidden within the sidebar, whether or not the
    // sidebar is on screen.
    EXPECT_FALSE(filter->isVisibleTo(&sidebar));
    // The collapsed sidebar has a sign-out button of its own, apart from "profileSignOut"; until
    // it exists findChild gives null, which counts as false here.
    ASSERT_TRUE(test::waitUntil([&] { return sidebar.findChild<QToolButton *>(QStringLiteral("sidebarSignOut")); }));
    EXPECT_EQ(sidebar.findChild<QToolButton *>(QStringLiteral("sidebarSignOut"))->toolTip(), QStringLiteral("Sign out"));

    // A new sidebar starts collapsed from the stored setting.
    AppSidebar again(f.container);
    // Asked right after construction with no wait, so the constructor itself has to take over the
    // state.
    EXPECT_TRUE(again.isCollapsed());
}

TEST(AppSidebarTest, TeacherFilterFindsNothingForFinancials)
{
    ShellFixture f;
    AppSidebar sidebar(f.container);
    sidebar.setNavItems(AppNavigation::navItems(QStringLiteral("teacher"), only({QStringLiteral("dashboardTeacherView")})));
    sidebar.setFilterText(QStringLiteral("fin"));
    // The filter searches only the items handed to the sidebar, so it cannot bring up a page the
    // user has no right to.
    EXPECT_TRUE(sidebar.visibleItems().isEmpty());
    sidebar.setFilterText(QStringLiteral("DASH"));
    // Only labels are searched: routes contain "dashboard" too, and matching them would return
    // other entries as well.
    EXPECT_EQ(shellLabels(sidebar.visibleItems()), QStringList({"Dashboard"}));
    AppSidebar nobody(f.container);
    // A sidebar that was given no items must be usable and simply empty.
    EXPECT_TRUE(nobody.visibleItems().isEmpty());
    // A user without details still gets something to show in place of a blank.
    EXPECT_EQ(ShellUser().displayInitials(), QStringLiteral("??"));
    EXPECT_EQ(ShellUser().displayName(), QStringLiteral("User"));
}

TEST(AppTopBarTest, BadgeThemeAndAccountMenu)
{
    // Counts above nine are cut to "9+" to fit the badge, and zero gives an empty text, which goes
    // with the hidden badge below.
    EXPECT_EQ(AppTopBar::badgeText(12), QStringLiteral("9+"));
    EXPECT_EQ(AppTopBar::badgeText(3), QStringLiteral("3"));
    EXPECT_EQ(AppTopBar::badgeText(0), QString());

    ShellFixture f;
    AppTopBar bar(f.container);
    bar.setUser({true, QStringLiteral("Root Operator"), QStringLiteral("RO"), QStringLiteral("Super Admin"), true});
    bar.resize(1200, AppTopBar::kHeight);
    bar.show();
    auto *badge = bar.findChild<QLabel *>(QStringLiteral("notificationsBadge"));
    bar.setUnreadCount(12);
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->text(), QStringLiteral("9+"));
    bar.setUnreadCount(0);
    EXPECT_FALSE(badge->isVisible());

    auto *theme = bar.findChild<QToolButton *>(QStringLiteral("topBarTheme"));
    // The tooltip names the mode a click leads to, not the present one, so with empty preferences
    // the theme starts dark.
    EXPECT_EQ(theme->toolTip(), QStringLiteral("Light mode"));
    QTest::mouseClick(theme, Qt::LeftButton);
    // The provider holds the new mode as soon as the click returns; the tooltip is given time to
    // follow.
    EXPECT_EQ(f.container.read(theme::themeModeProvider), theme::ThemeMode::light);
    ASSERT_TRUE(test::waitUntil([&] { return theme->toolTip() == QStringLiteral("Dark mode"); }));
    EXPECT_TRUE(bar.findChild<QToolButton *>(QStringLiteral("topBarAppearance"))->isVisible());
    // A wide bar has buttons for messages, theme and appearance, so its menu leaves them out. In
    // the compact bar they move into the menu, as the longer list below shows.
    EXPECT_EQ(bar.accountMenuEntries(), QStringList({"Settings", "Sign Out"}));

    bar.setCompact(true);
    EXPECT_FALSE(theme->isVisible());
    EXPECT_FALSE(bar.findChild<QToolButton *>(QStringLiteral("topBarMessages"))->isVisible());
    EXPECT_TRUE(bar.findChild<QToolButton *>(QStringLiteral("topBarSearchIcon"))->isVisible());
    EXPECT_EQ(bar.accountMenuEntries(), QStringList({"Settings", "Messages", "Dark mode", "Appearance", "Sign Out"}));
    QSignalSpy navigation(&bar, &AppTopBar::navigationRequested);
    bar.triggerAccountMenuEntry(QStringLiteral("Settings"));
    bar.triggerAccountMenuEntry(QStringLiteral("Appearance"));
    // Stops the test when a signal is missing, because at(1) needs two entries.
    ASSERT_EQ(navigation.count(), 2);
    EXPECT_EQ(navigation.at(1).at(0).toString(), QStringLiteral("/dashboard/settings/appearance"));
    // Entries are triggered by the text they show. This one reads "Dark mode" only because the
    // theme was switched to light above.
    bar.triggerAccountMenuEntry(QStringLiteral("Dark mode"));
    EXPECT_EQ(f.container.read(theme::themeModeProvider), theme::ThemeMode::dark);

    // A user the search's page does not admit is offered neither the box, nor the icon, nor Ctrl+K.
    ShellUser family {true, QStringLiteral("Pooja Parent"), QStringLiteral("PP"), QStringLiteral("Parent"), false};
    // The earlier user left this field at its default and was shown the icon, so search is offered
    // unless it is switched off here.
    family.searchAllowed = false;
    bar.setUser(family);
    // The bar is still compact here, the layout in which the icon would appear; the box is then
    // checked in the wide layout. In the other order both would be hidden anyway and the checks
    // would prove nothing.
    EXPECT_FALSE(bar.findChild<QToolButton *>(QStringLiteral("topBarSearchIcon"))->isVisible());
    bar.setCompact(false);
    EXPECT_FALSE(bar.findChild<QPushButton *>(QStringLiteral("topBarSearchBox"))->isVisible());
    // A shortcut works without any visible button, so hiding the box and the icon is not enough
    // and it has to be disabled as well.
    EXPECT_FALSE(bar.findChild<QShortcut *>(QStringLiteral("topBarSearchKey"))->isEnabled());
}

// Takes one shell through its three layouts: at 800 pixels a fixed sidebar with a compact top bar,
// at 700 a drawer, at 1300 a fixed sidebar with the full bar. A changed breakpoint matters here
// only if it crosses one of these widths.
TEST(DashboardShellTest, LayoutFollowsTheWidth)
{
    ShellFixture f;
    DashboardShell shell(f.container);
    shell.setNavItems(AppNavigation::navItems(QStringLiteral("schooladmin"), allBut({})));
    shell.setHomeLocation(QStringLiteral("/dashboard/school-admin"));
    shell.setContent(new QLabel(QStringLiteral("screen")));
    shell.setLocation(QStringLiteral("/dashboard/students/new"));
    shell.resize(800, 600);
    shell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
    EXPECT_FALSE(shell.isDrawerMode());
    EXPECT_TRUE(shell.sidebar()->isVisible());
    EXPECT_TRUE(shell.topBar()->isCompact());
    EXPECT_EQ(shell.topBar()->title(), QStringLiteral("Students"));

    QSignalSpy navigation(&shell, &DashboardShell::navigationRequested);
    // No page to pop was announced with this location, so Back asks to navigate to the parent
    // path, "/dashboard/students".
    QTest::mouseClick(shell.topBar()->findChild<QToolButton *>(QStringLiteral("topBarBack")), Qt::LeftButton);
    ASSERT_EQ(navigation.count(), 1);
    EXPECT_EQ(navigation.at(0).at(0).toString(), QStringLiteral("/dashboard/students"));
    QSignalSpy pops(&shell, &DashboardShell::popRequested);
    // With true as second argument the same button asks for a pop instead, which the separate spy
    // shows.
    shell.setLocation(QStringLiteral("/dashboard/students"), true);
    QTest::mouseClick(shell.topBar()->findChild<QToolButton *>(QStringLiteral("topBarBack")), Qt::LeftButton);
    EXPECT_EQ(pops.count(), 1);
    shell.setLocation(QStringLiteral("/dashboard/students"), false);
    // A section's page with nothing to pop offers no Back button, although a home location is set.
    EXPECT_FALSE(shell.topBar()->findChild<QToolButton *>(QStringLiteral("topBarBack"))->isVisible());

    shell.resize(700, 600);
    // The layout changes in response to the resize and may need the event loop to run first.
    ASSERT_TRUE(test::waitUntil([&] { return shell.isDrawerMode(); }));
    EXPECT_FALSE(shell.sidebar()->isVisible());
    auto *menu = shell.topBar()->findChild<QToolButton *>(QStringLiteral("topBarMenu"));
    ASSERT_TRUE(menu->isVisible());
    QTest::mouseClick(menu, Qt::LeftButton);
    EXPECT_TRUE(shell.isDrawerOpen());
    // The drawer shows the sidebar at its full width, even in this narrow window.
    EXPECT_EQ(shell.sidebar()->width(), 268);
    // Choosing a destination closes the drawer.
    QTest::mouseClick(shell.sidebar()->findChild<QAbstractButton *>(QStringLiteral("nav_/dashboard/teachers")),
                      Qt::LeftButton);
    EXPECT_FALSE(shell.isDrawerOpen());
    // The spy still holds the signals of the earlier clicks, so the newest one is read with
    // last().
    EXPECT_EQ(navigation.last().at(0).toString(), QStringLiteral("/dashboard/teachers"));

    shell.resize(1300, 800);
    ASSERT_TRUE(test::waitUntil([&] { return !shell.isDrawerMode(); }));
    EXPECT_TRUE(shell.sidebar()->isVisible());
    EXPECT_FALSE(shell.topBar()->isCompact());
    // The shell passes the count on to the badge of its top bar; callers do not reach into the
    // bar.
    shell.setUnreadNotificationsCount(3);
    EXPECT_EQ(shell.topBar()->findChild<QLabel *>(QStringLiteral("notificationsBadge"))->text(), QStringLiteral("3"));

    // Ctrl+K, which the search box's hint names, opens the search wherever the focus is.
    EXPECT_TRUE(shell.topBar()->findChild<QPushButton *>(QStringLiteral("topBarSearchBox"))->text().endsWith(
        QStringLiteral("Ctrl+K")));
    // Qt runs a window shortcut only in the active window, so the shell is made active before the
    // key is sent.
    QApplication::setActiveWindow(&shell);
    // Moves the focus out of the top bar, so the key cannot work merely because the search box has
    // it.
    shell.sidebar()->setFocus();
    QTest::keyClick(&shell, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(navigation.last().at(0).toString(), QStringLiteral("/dashboard/search"));
}
