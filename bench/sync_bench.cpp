// Upload of a long offline queue, download of a large collection and an offline burst of awaited enqueues
// against the embedded back end, with a file-backed local store; beside each, its SQLite floor: the same
// work on plain SQLite tables (WAL), the local one synchronous=FULL as every awaited write of the store is
// synced, the cloud one synchronous=NORMAL as the embedded back end runs. Compare a benchmark with its floor
// from the same run. Run by hand: build the `bench` preset, then build/bench/bin/sync_bench.
#include "bench_main.h"
#include "bench_instructions.h"
#include "core/database/local_database.h"
#include "core/database/local_database_io.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/sync/conflict_resolver.h"
#include "core/sync/device_identity.h"
#include "core/sync/sync_checkpoint_store.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_observability.h"
#include "core/sync/sync_queue_item_model.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/connectivity.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/deletion_marks.h"
#include "veltra/platform/faulty_document_store.h"
#include "veltra/platform/preferences.h"

#include "loop_meters.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <qcoro/qcorotask.h>


#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace veltra;

namespace {

// Blocks until the task is done while an event loop keeps running, so other events are handled in
// the meantime. A Task<> goes to the overload below, as a plain function wins over an equally good
// template.
template<typename T> T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}
void run(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

// The back end as a desk reaches it, counting the documents its queries answer.
class CountingDocumentStore : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;

    // The count is raised after the real query has answered, and a failed query adds nothing.
    // Reads made by get() or count() are not included.
    QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> runQuery(platform::Query query) override
    {
        auto result = co_await FaultyDocumentStore::runQuery(std::move(query));
        if (result) {
            documents += qint64(result->docs.size());
        }
        co_return result;
    }

    // A running total since construction; a user takes the value before and after the work and
    // subtracts.
    qint64 documents = 0;
};

// `cloud` is the direct way to the back end, for preparing and checking and for playing another
// desk. The manager may go through `counted` instead, so what a benchmark does on `cloud` stays
// out of the count.
struct Fixture
{
    // Must stay the first member: members are destroyed in reverse order, and both the cloud's
    // database file and the local store's directory lie in here.
    QTemporaryDir folder;
    std::shared_ptr<platform::DocumentStore> cloud;
    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<sync::SyncQueueStore> queue;
    std::shared_ptr<sync::SyncObservability> observability;
    std::shared_ptr<sync::SyncManager> manager;
    std::shared_ptr<sync::SyncCheckpointStore> checkpoints;
    // The store the manager reads through, when the fixture counts its documents.
    std::shared_ptr<CountingDocumentStore> counted;

    explicit Fixture(bool counting = false)
    {
        auto backend = platform::EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite")));
        if (!backend) {
            throw std::runtime_error("cannot open the embedded back end");
        }
        cloud = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
        // What the manager will read through: the store itself, or the counter wrapped round that
        // same store. Both lead to the same documents.
        std::shared_ptr<platform::DocumentStore> reached = cloud;
        if (counting) {
            counted = std::make_shared<CountingDocumentStore>(cloud);
            reached = counted;
        }
        // On files, unlike a store in memory, so the measured work includes writing to the file
        // system. The queue, the checkpoints and the rest built below share this one database.
        db = database::LocalDatabase::createForTest(
            std::make_unique<database::LocalDatabaseIo>(folder.filePath(QStringLiteral("support"))));
        run(db->initialize());
        auto connectivity = std::make_shared<hybrid::HybridConnectivityService>(
            std::make_shared<platform::FakeConnectivity>());
        run(connectivity->start());
        queue = std::make_shared<sync::SyncQueueStore>(db);
        observability = std::make_shared<sync::SyncObservability>(db);
        auto preferences = std::make_shared<platform::MemoryPreferences>();
        sync::ConflictStrategyRegistry registry;
        // The registry is filled first because it is then moved into the resolver, after which
        // changes made here would be lost.
        registry.applyEnterpriseDefaults();
        checkpoints = std::make_shared<sync::SyncCheckpointStore>(db);
        // The values are matched by position, so their order must follow the declaration of
        // Collaborators. The eighth is left null. The device identity and the manager share one
        // preferences object.
        manager = std::make_shared<sync::SyncManager>(sync::SyncManager::Collaborators {
            db, connectivity, queue, std::make_shared<sync::ConflictResolver>(std::move(registry)),
            observability, checkpoints, std::make_shared<sync::DeviceIdentity>(db, preferences), nullptr, reached,
            preferences});
        // The tenant of the school S1, under which the benchmarks queue and download. The floors
        // write the same T1 into their documents.
        run(cloud->set(QStringLiteral("schools/S1"), Json {{"tenantId", "T1"}}));
    }
};

// The same number gives the same fields, and the floors build their rows from this function too,
// so both sides carry equal payloads. Number 13 gives class C1, ADM100013 and phone 9876510013.
Json student(int i)
{
    return Json {{"name", "Student " + std::to_string(i)},
                 {"classId", "C" + std::to_string(i % 12)},
                 {"sectionId", "A"},
                 {"admissionNumber", "ADM" + std::to_string(100000 + i)},
                 {"dateOfBirth", "2012-05-17"},
                 {"guardianName", "Guardian " + std::to_string(i)},
                 {"phone", "98765" + std::to_string(10000 + i)}};
}

