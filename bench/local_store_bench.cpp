// The local record store against SQLite (one table, a JSON column, WAL) on generated student rows:
// single puts into tables of 1,000 / 10,000 / 100,000 rows, putAll of 5,000 rows, a search over 100,000
// rows, a cold load of a 100,000-row table (with the UI thread's CPU time), and the memory that the loaded
// table takes (resident growth and peak growth while loading).
#include "bench_main.h"
#include "core/database/local_database.h"
#include "core/database/local_database_io.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <malloc.h>
#include <time.h>

using namespace veltra;
using namespace veltra::database;

namespace {

// Holds the files of the stores and of SQLite alike, so each benchmark needs file names of its
// own. The folder is made on first use and removed when the static object is destroyed.
QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

const char *const kNames[] = {"Aarav", "Diya", "Ishaan", "Kavya", "Rohan", "Saanvi", "Vihaan", "Anaya"};

// Builds the same row for the same i, so the store and SQLite are given equal data. Row 3 is st3,
// "Kavya 23757" (3 * 7919), in school S3. The name numbers do not repeat below i = 100003, as 7919
// and 100003 share no factor. The product fits an int up to i = 271181, well above the 100,000
// rows used here.
Json studentRow(int i)
{
    const std::string name = std::string(kNames[i % 8]).append(" ").append(std::to_string(i * 7919 % 100003));
    return Json {{"id", std::string("st").append(std::to_string(i))},
                 {"schoolId", std::string("S").append(std::to_string(i % 4))},
                 {"name", name},
                 {"classId", std::string("c").append(std::to_string(i % 12))},
                 {"admissionNo", std::string("ADM").append(std::to_string(100000 + i))},
                 {"updatedAt", std::string("2025-04-01T09:").append(std::to_string(10 + i % 50)).append(":00.000")},
                 {"payload",
                  {{"name", name},
                   {"admissionNo", std::string("ADM").append(std::to_string(100000 + i))},
                   {"fatherName", "Father of " + name},
                   {"address", "12 Gandhi Road, Pune"},
                   {"phone", std::string("98765").append(std::to_string(10000 + i % 89999))},
                   {"rollNo", i % 60},
                   {"fees", 12500.5}}}};
}

// Returns rows from to from + n - 1; for n = 0 the result is empty.
std::vector<Json> studentRows(int from, int n)
{
    std::vector<Json> rows;
    rows.reserve(size_t(n));
    for (int i = from; i < from + n; ++i) {
        rows.push_back(studentRow(i));
    }
    return rows;
}

// Resident and peak resident memory of this process, in MiB, from /proc/self/status.
double memoryMiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon makes the match exact, so a field whose name merely starts the same way is not
    // taken.
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        // rfind() with position 0 looks at the start of the line alone, which makes it a
        // starts-with test.
        if (line.rfind(key, 0) == 0) {
            // The kernel gives the value in kB. stod() skips the blanks before the number and
            // stops at the unit, so a line with 20480 kB gives 20.0.
            return std::stod(line.substr(key.size())) / 1024.0;
        }
    }
    // Reached when the file cannot be read or has no such field; the caller cannot tell this from
    // a true zero.
    return 0;
}

