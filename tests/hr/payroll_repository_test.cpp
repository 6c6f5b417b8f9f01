/*
 * Exercises payroll runs against an embedded document store: who may run them, what each employee
 * is paid, and what remains when a commit fails or the program stops midway. Writes go from the
 * repository through a commit counter, which numbers them and injects faults, into the store that
 * the tests then inspect, while a recording ledger keeps the postings and reversals. A run locks
 * its period, reads attendance, commits payslips in batches, voids the earlier set in batches and
 * then settles the run document and the ledger. Commit numbers count from the last clearing of
 * counter->sizes, so a test clears it before aiming a fault.
 */
#include "features/accounting/domain/ledger_posting.h"
#include "features/hr/data/payroll_repository_impl.h"
#include "hr_test_support.h"
#include "support/loop_turn_counter.h"

#include <QTimer>

using namespace veltra;
using namespace veltra::hr;

namespace {

// The general ledger as a record of the calls it received.
class PayrollRecordingLedger : public accounting::LedgerPosting
{
public:
    // Fee and fine postings play no part in these tests, so they complete without leaving a
    // record.
    QCoro::Task<bool> postFeePayment(QString, QString, Money, QString, QString) override { co_return true; }
    QCoro::Task<bool> reverseFeePayment(QString, QString, Money, QString, QString) override { co_return true; }
    QCoro::Task<> postPayroll(QString schoolId, QString runId, int month, int year, Money netTotal) override
    {
        // One entry per call, in the form "s1 <run id> 4/2026 53613.63". The total is the text
        // Money gives, which ends a whole amount in ".0", as in 12600000.0.
        posted.push_back(schoolId + QLatin1Char(' ') + runId + QLatin1Char(' ') + QString::number(month)
                         + QLatin1Char('/') + QString::number(year) + QLatin1Char(' ') + netTotal.text());
        co_return;
    }
    QCoro::Task<> postLibraryFine(QString, QString, Money, QString) override { co_return; }
    QCoro::Task<> reversePayroll(QString schoolId, QString runId) override
    {
        reversed.push_back(schoolId + QLatin1Char(' ') + runId);
        co_return;
    }

    QStringList posted;
    QStringList reversed;
};

// Counts commits and fails the chosen one.
class PayrollCommitCounter : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;

    // Passes audit batches straight on, then treats any other commit in a fixed order: number it,
    // await the hook, fail it or store it, and cut the store off afterwards if asked. Numbers
    // start at one and failed commits are counted too, so failCommit and dieAfter name the nth
    // commit since sizes was last cleared.
    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override
    {
        // The audit trail's own commit (an entry and the school's activity of it) is not one of the run's.
        if (std::ranges::any_of(batch.operations(), [](const platform::WriteOperation &op) {
                return op.path.startsWith(QLatin1String("audit_logs/"));
            })) {
            co_return co_await FaultyDocumentStore::commit(std::move(batch));
        }
        // The size has to be read before the batch is moved into the base store below.
        sizes.push_back(int(batch.size()));
        // Kept in a local because the hook can start another run, whose commits would make sizes
        // grow while this one is suspended.
        const int number = int(sizes.size());
        if (beforeCommit) {
            co_await beforeCommit(number);
        }
        if (number == failCommit) {
            // Returns without calling the base store, so nothing of this batch is written. Later
            // commits work again, which lets the run clean up after itself.
            co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("commit lost"));
        }
        auto committed = co_await FaultyDocumentStore::commit(std::move(batch));
        // This batch is stored and reported as successful; the cut comes after it. Unlike
        // failCommit, this also defeats the run's own attempt to undo its work.
        if (number == dieAfter) {
            setUnreachable(true);  // the program stops here: nothing it tries afterwards reaches the store
        }
        co_return committed;
    }

    std::vector<int> sizes;
    // Zero switches a fault off, since no commit has that number. The same holds for dieAfter.
    int failCommit = 0;
    int dieAfter = 0;
    // Awaited with the commit's number before the fault check; an empty function is skipped.
    std::function<QCoro::Task<>(int)> beforeCommit;
};

class PayrollRepositoryTest : public test::HrBackendTest
{
protected:
    void SetUp() override
    {
        HrBackendTest::SetUp();
        // The same counter serves the payroll, the HR repository and the audit logger, so a store
        // made unreachable is unreachable to all three. Test data committed to embedded directly
        // goes round it and shifts no commit numbers.
        counter = std::make_shared<PayrollCommitCounter>(embedded);
        ledger = std::make_shared<PayrollRecordingLedger>();
        // April 2026, the period run() uses by default, is over at this moment.
        clock->set(QDateTime(QDate(2026, 5, 2), QTime(9, 0), Qt::LocalTime));
        PayrollRepositoryCollaborators c;
        c.documents = counter;
        c.hr = repository(counter);
        c.auditLogger = std::make_shared<enterprise::AuditLogger>(counter, auditSubject());
        c.ledger = ledger;
        c.actor = [this] { return currentActor; };
        payroll = std::make_shared<PayrollRepositoryImpl>(std::move(c));
    }