// The queue is filled through the real enqueue() with the timing paused, so the result is the time
// of one uploadPending() call, which has to empty the whole queue.
void BM_UploadQueue(benchmark::State &state)
{
    const int items = int(state.range(0));
    bench::ProcessCpuMeter cpu;
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so that the fixture can be destroyed at a chosen point, before the
        // timing resumes; a plain local would be destroyed after it.
        auto owned = std::make_unique<Fixture>();
        Fixture &fixture = *owned;
        for (int i = 0; i < items; ++i) {
            const QString id = QStringLiteral("st%1").arg(i);
            sync::SyncQueueStore::Enqueue request;
            request.entityId = id;
            request.entityType = QStringLiteral("student");
            request.operation = QStringLiteral("INSERT");
            request.payload = student(i);
            request.priority = 3;
            request.schoolId = QStringLiteral("S1");
            run(fixture.queue->enqueue(std::move(request)));
        }
        state.ResumeTiming();
        // The meters are opened from the outside in and closed in the reverse order, so the
        // instruction count encloses the upload and nothing else.
        cpu.resume();
        benchsupport::countInstructions(true, "upload");
        run(fixture.manager->uploadPending());
        benchsupport::countInstructions(false, "upload");
        cpu.pause();
        state.PauseTiming();
        const auto uploaded = run(fixture.cloud->count(platform::Query(QStringLiteral("students"))));
        // Both ends are checked: the documents are in the cloud and the queue counts nothing more.
        // A run that dropped items, or that uploaded them without completing them, is reported as
        // an error.
        if (!uploaded || *uploaded != items || run(fixture.queue->count()) != 0) {
            state.SkipWithError("not every queued write reached the cloud");
        }
        owned.reset();  // closing the stores is not part of the work
        state.ResumeTiming();
    }
    // The sum over the iterations, not a mean. With the single iteration registered below the two
    // are the same.
    state.counters["processCpuMs"] = cpu.totalMs();
    state.SetItemsProcessed(state.iterations() * items);
}

// Queue items waiting for a retry an hour away: rows as the queue stores a failed item.
std::vector<Json> waitingQueueRows(int items)
{
    std::vector<Json> rows;
    rows.reserve(size_t(items));
    // The cast makes the product 64 bits wide: an hour is 3,600,000,000 microseconds, more than a
    // 32-bit int can hold.
    const Timestamp later = Timestamp::fromMicros(Timestamp::now().toMicros() + qint64(3600) * 1000000);
    for (int i = 0; i < items; ++i) {
        sync::SyncQueueItemModel item;
        item.id = IdGenerator::instance().uuidV4();
        item.entityType = QStringLiteral("student");
        item.operation = QStringLiteral("INSERT");
        item.entityId = QStringLiteral("late%1").arg(i);
        item.payload = student(i);
        item.createdAt = database::DateTimeValue {Timestamp::now(), false};
        item.schoolId = QStringLiteral("S1");
        item.priority = 3;
        // The failed status together with the later nextRetryAt is what keeps the item from being
        // due. The benchmarks below count on uploadPending() and pending() passing such rows over.
        item.status = sync::SyncOperationStatus::failed;
        item.retryCount = 1;
        item.lastError = QStringLiteral("unavailable");
        item.failureKind = sync::SyncFailureKind::network;
        item.nextRetryAt = database::DateTimeValue {later, false};
        rows.push_back(item.toMap());
    }
    return rows;
}

// A long queue of which only a few items are due: 20,000 writes wait for a retry an hour away (a back end
// that refused them earlier) when a screen saves 50 more and the upload after the save runs. The queue
// was looked at before (an earlier run), as it is in a running program.
void BM_UploadFewDueOfLongQueue(benchmark::State &state)
{
    const int waiting = int(state.range(0));
    const int due = int(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        auto owned = std::make_unique<Fixture>();
        Fixture &fixture = *owned;
        // Written straight into the store under the queue's own type. Going through enqueue()
        // would take 20,000 awaited writes, and its request is not given a status or a retry time
        // here.
        run(fixture.db->putAll(database::LocalEntityType::syncQueue, waitingQueueRows(waiting)));
        // Must come before the new items are queued: nothing is due yet, so this run uploads
        // nothing and takes the cost of the first look out of the measured one. After the loop
        // below it would upload the very items to be measured.
        run(fixture.manager->uploadPending());
        for (int i = 0; i < due; ++i) {
            sync::SyncQueueStore::Enqueue request;
            request.entityId = QStringLiteral("st%1").arg(i);
            request.entityType = QStringLiteral("student");
            request.operation = QStringLiteral("INSERT");
            request.payload = student(i);
            request.priority = 3;
            request.schoolId = QStringLiteral("S1");
            run(fixture.queue->enqueue(std::move(request)));
        }
        state.ResumeTiming();
        run(fixture.manager->uploadPending());
        state.PauseTiming();
        const auto uploaded = run(fixture.cloud->count(platform::Query(QStringLiteral("students"))));
        // Exactly the due items must have arrived and exactly the waiting ones must remain, so
        // with 50 and 20,000 an upload of one waiting item is noticed as well.
        if (!uploaded || *uploaded != due || run(fixture.queue->count()) != waiting) {
            state.SkipWithError("the due writes did not reach the cloud, or others did");
        }
        owned.reset();
        state.ResumeTiming();
    }
    // The rate counts the due items; the waiting ones are the load under which they are found.
    state.SetItemsProcessed(state.iterations() * due);
}

