/*
 * Drives the salary dashboard and the salary history screen as real widgets over the embedded
 * store. The fixture seeds one payslip and one stored record, replaces the store and sign-in
 * providers in a container, and builds the screens on that container. A test signs somebody in,
 * creates a screen, waits until its list reaches the table, empty or error panel, and then
 * compares the model's rows or the visible labels. Loading is asynchronous, so the panel has to be
 * awaited before anything is read.
 */
#include "core/presentation/data_list.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/kit_table_model.h"
#include "core/session/auth_providers.h"
#include "features/hr/presentation/salary_dashboard_screen.h"
#include "features/hr/presentation/salary_history_screen.h"
#include "core/cloud/cloud_instance_providers.h"
#include "hr_test_support.h"

#include <QLabel>

using namespace veltra;
using namespace veltra::hr;

namespace {

// Owns the provider container and the screens built on it, and offers helpers that read a screen
// the way a user would see it.
class SalaryScreensTest : public test::HrBackendTest
{
protected:
    void SetUp() override
    {
        // The base setup comes first because the clock and the embedded store used below belong to
        // it. The clock is set to 20 April 2026, which is why the dashboard opens on month 4 and
        // finds the April payslip.
        HrBackendTest::SetUp();
        clock->set(QDateTime(QDate(2026, 4, 20), QTime(9, 0), Qt::LocalTime));
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(std::shared_ptr<platform::DocumentStore>(embedded)),
            auth::authProvider.overrideWith([](providers::Ref &) {
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
        putEmployee(QStringLiteral("e1"), QStringLiteral("s1"), QStringLiteral("u-teacher"));
        // The empty department makes the role show as "employee", and the odd 63 paise prove that
        // amounts keep their decimals on screen.
        putDoc(QStringLiteral("hr_payslips/p1"),
               Json {{"schoolId", "s1"}, {"employeeId", "e1"}, {"month", 4}, {"year", 2026}, {"gross", 27613.63},
                     {"deductions", 2000}, {"net", 25613.63}, {"status", "completed"}, {"department", ""},
                     {"breakdown", Json {{"basic", 20000}, {"hra", 8000}, {"da", 2000}, {"overtimePay", 0}}}});
        putDoc(QStringLiteral("salary_records/r1"),
               SalaryRecordDto {QStringLiteral("r1"), QStringLiteral("s1"), QStringLiteral("e1"), QStringLiteral("Clerk"),
                                3, 2026, 250, 100, 50, 300, QDateTime(QDate(2026, 3, 28), QTime(10, 0), Qt::LocalTime),
                                QStringLiteral("paid")}
                   .toJson());
    }
    void TearDown() override
    {
        // The screens were built with a reference to the container, so they go first, then the
        // container, and the base fixture last.
        dashboard.reset();
        history.reset();
        container.reset();
        HrBackendTest::TearDown();
    }

    // Sets the authenticated state directly on the notifier, with no real sign-in; the notifier
    // was created without collaborators for this purpose. The tests sign in before they build a
    // screen and build a new one for each user.
    void signIn(auth::UserRole role, const QString &uid, const QString &school = QStringLiteral("s1"))
    {
        auth::AppUser user;
        user.uid = uid;
        user.role = role;
        user.approved = true;
        user.schoolId = school;
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    }
    // Gives one string per table row with its cells joined by " ~ ", so a whole row can be
    // compared at once.
    static QStringList rowsOf(presentation::KitTableModel *model)
    {
        QStringList rows;
        for (const auto &row : model->rows()) {
            QStringList cells;
            for (const auto &cell : row) {
                cells << cell.toString();
            }
            rows << cells.join(QStringLiteral(" ~ "));
        }
        return rows;
    }
    static bool showsText(QWidget *root, const QString &text)
    {
        // The search covers labels at any depth. Testing visibility relative to the root leaves
        // out labels on hidden panels, so the text of an empty or error panel counts only while
        // that panel is shown.
        for (const auto *label : root->findChildren<QLabel *>()) {
            if (label->isVisibleTo(root) && label->text().contains(text)) {
                return true;
            }
        }
        return false;
    }

    // Declared before the screens, so that member destruction, which runs in reverse order, also
    // removes the screens first.
    std::unique_ptr<providers::ProviderContainer> container;
    std::unique_ptr<SalaryDashboardScreen> dashboard;
    std::unique_ptr<SalaryHistoryScreen> history;
};

} // namespace

TEST_F(SalaryScreensTest, TheDashboardListsTheMonthForSalaryViewHoldersOnly)
{
    signIn(auth::UserRole::hrManager, QStringLiteral("u-hr"));
    dashboard = std::make_unique<SalaryDashboardScreen>(*container);
    dashboard->resize(1000, 700);
    dashboard->show();
    EXPECT_EQ(dashboard->month(), 4);
    // Waiting for the table first matters for the next wait: with no rows, value(0) is an empty
    // string, which would pass as a title without "Employee ID".
    ASSERT_TRUE(test::waitUntil([&] { return dashboard->list()->visiblePanel() == QLatin1String("table"); }));
    // The employee by name once the record is read, never by the record id.
    ASSERT_TRUE(test::waitUntil([&] { return !rowsOf(dashboard->model()).value(0).startsWith(QStringLiteral("Employee ID")); }))
        << rowsOf(dashboard->model()).join(QLatin1Char('|')).toStdString();
    // Only the April payslip is listed; the March record r1 belongs to another month. The exact
    // text also fixes the rupee format, with a thousands separator and two decimals.
    EXPECT_EQ(rowsOf(dashboard->model()),
              QStringList {QStringLiteral("Emp e1 Nair - employee ~ Net Pay: ₹25,613.63 | Status: completed ~ 4/2026")});
    dashboard.reset();

    // A parent reaches the route and sees the empty month.
    signIn(auth::UserRole::parent, QStringLiteral("u-parent"));
    dashboard = std::make_unique<SalaryDashboardScreen>(*container);
    dashboard->show();
    ASSERT_TRUE(test::waitUntil([&] { return dashboard->list()->visiblePanel() == QLatin1String("empty"); }));
    EXPECT_TRUE(showsText(dashboard.get(), QStringLiteral("No salary records found for this month.")));
    dashboard.reset();

    // A stored record that does not read is an error with its text.
    signIn(auth::UserRole::hrManager, QStringLiteral("u-hr"));
    // This record matches the school and the month but lacks fields such as the role and the net
    // pay, so reading it fails and the whole list turns into an error, even though the April
    // payslip is fine.
    putDoc(QStringLiteral("salary_records/bad"), Json {{"schoolId", "s1"}, {"month", 4}, {"year", 2026}});
    dashboard = std::make_unique<SalaryDashboardScreen>(*container);
    dashboard->show();
    ASSERT_TRUE(test::waitUntil([&] { return dashboard->list()->visiblePanel() == QLatin1String("error"); }));
    EXPECT_TRUE(showsText(dashboard.get(), QStringLiteral("Error: "))) << "error text";
}

TEST_F(SalaryScreensTest, TheHistoryShowsTheEmployeesOwnRecordsNewestFirst)
{
    signIn(auth::UserRole::teacher, QStringLiteral("u-teacher"));
    history = std::make_unique<SalaryHistoryScreen>(*container, QStringLiteral("e1"));
    history->resize(1000, 700);
    history->show();
    ASSERT_TRUE(test::waitUntil([&] { return history->list()->visiblePanel() == QLatin1String("table"); }));
    // Both sources appear in one list: April comes from the payslip and March from the stored
    // record. April's allowances are the breakdown without basic, 8000 + 2000 + 0 = 10000, while
    // March shows its stored 100 unchanged.
    EXPECT_EQ(rowsOf(history->model()),
              (QStringList {QStringLiteral("4/2026 - ₹25,613.63 ~ Basic: ₹20,000.00 | Allowances: ₹10,000.00 | Deductions: "
                                           "₹2,000.00 ~ completed"),
                            QStringLiteral("3/2026 - ₹300.00 ~ Basic: ₹250.00 | Allowances: ₹100.00 | Deductions: ₹50.00 ~ paid")}));
    history.reset();

    // Somebody else's history stays empty for a teacher.
    signIn(auth::UserRole::teacher, QStringLiteral("u-someone"));
    history = std::make_unique<SalaryHistoryScreen>(*container, QStringLiteral("e1"));
    history->show();
    ASSERT_TRUE(test::waitUntil([&] { return history->list()->visiblePanel() == QLatin1String("empty"); }));
    EXPECT_TRUE(showsText(history.get(), QStringLiteral("No salary history found.")));
}