    // Ids are padded to four digits and codes are not: the employee at index 7 has the id e0007
    // and the code E7.
    std::vector<HrEmployee> staff(int count, EmployeeStatus status = EmployeeStatus::active)
    {
        std::vector<HrEmployee> list;
        for (int i = 0; i < count; ++i) {
            HrEmployee e = employee(QStringLiteral("E%1").arg(i), QStringLiteral("Emp%1").arg(i));
            e.id = QStringLiteral("e%1").arg(i, 4, 10, QLatin1Char('0'));
            e.status = status;
            list.push_back(e);
        }
        return list;
    }
    // For each employee gross is 20,000.00 + 8,000.00 + 2,000.00 = 30,000.00. Deductions of
    // 1,800.00 and 200.00 leave a net of 28,000.00 at full attendance, and the totals expected
    // further down are built on these figures.
    static std::map<QString, SalaryStructure> structuresFor(const std::vector<HrEmployee> &list)
    {
        std::map<QString, SalaryStructure> map;
        for (const auto &e : list) {
            SalaryStructure s;
            s.employeeId = e.id;
            s.schoolId = QStringLiteral("s1");
            s.basic = Money::fromPaise(2'000'000);
            s.hra = Money::fromPaise(800'000);
            s.da = Money::fromPaise(200'000);
            s.pfEmployee = Money::fromPaise(180'000);
            s.professionalTax = Money::fromPaise(20'000);
            map[e.id] = s;
        }
        return map;
    }
    // Moves the clock on by a second first, so successive runs start at different times. Every
    // employee gets a structure here; a test that needs one to be missing calls processPayroll
    // itself.
    Result<PayrollRunResult> run(const std::vector<HrEmployee> &list, int month = 4, int year = 2026,
                                 const QString &school = QStringLiteral("s1"))
    {
        clock->advanceSeconds(1);
        return wait(payroll->processPayroll(list, month, school, structuresFor(list), year));
    }
    // Statuses of the period's payslips by run id.
    std::map<QString, std::map<std::string, int>> payslipsByRun()
    {
        // A run or status without payslips has no key at all, so comparing the whole map also
        // rules out payslips of unexpected runs.
        std::map<QString, std::map<std::string, int>> byRun;
        for (const auto &d : docs("hr_payslips")) {
            ++byRun[QString::fromStdString(d.data.at("runId").get<std::string>())][d.data.at("status").get<std::string>()];
        }
        return byRun;
    }
    // Splits the marks into commits of at most 400, so 2100 marks become five commits of 400 and
    // one of 100. Numbers are padded to five digits, which keeps the document names in numeric
    // order. A failing ASSERT ends only this helper, not the test that called it.
    void putMarks(int count, const QString &prefix, const Json &mark)
    {
        for (int first = 0; first < count; first += 400) {
            platform::WriteBatch batch;
            for (int i = first; i < std::min(count, first + 400); ++i) {
                batch.set(QStringLiteral("attendance/%1%2").arg(prefix).arg(i, 5, 10, QLatin1Char('0')), mark);
            }
            ASSERT_TRUE(wait(embedded->commit(std::move(batch))).has_value());
        }
    }

    // The batch sizes in which `count` writes are committed.
    static std::vector<int> batchesOf(int count)
    {
        // Full batches followed by the remainder: 450 with a batch size of 200, say, gives 200,
        // 200 and 50, and a count of zero gives an empty list. Using the repository's own constant
        // keeps the expectations in step with it, but the fault tests need 450 to span at least
        // two batches.
        std::vector<int> sizes;
        for (int left = count; left > 0; left -= PayrollRepositoryImpl::kBatchSize) {
            sizes.push_back(std::min(left, PayrollRepositoryImpl::kBatchSize));
        }
        return sizes;
    }

    std::shared_ptr<PayrollCommitCounter> counter;
    std::shared_ptr<PayrollRecordingLedger> ledger;
    std::shared_ptr<PayrollRepositoryImpl> payroll;
};

// Describes a staff mark in school s1 on 15 April 2026, which lies in the default period. Tests
// override single fields to make marks that must not count.
Json payrollRepoMark(const char *targetId, const char *status)
{
    return Json {{"schoolId", "s1"}, {"targetType", "staff"}, {"targetId", targetId}, {"date", "2026-04-15T09:00:00"},
                 {"status", status}, {"notes", ""}};
}

} // namespace

// The bad periods, the wrong schools and the teacher's attempts all come before the check for an
// empty store, so one look covers them. The accepted runs come last because they do write.
TEST_F(PayrollRepositoryTest, RulesScopeAndRightsAreCheckedBeforeAnythingIsWritten)
{
    const auto list = staff(2);
    const struct
    {
        int month;
        int year;
        const char *school;
        const char *message;
    } refused[] = {
        {13, 2026, "s1", "Invalid payroll month"},
        {0, 2026, "s1", "Invalid payroll month"},
        {4, 1999, "s1", "Invalid payroll year"},
        {4, 2101, "s1", "Invalid payroll year"},
        {4, 2026, "", "permission-denied: no school selected"},
        {4, 2026, "s2", "permission-denied: the payroll of school \"s2\" is not yours"},
    };
    for (const auto &c : refused) {
        const auto result = run(list, c.month, c.year, QString::fromLatin1(c.school));
        ASSERT_FALSE(result.has_value()) << c.message;
        EXPECT_EQ(result.error().message(), QString::fromLatin1(c.message));
    }
    // The repository asks for the actor at call time, so this takes effect although the repository
    // was built in SetUp.
    currentActor = test::hrActor(auth::UserRole::teacher);
    EXPECT_FALSE(run(list).has_value());
    EXPECT_FALSE(wait(payroll->voidPayrollPeriod(4, QStringLiteral("s1"), 2026)).has_value());
    EXPECT_TRUE(docs("hr_payslips").empty());
    EXPECT_TRUE(docs("hr_payroll_runs").empty());

    currentActor = test::hrActor(auth::UserRole::hrManager);
    // None of the four statuses set below is payable; active and probation are, as the next test
    // shows. With nobody eligible the call returns an error, unlike a run whose employees only
    // lack structures, which returns a result with the status failed.
    auto inactive = staff(4);
    inactive[0].status = EmployeeStatus::onLeave;
    inactive[1].status = EmployeeStatus::resigned;
    inactive[2].status = EmployeeStatus::terminated;
    inactive[3].status = EmployeeStatus::transferred;
    const auto none = run(inactive);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), kPayrollNoEligible);

    // 1999 and 2101 were refused above, so the accepted range includes both of its ends.
    for (const int year : {2000, 2100}) {
        EXPECT_TRUE(run(list, 1, year).has_value()) << year;
    }
}

// Of the four employees, the first has three marks, the second has no structure, the third is on
// probation and the fourth has resigned. Two are paid and one is skipped, so the resigned employee
// counts as neither.
TEST_F(PayrollRepositoryTest, ARunPaysFromAttendanceWritesTheRunAndPostsIt)
{
    auto list = staff(4);
    list[2].status = EmployeeStatus::probation;
    list[3].status = EmployeeStatus::resigned;
    // The marks name this staff id rather than the HR id, so they count only if the run also looks
    // under the employee's other identities.
    list[0].staffId = QStringLiteral("staff-0");
    auto structures = structuresFor(list);
    structures.erase(list[1].id);
    putDoc(QStringLiteral("attendance/a1"), payrollRepoMark("staff-0", "absent"));
    putDoc(QStringLiteral("attendance/a2"), payrollRepoMark("staff-0", "late"));
    putDoc(QStringLiteral("attendance/a3"), payrollRepoMark("staff-0", "halfDay"));

    const auto result = wait(payroll->processPayroll(list, 4, QStringLiteral("s1"), structures, 2026));
    ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
    EXPECT_EQ(result->processed, 2);
    EXPECT_EQ(result->skipped, 1);
    EXPECT_EQ(result->status, QStringLiteral("completed"));
    EXPECT_TRUE(result->runId.startsWith(QStringLiteral("PAY-202604-")));
    // The prefix PAY-202604- takes 11 characters, and 13 more follow it.
    EXPECT_EQ(result->runId.size(), 11 + 13);

    std::map<QString, Payslip> byEmployee;
    for (const auto &d : docs("hr_payslips")) {
        EXPECT_EQ(d.data.at("id"), d.id.toStdString());
        const Payslip p = Payslip::fromFirestore(d.id, d.data);
        byEmployee[p.employeeId] = p;
    }
    ASSERT_EQ(byEmployee.size(), 2u);
    // Full attendance would give 28,000.00. The absence, the late mark and the half day together
    // cost 2,386.37, about 1.75 days at 30,000.00 / 22 working days, which leaves 25,613.63.
    EXPECT_EQ(byEmployee.at(list[0].id).net.paise(), 2'561'363);
    EXPECT_EQ(byEmployee.at(list[0].id).workingDays, 22);
    // This employee has no marks at all, and that counts as full attendance rather than as
    // absence.
    EXPECT_EQ(byEmployee.at(list[2].id).net.paise(), 2'800'000);

    const auto runDoc = doc(QStringLiteral("hr_payroll_runs/") + result->runId);
    ASSERT_TRUE(runDoc.has_value());
    // The sum of the two nets, 25,613.63 + 28,000.00. The ledger has to receive the same figure.
    EXPECT_EQ(runDoc->at("netTotal").get<double>(), 53613.63);
    EXPECT_EQ(runDoc->at("status"), "completed");
    EXPECT_EQ(ledger->posted, QStringList {QStringLiteral("s1 ") + result->runId + QStringLiteral(" 4/2026 53613.63")});
    EXPECT_TRUE(ledger->reversed.isEmpty());
    EXPECT_TRUE(auditActions().contains(QStringLiteral("payroll.execute")));
    // The lock document is removed when the run ends; one left behind would keep the next run of
    // the period out.
    EXPECT_TRUE(docs("hr_payroll_locks").empty());
}

// The marks are read for the employees' identities (more of them than one query may name), and the
// summaries equal those of a tally over every mark of the school: marks against the staff, teacher and user
// records, marks without a target type, overtime split between two identities; pupils' marks, others' marks
// and another school's marks left out.
TEST_F(PayrollRepositoryTest, MarksReadForTheEmployeesCountAsEveryMarkOfTheSchoolWould)
{
    auto list = staff(40);
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].staffId = QStringLiteral("staff-%1").arg(i);
        // All 40 employees have an HR id and a staff id, and every fifth also has a teacher id and
        // a user id: 40 + 40 + 8 + 8 = 96 identities to look marks up by.
        if (i % 5 == 0) {
            list[i].teacherId = QStringLiteral("teacher-%1").arg(i);
            list[i].userId = QStringLiteral("user-%1").arg(i);
        }
    }
    const char *const statuses[] = {"present", "absent", "late", "halfDay", "leave", "Present", "half day"};
    std::vector<Json> marks;
    for (size_t i = 0; i < list.size(); ++i) {
        const HrEmployee &e = list[i];
        // Where the teacher or user id is missing, its mark falls on the HR id or the staff id
        // instead, so these identities then receive two marks each.
        const QString targets[] = {e.id, *e.staffId, e.teacherId.value_or(e.id), e.userId.value_or(*e.staffId)};
        for (int m = 0; m < 4; ++m) {
            // The status shifts with the employee and the mark: employee 3 gets halfDay, leave,
            // Present and half day. The last two put differently spelt statuses through both ways
            // of counting.
            Json mark = payrollRepoMark(targets[m].toStdString().c_str(), statuses[(i + size_t(m)) % 7]);
            // The day wraps within 1 to 28, so every mark stays in April: the first mark of
            // employee 30 falls on day 1 + 30 % 28 = 3.
            mark["date"] = QStringLiteral("2026-04-%1T09:00:00").arg(1 + int(i + size_t(m)) % 28, 2, 10, QLatin1Char('0')).toStdString();
            if (i % 3 == 0) {
                mark["notes"] = "OT:1.25";
            }
            if (m == 3 && i % 4 == 0) {
                mark.erase("targetType");
            }
            marks.push_back(mark);
        }
        // Three marks per employee that must not count: one of a pupil with the same id, one with
        // the same id in another school, and one of a person who is not on the list.
        Json pupil = payrollRepoMark(e.id.toStdString().c_str(), "absent");
        pupil["targetType"] = "Student";
        marks.push_back(pupil);
        Json elsewhere = payrollRepoMark(e.id.toStdString().c_str(), "absent");
        elsewhere["schoolId"] = "s2";
        marks.push_back(elsewhere);
        marks.push_back(payrollRepoMark(("someone-" + std::to_string(i)).c_str(), "absent"));
    }
    platform::WriteBatch batch;
    for (size_t n = 0; n < marks.size(); ++n) {
        // There are 7 marks for each of 40 employees, 280 in all. Their names run backwards from
        // m0280 to m0001, so the order of the names is the reverse of the order in which the marks
        // were made.
        batch.set(QStringLiteral("attendance/m%1").arg(marks.size() - n, 4, 10, QLatin1Char('0')), marks[n]);
    }
    ASSERT_TRUE(wait(embedded->commit(std::move(batch))).has_value());

    // The reference result: one tally is given the marks of s1 directly, without the repository's
    // queries. The school is filtered in this loop, whereas the marks of pupils and strangers go
    // in and have to be discarded by the tally.
    PayrollAttendanceTally whole(list, 2026, 4, payrollWorkingDays(2026, 4, {}));
    for (const auto &d : docs("attendance")) {
        if (d.data.value("schoolId", std::string()) == "s1") {
            whole.addMark(d.data);
        }
    }
    const auto expected = whole.summaries();
    const auto summaries = wait(payroll->loadAttendanceSummaries(list, 4, QStringLiteral("s1"), 2026));
    ASSERT_TRUE(summaries.has_value()) << summaries.error().message().toStdString();
    ASSERT_EQ(summaries->size(), expected.size());
    int counted = 0;
    for (const auto &[id, want] : expected) {
        SCOPED_TRACE(id.toStdString());
        const EmployeeAttendanceSummary &got = summaries->at(id);
        EXPECT_EQ(got.workingDays, want.workingDays);
        EXPECT_EQ(got.presentDays, want.presentDays);
        EXPECT_EQ(got.absentDays, want.absentDays);
        EXPECT_EQ(got.lateDays, want.lateDays);
        EXPECT_EQ(got.halfDays, want.halfDays);
        EXPECT_EQ(got.leaveDays, want.leaveDays);
        EXPECT_EQ(got.overtimeHours, want.overtimeHours);
        // Guards against an empty comparison: equal summaries would prove little if no mark had
        // counted, so more than 30 of the 40 employees have to show a shortfall or an absence.
        counted += want.presentDays != want.workingDays || want.absentDays > 0 ? 1 : 0;
    }
    EXPECT_GT(counted, 30);
}

