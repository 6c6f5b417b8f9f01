/*
 * Checks the HR dashboard from its card layout to its figures, navigation and failure display. The
 * layout test needs no data and measures a bare grid at several widths. The other tests sign in as
 * a school administrator and build the screen with a callback that records each requested route,
 * so navigation is checked without opening another screen. Figures arrive after the screen is
 * shown, so the tests wait for a visible result before they check the rest.
 */
#include "hr_screens_support.h"

#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/veltra_card.h"
#include "features/hr/presentation/hr_dashboard_screen.h"
#include "features/hr/presentation/hr_providers.h"

#include <QLabel>
#include <QProgressBar>
#include <QTest>

namespace veltra::hr {
namespace {

using test::HrRole;

// Adds nothing to the base, but gives these tests their own suite name. The layout test uses
// another name because GoogleTest does not allow TEST and TEST_F in one suite.
class HrDashboardScreenTest : public test::HrScreensTest
{
};

TEST(HrDashboardLayout, KpiColumnsFollowTheAvailableWidth)
{
    // The pairs sit on both sides of each breakpoint: one column up to 599, two from 600 to 999,
    // four from 1000. Three columns never occur, so four cards always fill their rows.
    const std::pair<int, int> cases[] = {{320, 1}, {599, 1}, {600, 2}, {999, 2}, {1000, 4}, {1600, 4}};
    for (const auto &[width, columns] : cases) {
        EXPECT_EQ(HrDashboardScreen::kpiColumnsFor(width), columns) << width;
    }
    // The grid places its cards in those columns.
    HrDashboardKpiGrid grid;
    // Qt holds back resize events for hidden widgets, so the grid must be shown before its
    // geometry means anything.
    grid.show();
    std::vector<QWidget *> cards;
    for (int i = 0; i < 4; ++i) {
        cards.push_back(new QWidget);
        grid.addCard(cards.back());
    }
    for (const auto &[width, columns] : cases) {
        grid.resize(width, grid.heightForWidth(width));
        // Lets pending layout work run before the card positions are read.
        QCoreApplication::processEvents();
        std::set<int> lefts;
        for (QWidget *card : cards) {
            // Cards in one column share a left edge, so the number of distinct edges is the number
            // of columns.
            lefts.insert(card->geometry().left());
        }
        EXPECT_EQ(int(lefts.size()), columns) << width;
        // Rows are 132 high with gaps of 16: one column gives 4 * 132 + 3 * 16 = 576, two give 280
        // and four give 132. The division is exact because the column counts are 1, 2 and 4.
        EXPECT_EQ(grid.heightForWidth(width), (4 / columns) * 132 + (4 / columns - 1) * 16) << width;
    }
}

TEST_F(HrDashboardScreenTest, FiguresTilesAndRoutes)
{
    for (int i = 0; i < 3; ++i) {
        auto e = employee(QStringLiteral("d%1").arg(i), QStringLiteral("Emp%1").arg(i), QStringLiteral("Nair"),
                          QStringLiteral("Academics"));
        // The third employee has resigned, yet the first card is expected to show 3, so that
        // headline counts resigned staff too.
        e.status = i == 2 ? EmployeeStatus::resigned : EmployeeStatus::active;
        putEmployee(e);
    }
    put(QStringLiteral("hr_leave_requests/d-l1"), Json {{"schoolId", schoolId.toStdString()}, {"status", "pending"},
                                                       {"employeeId", "d0"}, {"employeeName", "Emp0 Nair"}});
    for (int i = 0; i < 3; ++i) {
        put(QStringLiteral("hr_crm_leads/d-%1").arg(i),
            Json {{"schoolId", schoolId.toStdString()}, {"parentName", "P"}, {"phone", "9800000000"},
                  {"status", i == 0 ? "converted" : "newLead"}});
    }
    auto &c = signIn(HrRole::schoolAdmin);
    QStringList went;
    HrDashboardScreen screen(c, [&](const QString &route) { went << route; });
    screen.resize(1280, 800);
    screen.show();
    // The first card serves as the signal that loading is done; the other cards are then read at
    // once, without a wait of their own.
    ASSERT_TRUE(test::waitUntil([&] { return screen.kpiCards()[0]->value() == QStringLiteral("3"); }));
    EXPECT_EQ(screen.kpiCards()[1]->value(), QStringLiteral("1"));
    EXPECT_EQ(screen.kpiCards()[2]->value(), QStringLiteral("3"));
    // One in three, shown with one decimal.
    EXPECT_EQ(screen.kpiCards()[3]->value(), QStringLiteral("33.3%"));
    EXPECT_FALSE(screen.findChild<QProgressBar *>(QStringLiteral("hrAnalyticsLoading"))->isVisible());

    // Every headline card and every tile goes to its route; the keyboard opens them too.
    for (auto *card : screen.kpiCards()) {
        emit card->tapped();
    }
    EXPECT_EQ(went, (QStringList {"/dashboard/hr/employees", "/dashboard/hr/leave", "/dashboard/hr/crm",
                                  "/dashboard/hr/recruitment"}));
    // Cleared so that the list below holds only the routes opened from the tiles.
    went.clear();
    QStringList titles;
    for (auto *tile : screen.tiles()) {
        titles << tile->accessibleName();
        tile->setFocus();
        QTest::keyClick(tile, Qt::Key_Return);
    }
    EXPECT_EQ(titles, (QStringList {"Employees", "Recruitment", "Masters", "Leave", "Payroll", "Performance",
                                    "Admission CRM", "Documents", "Reports"}));
    EXPECT_EQ(went, (QStringList {"/dashboard/hr/employees", "/dashboard/hr/recruitment", "/dashboard/hr/masters",
                                  "/dashboard/hr/leave", "/dashboard/hr/payroll", "/dashboard/hr/performance",
                                  "/dashboard/hr/crm", "/dashboard/hr/documents", "/dashboard/hr/reports"}));
    EXPECT_TRUE(screen.tiles()[0]->isHighlighted());
    EXPECT_TRUE(screen.tiles()[4]->isHighlighted());
    EXPECT_FALSE(screen.tiles()[1]->isHighlighted());
    screen.kpiCards()[1]->setFocus();
    QTest::keyClick(screen.kpiCards()[1], Qt::Key_Return);
    EXPECT_EQ(went.last(), QStringLiteral("/dashboard/hr/leave"));

    // F5 reads the figures again.
    putEmployee(employee(QStringLiteral("d9"), QStringLiteral("Late"), QStringLiteral("Joiner"), QStringLiteral("Arts")));
    activate(&screen);
    screen.tiles()[0]->setFocus();
    // The key goes to a focused tile, not to the screen itself, so refreshing has to work while a
    // child has the focus. The count then rises from 3 to 4.
    QTest::keyClick(screen.tiles()[0], Qt::Key_F5);
    ASSERT_TRUE(test::waitUntil([&] { return screen.kpiCards()[0]->value() == QStringLiteral("4"); }));
}

TEST_F(HrDashboardScreenTest, AFailedQueryShowsItsTextAndLeavesTheTilesUsable)
{
    auto &c = signIn(HrRole::schoolAdmin);
    // Set after signing in but before the screen is built, so its very first load fails.
    faults->setUnreachable(true);
    QStringList went;
    HrDashboardScreen screen(c, [&](const QString &route) { went << route; });
    screen.show();
    auto *error = screen.findChild<QLabel *>(QStringLiteral("hrAnalyticsError"));
    // A widget is visible only if its ancestors are, so this wait relies on the screen having been
    // shown.
    ASSERT_TRUE(test::waitUntil([&] { return error->isVisible(); }));
    EXPECT_TRUE(error->text().contains(QStringLiteral("unavailable"))) << error->text().toStdString();
    // The cards are hidden on failure, so no empty figures stand beside the error, while the tiles
    // still navigate.
    EXPECT_FALSE(screen.kpiGrid()->isVisible());
    emit screen.tiles()[0]->tapped();
    EXPECT_EQ(went, QStringList {"/dashboard/hr/employees"});
}

} // namespace
} // namespace veltra::hr
