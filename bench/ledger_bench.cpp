// The general ledger of a school with 500 to 500,000 journal entries: a trial balance, an income statement and
// a balance sheet as the repository makes them (from the balances per account and month that the postings
// keep), the same from every entry read (the reading when the balances are behind), the engine's share of
// that time, and two floors over a plain SQLite file of the same entries: reading and parsing every entry,
// and the trial balance as one SQL query over a table of lines.
#include "bench_main.h"
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/sync/sync_queue_store.h"
#include "features/accounting/data/accounting_local_cache.h"
#include "features/accounting/data/accounting_repository_impl.h"
#include "features/accounting/data/ledger_balances.h"
#include "features/accounting/domain/accounting_engine.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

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

JournalEntry ledgerBenchEntry(const AccountingEngine &engine, int i)
{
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
    return entry;
}

// A back end holding the standard chart and `count` fee, payroll and expense entries of the school, each
// batch of entries written with its balances as the postings write them.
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
    // The statements read over the empty ledger first, as a school's first look at them does: the back end
    // starts keeping the counts the balances are checked against, and every batch below keeps them up. A
    // file filled first would have the first count of its life visit every entry once, on the query thread.
    if (!QCoro::waitFor(LedgerBalances::read(store, kBenchSchool))) {
        qFatal("cannot read the bench ledger");
    }
    const AccountingEngine engine;
    for (int start = 0; start < count; start += 400) {
        platform::WriteBatch batch;
        std::vector<JournalEntry> entries;
        for (int i = start; i < std::min(count, start + 400); ++i) {
            entries.push_back(ledgerBenchEntry(engine, i));
        }
        std::vector<const JournalEntry *> held;
        for (const auto &entry : entries) {
            Json body = entry.toMap();
            body[LedgerBalances::kHeldField] = true;
            batch.set(QStringLiteral("fin_journal_entries/") + entry.id, std::move(body));
            held.push_back(&entry);
        }
        platform::SetOptions merge;
        merge.merge = true;
        for (auto &[path, fields] : LedgerBalances::increments(kBenchSchool, held)) {
            batch.set(path, std::move(fields), merge);
        }
        if (!QCoro::waitFor(store->commit(batch))) {
            qFatal("cannot fill the bench database");
        }
    }
    stores[count] = store;
    return store;
}

struct LedgerBenchRepository
{
    std::shared_ptr<database::LocalDatabase> db;
    std::unique_ptr<AccountingRepositoryImpl> repo;
};

LedgerBenchRepository ledgerBenchRepository(std::shared_ptr<platform::EmbeddedDocumentStore> store, bool withLocal)
{
    LedgerBenchRepository bench;
    AccountingRepositoryCollaborators c;
    c.documents = store;
    if (withLocal) {
        bench.db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        QCoro::waitFor(bench.db->initialize());
        c.localCache = std::make_shared<AccountingLocalCache>(bench.db, std::make_shared<sync::SyncQueueStore>(bench.db));
    }
    bench.repo = std::make_unique<AccountingRepositoryImpl>(c);
    return bench;
}

bool ledgerBenchBalanced(const Result<BalanceSheet> &sheet)
{
    return sheet && sheet->totalAssets == sheet->totalLiabilities + sheet->totalEquity;
}