TEST_F(PayrollRepositoryTest, EveryMarkOfTheSchoolCountsAndAFailedReadFailsTheRun)
{
    const auto list = staff(1);
    putMarks(2100, QStringLiteral("other"), payrollRepoMark("someone-else", "absent"));
    // The name zzz sorts after the 2100 marks that start with "other", so a read that stopped
    // early would miss this mark and report no absence.
    putDoc(QStringLiteral("attendance/zzz"), payrollRepoMark("e0000", "absent"));
    const auto summaries = wait(payroll->loadAttendanceSummaries(list, 4, QStringLiteral("s1"), 2026));
    ASSERT_TRUE(summaries.has_value());
    EXPECT_EQ(summaries->at(QStringLiteral("e0000")).absentDays, 1);

    const auto first = run(list);
    ASSERT_TRUE(first.has_value());
    // Reading each of these collections is made to fail in turn. A run that went on without them
    // could pay the wrong amounts, so the read error has to come out as the error of the run.
    for (const char *collection : {"attendance", "hr_leave_requests", "hr_holidays"}) {
        counter->setMissingIndex([collection](const platform::Query &q) {
            return q.collectionPath() == QLatin1String(collection);
        });
        const auto failed = run(list);
        ASSERT_FALSE(failed.has_value()) << collection;
        EXPECT_TRUE(failed.error().message().contains(QStringLiteral("requires an index"))) << collection;
    }
    counter->setMissingIndex({});
    // The failed runs neither left payslips of their own nor voided those of the first run.
    EXPECT_EQ(payslipsByRun(), (std::map<QString, std::map<std::string, int>> {{first->runId, {{"completed", 1}}}}));
    EXPECT_EQ(docs("hr_payroll_runs").size(), 1u);
    EXPECT_TRUE(ledger->reversed.isEmpty());
}

