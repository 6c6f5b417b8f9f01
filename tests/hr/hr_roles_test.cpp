// What each of the five accounts of a school sees and may do on the HR screens.
#include "hr_screens_support.h"

#include "core/presentation/data_list.h"
#include "core/presentation/veltra_primary_button.h"
#include "features/hr/presentation/hr_dashboard_screen.h"
#include "features/hr/presentation/hr_employees_screen.h"
#include "features/hr/presentation/hr_leave_screen.h"
#include "features/hr/presentation/hr_payroll_screen.h"
#include "features/hr/presentation/hr_providers.h"

#include <QDialog>
#include <QPushButton>
#include <QTableView>

namespace veltra::hr {
namespace {

using test::HrRole;

class HrRolesTest : public test::HrScreensTest
{
};

// Seeds three employees, lets the administrator generate payslips for them, then signs in as each
// role in turn and compares the four HR screens with that role's table row. The seeding and the
// payroll run must come first, because rows that see payroll expect three structures and three
// payslips.
TEST_F(HrRolesTest, EachAccountSeesAndMayDoWhatItsRoleGrants)
{
    for (int i = 0; i < 3; ++i) {
        auto e = employee(QStringLiteral("role%1-").arg(i) + code, QStringLiteral("Staff%1").arg(i), QStringLiteral("Roy"),
                          QStringLiteral("Academics"));
        e.bankAccount = QStringLiteral("00%1").arg(i);
        e.ifsc = QStringLiteral("SBIN0000001");
        // Only index 2 carries the teacher's user id. The teacher's single employee row and single
        // payslip further down depend on this link.
        if (i == 2) {
            e.userId = uids[HrRole::teacher]; // the teacher's own record
        }
        putEmployee(e);
        SalaryStructure s = HrPayrollScreen::defaultStructure(e);
        s.schoolId = schoolId;
        // Index 2 gets no stored structure on purpose: the payroll run starts with two and has to
        // create the third, which is why the table expects 3.
        if (i < 2) {
            put(QStringLiteral("hr_salary_structures/") + e.id, s.toFirestore());
        }
    }
    LeaveRequest pending;
    pending.schoolId = schoolId;
    // Must be the same id string as the employee of index 2 above.
    pending.employeeId = QStringLiteral("role2-") + code;
    pending.employeeName = QStringLiteral("Staff2 Roy");
    pending.fromDate = pending.toDate = QDateTime(QDate(2026, 3, 16), QTime(0, 0));
    pending.createdAt = pending.fromDate;
    pending.userId = uids[HrRole::teacher];
    put(QStringLiteral("hr_leave_requests/role-l-") + code, pending.toFirestore());

    // The administrator runs the month's payroll (creating the missing structure) first.
    {
        // The block destroys this payroll screen before the loop signs in as anyone else.
        auto &admin = signIn(HrRole::schoolAdmin);
        HrPayrollScreen payroll(admin);
        // Waits for both stored structures to load, so that generate() starts from them and finds
        // only the third missing.
        ASSERT_TRUE(test::waitUntil([&] { return payroll.structures().size() == 2; }, 10000));
        payroll.generate();
        // The condition also drives the dialog: each poll looks for the confirmation and accepts
        // it once visible, then checks for 3 payslips, two from stored structures and one from the
        // created one.
        ASSERT_TRUE(test::waitUntil([&] {
            auto *confirm = payroll.findChild<QDialog *>(QStringLiteral("hrDefaultStructuresDialog"));
            if (confirm && confirm->isVisible()) {
                confirm->accept();
            }
            return payroll.payslips().size() == 3;
        }, 20000));
    }

    struct Row
    {
        HrRole role;
        size_t employees;      // rows of the HR Employees tab
        bool addEmployee;      // hrManage
        size_t leaves;         // rows of the leave list
        bool decide;           // leaveApprove
        bool generate;         // payrollManage
        size_t structures;     // salary structures shown
        bool schoolPayslips;   // sees the school's payslips, register and bank file
    };
    const Row table[] = {
        {HrRole::schoolAdmin, 3, true, 1, true, true, 3, true},
        {HrRole::hrManager, 3, true, 1, true, true, 3, true},  // HR is run by the HR manager
        {HrRole::accountant, 0, false, 0, false, true, 3, true},
        {HrRole::receptionist, 0, false, 0, false, false, 0, false},
        {HrRole::teacher, 1, false, 1, false, false, 0, false},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(test::hrRoleName(row.role));
        auto &c = signIn(row.role);

        HrEmployeesScreen employees(c);
        // A size check alone would pass too early for the accountant and the receptionist, whose
        // expected 0 also matches a list that has not loaded, so the loading panel must be gone as
        // well.
        ASSERT_TRUE(test::waitUntil([&] {
            return employees.employeeList()->visiblePanel() != QStringLiteral("loading")
                && employees.shownEmployees().size() == row.employees;
        }, 10000)) << employees.shownEmployees().size();
        EXPECT_EQ(employees.addButton()->isEnabled(), row.addEmployee);
        // The tooltip names the permission exactly when the button is disabled.
        EXPECT_EQ(employees.addButton()->toolTip().contains(QStringLiteral("hrManage")), !row.addEmployee);

        HrLeaveScreen leave(c);
        ASSERT_TRUE(test::waitUntil([&] {
            return leave.list()->visiblePanel() != QStringLiteral("loading") && leave.shownRequests().size() == row.leaves;
        }, 10000));
        // With a request selected, a disabled Approve button for the teacher comes from the
        // missing permission and not from an empty selection.
        if (row.leaves > 0) {
            leave.list()->view()->selectRow(0);
        }
        auto *approve = leave.decisionButton(LeaveRequestStatus::approved);
        EXPECT_EQ(approve->isEnabled(), row.decide && row.leaves > 0);
        if (!row.decide) {
            EXPECT_EQ(approve->toolTip(), QStringLiteral("Needs the leaveApprove permission"));
        }

        HrPayrollScreen payroll(c);
        // Both lists must finish loading, since 0 structures is the expected result for the
        // receptionist and the teacher.
        ASSERT_TRUE(test::waitUntil([&] {
            return payroll.structureList()->visiblePanel() != QStringLiteral("loading")
                && payroll.payslipList()->visiblePanel() != QStringLiteral("loading")
                && payroll.structures().size() == row.structures;
        }, 10000)) << payroll.structures().size();
        EXPECT_EQ(payroll.generateButton()->isEnabled(), row.generate);
        EXPECT_EQ(payroll.button(QStringLiteral("hrVoidPeriod"))->isEnabled(), row.generate);
        EXPECT_EQ(payroll.button(QStringLiteral("hrSampleStructure"))->isEnabled(), row.generate);
        EXPECT_EQ(payroll.button(QStringLiteral("hrRegisterPdf"))->isEnabled(), row.schoolPayslips);
        EXPECT_EQ(payroll.button(QStringLiteral("hrBankExport"))->isEnabled(), row.schoolPayslips);
        if (row.schoolPayslips) {
            ASSERT_TRUE(test::waitUntil([&] { return payroll.payslips().size() == 3; }, 10000));
        } else {
            // Only the payslips of the employee records linked to the user, never the school's.
            for (const auto &p : payroll.payslips()) {
                EXPECT_EQ(p.employeeId, QStringLiteral("role2-") + code);
            }
            // This bound also accepts zero payslips, so the teacher gets a separate wait for
            // exactly one.
            EXPECT_LE(payroll.payslips().size(), 1u);
            if (row.role == HrRole::teacher) {
                // The teacher's own record was paid: its payslip is shown.
                ASSERT_TRUE(test::waitUntil([&] { return payroll.payslips().size() == 1u; }, 10000));
            }
        }
        // Reads the provider directly, so the restriction is checked on the data itself and not
        // just on what the payroll screen shows. Without a value the list is empty and the loop
        // checks nothing.
        const auto provided = c.read(hrPayslipsProvider);
        if (row.role == HrRole::teacher || row.role == HrRole::receptionist) {
            for (const auto &p : provided.valueOr({})) {
                EXPECT_EQ(p.employeeId, QStringLiteral("role2-") + code);
            }
        }

        // The tile count is the same 9 for all five roles; navigation is a callback that does
        // nothing.
        HrDashboardScreen dashboard(c, [](const QString &) {});
        EXPECT_EQ(dashboard.tiles().size(), 9u);
    }
}

} // namespace
} // namespace veltra::hr
