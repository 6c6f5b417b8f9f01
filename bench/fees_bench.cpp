// The fee desk on generated data over the embedded back end: raising the ledgers of a class of 5,000
// students, one collection with its receipt PDF, and 200 collections one after the other (each with its
// receipt number, ledger update and journal entry).
#include "bench_main.h"
#include "bench_instructions.h"
#include "core/database/local_database.h"
#include "core/database/local_database_io.h"
#include "core/sync/sync_queue_store.h"
#include "features/accounting/data/accounting_local_cache.h"
#include "features/accounting/data/accounting_posting_service.h"
#include "features/fees/data/fee_collection_service.h"
#include "features/fees/data/fee_receipt_builder.h"
#include "features/fees/data/fee_repository_impl.h"
#include "features/fees/presentation/fee_receipt_document.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/printing.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <ctime>


#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

using namespace veltra;
using namespace veltra::fees;

namespace {

// Times the fee desk on embedded stores, from raising a class's ledgers to taking payments, first
// with a ledger that has no local copy and then with one. Helpers build each scene in a fixed
// order: a new database file in this shared temporary folder, then students, then ledgers, then a
// collection service, because collecting needs a ledger that was raised. FeesMirroredDesk bundles
// that scene with a file-backed local copy of the journal and can close and reopen it on the same
// files, which is how a new session is imitated. Scene building stays outside the timed parts.
QTemporaryDir &feesBenchFolder()
{
    static QTemporaryDir dir;
    return dir;
}

// Each call opens a new file under a random name, so no benchmark sees the students or ledgers of
// another. The path is handed out for callers that need to open the same file again later.
std::shared_ptr<platform::EmbeddedDocumentStore> feesBenchStore(QString *pathOut = nullptr)
{
    const QString path = QDir(feesBenchFolder().path())
                             .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".sqlite"));
    if (pathOut) {
        *pathOut = path;
    }
    auto opened = platform::EmbeddedBackend::open(path);
    if (!opened) {
        throw std::runtime_error("no back end");
    }
    return std::make_shared<platform::EmbeddedDocumentStore>(*opened);
}

// School "s1" and class "c1" must stay equal to those written by feesBenchStudents, since ledgers
// are raised for this structure. The two fees come to 25,500 rupees, far more than any ledger is
// asked to pay here.
FeeStructure feesBenchStructure()
{
    FeeStructure s;
    s.id = QStringLiteral("fs1");
    s.schoolId = QStringLiteral("s1");
    s.academicYear = QStringLiteral("2025-2026");
    s.classId = QStringLiteral("c1");
    s.tuitionFee = Money::fromRupees(24000);
    s.examinationFee = Money::fromRupees(1500);
    return s;
}

void feesBenchStudents(platform::DocumentStore &store, int count)
{
    for (int start = 0; start < count; start += 500) {
        platform::WriteBatch batch;
        // The upper bound trims the last batch: 200 students make one batch of 200, and 5,000 make
        // ten of 500.
        for (int i = start; i < std::min(count, start + 500); ++i) {
            batch.set(QStringLiteral("students/st%1").arg(i),
                      Json {{"schoolId", "s1"}, {"classId", "c1"}, {"firstName", "Student"}, {"lastName", std::to_string(i)},
                            {"admissionNumber", "ADM-" + std::to_string(i)}, {"active", true}});
        }
        QCoro::waitFor(store.commit(std::move(batch)));
    }
}

// A desk without a local ledger copy: the second collaborator of the posting service is left
// empty, where openDesk in FeesMirroredDesk supplies the cache.
FeeCollectionService feesBenchService(std::shared_ptr<platform::DocumentStore> store)
{
    FeeCollectionService::Collaborators c;
    c.documents = store;
    auto posting = std::make_shared<accounting::AccountingPostingService>(accounting::AccountingPostingService::Collaborators {
        [store] { return store; }, {}});
    c.ledger = posting;
    c.actor = [] { return std::optional<FeeActor>(FeeActor {QStringLiteral("acc"), QStringLiteral("accountant"), QStringLiteral("s1"), true, true, true}); };
    return FeeCollectionService(std::move(c));
}