TEST_F(PayrollRepositoryTest, AReRunReplacesTheFirstAndAFaultInTheSecondBatchLeavesItInForce)
{
    const auto list = staff(450);
    const auto first = run(list);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->processed, 450);
    // Only payslip batches appear here: there was no earlier set to void, and the lock and the run
    // document add no counted commit.
    std::vector<int> payslipCommits(counter->sizes.begin(), counter->sizes.end());
    EXPECT_EQ(payslipCommits, batchesOf(450));

    counter->sizes.clear();
    // With sizes just cleared, 2 means the second payslip batch of the broken run. Its first batch
    // is stored by then and has to be voided by later commits, which go through.
    counter->failCommit = 2;
    const auto broken = run(list);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().message(), QStringLiteral("unavailable: commit lost"));
    auto byRun = payslipsByRun();
    EXPECT_EQ(byRun.at(first->runId), (std::map<std::string, int> {{"completed", 450}}));
    ASSERT_EQ(byRun.size(), 2u);  // the broken run's first batch, voided again
    for (const auto &[runId, statuses] : byRun) {
        if (runId != first->runId) {
            EXPECT_EQ(statuses, (std::map<std::string, int> {{"void", PayrollRepositoryImpl::kBatchSize}}));
        }
    }
    EXPECT_TRUE(ledger->reversed.isEmpty());
    EXPECT_EQ(ledger->posted.size(), 1);

    counter->failCommit = 0;
    const auto second = run(list);
    ASSERT_TRUE(second.has_value());
    byRun = payslipsByRun();
    EXPECT_EQ(byRun.at(first->runId), (std::map<std::string, int> {{"void", 450}}));
    EXPECT_EQ(byRun.at(second->runId), (std::map<std::string, int> {{"completed", 450}}));
    // The reversal belongs to the successful re-run; after the broken one the first run had to
    // stay posted.
    EXPECT_EQ(ledger->reversed, QStringList {QStringLiteral("s1 ") + first->runId});
    ASSERT_EQ(ledger->posted.size(), 2);
    // 450 payslips of 28,000.00 come to 12,600,000.00.
    EXPECT_EQ(ledger->posted.last(), QStringLiteral("s1 ") + second->runId + QStringLiteral(" 4/2026 12600000.0"));

    const auto voided = wait(payroll->voidPayrollPeriod(4, QStringLiteral("s1"), 2026));
    ASSERT_TRUE(voided.has_value());
    // Only payslips in force are counted, not those that were void already. A repeated call
    // therefore finds 0, and the fallback of -1 keeps an error from passing as that zero.
    EXPECT_EQ(*voided, 450);
    EXPECT_EQ(ledger->reversed.size(), 2);
    EXPECT_EQ(wait(payroll->voidPayrollPeriod(4, QStringLiteral("s1"), 2026)).value_or(-1), 0);
}