// One look for the due items of that long queue, as each upload pass and the count after it take, once the
// queue has been looked at before.
void BM_DueItemsOfLongQueue(benchmark::State &state)
{
    const int waiting = int(state.range(0));
    const int due = int(state.range(1));
    // One fixture serves the whole loop because pending() leaves the queue as it was: the size
    // check in the loop expects the same answer time after time.
    Fixture fixture;
    run(fixture.db->putAll(database::LocalEntityType::syncQueue, waitingQueueRows(waiting)));
    for (int i = 0; i < due; ++i) {
        sync::SyncQueueStore::Enqueue request;
        request.entityId = QStringLiteral("st%1").arg(i);
        request.entityType = QStringLiteral("student");
        request.operation = QStringLiteral("INSERT");
        request.payload = student(i);
        request.priority = 3;
        request.schoolId = QStringLiteral("S1");
        run(fixture.queue->enqueue(std::move(request)));
    }
    // The first look at the queue is made here, untimed, so the loop measures repeated looks.
    run(fixture.queue->pending());
    qint64 longest = 0;
    for (auto _ : state) {
        // A new meter per read, stopped before its result is taken. The largest value over the
        // iterations is kept, since a mean would hide a single long stall.
        bench::LoopStallMeter stall;
        if (run(fixture.queue->pending()).size() != size_t(due)) {
            state.SkipWithError("unexpected due items");
        }
        stall.stop();
        longest = std::max(longest, stall.longest());
    }
    // The longest time the event loop stood still during a read of the queue (read off its thread).
    state.counters["longestStallMs"] = double(longest);
}

// An offline burst: each write awaits its place in the queue, as a screen that saves offline does.
void BM_EnqueueOffline(benchmark::State &state)
{
    // This is the enqueue loop that BM_UploadQueue runs as preparation; here it is the measured
    // work. Making and closing the stores are left out by the pauses.
    const int items = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto owned = std::make_unique<Fixture>();
        Fixture &fixture = *owned;
        state.ResumeTiming();
        for (int i = 0; i < items; ++i) {
            sync::SyncQueueStore::Enqueue request;
            request.entityId = QStringLiteral("st%1").arg(i);
            request.entityType = QStringLiteral("student");
            request.operation = QStringLiteral("INSERT");
            request.payload = student(i);
            request.priority = 3;
            request.schoolId = QStringLiteral("S1");
            // Awaited one by one, so a write cannot share its wait with the ones that follow it.
            // Starting them together would measure something else.
            run(fixture.queue->enqueue(std::move(request)));
        }
        state.PauseTiming();
        if (run(fixture.queue->count()) != items) {
            state.SkipWithError("not every write entered the queue");
        }
        owned.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * items);
}

// What the process did between resume() and pause(), in counts that a busy machine does not change: the
// pages it touched for the first time (minor faults) and the bytes it handed to write calls.
class SyncBenchProcessCounts
{
public:
    // Takes the starting values. Calls must alternate with pause(): a second pause() without a new
    // resume() would add the first interval again.
    void resume()
    {
        m_faultsAt = faults();
        m_writtenAt = written();
    }
    void pause()
    {
        // Adds to a total, so the work of several iterations is summed and what lies between
        // pause() and the next resume() is left out.
        m_faults += faults() - m_faultsAt;
        m_written += written() - m_writtenAt;
    }
    void report(benchmark::State &state) const
    {
        state.counters["minorFaults"] = double(m_faults);
        // Megabytes of a million bytes: 25,000,000 bytes are shown as 25.
        state.counters["writtenMB"] = double(m_written) / 1e6;
    }

private:
    static long faults()
    {
        // The kernel's figure runs from the start of the process and covers its threads together,
        // so work done on workers is included. Only differences of it are meaningful here.
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    }
    static long long written()
    {
        // A Linux file. Where it cannot be opened both samples are 0, and the counter then shows 0
        // without an error.
        QFile io(QStringLiteral("/proc/self/io"));
        if (!io.open(QIODevice::ReadOnly)) {
            return 0;
        }
        for (const QByteArray &line : io.readAll().split('\n')) {
            // The line has the form `wchar: 12345`. Dropping the six characters of the label and
            // trimming the blank leaves the number. It counts bytes passed to write calls, whether
            // or not they have reached the disk.
            if (line.startsWith("wchar:")) {
                return line.mid(6).trimmed().toLongLong();
            }
        }
        return 0;
    }
    long m_faultsAt = 0;
    long m_faults = 0;
    long long m_writtenAt = 0;
    long long m_written = 0;
};

void BM_DownloadCollection(benchmark::State &state)
{
    // The documents are put into the cloud directly with the timing paused, so the local store
    // starts without them and the download has to bring the whole collection.
    const int documents = int(state.range(0));
    bench::ProcessCpuMeter cpu;
    SyncBenchProcessCounts counts;
    for (auto _ : state) {
        state.PauseTiming();
        auto owned = std::make_unique<Fixture>();
        Fixture &fixture = *owned;
        platform::WriteBatch batch;
        for (int i = 0; i < documents; ++i) {
            Json doc = student(i);
            doc["schoolId"] = "S1";
            doc["updatedAt"] = platform::cloud::serverTimestamp();
            batch.set(QStringLiteral("students/st%1").arg(i, 5, 10, QLatin1Char('0')), std::move(doc));
            // A full batch is committed at once, so it does not grow past the limit. The exchange
            // hands the full batch over and leaves a fresh one in the variable for the next
            // document.
            if (batch.size() == platform::WriteBatch::kMaxOperations) {
                run(fixture.cloud->commit(std::exchange(batch, platform::WriteBatch())));
            }
        }
        // The rest that did not fill a batch. When the number of documents is a multiple of the
        // limit, this batch is empty.
        run(fixture.cloud->commit(batch));
        state.ResumeTiming();
        cpu.resume();
        counts.resume();
        benchsupport::countInstructions(true, "download");
        run(fixture.manager->downloadLatest(true, QStringLiteral("S1")));
        // Part of the measured work: without it, writes that the store still holds back would be
        // missing from the time and from the written bytes, and the comparison with the floor's
        // synced commits would be uneven.
        run(fixture.db->flush());
        benchsupport::countInstructions(false, "download");
        counts.pause();
        cpu.pause();
        state.PauseTiming();
        // Checked after the meters are closed. The exact number is asked for, so a page that was
        // skipped shows up as an error.
        if (fixture.db->count(database::LocalEntityType::student) != documents) {
            state.SkipWithError("not every document reached the local store");
        }
        owned.reset();
        state.ResumeTiming();
    }
    state.counters["processCpuMs"] = cpu.totalMs();
    counts.report(state);
    state.SetItemsProcessed(state.iterations() * documents);
}