// The three statements as three calls, each reading the ledger.
void BM_LedgerStatements(benchmark::State &state)
{
    auto store = ledgerBenchStore(int(state.range(0)));
    auto bench = ledgerBenchRepository(store, true);
    for (auto _ : state) {
        auto rows = QCoro::waitFor(bench.repo->trialBalance(kBenchSchool));
        auto statement = QCoro::waitFor(bench.repo->incomeStatement(kBenchSchool));
        auto sheet = QCoro::waitFor(bench.repo->balanceSheet(kBenchSchool));
        if (!rows || !statement || !ledgerBenchBalanced(sheet)) {
            state.SkipWithError("the statements do not balance");
        }
    }
}
BENCHMARK(BM_LedgerStatements)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The three statements of one reading, as a screen that shows them together asks for them.
void BM_LedgerFinancialStatements(benchmark::State &state)
{
    auto store = ledgerBenchStore(int(state.range(0)));
    auto bench = ledgerBenchRepository(store, true);
    for (auto _ : state) {
        auto statements = QCoro::waitFor(bench.repo->financialStatements(kBenchSchool));
        if (!statements || statements->balanceSheet.totalAssets
                != statements->balanceSheet.totalLiabilities + statements->balanceSheet.totalEquity) {
            state.SkipWithError("the statements do not balance");
        }
    }
}
BENCHMARK(BM_LedgerFinancialStatements)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A trial balance read again on the same connection (the first reading, which mirrors the chart into the
// local cache, is made before the timing). The back end answers on its query thread, so the CPU column is
// the process's: the owning thread alone only waits.
void BM_LedgerTrialBalance(benchmark::State &state)
{
    auto store = ledgerBenchStore(int(state.range(0)));
    auto bench = ledgerBenchRepository(store, true);
    if (!QCoro::waitFor(bench.repo->trialBalance(kBenchSchool))) {
        state.SkipWithError("the trial balance cannot be read");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCoro::waitFor(bench.repo->trialBalance(kBenchSchool)));
    }
}
BENCHMARK(BM_LedgerTrialBalance)
    ->Arg(50000)
    ->Arg(500000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->MeasureProcessCPUTime();

// The same as the first reading of a program just started: a new connection to the back end each time.
void BM_LedgerTrialBalanceFirstRead(benchmark::State &state)
{
    const int count = int(state.range(0));
    ledgerBenchStore(count);
    for (auto _ : state) {
        state.PauseTiming();
        auto backend = platform::EmbeddedBackend::open(
            QDir(ledgerBenchFolder().path()).filePath(QStringLiteral("ledger-%1.sqlite").arg(count)));
        if (!backend) {
            qFatal("cannot open the bench database");
        }
        auto bench = ledgerBenchRepository(std::make_shared<platform::EmbeddedDocumentStore>(*backend), true);
        state.ResumeTiming();
        benchmark::DoNotOptimize(QCoro::waitFor(bench.repo->trialBalance(kBenchSchool)));
    }
}
BENCHMARK(BM_LedgerTrialBalanceFirstRead)
    ->Arg(50000)
    ->Arg(500000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime();

// The three statements from every entry read (the reading the repository falls back to while the balances
// are behind the entries), with the local mirror: one reading shared by the statements.
void BM_LedgerStatementsFromEntries(benchmark::State &state)
{
    auto store = ledgerBenchStore(int(state.range(0)));
    auto bench = ledgerBenchRepository(store, true);
    const AccountingEngine engine;
    for (auto _ : state) {
        const auto accounts = QCoro::waitFor(bench.repo->listAccounts(kBenchSchool));
        const auto journals = QCoro::waitFor(bench.repo->listJournals(kBenchSchool));
        const auto statements = engine.statements(accounts, engine.totals(journals));
        if (statements.balanceSheet.totalAssets
            != statements.balanceSheet.totalLiabilities + statements.balanceSheet.totalEquity) {
            state.SkipWithError("the statements do not balance");
        }
    }
}
BENCHMARK(BM_LedgerStatementsFromEntries)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LedgerEngineOnly(benchmark::State &state)
{
    const int count = int(state.range(0));
    auto store = ledgerBenchStore(count);
    auto bench = ledgerBenchRepository(store, false);
    const auto accounts = QCoro::waitFor(bench.repo->listAccounts(kBenchSchool));
    const auto journals = QCoro::waitFor(bench.repo->listJournals(kBenchSchool));
    const AccountingEngine engine;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.trialBalance(accounts, journals));
        benchmark::DoNotOptimize(engine.incomeStatement(accounts, journals));
        benchmark::DoNotOptimize(engine.balanceSheet(accounts, journals));
    }
}
BENCHMARK(BM_LedgerEngineOnly)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// ---- SQLite floors over the same entries ----