TEST_F(PayrollRepositoryTest, TwoRunsOfOnePeriodDoNotInterleave)
{
    const auto list = staff(3);
    // The delay keeps the first run waiting on the store while the second one starts.
    counter->setDelay(std::chrono::milliseconds(5));
    // A QCoro task starts running when it is called, so both runs are under way before the first
    // co_await. The coroutine still uses the lambda's captures after it has been suspended, so the
    // lambda has to stay alive until wait() returns; as a named variable it does.
    auto both = [&]() -> QCoro::Task<std::pair<Result<PayrollRunResult>, Result<PayrollRunResult>>> {
        auto a = payroll->processPayroll(list, 4, QStringLiteral("s1"), structuresFor(list), 2026);
        auto b = payroll->processPayroll(list, 4, QStringLiteral("s1"), structuresFor(list), 2026);
        auto ra = co_await std::move(a);
        auto rb = co_await std::move(b);
        co_return std::make_pair(std::move(ra), std::move(rb));
    };
    const auto [a, b] = wait(both());
    // Exactly one of the two succeeds, and the test leaves open which. The refused one is then
    // picked by testing a.
    ASSERT_NE(a.has_value(), b.has_value());
    const auto &refused = a ? b : a;
    EXPECT_EQ(refused.error().message(), kPayrollPeriodBusy);
    counter->setDelay(std::chrono::milliseconds(0));
    EXPECT_EQ(payslipsByRun().size(), 1u);
    EXPECT_TRUE(run(list).has_value());  // the period is free again afterwards
}

TEST_F(PayrollRepositoryTest, StructuresBelongToASchool)
{
    SalaryStructure mine = structuresFor(staff(1)).begin()->second;
    std::vector<size_t> watched;
    auto subscription = payroll->watchSalaryStructures(QStringLiteral("s1")).listen(
        [&watched](const std::vector<SalaryStructure> &list) { watched.push_back(list.size()); });
    // The first, empty list has to arrive before anything is saved, so that the later change to
    // one structure is seen as an update of a running watch.
    ASSERT_TRUE(test::waitUntil([&] { return watched == std::vector<size_t> {0}; }));

    // Only an employee of the school gets a structure.
    const auto orphan = wait(payroll->saveSalaryStructure(mine));
    ASSERT_FALSE(orphan.has_value());
    EXPECT_EQ(orphan.error().message(), kHrEmployeeNotFound);
    putEmployee(QStringLiteral("e0000"));
    const auto saved = wait(payroll->saveSalaryStructure(mine));
    ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
    // The id of a structure is the id of its employee, so an employee has at most one.
    EXPECT_EQ(*saved, QStringLiteral("e0000"));
    ASSERT_TRUE(test::waitUntil([&] { return watched.back() == 1; }));
    subscription.cancel();
    putEmployee(QStringLiteral("theirs"), QStringLiteral("s2"));
    SalaryStructure foreignEmployee = mine;
    foreignEmployee.employeeId = QStringLiteral("theirs");
    // The structure claims school s1 for an employee of s2. The answer is the same as for an
    // employee who does not exist.
    EXPECT_EQ(wait(payroll->saveSalaryStructure(foreignEmployee)).error().message(), kHrEmployeeNotFound);
    putDoc(QStringLiteral("hr_salary_structures/theirs"),
           Json {{"schoolId", "s2"}, {"employeeId", "theirs"}, {"basic", 99}});

    const auto listed = wait(payroll->salaryStructures(QStringLiteral("s1")));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    // Gross adds basic, hra and da: 2,000,000 + 800,000 + 200,000 paise. The deductions are not
    // part of it.
    EXPECT_EQ(listed->front().gross().paise(), 3'000'000);

    SalaryStructure foreign = mine;
    foreign.employeeId = QStringLiteral("theirs");
    // The s2 document now exists under this very id, so a save that got through would overwrite
    // it. That basic is still 99 shows it was left alone.
    const auto overwrite = wait(payroll->saveSalaryStructure(foreign));
    ASSERT_FALSE(overwrite.has_value());
    EXPECT_EQ(doc(QStringLiteral("hr_salary_structures/theirs"))->at("basic"), 99);

    SalaryStructure noSchool = mine;
    noSchool.schoolId.clear();
    EXPECT_FALSE(wait(payroll->saveSalaryStructure(noSchool)).has_value());
    EXPECT_FALSE(wait(payroll->salaryStructures(QString())).has_value());
    currentActor = test::hrActor(auth::UserRole::teacher);
    EXPECT_FALSE(wait(payroll->saveSalaryStructure(mine)).has_value());
    EXPECT_FALSE(wait(payroll->salaryStructures(QStringLiteral("s1"))).has_value());
}