// An attendance record of the school: a person's day.
Json attendanceRecord(int i)
{
    // Record i belongs to person i % 500 on day i / 500, so 500 records make up one day. Record
    // 1234 is st234 in class C10 on 3 June 2025, present, since 1234 % 9 is 1.
    return Json {{"schoolId", "S1"},
                 {"targetId", "st" + std::to_string(i % 500)},
                 {"targetType", "student"},
                 {"classId", "C" + std::to_string(i % 12)},
                 {"sectionId", "A"},
                 {"date", QDate(2025, 6, 1).addDays(i / 500).toString(Qt::ISODate).toStdString() + "T00:00:00.000"},
                 {"status", i % 9 == 0 ? "absent" : "present"},
                 {"updatedAt", platform::cloud::serverTimestamp()}};
}

// A desk of the version before deletion marks holds the school's attendance (range(0) records) when it is
// upgraded: its look at the marks dates from long ago, so its next runs read the collection whole, at most
// range(1) pages a run. Right after the first of them another desk writes a record whose id comes before
// every other (behind the pass's position). Counted: the runs until that record is on the desk and the pass
// is over, the documents read and the time of each of them, then those of a run after one more change and of
// a run after none. Setting up (writing the records, the desk's first download) is not measured.
void BM_WholePassAfterUpgrade(benchmark::State &state)
{
    const int records = int(state.range(0));
    const int pagesPerRun = int(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        // The only benchmark that asks for the counting store, as documents read per run are its
        // main result.
        auto owned = std::make_unique<Fixture>(true);
        Fixture &fixture = *owned;
        platform::WriteBatch batch;
        for (int i = 0; i < records; ++i) {
            batch.set(QStringLiteral("attendance/att%1").arg(i, 7, 10, QLatin1Char('0')), attendanceRecord(i));
            if (batch.size() == platform::WriteBatch::kMaxOperations) {
                run(fixture.cloud->commit(std::exchange(batch, platform::WriteBatch())));
            }
        }
        run(fixture.cloud->commit(batch));
        // The limit is raised for the preparation so that one run can fetch everything. The
        // division rounds down, and the 2 makes room for a part page and one more: with pages of
        // 500, 120,000 records would give 242.
        fixture.manager->setMaxDownloadPages(records / int(sync::SyncManager::kDownloadPageSize) + 2);
        run(fixture.manager->downloadLatest(true, QStringLiteral("S1")));
        run(fixture.db->flush());
        // Without the whole collection on the desk the later figures would mean nothing, so the
        // loop is left here.
        if (fixture.db->count(database::LocalEntityType::attendance) != records) {
            state.SkipWithError("the desk did not hold every record before the upgrade");
            break;
        }
        // The upgrade: the attendance's look at its marks dated long ago.
        auto look = sync::SyncCheckpoint::fresh(platform::documentpath::deletionMarksOf(QStringLiteral("attendance")),
                                                QStringLiteral("S1"))
                        .copyWith(true);
        // Time zero is the start of 1970, older than anything written here. The checkpoint is
        // saved through the same store object that the manager was given, so its next run finds
        // it.
        look.updatedAt = database::DateTimeValue {Timestamp::fromMicros(0), true};
        run(fixture.checkpoints->save(look));
        // From here on the benchmark's own limit applies. Left at the high value of the
        // preparation, the first run could read the collection whole and there would be no pass
        // over several runs to measure.
        fixture.manager->setMaxDownloadPages(pagesPerRun);
        state.ResumeTiming();

        // One run of the desk: its documents read and its time.
        const auto oneRun = [&fixture] {
            // The counter still holds the documents of the preparation, so a run's share is the
            // difference.
            const qint64 before = fixture.counted->documents;
            QElapsedTimer clock;
            clock.start();
            run(fixture.manager->downloadLatest(true, QStringLiteral("S1")));
            run(fixture.db->flush());
            // The clock covers the flush too. It counts whole milliseconds, so a very short run
            // may show as 0.
            return std::pair {fixture.counted->documents - before, clock.elapsed()};
        };
        // In text order this id stands after att0000000 and before att0000001. A pass that has got
        // beyond its first records is already past it.
        const QString late = QStringLiteral("attendance/att0000000a");
        const QString lateRow = QStringLiteral("att0000000a");
        int runs = 0;
        qint64 read = 0;
        qint64 most = 0;
        qint64 elapsed = 0;
        qint64 longest = 0;
        bool over = false;
        // The upper bound ends the loop if the pass does not: 120,000 records allow 1,210 runs and
        // 2,000 allow 30. `over` is then still false and is reported below.
        while (runs < records / 100 + 10) {
            const auto [documents, ms] = oneRun();
            ++runs;
            read += documents;
            most = std::max(most, documents);
            elapsed += ms;
            longest = std::max(longest, ms);
            // Written once, between the first run and the second, through `cloud` and so as
            // another desk would. It is outside the clock of oneRun() and is not counted. Its
            // number, `records`, is the first one not used by the seeding.
            if (runs == 1) {
                state.PauseTiming();
                run(fixture.cloud->set(late, attendanceRecord(records)));
                state.ResumeTiming();
            }
            const auto pass = run(fixture.checkpoints->get(QStringLiteral("S1"), QStringLiteral("attendance")));
            // Both conditions are needed. The checkpoint must no longer carry the start of a whole
            // pass, and the late row must be in the local store; a pass that ended without
            // bringing the row does not count as over.
            over = pass && !pass->wholePassSince && fixture.db->store().storedRowNow(database::LocalEntityType::attendance,
                                                                                      lateRow) != nullptr;
            if (over) {
                break;
            }
        }
        // A later run after one change, and one after none.
        state.PauseTiming();
        // Record 7 was seeded as present, as 7 % 9 is not 0, so the new status is a real
        // difference that can be recognised on the desk afterwards.
        Json changed = attendanceRecord(7);
        changed["status"] = "late";
        // Another desk's change, from the version it read.
        const auto held = run(fixture.cloud->get(QStringLiteral("attendance/att0000007")));
        platform::WriteBatch change;
        // The write names the syncRevision read just before as its precondition. If the document
        // or the field is missing, a null value is given in its place.
        change.write(platform::WriteOperation {
            platform::WriteOperation::Kind::Set, QStringLiteral("attendance/att0000007"), std::move(changed), false,
            platform::WritePrecondition {true, QStringLiteral("syncRevision"),
                                         held && held->exists ? held->data.value("syncRevision", Json()) : Json()}});
        run(fixture.cloud->commit(std::move(change)));
        state.ResumeTiming();
        // The order of the two runs carries their meaning: the first meets the one change, the
        // second finds nothing new. Swapped, both figures would be wrong.
        const auto [changedDocuments, changedMs] = oneRun();
        const auto [quietDocuments, quietMs] = oneRun();
        state.PauseTiming();
        if (!over) {
            state.SkipWithError("the whole pass did not end, or the record written afterwards did not arrive");
        }
        const auto row = run(fixture.db->getById(database::LocalEntityType::attendance, QStringLiteral("att0000007")));
        // The status is read with a default, so a payload without it counts as not arrived and
        // does not throw.
        if (!row || (*row)["payload"].value("status", std::string()) != "late") {
            state.SkipWithError("the change after the pass did not arrive");
        }
        // The loop above has run at least once, as its bound is 10 or more, so the means do not
        // divide by zero. These counters are set, not added up, which fits the single iteration
        // registered below.
        state.counters["runsToReceive"] = double(runs);
        state.counters["docsReadPerRunMax"] = double(most);
        state.counters["docsReadPerRunMean"] = double(read) / double(runs);
        state.counters["msPerRunMean"] = double(elapsed) / double(runs);
        state.counters["msPerRunMax"] = double(longest);
        state.counters["laterRunDocs"] = double(changedDocuments);
        state.counters["laterRunMs"] = double(changedMs);
        state.counters["quietRunDocs"] = double(quietDocuments);
        state.counters["quietRunMs"] = double(quietMs);
        owned.reset();
        state.ResumeTiming();
    }
}

