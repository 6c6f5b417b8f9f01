/*
 * Checks how salary records are put together from two collections, hr_payslips and salary_records,
 * and who may read them. The first test exercises the conversions alone; the others seed
 * documents, build an adapter through the shared fixture and compare its month reports and
 * employee histories as short text lines. The adapter reads payslips from the cloud store first
 * and turns to the payroll repository's live query when that read fails, so the tests choose a
 * path by breaking one store or swapping the payroll repository. The current actor is fixture
 * state looked up through a callback, which lets a test change the signed-in person between calls.
 */
#include "features/hr/data/payroll_repository_impl.h"
#include "features/hr/data/salary_repository_impl.h"
#include "features/hr/domain/payroll_repository.h"
#include "hr_test_support.h"

#include "veltra/foundation/number_text.h"

#include "support/loop_turn_counter.h"


using namespace veltra;
using namespace veltra::hr;

namespace {

// Gross is derived as net plus the fixed deductions of 2000, so a net of 26000 gives a gross of
// 28000. The breakdown is the same for every payslip, which is enough here because the tests using
// it compare only id, employee, period and net pay.
Json salaryTestPayslip(const char *employeeId, int month, int year, double net, const char *status = "completed",
                       const char *department = "Science")
{
    return Json {{"schoolId", "s1"},       {"employeeId", employeeId}, {"employeeName", "Emp"},
                 {"month", month},         {"year", year},             {"gross", net + 2000},
                 {"deductions", 2000},     {"net", net},               {"status", status},
                 {"department", department}, {"breakdown", Json {{"basic", 20000}, {"hra", 8000}, {"da", 2000}}}};
}

// Builds the stored form through the DTO's own toJson, so the keys and the date format match what
// fromJson expects. Day 28 exists in every month, so any valid month gives a valid payment date.
Json salaryTestStored(const char *id, const char *employeeId, int month, int year, double net)
{
    return SalaryRecordDto {QString::fromLatin1(id), QStringLiteral("s1"), QString::fromLatin1(employeeId),
                            QStringLiteral("Clerk"), month, year, 9000, 1000, 500, net,
                            QDateTime(QDate(year, month, 28), QTime(10, 0), Qt::LocalTime), QStringLiteral("paid")}
        .toJson();
}

// A payroll repository whose live payslip query never answers.
class SalarySilentPayroll : public PayrollRepository
{
public:
    // Counts the call and returns a stream whose start function ignores both callbacks and hands
    // back an empty subscription. Neither a value nor an error ever arrives, so only the adapter's
    // time limit can end the wait.
    HrListStream<Payslip> watchPayslips(std::optional<int>, QString, std::optional<int>, QString) override
    {
        ++watched;
        return HrListStream<Payslip>([](auto, auto) { return providers::StreamSubscription(); });
    }
    QCoro::Task<Result<std::vector<SalaryStructure>>> salaryStructures(QString) override { co_return refused(); }
    HrListStream<SalaryStructure> watchSalaryStructures(QString) override
    {
        return HrListStream<SalaryStructure>::value({});
    }
    QCoro::Task<Result<QString>> saveSalaryStructure(SalaryStructure) override { co_return refused(); }
    QCoro::Task<Result<QString>> saveSalaryStructureFrom(std::optional<SalaryStructure>, SalaryStructure) override
    {
        co_return refused();
    }
    QCoro::Task<Result<int>> workingDaysInMonth(int, QString, int) override { co_return refused(); }
    QCoro::Task<Result<std::map<QString, EmployeeAttendanceSummary>>> loadAttendanceSummaries(std::vector<HrEmployee>, int,
                                                                                              QString, int) override
    {
        co_return refused();
    }
    QCoro::Task<Result<PayrollRunResult>> processPayroll(std::vector<HrEmployee>, int, QString,
                                                         std::map<QString, SalaryStructure>, int,
                                                         PayrollProgressHandler) override
    {
        co_return refused();
    }
    QCoro::Task<Result<int>> voidPayrollPeriod(int, QString, int) override { co_return refused(); }