void BM_FeesRaiseLedgers(benchmark::State &state)
{
    for (auto _ : state) {
        // A new store is filled with students while the clock is stopped, so that each iteration
        // raises ledgers from nothing and only the raising is measured.
        state.PauseTiming();
        auto store = feesBenchStore();
        feesBenchStudents(*store, int(state.range(0)));
        FeeRepositoryImpl repo({store, nullptr, {}});
        state.ResumeTiming();
        const auto raised = QCoro::waitFor(repo.raiseLedgers(feesBenchStructure()));
        // Guards the figure: a run that raised fewer ledgers than there are students would look
        // fast, so the count must match exactly.
        if (!raised || *raised != state.range(0)) {
            state.SkipWithError("not every ledger was raised");
        }
    }
}
BENCHMARK(BM_FeesRaiseLedgers)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Seeds the students first because raising works from them, and then returns the ledgers
// themselves, which the collection benchmarks pay one by one.
std::vector<FeeLedger> feesBenchLedgers(const std::shared_ptr<platform::EmbeddedDocumentStore> &store, int count)
{
    feesBenchStudents(*store, count);
    FeeRepositoryImpl repo({store, nullptr, {}});
    QCoro::waitFor(repo.raiseLedgers(feesBenchStructure()));
    // raiseLedgers yields a number, so the ledgers are fetched from the repository afterwards; it
    // must be the same object that did the raising.
    return repo.lastRaised();
}

void BM_FeesCollectionWithReceiptPdf(benchmark::State &state)
{
    auto store = feesBenchStore();
    const auto ledgers = feesBenchLedgers(store, 200);
    auto desk = feesBenchService(store);
    FeeReceiptBuilder builder(store);
    platform::QtPrinting printing;
    const QString pdf = QDir(feesBenchFolder().path()).filePath(QStringLiteral("receipt.pdf"));
    size_t i = 0;
    for (auto _ : state) {
        // Moves on one ledger per payment and wraps at the end of the list, which must therefore
        // not be empty. With 50 iterations over 200 ledgers, no ledger is paid twice.
        const auto paid = QCoro::waitFor(desk.collectPayment(ledgers[i++ % ledgers.size()], Money::fromRupees(500),
                                                            QStringLiteral("Cash"), QString()));
        if (!paid) {
            state.SkipWithError("collection failed");
            break;
        }
        // Works from the payment just returned, so the receipt can be built only after the
        // collection succeeded. The PDF is written to the same path each time, which keeps the
        // folder from growing.
        const auto data = QCoro::waitFor(builder.build(*paid, QStringLiteral("Desk")));
        if (!printing.savePdf(pdf, feeReceiptDocument(data))) {
            state.SkipWithError("no PDF");
        }
    }
}
BENCHMARK(BM_FeesCollectionWithReceiptPdf)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_Fees200SequentialCollections(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh store per iteration keeps the rows of 200 collections from the previous
        // iteration out of the next one.
        auto store = feesBenchStore();
        const auto ledgers = feesBenchLedgers(store, 200);
        auto desk = feesBenchService(store);
        state.ResumeTiming();
        for (const FeeLedger &ledger : ledgers) {
            // An amount with paise, 250 rupees and 50 paise, so that the money path is also run
            // with a fraction. Waiting for each payment keeps the collections strictly in
            // sequence.
            if (!QCoro::waitFor(desk.collectPayment(ledger, Money::fromRupees(250.5), QStringLiteral("UPI"), QString()))) {
                state.SkipWithError("collection failed");
                break;
            }
        }
    }
}
BENCHMARK(BM_Fees200SequentialCollections)->Unit(benchmark::kMillisecond)->Iterations(3);

// A desk whose ledger has a local copy (a file-backed local store with its write queue), as the desktop
// program posts: `mirrored` earlier fee receipts' journal entries are in the copy and in the cloud.
struct FeesMirroredDesk
{
    // Must stay declared before store: members are initialised in order of declaration, and the
    // initialiser of store writes the path into this string.
    QString storePath;
    std::shared_ptr<platform::EmbeddedDocumentStore> store = feesBenchStore(&storePath);
    // Declared before db so that it is destroyed after it, once the local store no longer uses the
    // files inside.
    QTemporaryDir folder;
    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<accounting::AccountingLocalCache> cache;
    std::vector<FeeLedger> ledgers;
    std::unique_ptr<FeeCollectionService> desk;