// The iteration count is fixed because the preparation is far larger than the measured part.
// Wall-clock time is reported, since the processor time of the main thread would leave out waiting
// and work done on other threads.
BENCHMARK(BM_WholePassAfterUpgrade)->Args({120000, 50})->Args({2000, 2})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnqueueOffline)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadQueue)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadFewDueOfLongQueue)->Args({20000, 50})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// No fixed count here: a look changes nothing and the fixture is made outside the loop, so the
// framework can choose the number. It may call the function several times for that, and the queue
// is then built anew.
BENCHMARK(BM_DueItemsOfLongQueue)->Args({20000, 50})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadCollection)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- SQLite floors ----

void sqliteFloorExec(sqlite3 *db, const char *sql)
{
    // SQLite allocates the message, so it is copied into a string and freed before the exception
    // leaves the function. It may be null, hence the substitute text. One call can hold several
    // statements separated by semicolons, which the table set-ups below use.
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

// The caller owns the handle and has to close it. With WAL, FULL syncs the log at a commit, while
// NORMAL leaves the sync to the checkpoints, so the two sides of a floor differ in the price of a
// commit.
sqlite3 *sqliteFloorOpen(const QString &path, const char *synchronous)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        throw std::runtime_error("cannot open " + path.toStdString());
    }
    sqliteFloorExec(db, "PRAGMA journal_mode=WAL");
    sqliteFloorExec(db, (std::string("PRAGMA synchronous=") + synchronous).c_str());
    return db;
}

// A statement that is stepped, then reset with its bindings cleared.
struct SqliteFloorStatement
{
    // Owned by this struct and finalized in its destructor, so it must not be copied, or two
    // objects would finalize one statement. It has to be gone before its database is closed,
    // because sqlite3_close() refuses while statements are open; the inner blocks below see to
    // that.
    sqlite3_stmt *stmt = nullptr;
    SqliteFloorStatement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
    }
    ~SqliteFloorStatement() { sqlite3_finalize(stmt); }
    // Parameters count from 1. Returning the object lets the bindings and run() be written as one
    // chain.
    SqliteFloorStatement &text(int index, const std::string &value)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Callers pass temporaries such as
        // row.dump(), which are gone when the full expression ends.
        sqlite3_bind_text(stmt, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // For statements that return no rows: a SELECT with a result would answer SQLITE_ROW and be
    // taken for an error, so the queries below step `stmt` themselves.
    void run()
    {
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(stmt)));
        }
        // Needed before the next use, since SQLite refuses new bindings on a statement that has
        // been stepped and not reset. Clearing them keeps a forgotten parameter from silently
        // carrying the previous row's value.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

