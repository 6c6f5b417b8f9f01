// The outbound queue and the notice listing over the embedded back end: queued push messages processed
// through a stand-in push service with 0 and 50 ms latency (messages a second, and the longest stall of the
// event loop), and the visible notices of a school with 200 notices and 600 lifecycles.
#include "bench_main.h"
#include "core/services/communication/communication_queue_service.h"
#include "core/services/communication/fcm_service.h"
#include "features/communications/data/communication_platform_service.h"
#include "features/communications/data/communication_repository_impl.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTimer>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

using namespace veltra;

namespace {

// Both benchmarks run on an embedded store in a temporary directory and wait for each coroutine
// with QCoro::waitFor. The queue benchmark stores all its messages first, then calls processDue
// until they are done, while a timer on the same thread records how long the event loop stood
// still. The push class replaces delivery, so the time is that of the queue plus the chosen
// latency. The listing benchmark seeds its documents once and then times repeated reads as one
// student.
class CommsBenchPush : public communication::FcmService
{
public:
    std::chrono::milliseconds latency {0};
    std::optional<QString> currentDeviceToken() const override { return std::nullopt; }
    QCoro::Task<void> saveTokenToDatabase(QString, std::optional<QString>, std::optional<QString>,
                                          std::optional<QString>) override
    {
        co_return;
    }
    QCoro::Task<void> subscribeForUser(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> unsubscribeForUser(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> clearCurrentDeviceToken() override { co_return; }
    QCoro::Task<communication::SendResult> sendToUser(QString userId, QString, QString, communication::CommunicationCategory,
                                                      std::optional<QString>, Json) override
    {
        // At zero latency the coroutine never suspends, so the 10,000-message run pays for no
        // timer. A positive latency suspends it and lets the event loop run on meanwhile.
        if (latency.count() > 0) {
            co_await QCoro::sleepFor(latency);
        }
        co_return communication::SendResult::ok(QStringLiteral("push-") + userId);
    }
};

std::shared_ptr<platform::DocumentStore> commsBenchStore(QTemporaryDir &dir)
{
    // The database file lies in dir, so the directory must outlive the store. Both callers declare
    // dir first, which makes it the last to be destroyed.
    auto backend = platform::EmbeddedBackend::open(dir.filePath(QStringLiteral("cloud.sqlite")));
    return std::make_shared<platform::EmbeddedDocumentStore>(*backend);
}

// The longest gap between ticks of a 5 ms timer while the work runs.
struct CommsBenchLoopGap
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    CommsBenchLoopGap()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // With ticks at 5, 10 and 72 ms the gaps are 5, 5 and 62, so worst ends at 62. A gap
            // counts once the tick that closes it arrives.
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
        clock.start();
        timer.start();
    }
};

void BM_QueueThroughput(benchmark::State &state)
{
    const int messages = int(state.range(0));
    const auto latency = std::chrono::milliseconds(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto store = commsBenchStore(dir);
        auto push = std::make_shared<CommsBenchPush>();
        push->latency = latency;
        communication::CommunicationQueueDeps deps;
        deps.documents = store;
        deps.fcm = push;
        communication::CommunicationQueueService queue(deps);
        for (int i = 0; i < messages; ++i) {
            communication::OutboundMessage message;
            message.title = QStringLiteral("Bench");
            message.schoolId = QStringLiteral("S1");
            message.userId = QStringLiteral("u%1").arg(i);
            QCoro::waitFor(queue.enqueue(message));
        }
        CommsBenchLoopGap gap;
        QElapsedTimer elapsed;
        elapsed.start();
        state.ResumeTiming();
        int processed = 0;
        qint64 worstBatch = 0;
        // One call may handle part of the queue, so the results are added up: at 50 a call, 200
        // messages would take four calls. A failed result or a count of zero ends the loop, which
        // could otherwise spin without progress.
        while (processed < messages) {
            QElapsedTimer batch;
            batch.start();
            const auto run = QCoro::waitFor(queue.processDue(QStringLiteral("S1")));
            worstBatch = std::max(worstBatch, batch.elapsed());
            if (!run || *run == 0) {
                break;
            }
            processed += *run;
        }
        state.PauseTiming();
        // The rate uses what was really processed, even after an early break: 200 messages in 400
        // ms give 500 a second. The lower bound of 1 ms prevents a division by zero.
        state.counters["messages_per_s"] = processed * 1000.0 / std::max<qint64>(1, elapsed.elapsed());
        state.counters["worst_loop_gap_ms"] = double(gap.worst);
        state.counters["worst_batch_ms"] = double(worstBatch);
        // The benchmark's timer has to be running again when the iteration ends. The queue and the
        // store are destroyed after this, too late to affect the counters.
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QueueThroughput)->Args({10000, 0})->Args({200, 50})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ListVisibleNotices(benchmark::State &state)
{
    QTemporaryDir dir;
    auto store = commsBenchStore(dir);
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 600; ++i) {
        if (i < 200) {
            Json notice {{"title", "Notice"}, {"content", "Text"}, {"priority", "Normal"}, {"audience", "All"},
                         {"type", "Notice"}, {"schoolId", "S1"},
                         {"date", platform::cloud::timestampValue(Timestamp::fromDateTime(now.addSecs(-i)))}};
            QCoro::waitFor(store->set(QStringLiteral("notices/n%1").arg(i), notice));
        }
        // All 600 lifecycles are written, but just n0 to n199 have a notice. Every third is a
        // draft, so 67 of those 200 are drafts and 133 are published.
        QCoro::waitFor(store->set(QStringLiteral("notice_lifecycle/n%1").arg(i),
                                  Json {{"noticeId", QStringLiteral("n%1").arg(i).toStdString()}, {"schoolId", "S1"},
                                        {"status", i % 3 ? "published" : "draft"}}));
    }
    communications::CommunicationPlatformDeps deps;
    deps.documents = store;
    deps.notices = std::make_shared<communications::CommunicationRepositoryImpl>(
        store, communications::NoticeScope {QStringLiteral("S1"), false, QStringLiteral("s1")});
    // The actor carries the same user id and school as the scope given to the repository above;
    // the two have to change together.
    deps.actor = [] {
        return std::optional<communications::CommunicationActor>(
            {QStringLiteral("s1"), QStringLiteral("student"), QStringLiteral("S1"), false, false});
    };
    auto service = std::make_shared<communications::CommunicationPlatformService>(deps);
    for (auto _ : state) {
        const auto listed = QCoro::waitFor(service->listVisibleNotices());
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_ListVisibleNotices)->Unit(benchmark::kMillisecond);

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
