// The dashboards and portals as each role opens them through the route table's registry, over the embedded
// back end, and (when VELTRA_SCREENSHOT_DIR names a folder) their pictures in the light and the dark theme:
//     VELTRA_SCREENSHOT_DIR=/tmp/shots build/dev/bin/veltra_dashboards_tests --gtest_filter='DashboardsGallery*'
#include "portals_test_support.h"

#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "core/theme/appearance_controller.h"
#include "core/theme/theme_binding.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/leave_models.h"
#include "features/hr/domain/payroll_models.h"
#include "features/portals/presentation/global_search_screen.h"
#include "startup/feature_screens.h"
#include "support/gallery_themes.h"
#include "support/registered_screen.h"
#include "veltra/foundation/clock.h"

#include <QDir>
#include <QLineEdit>

namespace veltra::test {
namespace {

class DashboardsGallery : public PortalsTest
{
protected:
    // Opens each screen by its class name through the registry, so a screen that is not registered
    // fails here. An ASSERT in this helper ends shoot() alone, and the calling test goes on to the
    // next role. The suffix is added to the picture's file name, and the arguments reach the
    // screen as those of its route.
    void shoot(providers::ProviderContainer &c, const std::vector<const char *> &classes, const char *suffix = "",
               std::vector<std::pair<QString, QString>> arguments = {})
    {
        router::ScreenRegistry registry;
        startup::registerFeatureScreens(registry);
        // Navigation does nothing, so a screen that asks to go elsewhere stays in place to be
        // checked and pictured.
        const std::function<void(const QString &)> go = [](const QString &) {};
        const router::RouterState state;
        const router::ScreenRequest request {c, go, go, state, arguments};
        const QString dir = qEnvironmentVariable("VELTRA_SCREENSHOT_DIR");
        theme::ThemeBinding binding(c);
        auto &appearance = c.read(theme::appearanceControllerProvider.notifier());
        appearance.setThemeMode(theme::ThemeMode::light);
        for (const char *screenClass : classes) {
            SCOPED_TRACE(screenClass);
            const std::unique_ptr<QWidget> screen = test::showRegisteredScreen(registry, screenClass, request);
            ASSERT_NE(screen, nullptr);
            if (auto *search = qobject_cast<portals::GlobalSearchScreen *>(screen.get())) {
                // The query is typed before the wait below, so its results have time to arrive.
                // The letter occurs in seeded names such as Aarav and Anaya.
                search->field()->setText(QStringLiteral("A"));
            }
            // The condition is never true, so this waits the full 1500 ms to let the screen's
            // asynchronous loads settle. The result is ignored on purpose.
            test::waitUntil([] { return false; }, 1500);
            // Without a folder the screens are still opened and given time to load; just the
            // pictures are left out.
            if (dir.isEmpty()) {
                continue;
            }
            ASSERT_TRUE(QDir().mkpath(dir));
            test::saveInBothModes(appearance, dir + QLatin1Char('/') + QString::fromLatin1(screenClass) + QLatin1String(suffix),
                                  screen.get(), 300);
            // Both modes have been saved by now, so light is set again for the next screen to open
            // in the same theme as the first.
            appearance.setThemeMode(theme::ThemeMode::light);
        }
    }
};

TEST_F(DashboardsGallery, EveryRoleOpensItsScreens)
{
    const char *first[] = {"Aarav", "Anaya", "Arjun", "Diya", "Ishaan", "Kavya"};
    // The class number 5 + i % 3 puts two students in each of Class 5, 6 and 7; g0 and g3 share
    // Class 5.
    for (int i = 0; i < 6; ++i) {
        putStudent(QStringLiteral("g%1").arg(i), QString::fromLatin1(first[i]), QStringLiteral("Sharma"),
                   QStringLiteral("Class %1").arg(5 + i % 3), QStringLiteral("A"));
        // The activities lie ten minutes apart, from 600 seconds ago for g0 to 3600 seconds ago
        // for g5, which gives the list a clear order.
        put(QStringLiteral("activities/g%1").arg(i),
            Json {{"schoolId", schoolId.toStdString()}, {"title", "Fee collected"},
                  {"description", QStringLiteral("Receipt for %1 Sharma").arg(QString::fromLatin1(first[i])).toStdString()},
                  {"timestamp", Clock::instance().now().addSecs(-600 * (i + 1)).toMSecsSinceEpoch()}});
    }
    // The linked ids must be those the loop above created. The ledger for g0 below and the
    // parent's fee page further down rely on this link.
    put(QStringLiteral("parents/") + parentUid, Json {{"schoolId", schoolId.toStdString()}, {"userId", parentUid.toStdString()},
                                                      {"linkedStudentIds", Json::array({"g0", "g3"})}});
    hr::HrEmployee mine = employee(QStringLiteral("emp-admin"), QStringLiteral("Asha"), QStringLiteral("Rao"),
                                   QStringLiteral("Administration"));
    put(QStringLiteral("hr_employees/emp-admin"), mine.toFirestore());

    // A year's fee ledgers with a payment each: the parent's first child and the student.
    put(QStringLiteral("academic_years/ay1"), Json {{"schoolId", schoolId.toStdString()}, {"name", "2025-26"}, {"active", true}});
    // The student record is stored under the account's own uid, which ties it to the student who
    // signs in near the end.
    putStudent(studentUid, QStringLiteral("Sara"), QStringLiteral("Member"), QStringLiteral("Class 7"), QStringLiteral("B"));
    for (const QString &student : {QStringLiteral("g0"), studentUid}) {
        const QString ledger = schoolId + QStringLiteral("_2025-26_") + student;
        put(QStringLiteral("fee_ledgers/") + ledger,
            Json {{"schoolId", schoolId.toStdString()}, {"studentId", student.toStdString()}, {"academicYear", "2025-26"},
                  {"feeStructureId", "fs1"}, {"totalAmount", 42000}, {"paidAmount", 18500}, {"pendingAmount", 23500},
                  {"discountApplied", 0}, {"fineApplied", 0}, {"status", "Partial Payment"}});
        // The figures must agree with the ledger above: 12000 + 6500 = 18500 paid, and 42000 -
        // 18500 = 23500 pending. Change them together.
        for (int i = 0; i < 2; ++i) {
            put(QStringLiteral("fee_payments/%1-%2").arg(student).arg(i),
                Json {{"schoolId", schoolId.toStdString()}, {"ledgerId", ledger.toStdString()},
                      {"studentId", student.toStdString()}, {"amount", i == 0 ? 12000 : 6500},
                      {"paymentMode", i == 0 ? "UPI" : "Cash"},
                      {"paymentDate", i == 0 ? "2025-06-10T10:00:00.000" : "2025-09-02T11:30:00.000"},
                      {"receiptNumber", (i == 0 ? "FEE-20250610-0004" : "FEE-20250902-0011")},
                      {"notes", i == 0 ? "Term 1" : "Term 2 (part)"}});
        }
    }

    // The administrator's screens are opened before the teacher's leave and payslip are stored, so
    // those records do not appear in this round.
    auto &admin = signIn(HrRole::schoolAdmin);
    shoot(admin, {"ExecutiveDashboardHubScreen", "SchoolAdminDashboardScreen", "GlobalSearchScreen",
                  "TeacherPortalDashboardScreen", "TeacherPortalLeaveScreen", "TeacherPortalAttendanceScreen",
                  "TeacherPortalProfileScreen", "TeacherPortalResultsScreen", "StaffPortalSalaryScreen"});
    // The teacher's own pages: her leave decided by the office, her balance and her month's payslip, which she
    // opens on the payroll page.
    hr::HrEmployee teacher = employee(QStringLiteral("emp-teacher"), QStringLiteral("Tara"), QStringLiteral("Member"),
                                      QStringLiteral("Academics"));
    // The user id links the employee record to the teacher's account, so that her own pages can
    // find her leave and payslip through the employee id.
    teacher.userId = uids[HrRole::teacher];
    putEmployee(teacher);
    putBalance(QStringLiteral("emp-teacher"), 10);
    hr::LeaveRequest leave;
    leave.schoolId = schoolId;
    leave.employeeId = teacher.id;
    leave.employeeName = teacher.fullName();
    leave.type = hr::LeaveType::medical;
    // The dates follow the current clock. The leave runs from three days ago to two days ago, and
    // both days count, hence days = 2.
    leave.fromDate = Clock::instance().now().addDays(-3);
    leave.toDate = leave.fromDate.addDays(1);
    leave.days = 2;
    leave.status = hr::LeaveRequestStatus::approved;
    leave.reason = QStringLiteral("Fever");
    leave.createdAt = leave.fromDate;
    leave.approverId = uids[HrRole::schoolAdmin];
    leave.approverName = QStringLiteral("Asha Rao");
    leave.userId = uids[HrRole::teacher];
    put(QStringLiteral("hr_leave_requests/lv-teacher"), leave.toFirestore());
    hr::Payslip slip;
    slip.schoolId = schoolId;
    slip.employeeId = teacher.id;
    slip.employeeName = teacher.fullName();
    // Month and year come from the current date, so the payslip is this month's whenever the test
    // runs.
    slip.month = Clock::instance().now().date().month();
    slip.year = Clock::instance().now().date().year();
    slip.gross = Money::fromRupees(44000);
    slip.deductions = Money::fromRupees(2700);
    // The payslip adds up: 44000 - 2700 = 41300 net, and 20 present days plus 2 leave days make
    // the 22 working days.
    slip.net = Money::fromRupees(41300);
    slip.workingDays = 22;
    slip.presentDays = 20;
    slip.leaveDays = 2;
    slip.status = QStringLiteral("completed");
    put(QStringLiteral("hr_payslips/ps-teacher"), slip.toFirestore());
    auto &ownDesk = signIn(HrRole::teacher);
    // The suffix keeps the teacher's picture of TeacherPortalLeaveScreen from overwriting the
    // administrator's, which has the same class name.
    shoot(ownDesk, {"TeacherPortalLeaveScreen", "TeacherPortalSalaryScreen", "HrPayrollScreen"}, "_teacher");

    auto &parent = signInEmail(parentEmail, kPassword);
    shoot(parent, {"ParentPortalDashboardScreen", "ParentPortalChildScreen", "ParentPortalFeesScreen",
                   "ParentPortalAttendanceScreen"});
    // This page needs to be told which child to show. Of the two linked children, g0 is the one
    // given a ledger above.
    shoot(parent, {"ParentPortalFeeLedgerScreen"}, "", {{QStringLiteral("studentId"), QStringLiteral("g0")}});
    auto &student = signInEmail(studentEmail, kPassword);
    shoot(student, {"StudentPortalDashboardScreen", "StudentPortalProfileScreen", "StudentPortalLibraryScreen",
                    "StudentPortalFeesScreen"});
    const QString operatorEmail = QStringLiteral("operator@") + code.toLower() + QStringLiteral(".test");
    makeAccount(QStringLiteral("superadmin"), QStringLiteral("Omar"), operatorEmail, QStringLiteral(" "));
    auto &op = signInEmail(operatorEmail, kPassword);
    shoot(op, {"SuperAdminDashboardScreen"});
}

} // namespace
} // namespace veltra::test