// A queued write as the queue stores it, with the store's own fields.
Json sqliteFloorQueueRow(int i)
{
    // No status is set here. The upload floor picks the rows whose status reads `pending`, so it
    // relies on the model's own default.
    sync::SyncQueueItemModel item;
    item.id = IdGenerator::instance().uuidV4();
    item.entityType = QStringLiteral("student");
    item.operation = QStringLiteral("INSERT");
    item.entityId = QStringLiteral("st%1").arg(i);
    item.payload = student(i);
    item.createdAt = database::DateTimeValue {Timestamp::now(), false};
    item.schoolId = QStringLiteral("S1");
    item.priority = 3;
    Json row = item.toMap();
    // The model does not get these fields here; they are added by hand so that the stored text has
    // about the size and shape of a real queue row.
    row["updatedAt"] = item.createdAt.toIso().toStdString();
    row["syncStatus"] = "pending";
    row["dirty"] = false;
    row["version"] = 1;
    return row;
}

// The awaited enqueue's floor: one synced SQLite commit per queued write.
void BM_SqliteEnqueueFull(benchmark::State &state)
{
    const int items = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        sqlite3 *db = sqliteFloorOpen(folder.filePath(QStringLiteral("local.sqlite")), "FULL");
        sqliteFloorExec(db, "CREATE TABLE syncQueue (id TEXT PRIMARY KEY, body TEXT NOT NULL)");
        {
            // Prepared before the timing resumes. No transaction is opened, so SQLite commits
            // after a single insert, and with synchronous=FULL 5,000 rows mean 5,000 synced
            // commits.
            SqliteFloorStatement insert(db, "INSERT INTO syncQueue (id, body) VALUES (?, ?)");
            state.ResumeTiming();
            for (int i = 0; i < items; ++i) {
                // Building the row and turning it into text are timed on purpose: the real enqueue
                // has to do that work as well.
                const Json row = sqliteFloorQueueRow(i);
                insert.text(1, row["id"].get<std::string>()).text(2, row.dump()).run();
            }
            state.PauseTiming();
        }
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * items);
}

// The upload's floor: the due items read and ordered, then in batches of 25 one cloud commit of their
// documents and one synced local commit that marks them completed.
void BM_SqliteUploadFloor(benchmark::State &state)
{
    const int items = int(state.range(0));
    bench::ProcessCpuMeter cpu;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        sqlite3 *local = sqliteFloorOpen(folder.filePath(QStringLiteral("local.sqlite")), "FULL");
        sqlite3 *cloud = sqliteFloorOpen(folder.filePath(QStringLiteral("cloud.sqlite")), "NORMAL");
        sqliteFloorExec(local, "CREATE TABLE syncQueue (id TEXT PRIMARY KEY, body TEXT NOT NULL)");
        sqliteFloorExec(cloud, "CREATE TABLE documents (path TEXT PRIMARY KEY, data TEXT NOT NULL)");
        {
            SqliteFloorStatement insert(local, "INSERT INTO syncQueue (id, body) VALUES (?, ?)");
            // One transaction round the preparation, which would otherwise wait for a sync at a
            // single row.
            sqliteFloorExec(local, "BEGIN");
            for (int i = 0; i < items; ++i) {
                const Json row = sqliteFloorQueueRow(i);
                insert.text(1, row["id"].get<std::string>()).text(2, row.dump()).run();
            }
            sqliteFloorExec(local, "COMMIT");
        }
        state.ResumeTiming();
        cpu.resume();
        {
            std::vector<Json> due;
            sqlite3_stmt *read = nullptr;
            sqlite3_prepare_v2(local, "SELECT body FROM syncQueue", -1, &read, nullptr);
            while (sqlite3_step(read) == SQLITE_ROW) {
                // The text belongs to SQLite and is valid until the next step; parsing copies what
                // is needed out of it.
                Json row = Json::parse(reinterpret_cast<const char *>(sqlite3_column_text(read, 0)));
                if (row["status"] == "pending") {
                    due.push_back(std::move(row));
                }
            }
            sqlite3_finalize(read);
            // Lower priority numbers come first, then older items. The rows made here share
            // priority 3, so the creation time decides, and rows equal in both keep the order in
            // which they were read.
            std::stable_sort(due.begin(), due.end(), [](const Json &a, const Json &b) {
                return a["priority"] != b["priority"] ? a["priority"] < b["priority"] : a["createdAt"] < b["createdAt"];
            });
            SqliteFloorStatement write(cloud, "INSERT OR REPLACE INTO documents (path, data) VALUES (?, ?)");
            SqliteFloorStatement mark(local, "UPDATE syncQueue SET body = ? WHERE id = ?");
            const std::string now = Timestamp::now().toLocalIso().toStdString();
            // 5,000 items make 200 batches and so 400 commits, half of them on the synced local
            // database. The last batch may be shorter: 60 items go as 25, 25 and 10.
            for (size_t offset = 0; offset < due.size(); offset += 25) {
                const size_t end = std::min(due.size(), offset + 25);
                sqliteFloorExec(cloud, "BEGIN");
                for (size_t i = offset; i < end; ++i) {
                    Json doc = due[i]["payload"];
                    doc["clientDeviceId"] = "device";
                    doc["schoolId"] = due[i]["schoolId"];
                    doc["tenantId"] = "T1";
                    doc["dirty"] = false;
                    doc["updatedAt"] = now;
                    write.text(1, "students/" + due[i]["entityId"].get<std::string>()).text(2, doc.dump()).run();
                }
                // The cloud commits before the local rows are marked. If the work stopped between
                // the two, the items would still be pending, and writing them again would replace
                // the documents under the same paths. The other order could lose them.
                sqliteFloorExec(cloud, "COMMIT");
                sqliteFloorExec(local, "BEGIN");
                for (size_t i = offset; i < end; ++i) {
                    due[i]["status"] = "completed";
                    due[i]["completedAt"] = now;
                    mark.text(1, due[i].dump()).text(2, due[i]["id"].get<std::string>()).run();
                }
                sqliteFloorExec(local, "COMMIT");
            }
        }
        // After the inner block, so that finalizing the statements is counted and closing the
        // databases is not.
        cpu.pause();
        state.PauseTiming();
        sqlite3_close(local);
        sqlite3_close(cloud);
        state.ResumeTiming();
    }
    state.counters["processCpuMs"] = cpu.totalMs();
    state.SetItemsProcessed(state.iterations() * items);
}

