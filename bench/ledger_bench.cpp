// The general ledger of a school with 500, 5,000 and 50,000 journal entries: a trial balance, an income
// statement and a balance sheet as the repository makes them (every entry read from the embedded cloud in
// pages, mirrored into the local store), and the engine's share of that time.
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/sync/sync_queue_store.h"
#include "features/accounting/data/accounting_local_cache.h"
#include "features/accounting/data/accounting_repository_impl.h"
#include "features/accounting/domain/accounting_engine.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <map>

using namespace veltra;
using namespace veltra::accounting;

namespace {

const QString kBenchSchool = QStringLiteral("s1");

QTemporaryDir &ledgerBenchFolder()
{
    static QTemporaryDir dir;
    return dir;
}

// A back end holding the standard chart and `count` fee, payroll and expense entries of the school.
std::shared_ptr<platform::EmbeddedDocumentStore> ledgerBenchStore(int count)
{
    static std::map<int, std::shared_ptr<platform::EmbeddedDocumentStore>> stores;
    if (auto it = stores.find(count); it != stores.end()) {
        return it->second;
    }
    auto backend = platform::EmbeddedBackend::open(
        QDir(ledgerBenchFolder().path()).filePath(QStringLiteral("ledger-%1.sqlite").arg(count)));
    if (!backend) {
        qFatal("cannot open the bench database");
    }
    auto store = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
    AccountingRepositoryCollaborators c;
    c.documents = store;
    QCoro::waitFor(AccountingRepositoryImpl(c).ensureDefaultChart(kBenchSchool));
    const AccountingEngine engine;
    for (int start = 0; start < count; start += 400) {
        platform::WriteBatch batch;
        for (int i = start; i < std::min(count, start + 400); ++i) {
            JournalEntry entry;
            entry.id = QStringLiteral("je%1").arg(i, 6, 10, QLatin1Char('0'));
            entry.schoolId = kBenchSchool;
            entry.entryNo = QStringLiteral("JV-202604-%1").arg(i);
            entry.date = QDateTime(QDate(2026, 4, 1).addDays(i % 365), QTime(10, 0));
            entry.narration = QStringLiteral("Entry %1").arg(i);
            const Money amount = Money::fromPaise(10000 + (i % 997) * 37);
            entry.lines = i % 3 == 0   ? engine.feeReceiptLines(amount, entry.narration, i % 2 == 0)
                : i % 3 == 1 ? engine.payrollLines(amount, entry.narration)
                             : engine.simpleExpenseLines(amount, entry.narration, false);
            entry.sourceModule = QStringLiteral("manual");
            batch.set(QStringLiteral("fin_journal_entries/") + entry.id, entry.toMap());
        }
        if (!QCoro::waitFor(store->commit(batch))) {
            qFatal("cannot fill the bench database");
        }
    }
    stores[count] = store;
    return store;
}

void BM_LedgerStatements(benchmark::State &state)
{
    const int count = int(state.range(0));
    auto store = ledgerBenchStore(count);
    auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
    QCoro::waitFor(db->initialize());
    AccountingRepositoryCollaborators c;
    c.documents = store;
    c.localCache = std::make_shared<AccountingLocalCache>(db, std::make_shared<sync::SyncQueueStore>(db));
    AccountingRepositoryImpl repo(c);
    for (auto _ : state) {
        auto rows = QCoro::waitFor(repo.trialBalance(kBenchSchool));
        auto statement = QCoro::waitFor(repo.incomeStatement(kBenchSchool));
        auto sheet = QCoro::waitFor(repo.balanceSheet(kBenchSchool));
        if (!rows || !statement || !sheet || sheet->totalAssets != sheet->totalLiabilities + sheet->totalEquity) {
            state.SkipWithError("the statements do not balance");
        }
    }
}
BENCHMARK(BM_LedgerStatements)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same reads without the local store: the cloud's share.
void BM_LedgerTrialBalanceCloudOnly(benchmark::State &state)
{
    auto store = ledgerBenchStore(int(state.range(0)));
    AccountingRepositoryCollaborators c;
    c.documents = store;
    AccountingRepositoryImpl repo(c);
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCoro::waitFor(repo.trialBalance(kBenchSchool)));
    }
}
BENCHMARK(BM_LedgerTrialBalanceCloudOnly)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LedgerEngineOnly(benchmark::State &state)
{
    const int count = int(state.range(0));
    auto store = ledgerBenchStore(count);
    AccountingRepositoryCollaborators c;
    c.documents = store;
    AccountingRepositoryImpl repo(c);
    const auto accounts = QCoro::waitFor(repo.listAccounts(kBenchSchool));
    const auto journals = QCoro::waitFor(repo.listJournals(kBenchSchool));
    const AccountingEngine engine;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.trialBalance(accounts, journals));
        benchmark::DoNotOptimize(engine.incomeStatement(accounts, journals));
        benchmark::DoNotOptimize(engine.balanceSheet(accounts, journals));
    }
}
BENCHMARK(BM_LedgerEngineOnly)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