    // Leaves a desk ready to collect: earlier entries in both places, ledgers raised, service
    // open. With mirrored = 0 the local copy starts empty, which is the case the larger ones are
    // compared with.
    explicit FeesMirroredDesk(int mirrored, int students = 200)
    {
        // Comes first because mirrorJournals below needs the cache it creates.
        openLocal();
        std::vector<accounting::JournalEntry> entries;
        entries.reserve(size_t(mirrored));
        platform::WriteBatch batch;
        for (int i = 0; i < mirrored; ++i) {
            accounting::JournalEntry e;
            e.id = QStringLiteral("je%1").arg(i, 6, 10, QLatin1Char('0'));
            e.schoolId = QStringLiteral("s1");
            e.entryNo = QStringLiteral("JV-202504-%1").arg(i);
            e.date = QDateTime(QDate(2025, 4, 1).addDays(i % 300), QTime(10, 0));
            e.narration = QStringLiteral("Fee receipt %1").arg(i);
            // The two lines carry 500 on opposite sides, so each entry balances.
            e.lines = {accounting::JournalLine {QStringLiteral("1001"), QStringLiteral("Cash"), Money::fromRupees(500), {}, {}},
                       accounting::JournalLine {QStringLiteral("4001"), QStringLiteral("Fee Income"), {}, Money::fromRupees(500), {}}};
            e.sourceModule = QStringLiteral("fees");
            e.sourceId = QStringLiteral("old-payment-%1").arg(i);
            e.createdAt = *e.date;
            // The cloud document is made and queued while the entry is still whole; it is moved
            // into the list for the local copy only at the end of the turn.
            Json cloud = e.toMap();
            batch.set(QStringLiteral("fin_journal_entries/") + e.id, std::move(cloud));
            // Equality is enough, since each turn adds one operation and a full batch is replaced
            // by an empty one at once.
            if (batch.size() == platform::WriteBatch::kMaxOperations) {
                QCoro::waitFor(store->commit(std::exchange(batch, platform::WriteBatch())));
            }
            entries.push_back(std::move(e));
        }
        // Sends the remainder; with no earlier entries, or an exact multiple of the limit, there
        // is nothing to send.
        if (batch.size() > 0) {
            QCoro::waitFor(store->commit(std::move(batch)));
        }
        QCoro::waitFor(cache->mirrorJournals(QStringLiteral("s1"), std::move(entries)));
        // Writes out the seeded copy now, so that this work does not fall into the first measured
        // collection.
        QCoro::waitFor(db->flush());
        ledgers = feesBenchLedgers(store, students);
        // Comes last because the service takes the store and cache as they are at this moment.
        openDesk();
    }

    // Uses the same path inside the folder on each call, so a second call finds what the first
    // session wrote. The database is initialised before the cache and the write queue are put on
    // top of it, and both share it.
    void openLocal()
    {
        db = std::make_shared<database::LocalDatabase>(std::make_unique<database::LocalDatabaseIo>(
            QDir(folder.path()).filePath(QStringLiteral("local"))));
        QCoro::waitFor(db->initialize());
        cache = std::make_shared<accounting::AccountingLocalCache>(
            db, std::make_shared<sync::SyncQueueStore>(db));
    }

    void openDesk()
    {
        FeeCollectionService::Collaborators c;
        c.documents = store;
        // The lambdas capture copies of the pointers and not this object. The service therefore
        // keeps store and cache alive by itself, and reopen has to drop the desk before the files
        // can close.
        auto documents = store;
        auto local = cache;
        c.ledger = std::make_shared<accounting::AccountingPostingService>(accounting::AccountingPostingService::Collaborators {
            [documents] { return documents; }, [local] { return local; }});
        c.actor = [] { return std::optional<FeeActor>(FeeActor {QStringLiteral("acc"), QStringLiteral("accountant"), QStringLiteral("s1"), true, true, true}); };
        desk = std::make_unique<FeeCollectionService>(std::move(c));
    }

    // The program closed and started again on the same files: the back end and the local copy opened afresh.
    bool reopen()
    {
        // Flushed while the database is still there, so that the next session finds the entries of
        // this one.
        QCoro::waitFor(db->flush());
        // Released from the top down: the desk holds the cache and the store, and the cache holds
        // the database. A holder left behind would keep the old objects open beside the new ones.
        desk.reset();
        cache.reset();
        db.reset();
        store.reset();
        auto opened = platform::EmbeddedBackend::open(storePath);
        // On failure the store, database and desk are all empty, so the caller must stop using the
        // object.
        if (!opened) {
            return false;
        }
        store = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
        openLocal();
        openDesk();
        return true;
    }
};

// One collection at the desk with its ledger entry, against an empty local copy of the ledger (the anchor)
// and copies of 5,000 and 50,000 entries (the aim: under 10 ms at 50,000).
void BM_FeesCollectionWithMirror(benchmark::State &state)
{
    // Built before the loop, so seeding up to 50,000 entries is not part of the figure.
    FeesMirroredDesk desk(int(state.range(0)));
    // The first collection of the session is left out of the figure and reported on its own.
    QElapsedTimer first;
    first.start();
    if (!QCoro::waitFor(desk.desk->collectPayment(desk.ledgers[0], Money::fromRupees(500), QStringLiteral("Cash"), QString()))) {
        state.SkipWithError("collection failed");
        return;
    }
    state.counters["first_ms"] = double(first.nsecsElapsed()) / 1e6;
    // Ledger 0 took the first payment, so the loop starts at the next one; 100 iterations use
    // ledgers 1 to 100 of the 200.
    size_t i = 1;
    for (auto _ : state) {
        const auto paid = QCoro::waitFor(desk.desk->collectPayment(desk.ledgers[i++ % desk.ledgers.size()],
                                                                   Money::fromRupees(500), QStringLiteral("Cash"), QString()));
        if (!paid) {
            state.SkipWithError("collection failed");
            break;
        }
    }
    // The size of the local copy at the end: the seeded entries and whatever the collections added
    // to them.
    state.counters["journals"] = desk.db->count(database::LocalEntityType::finJournal);
}
BENCHMARK(BM_FeesCollectionWithMirror)->Arg(0)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(100);