    // Number of live payslip queries opened; the fallback test reads it to prove that the live
    // query was really tried, and tried once.
    int watched = 0;

private:
    // Returning std::unexpected lets one helper serve all the methods above, since it converts to
    // a failed Result whatever the value type.
    static std::unexpected<Failure> refused() { return fail(ServerFailure(QStringLiteral("not here"))); }
};

// Fixture for the tests that need stores and an actor. Its adapter and its default payroll
// repository deliberately sit on different stores, so one can fail while the other still answers.
class SalaryRepositoryTest : public test::HrBackendTest
{
protected:
    std::shared_ptr<SalaryRepositoryHrAdapter> adapter(std::shared_ptr<PayrollRepository> payroll = {},
                                                       std::chrono::milliseconds limit = std::chrono::milliseconds(8000))
    {
        // Without a payroll repository from the caller, a real one is built on the embedded store.
        // A fault set on the cloud store then hits the adapter's direct reads but not the live
        // query.
        if (!payroll) {
            PayrollRepositoryCollaborators p;
            p.documents = embedded;
            p.actor = [this] { return currentActor; };
            payroll = std::make_shared<PayrollRepositoryImpl>(std::move(p));
        }
        SalaryAdapterCollaborators c;
        c.documents = cloud;
        c.payroll = std::move(payroll);
        // The actor is fetched on demand instead of copied in, so assigning currentActor later
        // also affects an adapter that already exists. The lambda captures the fixture, which
        // therefore has to outlive the adapter.
        c.actor = [this] { return currentActor; };
        c.fallbackLimit = limit;
        return std::make_shared<SalaryRepositoryHrAdapter>(std::move(c));
    }
    // Turns each record into one line such as "p-apr e1 4/2026 26000.0", keeping the order of the
    // result. The id shows which collection supplied the record, and a failure becomes a single
    // "error: " line, so a mismatch prints its cause.
    static QStringList summary(const Result<std::vector<SalaryRecord>> &records)
    {
        QStringList lines;
        if (!records) {
            return {QStringLiteral("error: ") + records.error().message()};
        }
        for (const auto &r : *records) {
            lines << r.id + QLatin1Char(' ') + r.employeeId + QLatin1Char(' ') + QString::number(r.month) + QLatin1Char('/')
                    + QString::number(r.year) + QLatin1Char(' ') + doubleToText(r.netPay);
        }
        return lines;
    }
};

} // namespace

