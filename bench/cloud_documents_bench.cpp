// The embedded document store under a school's load: bulk writes, a page of a large collection, and how
// soon a listener hears of a commit.
#include "bench_main.h"
#include "veltra/foundation/json.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include "../platform/cloud/fast_json_parse.h"
#include "loop_meters.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::platform;

namespace {

// One temporary directory for the databases of the whole run. It is created inside the first
// openStore(), before the static stores below are complete, so at exit those stores are destroyed
// before the directory is removed.
QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

// Each call opens a back end of its own. Calling it twice with one name therefore gives two
// connections to the same file, which the benchmarks with a foreign commit or a second listener
// depend on.
std::shared_ptr<EmbeddedDocumentStore> openStore(const QString &name)
{
    auto backend = EmbeddedBackend::open(QDir(folder().path()).filePath(name));
    if (!backend) {
        qFatal("cannot open the bench database");
    }
    return std::make_shared<EmbeddedDocumentStore>(*backend);
}

// A document made from its index alone. Student 20003 belongs to school S3, class C11, and its
// time lies 20,003 ms after the base, so a page can be worked out in advance.
Json student(int i)
{
    Json doc = Json::object();
    doc["schoolId"] = QStringLiteral("S%1").arg(i % 10).toStdString();
    doc["name"] = QStringLiteral("Student %1").arg(i).toStdString();
    doc["admissionNo"] = QStringLiteral("ADM%1").arg(100000 + i).toStdString();
    doc["classId"] = QStringLiteral("C%1").arg(i % 12).toStdString();
    doc["active"] = i % 17 != 0;
    doc["fee"] = 25000.0 + (i % 100) * 10.5;
    // One index step is 1,000 microseconds. The times are therefore distinct and rise with the
    // index, which gives sorting by updatedAt a single possible order.
    doc["updatedAt"]
        = cloud::timestampValue(Timestamp::fromMicros(1'700'000'000'000'000LL + qint64(i) * 1000));
    doc["address"]
        = Json {{"city", "Pune"}, {"pin", QStringLiteral("4110%1").arg(10 + i % 80).toStdString()}};
    return doc;
}

// Writes the documents 0 to count - 1 in batches and waits for each commit before the next. The
// inner bound is capped at count, so the last batch may be smaller. A failed commit ends the
// program, as the figures would mean nothing on partial data.
void fill(EmbeddedDocumentStore &store, const QString &collection, int count, int batchSize)
{
    for (int start = 0; start < count; start += batchSize) {
        WriteBatch batch;
        for (int i = start; i < std::min(count, start + batchSize); ++i) {
            batch.set(QStringLiteral("%1/doc%2").arg(collection).arg(i, 6, 10, QLatin1Char('0')), student(i));
        }
        if (!QCoro::waitFor(store.commit(batch))) {
            qFatal("bench commit failed");
        }
    }
}

void BM_WriteTenThousandInBatchesOf400(benchmark::State &state)
{
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new file name for each round, so the writes meet an empty collection and not documents
        // of the round before. Opening the file is left out of the time.
        auto store = openStore(QStringLiteral("write-%1.sqlite").arg(round++));
        state.ResumeTiming();
        // 10,000 documents in batches of 400 make 25 commits.
        fill(*store, QStringLiteral("students"), 10000, 400);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_WriteTenThousandInBatchesOf400)->Unit(benchmark::kMillisecond)->Iterations(3);

std::shared_ptr<EmbeddedDocumentStore> &largeStore()
{
    // Filled on first use with 200 commits of 500 and then shared. Callers fetch it before their
    // timed loop, so the long seeding is not measured.
    static std::shared_ptr<EmbeddedDocumentStore> store = [] {
        auto s = openStore(QStringLiteral("large.sqlite"));
        fill(*s, QStringLiteral("students"), 100000, 500);
        return s;
    }();
    return store;
}

Query pageQuery()
{
    // School S3 holds 10,000 of the 100,000 documents; the page starts after its 2,000th by time.
    const Json cursor
        = Json::array({cloud::timestampValue(Timestamp::fromMicros(1'700'000'000'000'000LL + 20003 * 1000))});
    // The documents of S3 are 3, 13, 23 and so on. The cursor holds the time of document 20003,
    // which startAfter leaves out, so the page runs from 20013 to 22003 in steps of ten.
    return Query(QStringLiteral("students"))
        .whereEqualTo("schoolId", "S3")
        .orderBy("updatedAt")
        .startAfter(cursor)
        .limit(200);
}

void BM_QueryPageOf200From100k(benchmark::State &state)
{
    auto store = largeStore();
    const Query query = pageQuery();
    // Warm: the collection is decoded once per connection (BM_QueryPageColdCache measures that).
    QCoro::waitFor(store->runQuery(query));
    for (auto _ : state) {
        auto result = QCoro::waitFor(store->runQuery(query));
        // A page of another size would mean that a different query was measured, so the run is
        // marked as failed instead of reported.
        if (!result || result->size() != 200) {
            state.SkipWithError("unexpected page");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_QueryPageOf200From100k)->Unit(benchmark::kMillisecond);

// The same page right after another connection changed one document of the collection.
void BM_QueryPageAfterForeignCommit(benchmark::State &state)
{
    auto store = largeStore();
    // A second connection to the same file, so the store being measured does not make the change
    // itself.
    auto other = openStore(QStringLiteral("large.sqlite"));
    const Query query = pageQuery();
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Document 5 belongs to school S5. The change touches the collection but not the page of
        // S3, which must still hold 200 documents.
        Json change = student(5);
        // The counter gives a new name in each round, so each write really alters the document.
        change["name"] = QStringLiteral("Renamed %1").arg(i++).toStdString();
        if (!QCoro::waitFor(other->set(QStringLiteral("students/doc000005"), change))) {
            state.SkipWithError("write failed");
            break;
        }
        state.ResumeTiming();
        auto result = QCoro::waitFor(store->runQuery(query));
        if (!result || result->size() != 200) {
            state.SkipWithError("unexpected page");
            break;
        }
    }
}
BENCHMARK(BM_QueryPageAfterForeignCommit)->Unit(benchmark::kMillisecond);

// A school of 10,000 students, the first page of the list as it opens: in id order, and sorted by name
// (warm: the order has been asked before, as the list asks it again for each page and each refresh).
std::shared_ptr<EmbeddedDocumentStore> &schoolStore()
{
    // 10,000 documents in 20 commits, in a file of its own, so the benchmarks on the large
    // collection do not influence these.
    static std::shared_ptr<EmbeddedDocumentStore> store = [] {
        auto s = openStore(QStringLiteral("school.sqlite"));
        fill(*s, QStringLiteral("students"), 10000, 500);
        return s;
    }();
    return store;
}

// Shared body of the page benchmarks on the school. The query passed in must have a limit of 50,
// since the check below takes another size for an error. The two runs ahead of the loop are
// warm-up and their results are dropped.
void schoolPageRun(benchmark::State &state, const Query &query)
{
    auto store = schoolStore();
    QCoro::waitFor(store->runQuery(query));
    QCoro::waitFor(store->runQuery(query));
    for (auto _ : state) {
        auto result = QCoro::waitFor(store->runQuery(query));
        if (!result || result->size() != 50) {
            state.SkipWithError("unexpected page");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}

void BM_FirstPageOf10kUnsorted(benchmark::State &state)
{
    schoolPageRun(state, Query(QStringLiteral("students")).limit(50));
}
BENCHMARK(BM_FirstPageOf10kUnsorted)->Unit(benchmark::kMillisecond);

void BM_FirstPageOf10kSortedByName(benchmark::State &state)
{
    // Names are compared as text, so the page begins with Student 0, Student 1, Student 10,
    // Student 100, Student 1000, Student 1001. That is not the id order, and the first page cannot
    // be had by reading the first 50 documents.
    schoolPageRun(state, Query(QStringLiteral("students")).orderBy("name").limit(50));
}
BENCHMARK(BM_FirstPageOf10kSortedByName)->Unit(benchmark::kMillisecond);

// A page in the middle of the list sorted by name, after its cursor.
void BM_MiddlePageOf10kSortedByName(benchmark::State &state)
{
    // In text order Student 5001 follows Student 5000, so about half of the list lies before the
    // page.
    schoolPageRun(state, Query(QStringLiteral("students")).orderBy("name").startAfter(Json::array({"Student 5000"})).limit(50));
}
BENCHMARK(BM_MiddlePageOf10kSortedByName)->Unit(benchmark::kMillisecond);

// A fresh connection's first page: the collection is read and decoded once.
void BM_QueryPageColdCache(benchmark::State &state)
{
    // Called for its effect: the file must exist and be filled before another connection opens it.
    // The store it returns is not used here.
    largeStore();
    qint64 longest = 0;
    const Query query = pageQuery();
    for (auto _ : state) {
        state.PauseTiming();
        // A new connection for each iteration has nothing decoded yet. It is opened with the clock
        // stopped, so the time is that of the first query.
        auto store = openStore(QStringLiteral("large.sqlite"));
        state.ResumeTiming();
        bench::LoopStallMeter stall;
        auto result = QCoro::waitFor(store->runQuery(query));
        stall.stop();
        // Keeps the worst stall over the iterations, since an average could hide a single long
        // one.
        longest = std::max(longest, stall.longest());
        if (!result || result->size() != 200) {
            state.SkipWithError("unexpected page");
            break;
        }
    }
    // The longest time the event loop stood still meanwhile (the query is answered off its thread; aim < 60).
    state.counters["longestStallMs"] = double(longest);
}
BENCHMARK(BM_QueryPageColdCache)->Unit(benchmark::kMillisecond)->Iterations(3);

// Measures the time from just before a write until the listener on that document is called, in
// milliseconds, or gives -1 if the write fails. The write itself is part of the delay. Passing the
// same store twice measures one connection, passing two stores measures the way across
// connections.
double listenerDelayMs(EmbeddedDocumentStore &listening, EmbeddedDocumentStore &writing, int n)
{
    QElapsedTimer timer;
    qint64 heardAt = -1;
    int seen = 0;
    auto registration = listening.listenDocument(QStringLiteral("rooms/r1"), [&](const auto &) {
        ++seen;
        heardAt = timer.nsecsElapsed();
    });
    QEventLoop loop;
    // The first call reports the state at the time of listening, not the write to come. It has to
    // be received before the timer starts, or it would be taken for the answer.
    while (seen < 1) {
        loop.processEvents(QEventLoop::AllEvents, 10);
    }
    timer.start();
    // Clears the time left by the first call, so that a value of 0 or more can come only from a
    // call after this point.
    heardAt = -1;
    if (!QCoro::waitFor(writing.set(QStringLiteral("rooms/r1"), Json {{"n", n}}))) {
        return -1;
    }
    // The callback may already have run while waitFor() was turning the event loop, in which case
    // this loop is not entered. Otherwise it waits for up to five seconds.
    while (heardAt < 0 && timer.elapsed() < 5000) {
        loop.processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return double(heardAt) / 1e6;
}

void BM_ListenerDelaySameConnection(benchmark::State &state)
{
    auto store = openStore(QStringLiteral("listen.sqlite"));
    int n = 0;
    double total = 0;
    for (auto _ : state) {
        total += listenerDelayMs(*store, *store, ++n);
    }
    // The counter is the mean delay. The benchmark's own time also contains registering the
    // listener and waiting for its first call, so the two figures differ.
    state.counters["delay_ms"] = total / double(state.iterations());
}
BENCHMARK(BM_ListenerDelaySameConnection)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ListenerDelayOtherConnection(benchmark::State &state)
{
    auto store = openStore(QStringLiteral("listen.sqlite"));
    auto other = openStore(QStringLiteral("listen.sqlite"));
    // This benchmark uses the same file and document as the one before, which wrote 1 to 20.
    // Starting from 1000 keeps the values apart, so the first write here is a change as well.
    int n = 1000;
    double total = 0;
    for (auto _ : state) {
        total += listenerDelayMs(*store, *other, ++n);
    }
    state.counters["delay_ms"] = total / double(state.iterations());
}
BENCHMARK(BM_ListenerDelayOtherConnection)->Unit(benchmark::kMillisecond)->Iterations(20);

// A download's pages of 2,000 documents as the desktop reads a server's answers, on a thread that has read
// none before (as a program just started does): the first page's time and the memory it first touches
// (minor page faults) beside the pages after it.
void BM_ReadDownloadAnswersOnAFreshThread(benchmark::State &state)
{
    constexpr int kPages = 5;
    constexpr int kPerPage = 2000;
    std::vector<std::string> answers;
    // Puts the answers together as text before any timing, in the form
    // {"docs":[{"id":"doc0","data":{...}},...]}. The ids go on across pages, so the second page
    // starts at doc2000, and a comma precedes each entry but the first of its page.
    for (int p = 0; p < kPages; ++p) {
        std::string text = R"({"docs":[)";
        for (int i = p * kPerPage; i < (p + 1) * kPerPage; ++i) {
            text.append(i == p * kPerPage ? "" : ",").append(R"({"id":"doc)").append(std::to_string(i));
            text.append(R"(","data":)").append(student(i).dump()).append("}");
        }
        answers.push_back(text + "]}");
    }
    const auto faults = [] {
        rusage usage {};
        // RUSAGE_THREAD counts for the calling thread alone, so this must be called on the reading
        // thread. It is particular to Linux.
        getrusage(RUSAGE_THREAD, &usage);
        return double(usage.ru_minflt);
    };
    std::vector<double> firstMs;
    std::vector<double> firstFaults;
    std::vector<double> laterMs;
    std::vector<double> laterFaults;
    for (auto _ : state) {
        // A new thread per iteration, so that page 0 is the first thing it reads. The lists are
        // filled from that thread without a lock; this works because join() comes before the main
        // thread touches them or starts another.
        std::thread reader([&] {
            for (int p = 0; p < kPages; ++p) {
                // The fault count is read before the timer starts and again after the time is
                // taken, so asking for it does not add to the milliseconds.
                const double before = faults();
                QElapsedTimer t;
                t.start();
                const auto read = detail::querySnapshotFromTextFast(answers[size_t(p)]);
                const double ms = double(t.nsecsElapsed()) / 1e6;
                if (!read || read->docs.size() != size_t(kPerPage)) {
                    qFatal("an answer was not read");
                }
                (p == 0 ? firstMs : laterMs).push_back(ms);
                (p == 0 ? firstFaults : laterFaults).push_back(faults() - before);
            }
        });
        reader.join();
    }
    // Sorts a copy, which keeps the lists in the order of measuring; front() further down relies
    // on that for the very first thread. With eight first pages the result is the fifth smallest,
    // and an empty list gives 0.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["answerKB"] = double(answers[0].size()) / 1024.0;
    // Reported apart from the medians because the first thread also pays for what the process as a
    // whole has not touched yet. front() needs at least one finished iteration.
    state.counters["firstThreadFirstPageMs"] = firstMs.front();
    state.counters["firstThreadFirstPageFaults"] = firstFaults.front();
    state.counters["firstPageMs"] = median(firstMs);
    state.counters["firstPageFaults"] = median(firstFaults);
    state.counters["laterPageMs"] = median(laterMs);
    state.counters["laterPageMinMs"] = *std::min_element(laterMs.begin(), laterMs.end());
    state.counters["laterPageFaults"] = median(laterFaults);
}
BENCHMARK(BM_ReadDownloadAnswersOnAFreshThread)->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace

VELTRA_BENCHMARK_MAIN()
