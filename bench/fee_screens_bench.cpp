// The fee desk's and the accounts' screens as an accountant feels them: the ledger list of a year with 3,000
// student ledgers (opening until every ledger is listed, then a search narrowing it), and the financial
// statements over 5,000 journal entries (opening on the P&L until it shows, then the balance sheet and the
// trial balance).
#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "bench_support.h"
#include "core/presentation/data_list.h"
#include "core/providers/provider_container.h"
#include "features/accounting/data/accounting_repository_impl.h"
#include "features/accounting/domain/accounting_engine.h"
#include "features/accounting/presentation/accounting_providers.h"
#include "features/accounting/presentation/accounting_screens.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "features/fees/data/fee_repository_impl.h"
#include "features/fees/presentation/fee_providers.h"
#include "features/fees/presentation/fee_screens.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/domain/structure_records.h"
#include "features/structure/presentation/structure_providers.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace veltra;

namespace {

// Fills one embedded store with a year's ledgers and journal entries, then times the real screens
// from their creation until the expected data shows. The store is filled once per process and
// shared, while each provider container is new and points the fee and accounting repositories at
// that store with an accountant already signed in. Screens load asynchronously, so a benchmark
// shows the screen, waits on a condition that reads the screen's own state, and then paints. A
// container must outlive the screen built on it, which is why it is declared first.
const QString kFeeScreenSchool = QStringLiteral("s1");
const QString kFeeScreenYear = QStringLiteral("2025-2026");
constexpr int kFeeScreenLedgers = 3000;
constexpr int kFeeScreenJournals = 5000;

QTemporaryDir &feeScreenFolder()
{
    static QTemporaryDir dir;
    return dir;
}

// Sends the pending writes and leaves the caller an empty batch to go on filling. An empty batch
// is skipped, and a failed commit ends the process, since timings over a half-filled store would
// mean nothing.
void feeScreenCommit(const std::shared_ptr<platform::EmbeddedDocumentStore> &store, platform::WriteBatch &batch)
{
    if (!batch.empty() && !QCoro::waitFor(store->commit(std::exchange(batch, platform::WriteBatch())))) {
        qFatal("cannot fill the bench database");
    }
}

// 3,000 ledgers of the year, a third of them paid; 5,000 fee, salary and expense entries over the standard chart.
std::shared_ptr<platform::EmbeddedDocumentStore> feeScreenStore()
{
    // Survives between calls, so the first caller pays for the filling and later ones get the same
    // store back.
    static std::shared_ptr<platform::EmbeddedDocumentStore> store;
    if (store) {
        return store;
    }
    auto backend = platform::EmbeddedBackend::open(QDir(feeScreenFolder().path()).filePath(QStringLiteral("cloud.sqlite")));
    if (!backend) {
        qFatal("cannot open the bench database");
    }
    store = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
    platform::WriteBatch batch;
    for (int i = 0; i < kFeeScreenLedgers; ++i) {
        fees::FeeLedger l;
        l.studentId = QStringLiteral("ST%1").arg(i, 5, 10, QLatin1Char('0'));
        // Gives ids such as "s1_2025-2026_ST00007", unique because the student number is; the
        // document path below uses the same id.
        l.id = kFeeScreenSchool + QLatin1Char('_') + kFeeScreenYear + QLatin1Char('_') + l.studentId;
        l.schoolId = kFeeScreenSchool;
        l.academicYear = kFeeScreenYear;
        l.feeStructureId = QStringLiteral("fs%1").arg(i % 12);
        l.totalAmount = Money::fromRupees(24000 + (i % 12) * 1000);
        // Part payments reach at most 6 * 1500 = 9,000, below the smallest total of 24,000, so
        // only every third ledger is fully paid. Ledger 7 owes 31,000 and has paid nothing, as 7 %
        // 7 = 0.
        l.paidAmount = i % 3 == 0 ? l.totalAmount : Money::fromRupees((i % 7) * 1500);
        l.pendingAmount = l.totalAmount - l.paidAmount;
        // Derived from the amounts so that it agrees with them: ledger 0 is "Paid", ledger 7
        // "Pending", and ledger 1, with 1,500 of 25,000, "Partial Payment".
        l.status = l.pendingAmount.isZero() ? QStringLiteral("Paid")
            : l.paidAmount.isZero()         ? QStringLiteral("Pending")
                                            : QStringLiteral("Partial Payment");
        batch.set(QStringLiteral("fee_ledgers/") + l.id, l.toJson());
        // Bounds the size of a commit. 3,000 ledgers make seven full batches, and the last 200
        // stay in the batch to go out with the accounts and the first journal entries.
        if (batch.size() >= 400) {
            feeScreenCommit(store, batch);
        }
    }
    // Added without a size check of their own; the test in the journal loop uses >= and so still
    // fires if these accounts carry the batch past 400.
    for (const auto &account : accounting::StandardChartOfAccounts::seed(kFeeScreenSchool)) {
        batch.set(QStringLiteral("fin_accounts/") + account.id, account.toMap());
    }
    const accounting::AccountingEngine engine;
    for (int i = 0; i < kFeeScreenJournals; ++i) {
        accounting::JournalEntry e;
        e.id = QStringLiteral("j%1").arg(i, 5, 10, QLatin1Char('0'));
        e.schoolId = kFeeScreenSchool;
        e.entryNo = QStringLiteral("JV-2025-%1").arg(i + 1, 5, 10, QLatin1Char('0'));
        // Spreads the entries from 1 April 2025 to 26 March 2026, so that they stay inside the
        // financial year.
        e.date = QDateTime(QDate(2025, 4, 1).addDays(i % 360), QTime(10, 0));
        // Amounts in paise from 1,500.00 to 2,684.64 rupees, in 97 steps that do not line up with
        // the cycle of three entry kinds.
        const Money amount = Money::fromPaise(150000 + (i % 97) * 1234);
        // Kinds rotate by three while the flag passed for fees and expenses alternates by two, so
        // both flag values occur for each: entry 0 is a fee receipt with true, entry 3 one with
        // false.
        switch (i % 3) {
        case 0:
            e.lines = engine.feeReceiptLines(amount, {}, i % 2 == 0);
            e.sourceModule = QStringLiteral("fees");
            break;
        case 1:
            e.lines = engine.simpleExpenseLines(amount, {}, i % 2 == 0);
            e.sourceModule = QStringLiteral("expense");
            break;
        default:
            e.lines = engine.payrollLines(amount, {});
            e.sourceModule = QStringLiteral("payroll");
            break;
        }
        e.narration = e.sourceModule + QLatin1Char(' ') + QString::number(i);
        e.createdAt = e.date;
        batch.set(QStringLiteral("fin_journal_entries/") + e.id, e.toMap());
        if (batch.size() >= 400) {
            feeScreenCommit(store, batch);
        }
    }
    // Sends what is left under 400; without it the last entries would be missing from the
    // statements.
    feeScreenCommit(store, batch);
    return store;
}

// Each call gives a separate container, so provider state from one iteration does not carry into
// the next, although the data underneath is shared.
std::unique_ptr<providers::ProviderContainer> feeScreenContainer()
{
    auto store = feeScreenStore();
    std::vector<providers::Override> overrides;
    overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(std::shared_ptr<platform::DocumentStore>(store)));
    // The factories hold their own shared pointer to the store, as they may run long after this
    // function has returned.
    overrides.push_back(fees::feeRepositoryProvider.overrideWith([store](providers::Ref &) -> std::shared_ptr<fees::FeeRepository> {
        fees::FeeRepositoryImpl::Collaborators c;
        c.documents = store;
        return std::make_shared<fees::FeeRepositoryImpl>(std::move(c));
    }));
    overrides.push_back(accounting::accountingRepositoryProvider.overrideWith(
        [store](providers::Ref &) -> std::shared_ptr<accounting::AccountingRepository> {
            accounting::AccountingRepositoryCollaborators c;
            c.documents = store;
            return std::make_shared<accounting::AccountingRepositoryImpl>(std::move(c));
        }));
    // One active year, named with the same constant the ledgers carry. The lambda is a coroutine
    // and captures nothing, so it has no captures that could be gone when it resumes.
    overrides.push_back(structure::academicYearListProvider.overrideWith(
        [](providers::Ref &) -> QCoro::Task<std::vector<structure::AcademicYear>> {
            structure::AcademicYear year;
            year.name = kFeeScreenYear;
            year.active = true;
            co_return std::vector<structure::AcademicYear> {year};
        }));
    overrides.push_back(auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>(kFeeScreenSchool)));
    // Built without collaborators, so the signed-in state is put in directly below and no sign-in
    // is run.
    overrides.push_back(auth::authProvider.overrideWith([](providers::Ref &) {
        return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
    }));
    auto container = std::make_unique<providers::ProviderContainer>(std::move(overrides));
    auth::AppUser user;
    user.uid = QStringLiteral("acc1");
    user.role = auth::UserRole::accountant;
    user.schoolId = kFeeScreenSchool;
    // Done before the container is handed out, so a screen finds the accountant from its first
    // read.
    container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    return container;
}