class LedgerFloorFile
{
public:
    explicit LedgerFloorFile(int count)
    {
        const QString path = QDir(ledgerBenchFolder().path()).filePath(QStringLiteral("floor-%1.sqlite").arg(count));
        if (sqlite3_open(path.toUtf8().constData(), &m_db) != SQLITE_OK) {
            qFatal("cannot open the floor database");
        }
        exec("PRAGMA journal_mode=WAL");
        exec("CREATE TABLE IF NOT EXISTS entries (id TEXT PRIMARY KEY, school TEXT, data TEXT)");
        exec("CREATE TABLE IF NOT EXISTS lines (entry TEXT, school TEXT, code TEXT, debit INTEGER, credit INTEGER)");
        exec("CREATE INDEX IF NOT EXISTS lines_school ON lines (school, code)");
        exec("CREATE INDEX IF NOT EXISTS entries_school ON entries (school)");
        exec("BEGIN");
        sqlite3_stmt *entry = prepare("INSERT OR REPLACE INTO entries VALUES (?, ?, ?)");
        sqlite3_stmt *line = prepare("INSERT INTO lines VALUES (?, ?, ?, ?, ?)");
        const AccountingEngine engine;
        for (int i = 0; i < count; ++i) {
            const JournalEntry je = ledgerBenchEntry(engine, i);
            const QByteArray id = je.id.toUtf8();
            const std::string text = je.toMap().dump();
            sqlite3_bind_text(entry, 1, id.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(entry, 2, "s1", -1, SQLITE_STATIC);
            sqlite3_bind_text(entry, 3, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
            sqlite3_step(entry);
            sqlite3_reset(entry);
            for (const auto &l : je.lines) {
                const QByteArray code = l.accountCode.toUtf8();
                sqlite3_bind_text(line, 1, id.constData(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(line, 2, "s1", -1, SQLITE_STATIC);
                sqlite3_bind_text(line, 3, code.constData(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(line, 4, l.debit.paise());
                sqlite3_bind_int64(line, 5, l.credit.paise());
                sqlite3_step(line);
                sqlite3_reset(line);
            }
        }
        sqlite3_finalize(entry);
        sqlite3_finalize(line);
        exec("COMMIT");
    }
    ~LedgerFloorFile() { sqlite3_close(m_db); }

    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            qFatal("cannot prepare a floor statement");
        }
        return stmt;
    }

private:
    void exec(const char *sql) { sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

    sqlite3 *m_db = nullptr;
};

LedgerFloorFile &ledgerFloorFile(int count)
{
    static std::map<int, std::unique_ptr<LedgerFloorFile>> files;
    auto &file = files[count];
    if (!file) {
        file = std::make_unique<LedgerFloorFile>(count);
    }
    return *file;
}

// Every entry of the school read from SQLite and parsed into JSON.
void BM_FloorReadAndParseEntries(benchmark::State &state)
{
    LedgerFloorFile &file = ledgerFloorFile(int(state.range(0)));
    sqlite3_stmt *stmt = file.prepare("SELECT data FROM entries WHERE school = 's1'");
    for (auto _ : state) {
        size_t lines = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
            const Json doc = Json::parse(text, text + sqlite3_column_bytes(stmt, 0));
            lines += doc["lines"].size();
        }
        sqlite3_reset(stmt);
        benchmark::DoNotOptimize(lines);
    }
    sqlite3_finalize(stmt);
}
BENCHMARK(BM_FloorReadAndParseEntries)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The trial balance's sums as one SQL query over a table of lines.
void BM_FloorTrialBalanceSql(benchmark::State &state)
{
    LedgerFloorFile &file = ledgerFloorFile(int(state.range(0)));
    sqlite3_stmt *stmt = file.prepare(
        "SELECT code, SUM(debit), SUM(credit) FROM lines WHERE school = 's1' GROUP BY code ORDER BY code");
    for (auto _ : state) {
        qint64 sum = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            sum += sqlite3_column_int64(stmt, 1) - sqlite3_column_int64(stmt, 2);
        }
        sqlite3_reset(stmt);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(stmt);
}
BENCHMARK(BM_FloorTrialBalanceSql)->Arg(50000)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

VELTRA_BENCHMARK_MAIN()