// Makes the peak resident size start again from the current one (Linux: clear_refs 5).
void resetPeakMemory()
{
    // Hands freed heap pages back to the system first. Otherwise a load could reuse memory left by
    // earlier benchmarks and its growth would look too small.
    malloc_trim(0);
    // The temporary stream is closed at the end of this statement, so the reset has been written
    // before the caller reads its base value.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Counts the calling thread alone, so work done on other threads does not show. 2 s and
// 500,000,000 ns give 2500 ms.
double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// One file-backed store per table size, filled once.
std::shared_ptr<LocalDatabase> storeWith(int rows)
{
    static std::map<int, std::shared_ptr<LocalDatabase>> stores;
    // operator[] adds an empty pointer for a size not seen before, and the reference lets the code
    // below fill that same entry.
    auto &store = stores[rows];
    if (!store) {
        store = LocalDatabase::createForTest(
            std::make_unique<LocalDatabaseIo>(workDir().filePath(QStringLiteral("store-%1").arg(rows))));
        QCoro::waitFor(store->initialize());
        // Waits for the rows st0 to st(rows - 1). The store then stays open in the map, so later
        // benchmarks of this size see the changes made by earlier ones.
        QCoro::waitFor(store->putAll(LocalEntityType::student, studentRows(0, rows)));
    }
    return store;
}

// Times put() until it hands back its task, without waiting for the write. BM_StorePutDurable is
// the counterpart that waits.
void BM_StorePutReturns(benchmark::State &state)
{
    auto db = storeWith(int(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        // The ids st0 to st499 exist even in the smallest table, so each put changes a stored row
        // and the table keeps its size.
        Json row = studentRow(i++ % 500);
        row["name"] = "changed";
        auto task = db->put(LocalEntityType::student, std::move(row));
        benchmark::DoNotOptimize(task);
    }
    // Outside the loop, so it is not timed; it lets the pending writes finish before the next
    // benchmark uses the same store.
    QCoro::waitFor(db->flush());
}
// The three sizes show whether the cost of one put grows with the table.
BENCHMARK(BM_StorePutReturns)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// BM_StorePutReturns for a typed record's row, stored as given (the repositories' save path).
void BM_StorePutPlainReturns(benchmark::State &state)
{
    auto db = storeWith(int(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        Json row = studentRow(i++ % 500);
        row["name"] = "changed";
        auto task = db->putNormalized(LocalEntityType::student, std::move(row));
        benchmark::DoNotOptimize(task);
    }
    QCoro::waitFor(db->flush());
}
// The size of 10,000 rows can be compared directly with the same argument of BM_StorePutReturns.
BENCHMARK(BM_StorePutPlainReturns)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Waits for each put before the next one starts, so the time includes the write itself. The fair
// SQLite counterpart is BM_SqlitePutSynced, which also syncs each commit.
void BM_StorePutDurable(benchmark::State &state)
{
    auto db = storeWith(int(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        QCoro::waitFor(db->put(LocalEntityType::student, studentRow(i++ % 500)));
    }
}
BENCHMARK(BM_StorePutDurable)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_StorePutAll5000(benchmark::State &state)
{
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round opens a folder of its own through round++, so the 5,000 rows are new to the
        // table and do not replace those of the round before.
        auto db = LocalDatabase::createForTest(
            std::make_unique<LocalDatabaseIo>(workDir().filePath(QStringLiteral("putall-%1").arg(round++))));
        QCoro::waitFor(db->initialize());
        // Generated while the clock is stopped and then moved into putAll(), so neither building
        // nor copying the rows is timed here.
        auto rows = studentRows(0, 5000);
        state.ResumeTiming();
        QCoro::waitFor(db->putAll(LocalEntityType::student, std::move(rows)));
        // Closing the store (which folds any journal into the table file) is not part of the write.
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StorePutAll5000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StoreSearch100k(benchmark::State &state)
{
    auto db = storeWith(100000);
    // BM_SqliteSearch100k repeats this school, text, pair of fields and limit in SQL, so a change
    // here has to be made there too.
    LocalQuery query;
    query.schoolId = QStringLiteral("S1");
    query.search = QStringLiteral("kavya 1");
    query.searchFields = {QStringLiteral("name"), QStringLiteral("admissionNo")};
    query.limit = 50;
    for (auto _ : state) {
        auto rows = QCoro::waitFor(db->query(LocalEntityType::student, query));
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_StoreSearch100k)->Unit(benchmark::kMillisecond);

// A copy of the 100,000-row store whose journal has been folded into the table file (the state after a
// clean close).
QString closedStore100k()
{
    // Runs once. The store is a local of the lambda and is released on return, so the folder
    // belongs to no open store when a benchmark loads it. That is why storeWith(100000), whose
    // store stays open, is not used here.
    static const QString folder = [] {
        const QString path = workDir().filePath(QStringLiteral("closed-100000"));
        auto db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseIo>(path));
        QCoro::waitFor(db->initialize());
        QCoro::waitFor(db->putAll(LocalEntityType::student, studentRows(0, 100000)));
        return path;
    }();
    return folder;
}

// Opens the closed folder anew in each round, so the load starts from the files. Besides the
// elapsed time it reports how much CPU the calling thread spent, the part that would hold up a
// user interface.
void BM_StoreColdLoad100k(benchmark::State &state)
{
    const QString folder = closedStore100k();
    double uiMs = 0;
    for (auto _ : state) {
        auto db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseIo>(folder));
        // Taken after the store object is made, so the counter covers initialize() alone.
        const double before = threadCpuMs();
        QCoro::waitFor(db->initialize());
        uiMs += threadCpuMs() - before;
        // A load that drops rows would be faster, so the count is checked against the 100,000
        // written.
        if (db->count(LocalEntityType::student) != 100000) {
            state.SkipWithError("cold load lost rows");
        }
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    // Turns the sum over the rounds into an average for one load.
    state.counters["ui_thread_cpu_ms"] = uiMs / double(state.iterations());
}
// Wall-clock time includes work that other threads do during the load, which the CPU time of this
// thread would miss.
BENCHMARK(BM_StoreColdLoad100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_StoreLoadedMemory100k(benchmark::State &state)
{
    const QString folder = closedStore100k();
    for (auto _ : state) {
        // Has to come before the base is read: the peak must start from the present size, or an
        // earlier, higher peak would be reported as that of this load.
        resetPeakMemory();
        const double base = memoryMiB("VmRSS");
        auto db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseIo>(folder));
        QCoro::waitFor(db->initialize());
        // Read while the store is still open, as its rows are what is being measured.
        state.counters["resident_MiB"] = memoryMiB("VmRSS") - base;
        state.counters["peak_MiB"] = memoryMiB("VmHWM") - base;
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
}
// One round, since a second load could reuse heap memory from the first and show less growth.
BENCHMARK(BM_StoreLoadedMemory100k)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- SQLite: one table, id and a JSON column, WAL ----

sqlite3 *openSqlite(const QString &name)
{
    sqlite3 *db = nullptr;
    sqlite3_open(workDir().filePath(name).toUtf8().constData(), &db);
    // IF NOT EXISTS lets the load benchmarks open a filled file again without losing its rows. The
    // synchronous setting belongs to the connection, so it has to be given at each opening,
    // whereas the WAL mode stays with the file.
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE IF NOT EXISTS student (id TEXT PRIMARY KEY, body TEXT NOT NULL);",
                 nullptr, nullptr, nullptr);
    return db;
}

// Expects a statement with the id as parameter 1 and the body as parameter 2. It opens no
// transaction itself: inside BEGIN and COMMIT the rows are written together, otherwise each call
// is a commit of its own.
void sqlitePut(sqlite3 *db, sqlite3_stmt *stmt, const Json &row)
{
    const std::string id = row["id"].get<std::string>();
    const std::string body = row.dump();
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not depend
    // on the local string.
    sqlite3_bind_text(stmt, 1, id.c_str(), int(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, body.c_str(), int(body.size()), SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(stmt);
    (void)db;
}

// The SQLite twin of storeWith(): same rows, filled once for each size, with the connection kept
// open for later calls.
sqlite3 *sqliteWith(int rows)
{
    static std::map<int, sqlite3 *> dbs;
    auto &db = dbs[rows];
    if (!db) {
        db = openSqlite(QStringLiteral("sqlite-%1.db").arg(rows));
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO student (id, body) VALUES (?, ?)", -1, &stmt, nullptr);
        // One transaction around the inserts; without it each of up to 100,000 rows would be
        // committed separately.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const Json &row : studentRows(0, rows)) {
            sqlitePut(db, stmt, row);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(stmt);
    }
    return db;
}

// Shared by the two put benchmarks, which differ in the synchronous setting of the connection they
// pass in. The statements are prepared once, before the loop, so their compilation is not timed.
void sqlitePutLoop(benchmark::State &state, sqlite3 *db)
{
    sqlite3_stmt *stmt = nullptr;
    // The same merge as the store: read the stored row, lay the new fields over it, write it back.
    sqlite3_stmt *read = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO student (id, body) VALUES (?, ?)", -1, &stmt, nullptr);
    sqlite3_prepare_v2(db, "SELECT body FROM student WHERE id = ?", -1, &read, nullptr);
    int i = 0;
    for (auto _ : state) {
        // Uses the same 500 ids as the store's put benchmarks, so existing rows are replaced and
        // the table does not grow.
        Json row = studentRow(i++ % 500);
        const std::string id = row["id"].get<std::string>();
        sqlite3_bind_text(read, 1, id.c_str(), int(id.size()), SQLITE_TRANSIENT);
        // Stays an empty object if the id is not stored, and the merge then simply yields the new
        // row.
        Json merged = Json::object();
        if (sqlite3_step(read) == SQLITE_ROW) {
            // The text belongs to SQLite and is valid only until the statement is stepped or
            // reset, so it is parsed before the reset below.
            merged = Json::parse(reinterpret_cast<const char *>(sqlite3_column_text(read, 0)));
        }
        sqlite3_reset(read);
        // Merges the top level only: a new payload replaces the stored one whole, while stored
        // keys that the new row lacks are kept.
        for (auto it = row.begin(); it != row.end(); ++it) {
            merged[it.key()] = it.value();
        }
        sqlitePut(db, stmt, merged);
    }
    sqlite3_finalize(stmt);
    sqlite3_finalize(read);
}

// WAL with synchronous=NORMAL: a commit is not synced to the disk (only checkpoints are).
void BM_SqlitePut(benchmark::State &state)
{
    sqlitePutLoop(state, sqliteWith(int(state.range(0))));
}

BENCHMARK(BM_SqlitePut)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// WAL with synchronous=FULL: every commit is synced, as every awaited put of the store is.
void BM_SqlitePutSynced(benchmark::State &state)
{
    sqlite3 *db = sqliteWith(int(state.range(0)));
    // The connection is shared through sqliteWith(), so the setting is put back after the loop;
    // otherwise later benchmarks on it would sync each commit too.
    sqlite3_exec(db, "PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
    sqlitePutLoop(state, db);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
}
BENCHMARK(BM_SqlitePutSynced)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_SqlitePutAll5000(benchmark::State &state)
{
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new file in each round keeps the inserts from replacing rows of an earlier round.
        sqlite3 *db = openSqlite(QStringLiteral("sqlite-putall-%1.db").arg(round++));
        auto rows = studentRows(0, 5000);
        state.ResumeTiming();
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO student (id, body) VALUES (?, ?)", -1, &stmt, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const Json &row : rows) {
            sqlitePut(db, stmt, row);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
}
BENCHMARK(BM_SqlitePutAll5000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SqliteSearch100k(benchmark::State &state)
{
    sqlite3 *db = sqliteWith(100000);
    sqlite3_stmt *stmt = nullptr;
    // ?2 is numbered so that one bound pattern serves the four LIKE tests. json_extract() gives
    // NULL for an absent key, so a row without deletedAt passes the second condition. The fields
    // are lowered because the pattern is in lower case.
    sqlite3_prepare_v2(db,
                       "SELECT body FROM student WHERE json_extract(body, '$.schoolId') = ?1"
                       " AND json_extract(body, '$.deletedAt') IS NULL"
                       " AND (lower(json_extract(body, '$.name')) LIKE ?2 OR lower(json_extract(body, "
                       "'$.payload.name')) LIKE ?2"
                       " OR lower(json_extract(body, '$.admissionNo')) LIKE ?2"
                       " OR lower(json_extract(body, '$.payload.admissionNo')) LIKE ?2)"
                       " ORDER BY json_extract(body, '$.updatedAt') DESC LIMIT 50",
                       -1, &stmt, nullptr);
    for (auto _ : state) {
        // SQLITE_STATIC is enough here because string literals live as long as the program; -1
        // lets SQLite find the end of the text.
        sqlite3_bind_text(stmt, 1, "S1", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, "%kavya 1%", -1, SQLITE_STATIC);
        std::vector<Json> rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // Parses each body, so the answer consists of Json values rather than raw text.
            rows.push_back(Json::parse(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))));
        }
        sqlite3_reset(stmt);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(stmt);
}
BENCHMARK(BM_SqliteSearch100k)->Unit(benchmark::kMillisecond);

void BM_SqliteColdLoad100k(benchmark::State &state)
{
    // Makes sure the file exists and is filled before the loop. The name opened below has to match
    // the one sqliteWith() builds for 100000.
    sqliteWith(100000);
    for (auto _ : state) {
        sqlite3 *db = openSqlite(QStringLiteral("sqlite-100000.db"));
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT id, body FROM student", -1, &stmt, nullptr);
        std::vector<std::pair<std::string, Json>> rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // Both columns are copied out, the id into a string and the body into parsed Json,
            // before the next step makes SQLite's pointers invalid.
            rows.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                              Json::parse(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1))));
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_SqliteColdLoad100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same rows loaded from SQLite into memory, as the store holds them.
void BM_SqliteLoadedMemory100k(benchmark::State &state)
{
    // Fills the table if no earlier benchmark has, before the base is measured, so that work does
    // not count as growth.
    sqliteWith(100000);
    for (auto _ : state) {
        resetPeakMemory();
        const double base = memoryMiB("VmRSS");
        sqlite3 *db = openSqlite(QStringLiteral("sqlite-100000.db"));
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT id, body FROM student", -1, &stmt, nullptr);
        std::vector<std::pair<std::string, Json>> rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            rows.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                              Json::parse(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1))));
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        // Read after the statement and connection are closed but while the vector is alive, so the
        // resident figure is mainly the loaded rows.
        state.counters["resident_MiB"] = memoryMiB("VmRSS") - base;
        state.counters["peak_MiB"] = memoryMiB("VmHWM") - base;
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_SqliteLoadedMemory100k)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

VELTRA_BENCHMARK_MAIN()