// The floor of an upload of a few due items of a long queue: the queue as a table with the columns that
// decide what is due, indexed by them, so that the due items are found without reading the others; then as
// the upload's floor.
void BM_SqliteUploadFewDueFloor(benchmark::State &state)
{
    const int waiting = int(state.range(0));
    const int dueCount = int(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        sqlite3 *local = sqliteFloorOpen(folder.filePath(QStringLiteral("local.sqlite")), "FULL");
        sqlite3 *cloud = sqliteFloorOpen(folder.filePath(QStringLiteral("cloud.sqlite")), "NORMAL");
        // The index starts with the status and then the retry time, the two columns the query
        // below filters by. The body repeats them inside its text, where the index cannot use
        // them.
        sqliteFloorExec(local, "CREATE TABLE syncQueue (id TEXT PRIMARY KEY, status TEXT, nextRetryAt TEXT, "
                               "priority INTEGER, createdAt TEXT, body TEXT NOT NULL);"
                               "CREATE INDEX syncQueueDue ON syncQueue (status, nextRetryAt)");
        sqliteFloorExec(cloud, "CREATE TABLE documents (path TEXT PRIMARY KEY, data TEXT NOT NULL)");
        {
            SqliteFloorStatement insert(local, "INSERT INTO syncQueue (id, status, nextRetryAt, priority, createdAt, body) "
                                               "VALUES (?, ?, ?, 3, ?, ?)");
            // The waiting rows and the due ones go in together as one commit, outside the measured
            // time.
            sqliteFloorExec(local, "BEGIN");
            for (const Json &row : waitingQueueRows(waiting)) {
                insert.text(1, row["id"].get<std::string>()).text(2, "failed").text(3, row["nextRetryAt"].get<std::string>())
                    .text(4, row["createdAt"].get<std::string>()).text(5, row.dump()).run();
            }
            for (int i = 0; i < dueCount; ++i) {
                const Json row = sqliteFloorQueueRow(i);
                insert.text(1, row["id"].get<std::string>()).text(2, "pending").text(3, "")
                    .text(4, row["createdAt"].get<std::string>()).text(5, row.dump()).run();
            }
            sqliteFloorExec(local, "COMMIT");
        }
        state.ResumeTiming();
        {
            // The query compares times as text, so this must have the same form as the stored
            // nextRetryAt. The waiting rows carry a time an hour ahead, which sorts after it.
            const std::string now = Timestamp::now().toLocalIso().toStdString();
            std::vector<Json> due;
            // The index narrows the search to the two statuses and the times up to now. The ORDER
            // BY then has just the matching rows to sort, not the 20,000 that wait.
            SqliteFloorStatement read(local, "SELECT body FROM syncQueue WHERE status IN ('pending', 'failed') AND "
                                             "nextRetryAt <= ? ORDER BY priority, createdAt");
            read.text(1, now);
            while (sqlite3_step(read.stmt) == SQLITE_ROW) {
                due.push_back(Json::parse(reinterpret_cast<const char *>(sqlite3_column_text(read.stmt, 0))));
            }
            // Ends the query before the same table is updated, so that no read is left open on it.
            sqlite3_reset(read.stmt);
            SqliteFloorStatement write(cloud, "INSERT OR REPLACE INTO documents (path, data) VALUES (?, ?)");
            SqliteFloorStatement mark(local, "UPDATE syncQueue SET status = 'completed', body = ? WHERE id = ?");
            // The due items are written in one cloud commit and marked in one local commit,
            // whatever their number; there are no batches of 25 as in BM_SqliteUploadFloor.
            sqliteFloorExec(cloud, "BEGIN");
            for (const Json &item : due) {
                Json doc = item["payload"];
                doc["clientDeviceId"] = "device";
                doc["schoolId"] = item["schoolId"];
                doc["tenantId"] = "T1";
                doc["dirty"] = false;
                doc["updatedAt"] = now;
                write.text(1, "students/" + item["entityId"].get<std::string>()).text(2, doc.dump()).run();
            }
            sqliteFloorExec(cloud, "COMMIT");
            sqliteFloorExec(local, "BEGIN");
            for (Json &item : due) {
                item["status"] = "completed";
                item["completedAt"] = now;
                // The status column and the status inside the body are changed by the same
                // statement, so the indexed value and the stored item do not drift apart.
                mark.text(1, item.dump()).text(2, item["id"].get<std::string>()).run();
            }
            sqliteFloorExec(local, "COMMIT");
            // A wrong filter could make the floor look fast or slow for the wrong reason, so the
            // number of items found must be exactly the number queued as due.
            if (due.size() != size_t(dueCount)) {
                state.SkipWithError("the floor found other items due");
            }
        }
        state.PauseTiming();
        sqlite3_close(local);
        sqlite3_close(cloud);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * dueCount);
}

