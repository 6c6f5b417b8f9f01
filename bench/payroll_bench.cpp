// Payroll as a school feels it: a month's run for 500 employees over 11,000 staff marks and 44,000 student
// marks in the embedded cloud, writing its payslips into the local store (file-backed) as well; then a
// second run of the same month (which voids the first). And the exports: one payslip PDF, and the salary
// register of 500 payslips as a landscape PDF and as a workbook.
#include "bench_main.h"
#include "core/database/local_database.h"
#include "core/database/local_database_io.h"
#include "core/sync/sync_queue_store.h"
#include "features/hr/data/hr_local_cache.h"
#include "features/hr/data/hr_payroll_exports.h"
#include "features/hr/data/hr_repository_impl.h"
#include "features/hr/data/payroll_repository_impl.h"
#include "features/hr/domain/payroll_calculator.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::hr;

namespace {

// Times payroll runs, the attendance query and the payroll exports on data that the helpers below
// generate the same way each time. The payroll and query benchmarks share one cloud file in a
// temporary folder, which payrollBenchStore() fills on its first call, so they call it before
// their loops. Employees, salary structures and marks are tied together by ids that separate
// helpers build, so a change to one id format has to be made in the others. Figures that the
// library's own clock can't tell apart, such as a first and a repeated run, are reported as
// counters. The export benchmarks use no database and calculate their payslips directly.
const QString kPayrollBenchSchool = QStringLiteral("s1");
constexpr int kPayrollBenchEmployees = 500;

// Made on the first call and removed with its contents when the process's statics are destroyed,
// so the cloud file and both local stores last as long as the benchmarks.
QTemporaryDir &payrollBenchFolder()
{
    static QTemporaryDir dir;
    return dir;
}

std::vector<HrEmployee> payrollBenchEmployees()
{
    std::vector<HrEmployee> list;
    for (int i = 0; i < kPayrollBenchEmployees; ++i) {
        HrEmployee e;
        e.id = QStringLiteral("e%1").arg(i, 4, 10, QLatin1Char('0'));
        e.schoolId = kPayrollBenchSchool;
        e.employeeCode = QStringLiteral("E-%1").arg(i);
        e.firstName = QStringLiteral("Employee");
        e.lastName = QString::number(i);
        e.department = QStringLiteral("Science");
        // The marks name staff by this id, not by e.id: employee e0007 owns the marks whose
        // targetId is st7. payrollBenchStore() builds the same text without padding.
        e.staffId = QStringLiteral("st%1").arg(i);
        e.bankAccount = QStringLiteral("00%1").arg(i);
        e.ifsc = QStringLiteral("SBIN0000001");
        list.push_back(e);
    }
    return list;
}

// One identical structure for each employee, keyed by employee id; payrollBenchPayslips() looks
// them up with at(), which throws for an id that has no entry.
std::map<QString, SalaryStructure> payrollBenchStructures(const std::vector<HrEmployee> &list)
{
    std::map<QString, SalaryStructure> map;
    for (const auto &e : list) {
        SalaryStructure s;
        s.schoolId = kPayrollBenchSchool;
        s.employeeId = e.id;
        // Amounts are in paise, 100 to the rupee: 20,000 + 8,000 + 2,000 rupees of earnings
        // against 1,800 + 200 rupees of deductions.
        s.basic = Money::fromPaise(2'000'000);
        s.hra = Money::fromPaise(800'000);
        s.da = Money::fromPaise(200'000);
        s.pfEmployee = Money::fromPaise(180'000);
        s.professionalTax = Money::fromPaise(20'000);
        map[e.id] = s;
    }
    return map;
}

// The back end of April 2026: 22 marks for each of the 500 employees (against their staff records; one
// absent, one late and one half day each) and 44,000 marks of students.
std::shared_ptr<platform::EmbeddedDocumentStore> payrollBenchStore()
{
    // Outlives the benchmark that first asked for it, so later calls return at once instead of
    // seeding the marks again. A failed open or commit ends the process through qFatal, so a
    // partly filled store is never returned.
    static std::shared_ptr<platform::EmbeddedDocumentStore> store;
    if (store) {
        return store;
    }
    auto backend = platform::EmbeddedBackend::open(QDir(payrollBenchFolder().path()).filePath(QStringLiteral("cloud.sqlite")));
    if (!backend) {
        qFatal("cannot open the bench database");
    }
    store = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
    std::vector<QDate> days;
    // Keeps Monday to Friday. April 2026 begins on a Wednesday, so the weeks give 3 + 5 + 5 + 5 +
    // 4 = 22 days.
    for (QDate d(2026, 4, 1); d.month() == 4; d = d.addDays(1)) {
        if (d.dayOfWeek() < 6) {
            days.push_back(d);
        }
    }
    platform::WriteBatch batch;
    int id = 0;
    // Numbers the marks m000000 to m054999 and commits whenever 400 have gathered: 55,000 marks
    // make 137 full batches and leave 200 for the commit after the loops.
    const auto add = [&](Json mark) {
        batch.set(QStringLiteral("attendance/m%1").arg(id++, 6, 10, QLatin1Char('0')), std::move(mark));
        if (batch.size() >= 400) {
            // The exchange hands the full batch to the commit and leaves an empty one behind, so
            // no mark is written twice.
            if (!QCoro::waitFor(store->commit(std::exchange(batch, platform::WriteBatch())))) {
                qFatal("cannot fill the bench database");
            }
        }
    };
    for (int e = 0; e < kPayrollBenchEmployees; ++e) {
        for (size_t d = 0; d < days.size(); ++d) {
            // The index counts working days, not dates: 3 is Monday 6 April, 7 is Friday 10 April
            // and 11 is Thursday 16 April. payrollBenchPayslips() states the same month as totals,
            // so the two have to agree.
            const char *status = d == 3 ? "absent" : d == 7 ? "late" : d == 11 ? "halfDay" : "present";
            add(Json {{"schoolId", "s1"}, {"targetType", "staff"}, {"targetId", QStringLiteral("st%1").arg(e).toStdString()},
                      {"date", days[d].toString(Qt::ISODate).toStdString() + "T09:00:00"}, {"status", status}, {"notes", ""}});
        }
    }
    // Spreads the marks over 2,000 students, 22 marks each, and over the working days, 2,000 marks
    // a day. They belong to the same school as the staff marks, so a query by school alone returns
    // them too.
    for (int s = 0; s < 44'000; ++s) {
        add(Json {{"schoolId", "s1"}, {"targetType", "student"}, {"targetId", QStringLiteral("stu%1").arg(s % 2000).toStdString()},
                  {"date", days[size_t(s) % days.size()].toString(Qt::ISODate).toStdString() + "T09:00:00"},
                  {"status", "present"}, {"notes", ""}});
    }
    if (!batch.empty() && !QCoro::waitFor(store->commit(std::move(batch)))) {
        qFatal("cannot fill the bench database");
    }
    return store;
}

// Only differences between two readings are of use, since the count starts with the process. Work
// done by other threads between the readings is included: 2 s and 500,000,000 ns read as 2,500 ms.
double payrollBenchProcessCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Acts for the same school as the employees and the marks, with the default permissions of the HR
// manager role.
HrActorContext payrollBenchActor()
{
    HrActorContext actor;
    actor.uid = QStringLiteral("u-hr");
    actor.role = QStringLiteral("hrManager");
    actor.schoolId = kPayrollBenchSchool;
    actor.permissions = auth::UserRolePermissions::defaultPermissions(auth::UserRole::hrManager);
    return actor;
}

// Runs the same month twice through one repository and one local store, so the second run meets
// what the first one left in both. Stores, employees and structures are prepared before the loop
// and stay out of the timing.
void BM_PayrollRun500(benchmark::State &state)
{
    auto store = payrollBenchStore();
    auto db = std::make_shared<database::LocalDatabase>(
        std::make_unique<database::LocalDatabaseIo>(QDir(payrollBenchFolder().path()).filePath(QStringLiteral("local"))));
    QCoro::waitFor(db->initialize());
    const auto actor = payrollBenchActor();
    HrRepositoryCollaborators h;
    h.documents = store;
    h.actor = [actor] { return actor; };
    PayrollRepositoryCollaborators c;
    c.documents = store;
    c.hr = std::make_shared<HrRepositoryImpl>(std::move(h));
    c.actor = [actor] { return actor; };
    // The cache sits on the same db whose payslip rows are counted at the end, so the run's local
    // writes show up in localRows.
    c.cache = std::make_shared<HrLocalCache>(db, std::make_shared<sync::SyncQueueStore>(db));
    PayrollRepositoryImpl payroll(std::move(c));
    const auto employees = payrollBenchEmployees();
    const auto structures = payrollBenchStructures(employees);
    qint64 stall = 0;
    QElapsedTimer beat;
    // The ticks are delivered while waitFor() spins the event loop, so the longest time between
    // two of them shows how long the run kept this thread from its events. The maximum covers both
    // iterations.
    QTimer ticker;
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        stall = std::max(stall, beat.restart());
    });
    // The first run of the process reads the marks into the back end's cache; later runs find them there.
    // Beside the wall time, the CPU time of every thread of the process (steadier on a shared machine).
    static double firstRunMs = -1;
    static double firstRunCpuMs = -1;
    double lastRunMs = 0;
    double lastRunCpuMs = 0;
    for (auto _ : state) {
        beat.start();
        ticker.start();
        QElapsedTimer run;
        run.start();
        const double cpuBefore = payrollBenchProcessCpuMs();
        const auto result = QCoro::waitFor(payroll.processPayroll(employees, 4, kPayrollBenchSchool, structures, 2026));
        lastRunMs = double(run.nsecsElapsed()) / 1e6;
        lastRunCpuMs = payrollBenchProcessCpuMs() - cpuBefore;
        // The negative start value marks that no run has been recorded yet. Being static, the pair
        // keeps the first run's figures even if the library calls this function again.
        if (firstRunMs < 0) {
            firstRunMs = lastRunMs;
            firstRunCpuMs = lastRunCpuMs;
        }
        ticker.stop();
        // SkipWithError() doesn't leave the loop by itself, hence the break. The error text is
        // read only when there is no result; a run that succeeded but paid fewer employees gets
        // the fixed message.
        if (!result || result->processed != kPayrollBenchEmployees) {
            state.SkipWithError(result ? "not every employee was paid" : result.error().message().toUtf8().constData());
            break;
        }
        // Comes after the counters' readings but within the timed loop: the benchmark's own time
        // includes the flush, lastRunMs doesn't.
        QCoro::waitFor(db->flush());
    }
    state.counters["localRows"] = db->count(database::LocalEntityType::hrPayslip);
    state.counters["longestStallMs"] = double(stall);
    state.counters["firstRunMs"] = firstRunMs;
    state.counters["firstRunCpuMs"] = firstRunCpuMs;
    state.counters["lastRunMs"] = lastRunMs;
    state.counters["lastRunCpuMs"] = lastRunCpuMs;
}
BENCHMARK(BM_PayrollRun500)->Unit(benchmark::kMillisecond)->Iterations(2);

// The first payroll run of a session, as a school's office meets it: the back end opened afresh on a file
// whose marks an earlier run has already read (so whatever the back end keeps in the file for them is
// there, as it is after last month's run), then a second run in the same session as the anchor.
void BM_PayrollFirstRunOfSession(benchmark::State &state)
{
    // Called only so that the file is there and filled; the sessions below open back ends of their
    // own on it.
    payrollBenchStore();
    const QString cloudPath = QDir(payrollBenchFolder().path()).filePath(QStringLiteral("cloud.sqlite"));
    // A local folder of its own keeps these payslips apart from the ones that BM_PayrollRun500
    // counts.
    auto db = std::make_shared<database::LocalDatabase>(
        std::make_unique<database::LocalDatabaseIo>(QDir(payrollBenchFolder().path()).filePath(QStringLiteral("local-sessions"))));
    QCoro::waitFor(db->initialize());
    const auto actor = payrollBenchActor();
    const auto employees = payrollBenchEmployees();
    const auto structures = payrollBenchStructures(employees);
    // Builds the whole repository stack over the given store, so that each session starts with new
    // objects. Only the local database is shared between sessions.
    const auto payrollOver = [&](std::shared_ptr<platform::EmbeddedDocumentStore> store) {
        HrRepositoryCollaborators h;
        h.documents = store;
        h.actor = [actor] { return actor; };
        PayrollRepositoryCollaborators c;
        c.documents = store;
        c.hr = std::make_shared<HrRepositoryImpl>(std::move(h));
        c.actor = [actor] { return actor; };
        c.cache = std::make_shared<HrLocalCache>(db, std::make_shared<sync::SyncQueueStore>(db));
        return std::make_unique<PayrollRepositoryImpl>(std::move(c));
    };
    // Takes both readings before the flush, so wallMs and cpuMs cover processPayroll() alone.
    // Returns false on an error and also when fewer than 500 employees were processed.
    const auto runOnce = [&](PayrollRepositoryImpl &payroll, double &wallMs, double &cpuMs) {
        QElapsedTimer run;
        run.start();
        const double cpuBefore = payrollBenchProcessCpuMs();
        const auto result = QCoro::waitFor(payroll.processPayroll(employees, 4, kPayrollBenchSchool, structures, 2026));
        wallMs = double(run.nsecsElapsed()) / 1e6;
        cpuMs = payrollBenchProcessCpuMs() - cpuBefore;
        QCoro::waitFor(db->flush());
        return result && result->processed == kPayrollBenchEmployees;
    };
    // Opens a new back end on the seeded file at each call, or returns null when it can't be
    // opened.
    const auto session = [&] {
        auto backend = platform::EmbeddedBackend::open(cloudPath);
        return backend ? std::make_shared<platform::EmbeddedDocumentStore>(*backend) : nullptr;
    };
    double wall = 0;
    double cpu = 0;
    {
        // An earlier session's run (last month's, in the office's terms).
        auto earlier = session();
        if (!earlier || !runOnce(*payrollOver(earlier), wall, cpu)) {
            state.SkipWithError("the earlier run failed");
            return;
        }
    }
    std::vector<double> firstMs;
    std::vector<double> firstCpuMs;
    std::vector<double> againMs;
    std::vector<double> againCpuMs;
    // The timed part is opening the back end, building the repository and the first run with its
    // flush. The second run is made with the timing paused and shows only in the again counters.
    for (auto _ : state) {
        auto store = session();
        if (!store) {
            state.SkipWithError("cannot open the bench database");
            return;
        }
        auto payroll = payrollOver(store);
        if (!runOnce(*payroll, wall, cpu)) {
            state.SkipWithError("not every employee was paid");
            return;
        }
        firstMs.push_back(wall);
        firstCpuMs.push_back(cpu);
        state.PauseTiming();
        if (!runOnce(*payroll, wall, cpu)) {
            state.SkipWithError("not every employee was paid");
            return;
        }
        againMs.push_back(wall);
        againCpuMs.push_back(cpu);
        // Ends the session before the next one opens the file, still outside the timing. The
        // repository goes first because it was built over the same shared store.
        payroll.reset();
        store.reset();
        state.ResumeTiming();
    }
    // Sorts its own copy and takes the middle value: 30, 10 and 20 give 20. An even count gives
    // the upper of the two middle values, and no values give 0.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["firstRunMs"] = median(firstMs);
    state.counters["firstRunCpuMs"] = median(firstCpuMs);
    state.counters["againMs"] = median(againMs);
    state.counters["againCpuMs"] = median(againCpuMs);
}
BENCHMARK(BM_PayrollFirstRunOfSession)->Unit(benchmark::kMillisecond)->Iterations(3);

// The payroll's query of the month's marks (the school's attendance, 55,000 documents) as the first query
// of a session: a back end opened afresh on the same file, whose cache holds nothing yet; anchored by the
// same query answered again from that cache.
void BM_PayrollAttendanceFirstQuery(benchmark::State &state)
{
    payrollBenchStore();
    // Filters by school only, neither by month nor by target type, so all 55,000 marks match.
    const auto query = platform::Query(QStringLiteral("attendance")).whereEqualTo(QStringLiteral("schoolId"), "s1");
    double againMs = 0;
    size_t docs = 0;
    for (auto _ : state) {
        // Opening the back end is left out of the timing here, unlike in
        // BM_PayrollFirstRunOfSession; only the first runQuery() is counted.
        state.PauseTiming();
        auto backend = platform::EmbeddedBackend::open(QDir(payrollBenchFolder().path()).filePath(QStringLiteral("cloud.sqlite")));
        if (!backend) {
            state.SkipWithError("cannot open the bench database");
            return;
        }
        auto store = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
        state.ResumeTiming();
        const auto first = QCoro::waitFor(store->runQuery(query));
        state.PauseTiming();
        QElapsedTimer again;
        again.start();
        const auto second = QCoro::waitFor(store->runQuery(query));
        againMs = double(again.nsecsElapsed()) / 1e6;
        if (!first || !second) {
            state.SkipWithError("the marks could not be read");
            return;
        }
        docs = first->docs.size();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["docs"] = double(docs);
    state.counters["againMs"] = againMs;
}
BENCHMARK(BM_PayrollAttendanceFirstQuery)->Unit(benchmark::kMillisecond)->Iterations(3);

std::vector<Payslip> payrollBenchPayslips()
{
    const auto employees = payrollBenchEmployees();
    const auto structures = payrollBenchStructures(employees);
    EmployeeAttendanceSummary summary;
    // Matches the seeded marks: 22 days less one absence and half a day make 20.5, the late day
    // counting as present.
    summary.workingDays = 22;
    summary.presentDays = 20.5;
    summary.absentDays = 1;
    summary.lateDays = 1;
    summary.halfDays = 1;
    std::vector<Payslip> slips;
    for (const auto &e : employees) {
        Payslip p = calculatePayslip(e, structures.at(e.id), QStringLiteral("PAY-202604-1"), kPayrollBenchSchool, 4, 2026,
                                     summary, QDateTime(QDate(2026, 4, 30), QTime(10, 0)));
        p.id = QStringLiteral("slip-") + e.id;
        slips.push_back(p);
    }
    return slips;
}

void BM_PayslipPdf(benchmark::State &state)
{
    const HrPayrollExports exports;
    // A copy of the first employee's slip, made before the loop, so that calculating the 500
    // payslips isn't timed.
    const Payslip slip = payrollBenchPayslips().front();
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCoro::waitFor(exports.payslipPdf(slip)));
    }
}
BENCHMARK(BM_PayslipPdf)->Unit(benchmark::kMillisecond);

void BM_SalaryRegisterPdf500(benchmark::State &state)
{
    const HrPayrollExports exports;
    const auto slips = payrollBenchPayslips();
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCoro::waitFor(exports.salaryRegisterPdf(slips, 4, 2026)));
    }
}
BENCHMARK(BM_SalaryRegisterPdf500)->Unit(benchmark::kMillisecond);

void BM_SalaryRegisterWorkbook500(benchmark::State &state)
{
    const HrPayrollExports exports;
    const auto slips = payrollBenchPayslips();
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCoro::waitFor(exports.salaryRegisterExcel(slips)));
    }
}
BENCHMARK(BM_SalaryRegisterWorkbook500)->Unit(benchmark::kMillisecond);

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
