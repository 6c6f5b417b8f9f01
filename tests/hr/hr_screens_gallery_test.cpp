// The four HR screens as the school administrator opens them through the route table's registry, and (when
// VELTRA_SCREENSHOT_DIR names a folder) their pictures in the light and the dark theme:
//     VELTRA_SCREENSHOT_DIR=/tmp/shots build/dev/bin/veltra_hr_tests --gtest_filter='HrScreensGallery*'
#include "hr_screens_support.h"

#include "core/presentation/data_list.h"
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "core/theme/appearance_controller.h"
#include "core/theme/theme_binding.h"
#include "features/hr/presentation/hr_dashboard_screen.h"
#include "features/hr/presentation/hr_employees_screen.h"
#include "features/hr/presentation/hr_leave_screen.h"
#include "features/hr/presentation/hr_payroll_screen.h"
#include "startup/feature_screens.h"
#include "support/gallery_themes.h"
#include "support/registered_screen.h"

#include <QDir>

namespace veltra::hr {
namespace {

using test::HrRole;

class HrScreensGallery : public test::HrScreensTest
{
};

// Seeds five employees, each with a salary structure and a leave request, then builds each screen
// by its registered class name and waits for its data. The checks run in either case; pictures are
// saved only when a folder is given.
TEST_F(HrScreensGallery, TheRegistryOpensTheFourScreensForTheAdministrator)
{
    const char *names[] = {"Meera", "Kabir", "Riya", "Arjun", "Diya"};
    for (int i = 0; i < 5; ++i) {
        auto e = employee(QStringLiteral("g%1-").arg(i) + code, QString::fromLatin1(names[i]), QStringLiteral("Iyer"),
                          i % 2 ? QStringLiteral("Academics") : QStringLiteral("Administration"));
        e.bankAccount = QStringLiteral("00123%1").arg(i);
        e.ifsc = QStringLiteral("SBIN0000001");
        putEmployee(e);
        SalaryStructure s = HrPayrollScreen::defaultStructure(e);
        s.schoolId = schoolId;
        // Replaces the default basic pay with a different amount per person: 30000, 31500, 33000,
        // 34500 and 36000 rupees.
        s.basic = Money::fromRupees(30000 + i * 1500);
        put(QStringLiteral("hr_salary_structures/") + e.id, s.toFirestore());
        LeaveRequest r;
        r.schoolId = schoolId;
        r.employeeId = e.id;
        r.employeeName = e.fullName();
        r.type = i % 2 ? LeaveType::casual : LeaveType::medical;
        // Each request starts one day later than the previous one: index 0 covers 16 to 17 March,
        // index 4 covers 20 to 21 March. Both end days count, hence 2 days.
        r.fromDate = QDateTime(QDate(2026, 3, 16 + i), QTime(0, 0));
        r.toDate = r.fromDate.addDays(1);
        r.days = 2;
        // Indexes 0 to 2 are pending, 3 and 4 approved, so the list shows both states.
        r.status = i < 3 ? LeaveRequestStatus::pending : LeaveRequestStatus::approved;
        r.reason = QStringLiteral("Family function");
        r.createdAt = r.fromDate;
        put(QStringLiteral("hr_leave_requests/g%1-").arg(i) + code, r.toFirestore());
    }
    auto &c = signIn(HrRole::schoolAdmin);

    router::ScreenRegistry registry;
    startup::registerFeatureScreens(registry);
    // One callback that does nothing fills both navigation slots of the request, so a screen
    // cannot navigate away during the test.
    const std::function<void(const QString &)> go = [](const QString &) {};
    const router::RouterState state;
    const std::vector<std::pair<QString, QString>> arguments;
    const router::ScreenRequest request {c, go, go, state, arguments};
    const QString dir = qEnvironmentVariable("VELTRA_SCREENSHOT_DIR");
    theme::ThemeBinding binding(c);
    auto &appearance = c.read(theme::appearanceControllerProvider.notifier());
    // Each string is both the registry key and the base name of the picture, so renaming a
    // registered screen means changing it here too.
    for (const char *screenClass : {"HrDashboardScreen", "HrEmployeesScreen", "HrLeaveScreen", "HrPayrollScreen"}) {
        SCOPED_TRACE(screenClass);
        const std::unique_ptr<QWidget> screen = test::showRegisteredScreen(registry, screenClass, request);
        ASSERT_NE(screen, nullptr);
        // The casts pick the wait that suits the current screen; the others give null and are
        // skipped. The dashboard matches none of them and gets only the fixed pause below.
        if (auto *payroll = qobject_cast<HrPayrollScreen *>(screen.get())) {
            payroll->generate();
            // Every seeded employee already has a structure, so five payslips are expected, and no
            // confirmation dialog is handled here as it is in the roles test.
            ASSERT_TRUE(test::waitUntil([&] { return payroll->payslips().size() == 5; }, 20000));
        }
        if (auto *employees = qobject_cast<HrEmployeesScreen *>(screen.get())) {
            ASSERT_TRUE(test::waitUntil([&] { return employees->shownEmployees().size() == 5; }, 10000));
        }
        if (auto *leave = qobject_cast<HrLeaveScreen *>(screen.get())) {
            ASSERT_TRUE(test::waitUntil([&] { return leave->shownRequests().size() == 5; }, 10000));
        }
        // The condition is never true, so this always runs its full 600 ms as a pause before the
        // pictures; the result is ignored because a timeout is expected.
        test::waitUntil([] { return false; }, 600);
        if (dir.isEmpty()) {
            continue;
        }
        // Creates missing parent folders too, and succeeds if the folder already exists.
        ASSERT_TRUE(QDir().mkpath(dir));
        test::saveInBothModes(appearance, dir + QLatin1Char('/') + QString::fromLatin1(screenClass), screen.get());
        // The New Employee dialog as it opens, in both themes.
        if (auto *employees = qobject_cast<HrEmployeesScreen *>(screen.get())) {
            employees->openNewEmployee();
            ASSERT_TRUE(test::waitUntil([&] { return employees->openDialog() != nullptr; }));
            test::saveInBothModes(appearance, dir + QStringLiteral("/HrNewEmployeeDialog"), employees->openDialog());
            // Dismisses the dialog without accepting it, before the screen is destroyed at the end
            // of this pass.
            employees->openDialog()->reject();
        }
    }
}

} // namespace
} // namespace veltra::hr