TEST_F(PayrollRepositoryTest, ThePeriodsPayslipsAreWatchedWholeAndOnlyByTheirHolders)
{
    const auto list = staff(450);
    std::vector<size_t> seen;
    std::map<std::string, int> statuses;
    auto subscription = payroll->watchPayslips(4, QStringLiteral("s1"), 2026)
                            .listen([&](const std::vector<Payslip> &payslips) {
                                // Each delivery carries the complete list, so the tally is rebuilt
                                // from nothing instead of being added to.
                                seen.push_back(payslips.size());
                                statuses.clear();
                                for (const auto &p : payslips) {
                                    ++statuses[p.status.toStdString()];
                                }
                            });
    // Waiting for the first delivery makes sure that both runs take place under a live watch.
    ASSERT_TRUE(test::waitUntil([&] { return !seen.empty(); }));
    ASSERT_TRUE(run(list).has_value());
    ASSERT_TRUE(run(list).has_value());
    // Deliveries in between may show other mixtures; what is waited for is the final state of 900
    // payslips, the void ones included.
    ASSERT_TRUE(test::waitUntil([&] { return statuses == std::map<std::string, int> {{"completed", 450}, {"void", 450}}; }));
    subscription.cancel();

    std::optional<QString> error;
    currentActor = test::hrActor(auth::UserRole::teacher);
    payroll->watchPayslips(4, QStringLiteral("s1"), 2026).listen([](const auto &) {}, [&](const providers::AsyncError &e) {
        error = e.message();
    });
    // Checked without waiting, so the refusal has to arrive while listen() is still running. The
    // callback writes to a local, which is in scope at that point.
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains(QStringLiteral("permission-denied"))) << error->toStdString();
}

TEST_F(PayrollRepositoryTest, ARunThatPaysNobodyIsFailedAndLeavesTheEarlierSetInForce)
{
    const auto list = staff(2);
    const auto first = run(list);
    ASSERT_TRUE(first.has_value());
    clock->advanceSeconds(1);
    // An empty map leaves both employees without a structure. The call still returns a result, and
    // its run document is kept with the status failed. Voiding and posting have to be left out, or
    // the earlier set would be withdrawn with nothing in its place.
    const auto empty = wait(payroll->processPayroll(list, 4, QStringLiteral("s1"), {}, 2026));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->status, QStringLiteral("failed"));
    EXPECT_EQ(empty->skipped, 2);
    EXPECT_EQ(doc(QStringLiteral("hr_payroll_runs/") + empty->runId)->at("status"), "failed");
    EXPECT_EQ(payslipsByRun(), (std::map<QString, std::map<std::string, int>> {{first->runId, {{"completed", 2}}}}));
    EXPECT_EQ(ledger->posted.size(), 1);
    EXPECT_TRUE(ledger->reversed.isEmpty());
}

TEST_F(PayrollRepositoryTest, ARunReportsItsProgressAndPaysOnlyEmployeesOfTheSchool)
{
    auto list = staff(450);
    std::vector<PayrollProgress> heard;
    const auto result = wait(payroll->processPayroll(list, 4, QStringLiteral("s1"), structuresFor(list), 2026,
                                                     [&heard](const PayrollProgress &p) { heard.push_back(p); }));
    ASSERT_TRUE(result.has_value());
    using S = PayrollProgress::Stage;
    std::vector<PayrollProgress> expected {{S::readingAttendance, 0, 450}};
    int written = 0;
    // The count accumulates, so each entry gives the payslips written so far and the last one
    // reaches 450.
    for (const int size : batchesOf(450)) {
        expected.push_back({S::writingPayslips, written += size, 450});
    }
    // This stage is reported even though a first run has no earlier set to void.
    expected.push_back({S::voidingEarlier, 450, 450});
    expected.push_back({S::finished, 450, 450});
    EXPECT_EQ(heard, expected);

    // One employee of another school among the 450 makes the whole run refuse, not just that
    // payslip, and the message names the employee.
    list[7].schoolId = QStringLiteral("s2");
    clock->advanceSeconds(1);
    const auto refused = wait(payroll->processPayroll(list, 4, QStringLiteral("s1"), structuresFor(list), 2026));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              QStringLiteral("permission-denied: employee \"e0007\" is not an employee of school \"s1\""));
    EXPECT_EQ(payslipsByRun().size(), 1u);
}

TEST_F(PayrollRepositoryTest, FiveHundredWorkedExamplesTotalToThePaisa)
{
    const auto list = staff(500);
    for (const char *status : {"absent", "late", "halfDay"}) {
        platform::WriteBatch batch;
        // Each employee gets the three marks of the worked example above and so a net of
        // 25,613.63. Five hundred of these come to 12,806,815.00.
        for (const auto &e : list) {
            Json mark = payrollRepoMark(e.id.toLatin1().constData(), status);
            batch.set(QStringLiteral("attendance/%1-%2").arg(e.id, QString::fromLatin1(status)), mark);
        }
        ASSERT_TRUE(wait(embedded->commit(std::move(batch))).has_value());
    }
    const auto result = run(list);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->processed, 500);
    EXPECT_EQ(doc(QStringLiteral("hr_payroll_runs/") + result->runId)->at("netTotal").get<double>(), 12806815.0);
    Money total;
    for (const auto &d : docs("hr_payslips")) {
        // Summed from the stored payslips, apart from the run's own total, so both have to agree
        // to the paisa: 500 times 2,561,363.
        total += Payslip::fromFirestore(d.id, d.data).net;
    }
    EXPECT_EQ(total.paise(), 1'280'681'500);
}

