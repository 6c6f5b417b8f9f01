// Payroll and the salary view through the back end's access rules, as the program runs them.
#include "access/access_test_support.h"
#include "features/hr/data/payroll_repository_impl.h"
#include "features/hr/data/salary_repository_impl.h"
#include "hr_test_support.h"

namespace veltra::hr {
namespace {

// Runs the payroll repository and the salary adapter over one access-checked store, with two
// teachers as employees and further accounts that differ in role or school. Two separate things
// decide what a call may do: the identity signed in to the store and the actor handed to the
// repositories. actAs changes both, so tests should switch accounts only through it.
class PayrollAccessTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        // The base class comes first: put and the store used below belong to it.
        test::AccessTest::SetUp();
        // The rules judge an account by its profile. hr9 has the same role as hr1 but belongs to
        // S2, which makes it the outsider of the last check.
        for (const auto &[uid, role, school] : std::vector<std::tuple<const char *, const char *, const char *>> {
                 {"hr1", "hrmanager", "S1"},   {"acct1", "accountant", "S1"}, {"teacher1", "teacher", "S1"},
                 {"teacher2", "teacher", "S1"}, {"parent1", "parent", "S1"},  {"hr9", "hrmanager", "S2"}}) {
            put(QStringLiteral("users/") + QString::fromLatin1(uid),
                Json {{"role", role}, {"schoolId", school}, {"approved", true}});
        }
        for (const auto &[id, userId] : std::vector<std::pair<const char *, const char *>> {{"e1", "teacher1"}, {"e2", "teacher2"}}) {
            HrEmployee e;
            e.schoolId = QStringLiteral("S1");
            e.employeeCode = QString::fromLatin1(id).toUpper();
            e.firstName = QString::fromLatin1(userId);
            e.department = QStringLiteral("Science");
            e.designation = QStringLiteral("TGT");
            // The userId ties the employee record to a sign-in account: e1 is teacher1 and e2 is
            // teacher2. The own-pay checks rest on this link.
            e.userId = QString::fromLatin1(userId);
            e.id = QString::fromLatin1(id);
            put(QStringLiteral("hr_employees/") + e.id, e.toFirestore());
            employees.push_back(e);
        }
        PayrollRepositoryCollaborators p;
        p.documents = store;
        HrRepositoryCollaborators h;
        h.documents = store;
        // The actor is read at call time here and in the two lambdas below, so one assignment in
        // actAs reaches all three collaborators.
        h.actor = [this] { return actor; };
        p.hr = std::make_shared<HrRepositoryImpl>(std::move(h));
        p.actor = [this] { return actor; };
        payroll = std::make_shared<PayrollRepositoryImpl>(std::move(p));
        SalaryAdapterCollaborators s;
        s.documents = store;
        s.payroll = payroll;
        s.actor = [this] { return actor; };
        salary = std::make_shared<SalaryRepositoryHrAdapter>(std::move(s));
    }

    void actAs(const QString &uid, auth::UserRole role, const QString &school = QStringLiteral("S1"))
    {
        identity->signIn(uid, uid + QStringLiteral("@school.in"));
        // Drops the profile held for the previous account; otherwise the next access check could
        // still judge by the old role and school.
        access->invalidateProfile();
        actor = test::hrActor(role, school, uid);
    }
    std::map<QString, SalaryStructure> structures()
    {
        std::map<QString, SalaryStructure> map;
        for (const auto &e : employees) {
            SalaryStructure s;
            s.schoolId = QStringLiteral("S1");
            s.employeeId = e.id;
            // 3,000,000 paise are 30,000 rupees. With no other component, gross and net come to
            // the same amount.
            s.basic = Money::fromPaise(3'000'000);
            map[e.id] = s;
        }
        return map;
    }

    std::vector<HrEmployee> employees;
    std::optional<HrActorContext> actor;
    std::shared_ptr<PayrollRepositoryImpl> payroll;
    std::shared_ptr<SalaryRepositoryHrAdapter> salary;
};