// The download's floor: the collection read in pages of 500 (by document id), each page's rows built as
// the download builds them and written, with the page's checkpoint, in one synced local commit.
void BM_SqliteDownloadFloor(benchmark::State &state)
{
    const int documents = int(state.range(0));
    bench::ProcessCpuMeter cpu;
    SyncBenchProcessCounts counts;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        sqlite3 *local = sqliteFloorOpen(folder.filePath(QStringLiteral("local.sqlite")), "FULL");
        sqlite3 *cloud = sqliteFloorOpen(folder.filePath(QStringLiteral("cloud.sqlite")), "NORMAL");
        sqliteFloorExec(local, "CREATE TABLE student (id TEXT PRIMARY KEY, body TEXT NOT NULL);"
                               "CREATE TABLE syncMeta (id TEXT PRIMARY KEY, body TEXT NOT NULL)");
        // The primary key begins with the collection and goes on with the id, so a page can be
        // read in id order straight from it without a sort.
        sqliteFloorExec(cloud, "CREATE TABLE documents (collection TEXT, id TEXT, data TEXT NOT NULL, "
                               "PRIMARY KEY (collection, id))");
        {
            SqliteFloorStatement insert(cloud, "INSERT INTO documents (collection, id, data) VALUES ('students', ?, ?)");
            sqliteFloorExec(cloud, "BEGIN");
            const std::string stamp = Timestamp::now().toIsoUtc().toStdString();
            for (int i = 0; i < documents; ++i) {
                Json doc = student(i);
                doc["schoolId"] = "S1";
                doc["updatedAt"] = stamp;
                // The ids are padded just as in BM_DownloadCollection, so both sides page through
                // the same ids in the same order.
                insert.text(1, QStringLiteral("st%1").arg(i, 5, 10, QLatin1Char('0')).toStdString()).text(2, doc.dump()).run();
            }
            sqliteFloorExec(cloud, "COMMIT");
        }
        state.ResumeTiming();
        cpu.resume();
        counts.resume();
        benchsupport::countInstructions(true, "download-floor");
        {
            // A page starts after the last id seen instead of skipping a number of rows, so a late
            // page costs about the same as an early one.
            SqliteFloorStatement page(cloud, "SELECT id, data FROM documents WHERE collection = 'students' AND id > ? "
                                             "ORDER BY id LIMIT 500");
            SqliteFloorStatement put(local, "INSERT OR REPLACE INTO student (id, body) VALUES (?, ?)");
            SqliteFloorStatement checkpoint(local, "INSERT OR REPLACE INTO syncMeta (id, body) VALUES (?, ?)");
            std::string after;
            // Starting at 500 lets the first page run, and a page that is not full ends the loop.
            // 1,200 documents give pages of 500, 500 and 200; 10,000 give twenty full pages and an
            // empty one, so 21 commits.
            for (int read = 500; read == 500;) {
                read = 0;
                page.text(1, after);
                sqliteFloorExec(local, "BEGIN");
                while (sqlite3_step(page.stmt) == SQLITE_ROW) {
                    // Copied into a string because SQLite's buffer is valid only until the next
                    // step, while the id is needed later as the cursor.
                    const std::string id = reinterpret_cast<const char *>(sqlite3_column_text(page.stmt, 0));
                    Json data = Json::parse(reinterpret_cast<const char *>(sqlite3_column_text(page.stmt, 1)));
                    data["id"] = id;
                    data["dirty"] = false;
                    data["syncStatus"] = "synced";
                    // The document is stored twice in a row: its fields at the top and the whole
                    // again under `payload`. The payload is copied from `data`, not from `row`, so
                    // it does not contain the fields added to the row.
                    Json row = data;
                    Json payload = data;
                    row["payload"] = std::move(payload);
                    row["name"] = data["name"];
                    row["classId"] = data["classId"];
                    row["sectionId"] = data["sectionId"];
                    row["admissionNo"] = data["admissionNumber"];
                    put.text(1, id).text(2, row.dump()).run();
                    // The rows come in id order, so the last one read is the highest id and the
                    // point where the next page begins.
                    after = id;
                    ++read;
                }
                // Without the reset the next page's id could not be bound. This statement does not
                // go through run(), which would have done it.
                sqlite3_reset(page.stmt);
                const Json mark {{"collection", "students"}, {"cursor", after}, {"pages", read}};
                // Written in the same transaction as the page's rows, so after a stop the stored
                // cursor cannot be ahead of the rows it speaks for. The key stays the same, so a
                // page replaces the mark of the one before.
                checkpoint.text(1, "S1_students").text(2, mark.dump()).run();
                sqliteFloorExec(local, "COMMIT");
            }
        }
        benchsupport::countInstructions(false, "download-floor");
        counts.pause();
        cpu.pause();
        state.PauseTiming();
        sqlite3_close(local);
        sqlite3_close(cloud);
        state.ResumeTiming();
    }
    state.counters["processCpuMs"] = cpu.totalMs();
    counts.report(state);
    state.SetItemsProcessed(state.iterations() * documents);
}

// The floors take the same sizes and iteration counts as BM_EnqueueOffline, BM_UploadQueue,
// BM_UploadFewDueOfLongQueue and BM_DownloadCollection. Change them in pairs, or the comparison no
// longer holds.
BENCHMARK(BM_SqliteEnqueueFull)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteUploadFloor)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteUploadFewDueFloor)->Args({20000, 50})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteDownloadFloor)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Declared in main so that the directory exists until the benchmarks have finished. The
    // variable is set before the application and the stores are created, so that they start with
    // it in place.
    QTemporaryDir home;
    qputenv("VELTRA_HOME", home.path().toUtf8());
    return veltra::benchsupport::runBenchmarks<QCoreApplication>(argc, argv);
}