// A re-run commits its payslips in batches, then the voids of the earlier set in batches. Whichever of them
// fails, a reader sees the earlier set in force, the new set void and the ledger untouched.
TEST_F(PayrollRepositoryTest, AReRunThatFailsAtAnyBatchLeavesTheEarlierSetWhole)
{
    const auto list = staff(450);
    const auto first = run(list);
    ASSERT_TRUE(first.has_value());
    std::vector<int> commits = batchesOf(450);
    commits.insert(commits.end(), commits.begin(), commits.end());
    // Positions in the first half of the list are payslip batches and those in the second half
    // void batches, so each kind fails at every place once.
    for (int failing = 1; failing <= int(commits.size()); ++failing) {
        SCOPED_TRACE(failing);
        counter->sizes.clear();
        counter->failCommit = failing;
        const auto broken = run(list);
        ASSERT_FALSE(broken.has_value());
        EXPECT_EQ(broken.error().message(), QStringLiteral("unavailable: commit lost"));
        // The payslips of broken runs pile up from pass to pass, and all of them are checked again
        // each time.
        for (const auto &[runId, statuses] : payslipsByRun()) {
            if (runId == first->runId) {
                EXPECT_EQ(statuses, (std::map<std::string, int> {{"completed", 450}}));
            } else {
                EXPECT_FALSE(statuses.contains("completed")) << runId.toStdString();
            }
        }
        for (const auto &d : docs("hr_payslips")) {
            if (d.data.at("runId") == first->runId.toStdString()) {
                // When a later void batch fails, the earlier ones have already marked part of the
                // first set. Undoing that has to remove these two fields as well, not just set the
                // status back.
                EXPECT_FALSE(d.data.contains("voidedBy"));
                EXPECT_FALSE(d.data.contains("voidedAt"));
            }
        }
        EXPECT_TRUE(ledger->reversed.isEmpty());
        EXPECT_EQ(ledger->posted.size(), 1);
        // The one document is that of the first run; a broken run leaves none.
        EXPECT_EQ(docs("hr_payroll_runs").size(), 1u);
        EXPECT_TRUE(docs("hr_payroll_locks").empty());
    }
    counter->failCommit = 0;
    counter->sizes.clear();
    const auto second = run(list);
    ASSERT_TRUE(second.has_value());
    // The sizes match exactly, so the payslips that the broken runs left void are not written
    // again: only the 450 in force are voided.
    EXPECT_EQ(counter->sizes, commits);
    const auto byRun = payslipsByRun();
    EXPECT_EQ(byRun.at(first->runId), (std::map<std::string, int> {{"void", 450}}));
    EXPECT_EQ(byRun.at(second->runId), (std::map<std::string, int> {{"completed", 450}}));
    EXPECT_EQ(ledger->reversed, QStringList {QStringLiteral("s1 ") + first->runId});
    EXPECT_EQ(ledger->posted.size(), 2);
}

// A program that stops between batches leaves its journal in the period's lock: the lock keeps others out
// while it may still be alive, and the next run after it runs out undoes the stopped run before its own.
TEST_F(PayrollRepositoryTest, ARunStoppedBetweenBatchesIsUndoneByTheNextRun)
{
    const auto list = staff(450);
    auto live = run(list);
    ASSERT_TRUE(live.has_value());
    // The runs that finished, in order, with the one in force last. Each pass replaces one of
    // them, so the length is also the number of reversals expected by then.
    QStringList completedRuns {live->runId};
    // After its first payslip batch, after its last, after the first void batch, after the last.
    const int payslipBatches = int(batchesOf(450).size());
    for (const int stopAfter : {1, payslipBatches, payslipBatches + 1, 2 * payslipBatches}) {
        SCOPED_TRACE(stopAfter);
        counter->sizes.clear();
        counter->dieAfter = stopAfter;
        // The chosen batch is stored before the store is cut off, so this run can neither undo its
        // work nor release its lock.
        const auto stopped = run(list);
        ASSERT_FALSE(stopped.has_value());
        counter->dieAfter = 0;
        counter->setUnreachable(false);
        const auto locks = docs("hr_payroll_locks");
        ASSERT_EQ(locks.size(), 1u);
        // The lock left behind records the step and the id of the stopped run, which the next run
        // needs in order to undo it.
        EXPECT_TRUE(locks.front().data.contains("step"));
        const QString stoppedRun = QString::fromStdString(locks.front().data.at("runId").get<std::string>());
        // run() moves the clock by one second only, so the lock still holds even though nobody is
        // working under it.
        const auto busy = run(list);
        ASSERT_FALSE(busy.has_value());
        EXPECT_EQ(busy.error().message(), kPayrollPeriodBusy);

        // Sixteen minutes outlast the lock, whereas the ten minutes per batch in the next test do
        // not.
        clock->advanceSeconds(16 * 60);
        const auto next = run(list);
        ASSERT_TRUE(next.has_value()) << next.error().message().toStdString();
        const auto byRun = payslipsByRun();
        EXPECT_EQ(byRun.at(next->runId), (std::map<std::string, int> {{"completed", 450}}));
        EXPECT_EQ(byRun.at(live->runId), (std::map<std::string, int> {{"void", 450}}));
        // Looking the run up with at() also demands that its payslips are still there, void rather
        // than deleted. At least one batch was stored at each stopping point, so the entry has to
        // exist.
        EXPECT_FALSE(byRun.at(stoppedRun).contains("completed"));
        EXPECT_TRUE(docs("hr_payroll_locks").empty());
        // This holds even for the last stopping point, where all batches had been stored: a run
        // stopped before it settled its document is undone, not completed.
        EXPECT_FALSE(doc(QStringLiteral("hr_payroll_runs/") + stoppedRun).has_value());
        // Each replaced run is reversed once; the stopped one was never posted.
        EXPECT_EQ(ledger->reversed.size(), completedRuns.size());
        EXPECT_EQ(ledger->reversed.last(), QStringLiteral("s1 ") + live->runId);
        EXPECT_FALSE(ledger->posted.join(QLatin1Char('|')).contains(stoppedRun));
        completedRuns << next->runId;
        // The run that just finished is the one the next pass has to replace.
        live = next;
    }
}