// Two minutes is a ceiling for a stuck load, not an expected time; callers take false to mean the
// data did not arrive and skip the benchmark.
bool feeScreenWait(const std::function<bool()> &done, int limitMs = 120000)
{
    return benchsupport::waitUntil(done, limitMs);
}

// Shows the list at the bench's size and waits until every ledger is listed.
bool showLedgerList(fees::StudentFeesListScreen &screen)
{
    screen.resize(1440, 900);
    screen.show();
    // Asks for the exact number, so a partly loaded list keeps waiting. The constant must match
    // what feeScreenStore writes, or the wait runs to its limit.
    return feeScreenWait([&] { return screen.ledgers().size() == size_t(kFeeScreenLedgers); });
}

// Opening the ledger list until its 3,000 ledgers are listed and painted.
void BM_LedgerListOpen3000(benchmark::State &state)
{
    // Fills the store before the loop, so that the first iteration does not include the seeding.
    feeScreenStore();
    for (auto _ : state) {
        // Creating the container and screen, and destroying them at the end of the iteration, are
        // inside the timed region.
        auto container = feeScreenContainer();
        fees::StudentFeesListScreen screen(*container, {});
        if (!showLedgerList(screen)) {
            state.SkipWithError("the ledgers did not arrive");
            break;
        }
        // Paints at once, where update() would only schedule it and leave the painting outside the
        // measurement.
        screen.repaint();
    }
}
BENCHMARK(BM_LedgerListOpen3000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Searching the open list: one typed student number narrowing the 3,000 rows, painted.
void BM_LedgerListSearch3000(benchmark::State &state)
{
    // Opened once outside the loop, so the iterations measure searching and not loading.
    auto container = feeScreenContainer();
    fees::StudentFeesListScreen screen(*container, {});
    if (!showLedgerList(screen)) {
        state.SkipWithError("the ledgers did not arrive");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        // Cycles through "ST000" to "ST029". Each term begins exactly 100 of the 3,000 student
        // numbers: "ST007" covers ST00700 to ST00799. Changing the term avoids searching for the
        // same text twice in a row.
        screen.setSearch(QStringLiteral("ST0%1").arg(++i % 30, 2, 10, QLatin1Char('0')));
        screen.repaint();
        benchmark::DoNotOptimize(screen.list()->filteredRowCount());
        // Restores the full list so that the next search again starts from all rows; this and its
        // repaint are part of the measured time.
        screen.setSearch({});
        screen.repaint();
    }
    state.counters["rows"] = kFeeScreenLedgers;
}
BENCHMARK(BM_LedgerListSearch3000)->Unit(benchmark::kMillisecond);

// Opening the statements on the P&L until it shows, then the balance sheet and the trial balance.
void BM_StatementsOpen5000(benchmark::State &state)
{
    feeScreenStore();
    for (auto _ : state) {
        auto container = feeScreenContainer();
        accounting::FinancialStatementsScreen screen(*container, QStringLiteral("statements"));
        screen.resize(1440, 900);
        screen.show();
        // Each mode is recognised by its own headline, so text still standing from the previous
        // mode cannot end a later wait.
        bool shown = feeScreenWait([&] { return screen.headline().startsWith(QStringLiteral("Net surplus")); });
        screen.setMode(accounting::FinancialStatementsScreen::Mode::balanceSheet);
        // After a failed wait the && skips the remaining ones, so a broken load costs one time
        // limit and not three.
        shown = shown && feeScreenWait([&] { return screen.headline().startsWith(QStringLiteral("Total Assets")); });
        screen.setMode(accounting::FinancialStatementsScreen::Mode::trialBalance);
        shown = shown && feeScreenWait([&] { return screen.headline().startsWith(QStringLiteral("Total Dr")); });
        if (!shown) {
            state.SkipWithError("the statements did not show");
            break;
        }
        screen.repaint();
    }
}
BENCHMARK(BM_StatementsOpen5000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
