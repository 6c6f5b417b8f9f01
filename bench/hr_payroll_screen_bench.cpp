// The payroll screen as an HR manager feels it with a month of 500 payslips in the embedded cloud: opening
// the screen until the 500 rows are listed, and scrolling the payslip table from top to bottom a page at a
// time, each step painted.
#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "bench_support.h"
#include "core/presentation/data_list.h"
#include "core/presentation/kit_table_model.h"
#include "core/providers/provider_container.h"
#include "core/session/app_user.h"
#include "features/hr/data/hr_repository_impl.h"
#include "features/hr/data/payroll_repository_impl.h"
#include "features/hr/presentation/hr_payroll_screen.h"
#include "features/hr/presentation/hr_providers.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace veltra;
using namespace veltra::hr;

namespace {

// The seeded rows, the signed-in user, the actor and the school provider all take this one id, so
// the school the screen asks for is the school the data belongs to.
const QString kHrScreenBenchSchool = QStringLiteral("s1");
// Both benchmarks wait for a payslip count equal to this, not merely above zero, so the seeding
// loop and the waits must go on sharing the constant.
constexpr int kHrScreenBenchSlips = 500;

QTemporaryDir &hrScreenBenchFolder()
{
    static QTemporaryDir dir;
    return dir;
}

// 500 payslips of the current month and their employees.
std::shared_ptr<platform::EmbeddedDocumentStore> hrScreenBenchStore()
{
    // Filled on the first call and shared by both benchmarks afterwards; callers fetch it before
    // their timed loop, so the filling stays out of the results.
    static std::shared_ptr<platform::EmbeddedDocumentStore> store;
    if (store) {
        return store;
    }
    auto backend = platform::EmbeddedBackend::open(QDir(hrScreenBenchFolder().path()).filePath(QStringLiteral("cloud.sqlite")));
    if (!backend) {
        qFatal("cannot open the bench database");
    }
    store = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
    // Read once before the loop, so a run that crosses the end of a month cannot split the
    // payslips over two periods.
    const HrPeriod period = HrPeriod::current();
    platform::WriteBatch batch;
    // The exchange hands the full batch to the commit and leaves an empty one behind for the next
    // rows. An empty batch is skipped, and a failed commit ends the program, since times over a
    // partly filled store would mean nothing.
    const auto flush = [&] {
        if (!batch.empty() && !QCoro::waitFor(store->commit(std::exchange(batch, platform::WriteBatch())))) {
            qFatal("cannot fill the bench database");
        }
    };
    for (int i = 0; i < kHrScreenBenchSlips; ++i) {
        HrEmployee e;
        // Padded to four digits, 7 becomes e0007, so the ids sort as text in the order of the
        // numbers.
        e.id = QStringLiteral("e%1").arg(i, 4, 10, QLatin1Char('0'));
        e.schoolId = kHrScreenBenchSchool;
        e.employeeCode = QStringLiteral("E-%1").arg(i);
        e.firstName = QStringLiteral("Employee");
        e.lastName = QString::number(i);
        e.department = QStringLiteral("Science");
        e.joiningDate = QDateTime(QDate(2024, 6, 1), QTime(0, 0));
        batch.set(QStringLiteral("hr_employees/") + e.id, e.toFirestore());
        Payslip p;
        p.schoolId = kHrScreenBenchSchool;
        p.employeeId = e.id;
        p.employeeName = e.fullName();
        p.month = period.month;
        p.year = period.year;
        // Gross rises by 100 paise a row, which gives every payslip its own amount: row 0 has
        // 3,000,000 gross and 2,800,000 net, row 499 has 3,049,900 and 2,849,900.
        p.gross = Money::fromPaise(3'000'000 + i * 100);
        p.deductions = Money::fromPaise(200'000);
        p.net = p.gross - p.deductions;
        p.status = QStringLiteral("processed");
        p.createdAt = QDateTime::currentDateTime();
        p.workingDays = 22;
        p.presentDays = 21;
        p.absentDays = 1;
        p.runId = QStringLiteral("PAY-BENCH");
        p.breakdown = {{QStringLiteral("basic"), p.gross}};
        batch.set(QStringLiteral("hr_payslips/p%1").arg(i, 4, 10, QLatin1Char('0')), p.toFirestore());
        // Each turn adds two writes, an employee and its payslip, and the test comes after both,
        // so a pair is never split. The 1,000 writes go out as 400, 400 and a last 200 from the
        // flush below the loop.
        if (batch.size() >= 400) {
            flush();
        }
    }
    flush();
    return store;
}

// Each call makes new repositories and a new container over the shared store, so an opening cannot
// reuse provider state left by the one before.
std::unique_ptr<providers::ProviderContainer> hrScreenBenchContainer()
{
    auto store = hrScreenBenchStore();
    auth::AppUser user;
    user.uid = QStringLiteral("u-hr");
    user.email = QStringLiteral("hr@school.in");
    user.role = auth::UserRole::hrManager;
    user.schoolId = kHrScreenBenchSchool;
    user.approved = true;
    HrActorContext actor;
    actor.uid = user.uid;
    actor.role = QStringLiteral("hrManager");
    actor.schoolId = kHrScreenBenchSchool;
    actor.permissions = auth::UserRolePermissions::defaultPermissions(auth::UserRole::hrManager);
    HrRepositoryCollaborators h;
    h.documents = store;
    // The closures hold their own copy of the actor, because the repositories call them long after
    // this function has returned.
    h.actor = [actor] { return actor; };
    auto hr = std::make_shared<HrRepositoryImpl>(std::move(h));
    PayrollRepositoryCollaborators c;
    c.documents = store;
    c.hr = hr;
    c.actor = [actor] { return actor; };
    auto payroll = std::make_shared<PayrollRepositoryImpl>(std::move(c));
    std::vector<providers::Override> overrides;
    overrides.push_back(hrCurrentUserProvider.overrideWithValue(std::optional<auth::AppUser>(user)));
    overrides.push_back(hrSchoolIdProvider.overrideWithValue(kHrScreenBenchSchool));
    overrides.push_back(hrRepositoryProvider.overrideWithValue(std::static_pointer_cast<HrRepository>(hr)));
    overrides.push_back(payrollRepositoryProvider.overrideWithValue(std::static_pointer_cast<PayrollRepository>(payroll)));
    return std::make_unique<providers::ProviderContainer>(std::move(overrides));
}

bool hrScreenBenchWait(const std::function<bool()> &done, int limitMs = 60000)
{
    return benchsupport::waitUntil(done, limitMs);
}

// Opening: from creating the screen until its 500 payslips are listed and painted.
void BM_PayrollScreenOpen500(benchmark::State &state)
{
    // Fills the store before the timing; otherwise the first iteration would also pay for writing
    // the 1,000 documents.
    hrScreenBenchStore();
    for (auto _ : state) {
        // The container is declared before the screen that refers to it, so the screen is
        // destroyed first. Building and tearing down both are part of the measured time.
        auto container = hrScreenBenchContainer();
        HrPayrollScreen screen(*container);
        screen.resize(1440, 900);
        screen.show();
        if (!hrScreenBenchWait([&] { return screen.payslips().size() == size_t(kHrScreenBenchSlips); })) {
            state.SkipWithError("the payslips did not arrive");
            break;
        }
        // repaint() paints at once, where update() would only queue the painting for after the
        // iteration.
        screen.repaint();
    }
}
BENCHMARK(BM_PayrollScreenOpen500)->Unit(benchmark::kMillisecond)->Iterations(5);

// Scrolling: the payslip table from top to bottom a page at a time, every step painted; time per sweep.
void BM_PayrollScreenScroll500(benchmark::State &state)
{
    auto container = hrScreenBenchContainer();
    HrPayrollScreen screen(*container);
    screen.resize(1440, 900);
    screen.show();
    if (!hrScreenBenchWait([&] { return screen.payslips().size() == size_t(kHrScreenBenchSlips); })) {
        state.SkipWithError("the payslips did not arrive");
        return;
    }
    QTableView *view = screen.payslipList()->view();
    QScrollBar *bar = view->verticalScrollBar();
    int steps = 0;
    for (auto _ : state) {
        // Back to the top for every sweep; without this the second iteration would start at the
        // bottom and do no steps.
        bar->setValue(bar->minimum());
        while (bar->value() < bar->maximum()) {
            // The bar clamps the value to its maximum, which ends the loop: with a maximum of 470
            // and a page of 30, the sixteenth step lands on 470 instead of 480.
            bar->setValue(bar->value() + bar->pageStep());
            view->viewport()->repaint();
            ++steps;
        }
    }
    // The sum over all sweeps, not the steps of one.
    state.counters["steps"] = steps;
    state.counters["rows"] = screen.payslipModel()->rowCount();
}
BENCHMARK(BM_PayrollScreenScroll500)->Unit(benchmark::kMillisecond);

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