// Walks through five accounts in turn. The order matters: the payslips that the later accounts try
// to read exist only because hr1 and acct1 have run April first.
TEST_F(PayrollAccessTest, PayrollHoldersRunItAndEmployeesSeeOnlyTheirOwnPay)
{
    actAs(QStringLiteral("hr1"), auth::UserRole::hrManager);
    for (const auto &[id, structure] : structures()) {
        const auto saved = wait(payroll->saveSalaryStructure(structure));
        ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
    }
    const auto listed = wait(payroll->salaryStructures(QStringLiteral("S1")));
    ASSERT_TRUE(listed.has_value()) << listed.error().message().toStdString();
    EXPECT_EQ(listed->size(), 2u);
    const auto first = wait(payroll->processPayroll(employees, 4, QStringLiteral("S1"), structures(), 2026));
    ASSERT_TRUE(first.has_value()) << first.error().message().toStdString();
    EXPECT_EQ(first->processed, 2);

    // The accountant holds the payroll rights too; a teacher does not, nor an HR manager of another school.
    actAs(QStringLiteral("acct1"), auth::UserRole::accountant);
    // This is a second run of the same month. The reports below still hold two rows, not four, so
    // a rerun does not add to the month's list.
    const auto second = wait(payroll->processPayroll(employees, 4, QStringLiteral("S1"), structures(), 2026));
    ASSERT_TRUE(second.has_value()) << second.error().message().toStdString();
    EXPECT_EQ(wait(salary->getSalaryReports(QStringLiteral("S1"), 4, 2026))->size(), 2u);
    actAs(QStringLiteral("teacher1"), auth::UserRole::teacher);
    EXPECT_FALSE(wait(payroll->processPayroll(employees, 4, QStringLiteral("S1"), structures(), 2026)).has_value());
    // The teacher is refused even the salary structure of e1, their own employee record; only
    // payslips are open to them.
    EXPECT_FALSE(wait(store->get(QStringLiteral("hr_salary_structures/e1"))).has_value());

    // The teacher reads their own history (the current payslip only), not a colleague's, not the month.
    const auto own = wait(salary->getSalaryHistory(QStringLiteral("S1"), QStringLiteral("e1")));
    ASSERT_TRUE(own.has_value()) << own.error().message().toStdString();
    ASSERT_EQ(own->size(), 1u);
    // No attendance was marked, so the full basic pay of 30,000 rupees is paid out.
    EXPECT_EQ(own->front().netPay, 30000.0);
    // What a teacher or parent may not see comes back as a successful but empty list, not as an
    // error. Dereferencing the result relies on that.
    EXPECT_TRUE(wait(salary->getSalaryHistory(QStringLiteral("S1"), QStringLiteral("e2")))->empty());
    EXPECT_TRUE(wait(salary->getSalaryReports(QStringLiteral("S1"), 4, 2026))->empty());
    // A colleague's payslips are left out of the teacher's answer.
    EXPECT_TRUE(wait(store->runQuery(platform::Query(QStringLiteral("hr_payslips"))
                                         .whereEqualTo(QStringLiteral("schoolId"), Json("S1"))
                                         .whereEqualTo(QStringLiteral("employeeId"), Json("e2"))))
                    ->empty());

    actAs(QStringLiteral("parent1"), auth::UserRole::parent);
    EXPECT_TRUE(wait(salary->getSalaryHistory(QStringLiteral("S1"), QStringLiteral("e1")))->empty());
    actAs(QStringLiteral("hr9"), auth::UserRole::hrManager, QStringLiteral("S2"));
    // Here the query itself fails, unlike the teacher's: it asks for payslips of S1 while the
    // account belongs to S2.
    EXPECT_FALSE(wait(store->runQuery(platform::Query(QStringLiteral("hr_payslips"))
                                          .whereEqualTo(QStringLiteral("schoolId"), Json("S1"))))
                     .has_value());
}

} // namespace
} // namespace veltra::hr