TEST(SalaryRecords, PayslipsBecomeRecordsAndStoredRecordsReadStrictly)
{
    // Payslip amounts are counted in paise while record amounts are in rupees: 30'000 paise of
    // gross is 300.0, and the net of 25'000 becomes 250.0. The department is left empty at first,
    // which yields the role "employee".
    Payslip p;
    p.id = QStringLiteral("p1");
    p.employeeId = QStringLiteral("e1");
    p.gross = Money::fromPaise(30'000);
    p.deductions = Money::fromPaise(5'000);
    p.net = Money::fromPaise(25'000);
    p.breakdown = {{QStringLiteral("basic"), Money::fromPaise(20'000)}, {QStringLiteral("hra"), Money::fromPaise(8'000)}};
    SalaryRecord r = SalaryRecord::fromPayslip(p);
    EXPECT_EQ(r.basicPay, 200.0);
    EXPECT_EQ(r.allowances, 80.0);
    EXPECT_EQ(r.role, QStringLiteral("employee"));
    EXPECT_EQ(r.netPay, 250.0);
    // With the basic entry gone, basic pay is worked out from the rest: gross 300 minus allowances
    // 80 gives 220. The department set next replaces the default role.
    p.breakdown.erase(p.breakdown.begin());
    p.department = QStringLiteral("Science");
    r = SalaryRecord::fromPayslip(p);
    EXPECT_EQ(r.basicPay, 220.0);
    EXPECT_EQ(r.role, QStringLiteral("Science"));
    EXPECT_TRUE(r.toString().startsWith(QStringLiteral("SalaryRecord(id: p1, schoolId: , employeeId: e1, role: Science")));

    const Json stored = salaryTestStored("r1", "e1", 3, 2026, 9500);
    const SalaryRecordDto dto = SalaryRecordDto::fromJson(stored);
    EXPECT_EQ(dto.toJson(), stored);
    EXPECT_EQ(dto.toDomain().netPay, 9500.0);
    // A fractional month is cut, not rounded: 3.9 reads as 3.
    Json fractional = stored;
    fractional["month"] = 3.9;
    EXPECT_EQ(SalaryRecordDto::fromJson(fractional).month, 3);
    // Each pair damages one field of a good record. A null value stands for removing the key, the
    // others replace it with a wrong type or an unreadable date, and all of them must throw.
    for (const auto &[key, value] : std::vector<std::pair<const char *, Json>> {
             {"role", Json()}, {"netPay", Json("9500")}, {"paymentDate", Json("not a date")}, {"status", Json(1)}}) {
        Json broken = stored;
        if (value.is_null()) {
            broken.erase(key);
        } else {
            broken[key] = value;
        }
        EXPECT_THROW(SalaryRecordDto::fromJson(broken), std::invalid_argument) << key;
    }
}

TEST_F(SalaryRepositoryTest, PayslipsWinOverStoredRecordsAndVoidOnesGiveWayToThem)
{
    // The seeds cover each way a month can be filled for e1: April has a payslip and a stored
    // record, March a void payslip and a stored record, February only a stored record, January and
    // December only payslips.
    putDoc(QStringLiteral("hr_payslips/p-apr"), salaryTestPayslip("e1", 4, 2026, 26000));
    putDoc(QStringLiteral("hr_payslips/p-mar-void"), salaryTestPayslip("e1", 3, 2026, 1, "void"));
    putDoc(QStringLiteral("hr_payslips/p-dec"), salaryTestPayslip("e1", 12, 2025, 25000));
    putDoc(QStringLiteral("hr_payslips/p-jan"), salaryTestPayslip("e1", 1, 2026, 24000));
    putDoc(QStringLiteral("hr_payslips/p-other"), salaryTestPayslip("e2", 4, 2026, 30000));
    putDoc(QStringLiteral("salary_records/r-apr"), salaryTestStored("r-apr", "e1", 4, 2026, 9999));
    putDoc(QStringLiteral("salary_records/r-mar"), salaryTestStored("r-mar", "e1", 3, 2026, 9500));
    putDoc(QStringLiteral("salary_records/r-feb"), salaryTestStored("r-feb", "e1", 2, 2026, 9400));

    const auto repo = adapter();
    // April shows 26000 from the payslip, not the stored 9999, while March falls to the stored
    // 9500 because its payslip is void. Ordering goes by year before month, so 12/2025 comes last
    // although 12 is the highest month number.
    EXPECT_EQ(summary(wait(repo->getSalaryHistory(QStringLiteral("s1"), QStringLiteral("e1")))),
              (QStringList {"p-apr e1 4/2026 26000.0", "r-mar e1 3/2026 9500.0", "r-feb e1 2/2026 9400.0",
                            "p-jan e1 1/2026 24000.0", "p-dec e1 12/2025 25000.0"}));
    // The lines are sorted before comparing, so this check does not depend on the order of
    // employees within a month.
    QStringList april = summary(wait(repo->getSalaryReports(QStringLiteral("s1"), 4, 2026)));
    april.sort();
    EXPECT_EQ(april, (QStringList {"p-apr e1 4/2026 26000.0", "p-other e2 4/2026 30000.0"}));

    // A stored document that does not read fails the whole call.
    putDoc(QStringLiteral("salary_records/r-bad"), Json {{"schoolId", "s1"}, {"employeeId", "e1"}, {"month", 4}, {"year", 2026}});
    const auto broken = wait(repo->getSalaryReports(QStringLiteral("s1"), 4, 2026));
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().message().contains(QStringLiteral("missing key"))) << broken.error().message().toStdString();
}

TEST_F(SalaryRepositoryTest, AFailedPayslipReadFallsBackToTheLiveQueryForEightSecondsAtMost)
{
    putDoc(QStringLiteral("hr_payslips/p-apr"), salaryTestPayslip("e1", 4, 2026, 26000));
    putDoc(QStringLiteral("hr_payslips/p-void"), salaryTestPayslip("e1", 4, 2026, 1, "void"));
    putDoc(QStringLiteral("salary_records/r-mar"), salaryTestStored("r-mar", "e1", 3, 2026, 9500));
    // Only payslip queries on the cloud store fail from here on; salary_records stays readable
    // there, and the embedded store behind the default payroll repository is unaffected.
    cloud->setMissingIndex([](const platform::Query &q) { return q.collectionPath() == QLatin1String("hr_payslips"); });

    // The live query (on a store that answers) delivers the payslips.
    EXPECT_EQ(summary(wait(adapter()->getSalaryHistory(QStringLiteral("s1"), QStringLiteral("e1")))),
              (QStringList {"p-apr e1 4/2026 26000.0", "r-mar e1 3/2026 9500.0"}));

    // A live query that stays silent is given up after the limit: stored records only.
    auto silent = std::make_shared<SalarySilentPayroll>();
    // The short limit keeps the wait brief. The adapter is held in a variable because the history
    // call is still pending across the next statements.
    const auto limited = adapter(silent, std::chrono::milliseconds(300));
    auto history = limited->getSalaryHistory(QStringLiteral("s1"), QStringLiteral("e1"));
    EXPECT_TRUE(test::stillWaitingAfterTwoTurns(history)) << "the live query was not waited for";
    EXPECT_EQ(summary(wait(std::move(history))), (QStringList {"r-mar e1 3/2026 9500.0"}));
    EXPECT_EQ(silent->watched, 1);
    // The default of eight seconds is checked as a value, which avoids waiting it out.
    EXPECT_EQ(SalaryAdapterCollaborators {}.fallbackLimit, std::chrono::milliseconds(8000));

    // An error of the live query reaches the caller.
    PayrollRepositoryCollaborators p;
    // Placing the payroll repository on the cloud store makes the live query meet the same missing
    // index. Unlike silence, that error fails the whole call and is not replaced by stored
    // records.
    p.documents = cloud;
    p.actor = [this] { return currentActor; };
    const auto failed = wait(adapter(std::make_shared<PayrollRepositoryImpl>(std::move(p)))
                                 ->getSalaryReports(QStringLiteral("s1"), 4, 2026));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().contains(QStringLiteral("requires an index")));
}

TEST_F(SalaryRepositoryTest, OnlySalaryViewHoldersSeeTheSchoolAndAnEmployeeSeesOnlyTheirOwnHistory)
{
    putEmployee(QStringLiteral("e1"), QStringLiteral("s1"), QStringLiteral("u-teacher"));
    putEmployee(QStringLiteral("e2"), QStringLiteral("s1"), QStringLiteral("u-other"));
    putDoc(QStringLiteral("hr_payslips/p1"), salaryTestPayslip("e1", 4, 2026, 26000));
    putDoc(QStringLiteral("hr_payslips/p2"), salaryTestPayslip("e2", 4, 2026, 30000));
    const auto repo = adapter();
    // Expected list sizes per actor: month counts the April report for the school, ownHistory is
    // always the history of e1 and otherHistory that of e2, whoever is signed in.
    const struct
    {
        auth::UserRole role;
        const char *uid;
        int month;
        int ownHistory;
        int otherHistory;
    } cases[] = {
        {auth::UserRole::hrManager, "u-hr", 2, 1, 1},
        {auth::UserRole::accountant, "u-acct", 2, 1, 1},
        {auth::UserRole::schoolAdmin, "u-admin", 2, 1, 1},
        {auth::UserRole::teacher, "u-teacher", 0, 1, 0},
        {auth::UserRole::librarian, "u-other", 0, 0, 1},
        {auth::UserRole::parent, "u-parent", 0, 0, 0},
        {auth::UserRole::student, "u-teacher", 0, 0, 0},
    };
    for (const auto &c : cases) {
        currentActor = test::hrActor(c.role, QStringLiteral("s1"), QString::fromLatin1(c.uid));
        const auto month = wait(repo->getSalaryReports(QStringLiteral("s1"), 4, 2026));
        const auto own = wait(repo->getSalaryHistory(QStringLiteral("s1"), QStringLiteral("e1")));
        const auto other = wait(repo->getSalaryHistory(QStringLiteral("s1"), QStringLiteral("e2")));
        // A refused reader gets a successful, empty list, not a failure, so all three results must
        // hold a value before their sizes are compared.
        ASSERT_TRUE(month && own && other) << c.uid;
        EXPECT_EQ(int(month->size()), c.month) << c.uid;
        EXPECT_EQ(int(own->size()), c.ownHistory) << c.uid;
        EXPECT_EQ(int(other->size()), c.otherHistory) << c.uid;
    }
    // Another school, or nobody signed in: nothing.
    currentActor = test::hrActor(auth::UserRole::hrManager, QStringLiteral("s2"));
    EXPECT_TRUE(wait(repo->getSalaryReports(QStringLiteral("s1"), 4, 2026))->empty());
    currentActor.reset();
    EXPECT_TRUE(wait(repo->getSalaryHistory(QStringLiteral("s1"), QStringLiteral("e1")))->empty());
}