// The first collection of a session at a desk with 5,000 and with 50,000 earlier receipts in its ledger: the
// program started again on files an earlier session wrote (the back end and the local copy opened afresh),
// then a second collection in the same session as the anchor.
void BM_FeesFirstCollectionOfSession(benchmark::State &state)
{
    FeesMirroredDesk desk(int(state.range(0)));
    size_t i = 0;
    // Shares one counter across all calls, so each payment goes to the next ledger: one before the
    // loop and two in each of three iterations use ledgers 0 to 6. Only success or failure is
    // passed back.
    const auto collect = [&] {
        return bool(QCoro::waitFor(desk.desk->collectPayment(desk.ledgers[i++ % desk.ledgers.size()],
                                                             Money::fromRupees(500), QStringLiteral("Cash"),
                                                             QString())));
    };
    // Makes the earlier session a real one, whose files hold a collection posted by the service
    // and not just seeded entries.
    if (!collect()) {
        state.SkipWithError("the earlier session's collection failed");
        return;
    }
    std::vector<double> firstMs;
    std::vector<double> againMs;
    for (auto _ : state) {
        state.PauseTiming();
        // Reopening is done with the clock stopped, so the figures show what the first collection
        // costs and not what opening the files costs.
        if (!desk.reopen()) {
            state.SkipWithError("cannot open the bench database");
            return;
        }
        state.ResumeTiming();
        // The library's time covers both collections of the iteration together; this timer splits
        // them into the first and the one after it.
        QElapsedTimer timer;
        timer.start();
        if (!collect()) {
            state.SkipWithError("collection failed");
            return;
        }
        firstMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Starts again from zero, so the second figure does not contain the first.
        timer.restart();
        if (!collect()) {
            state.SkipWithError("collection failed");
            return;
        }
        againMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // Takes its list by value, so sorting leaves the caller's order alone. Of 12, 5 and 7 it gives
    // 7, and a single slow run does not shift the result; an empty list gives 0.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["first_ms"] = median(firstMs);
    state.counters["again_ms"] = median(againMs);
}
BENCHMARK(BM_FeesFirstCollectionOfSession)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Collections one after the other at a desk with a local copy of the ledger: 200 (the anchor) and 2,000
// (the aim: at most 11 times the 200).
void BM_FeesCollectionsInARowWithMirror(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Raises exactly as many ledgers as there are payments to make, so each is paid once, and
        // starts with an empty local copy that grows as the row goes on.
        FeesMirroredDesk desk(0, count);
        state.ResumeTiming();
        // The first and the last tenth of the row, each in wall and process CPU milliseconds: a cost that grows
        // with the postings already made shows as a last tenth dearer than the first.
        const size_t tenth = std::max<size_t>(1, desk.ledgers.size() / 10);
        QElapsedTimer wall;
        std::clock_t cpu = 0;
        for (size_t i = 0; i < desk.ledgers.size(); ++i) {
            // Opens a window at the first payment and again where the last tenth begins: payments
            // 0 to 19 and 180 to 199 in a row of 200. The windows do not overlap, so one timer and
            // one CPU mark serve both.
            if (i == 0 || i == desk.ledgers.size() - tenth) {
                wall.start();
                cpu = std::clock();
                benchsupport::countInstructions(true, nullptr);
            }
            if (!QCoro::waitFor(desk.desk->collectPayment(desk.ledgers[i], Money::fromRupees(250.5), QStringLiteral("UPI"), QString()))) {
                state.SkipWithError("collection failed");
                break;
            }
            // Closes the open window after its last payment, so both windows cover the same number
            // of collections and can be compared directly.
            if (i + 1 == tenth || i + 1 == desk.ledgers.size()) {
                const char *which = i + 1 == tenth ? "first_tenth" : "last_tenth";
                benchsupport::countInstructions(false, which);
                state.counters[std::string(which) + "_ms"] = double(wall.nsecsElapsed()) / 1e6;
                // The difference is in clock ticks; with 1,000,000 ticks to the second, 250,000
                // ticks come out as 250 ms.
                state.counters[std::string(which) + "_cpu_ms"] = double(std::clock() - cpu) * 1000.0 / CLOCKS_PER_SEC;
            }
        }
        state.PauseTiming();
        state.counters["journals"] = desk.db->count(database::LocalEntityType::finJournal);
        // Done while the clock is stopped, so writes still waiting in the local store are not
        // charged to the collections.
        QCoro::waitFor(desk.db->flush());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FeesCollectionsInARowWithMirror)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