// However long a run takes, it holds its period: the lock is held again after every batch.
TEST_F(PayrollRepositoryTest, ALongRunKeepsItsPeriodLocked)
{
    const auto list = staff(450);
    // An earlier set is needed so that the long run has void batches to commit as well as payslip
    // batches.
    ASSERT_TRUE(run(list).has_value());
    QStringList others;
    bool probing = false;
    // Called before each commit, it tries a competing run in the middle of the long one. If the
    // competitor ever got as far as committing, it would enter this hook again; the probing flag
    // stops that recursion.
    counter->beforeCommit = [&](int) -> QCoro::Task<> {
        if (probing) {
            co_return;
        }
        probing = true;
        clock->advanceSeconds(10 * 60);  // ten minutes per batch: the run outlasts one lock period twice
        const auto other = co_await payroll->processPayroll(list, 4, QStringLiteral("s1"), structuresFor(list), 2026);
        others << (other ? QStringLiteral("ran") : other.error().message());
        probing = false;
    };
    counter->sizes.clear();
    const auto longRun = run(list);
    // The hook refers to locals of this test while the counter belongs to the fixture, so it is
    // removed before they go out of scope.
    counter->beforeCommit = {};
    ASSERT_TRUE(longRun.has_value());
    // One refusal is expected for each commit of the long run: its payslip batches and as many
    // void batches.
    EXPECT_EQ(others, QStringList(qsizetype(2 * batchesOf(450).size()), kPayrollPeriodBusy));
    EXPECT_EQ(payslipsByRun().at(longRun->runId), (std::map<std::string, int> {{"completed", 450}}));
}

// The payslips are computed and encoded on a worker and written in batches: the event loop keeps turning
// all through a run of five hundred (the earlier run's set voided as well).
TEST_F(PayrollRepositoryTest, TheEventLoopKeepsTurningThroughARunOfFiveHundred)
{
    const auto list = staff(500);
    platform::WriteBatch marks;
    for (const auto &e : list) {
        marks.set(QStringLiteral("attendance/late-") + e.id, payrollRepoMark(e.id.toLatin1().constData(), "late"));
    }
    // Committed to embedded directly, so this batch is not among the counted ones.
    ASSERT_TRUE(wait(embedded->commit(std::move(marks))).has_value());
    ASSERT_TRUE(run(list).has_value());

    // The probe: the writes handed to the store so far. Between two turns of the event loop at most one
    // batch is handed over; how long the loop stood still at most is payroll_bench's to measure.
    counter->sizes.clear();
    test::LoopTurnCounter turns([&] {
        long long written = 0;
        for (const int size : counter->sizes) {
            written += size;
        }
        return written;
    });
    const auto second = run(list);
    turns.stop();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->processed, 500);
    // The run has to be split into several commits, or the limit on the largest piece would prove
    // nothing about the loop turning between them.
    EXPECT_GT(counter->sizes.size(), 2u);
    // Two full batches handed over without a turn of the loop between them would exceed this
    // limit.
    EXPECT_LE(turns.largestPiece(), PayrollRepositoryImpl::kBatchSize);
    EXPECT_GE(turns.turns(), int(counter->sizes.size()));
}

// Two HR employees of one person (the office's and the one an approval made, or two of one account) would be
// paid twice: the run refuses them, names both and writes nothing; other people sharing nothing are paid.
TEST_F(PayrollRepositoryTest, ARunRefusesTwoEmployeesOfOnePersonAndNamesThem)
{
    struct Case
    {
        const char *what;
        // Changes the first two employees of the list; the third is left unrelated to both.
        std::function<void(HrEmployee &, HrEmployee &)> make;
        const char *message; // nullptr: the run goes ahead
    };
    const std::vector<Case> cases {
        {"the same teacher", [](HrEmployee &a, HrEmployee &b) { a.teacherId = b.teacherId = QStringLiteral("tch-asha"); },
         "Payroll not run: Emp0 Rao (E0) and Emp1 Rao (E1) are one person (the same teacher). Keep one HR employee for "
         "them, then generate the payroll again."},
        {"the same staff record", [](HrEmployee &a, HrEmployee &b) { a.staffId = b.staffId = QStringLiteral("stf-1"); },
         "Payroll not run: Emp0 Rao (E0) and Emp1 Rao (E1) are one person (the same staff member). Keep one HR employee "
         "for them, then generate the payroll again."},
        {"the same account",
         [](HrEmployee &a, HrEmployee &b) {
             // The user ids match here and so do the emails once letter case is ignored, so this
             // case does not tell which of the two decides.
             a.userId = b.userId = QStringLiteral("u-asha");
             a.email = QStringLiteral("asha@s1.in");
             b.email = QStringLiteral("Asha@S1.in");
         },
         "Payroll not run: Emp0 Rao (E0) and Emp1 Rao (E1) are one person (the same account). Keep one HR employee "
         "for them, then generate the payroll again."},
        {"two people sharing nothing", [](HrEmployee &a, HrEmployee &b) {
             // Both have a teacher id, but different ones: only a shared identity makes two
             // employees one person.
             a.teacherId = QStringLiteral("tch-a");
             b.teacherId = QStringLiteral("tch-b");
         }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto list = staff(3);
        for (auto &e : list) {
            // Fixes the surname that the expected messages spell out.
            e.lastName = QStringLiteral("Rao");
        }
        c.make(list[0], list[1]);
        // The cases share one store, so the count is compared with the one before this case rather
        // than with zero. A refusal writes nothing even for the third employee, who is not part of
        // the conflict.
        const int before = int(docs("hr_payslips").size());
        const auto result = run(list);
        if (c.message) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message(), QString::fromUtf8(c.message));
            EXPECT_EQ(int(docs("hr_payslips").size()), before);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
            EXPECT_EQ(result->status, QStringLiteral("completed"));
        }
    }
}
