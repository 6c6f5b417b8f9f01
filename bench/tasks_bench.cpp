// A school of 5,000 tasks on the embedded back end: the live task list delivered again after one task is
// saved, the dashboard counters over the whole list, and the day's due-date reminders (about 300 tasks
// overdue, due today or tomorrow; the other tasks done or due later).
#include "bench_cloud.h"
#include "bench_main.h"
#include "features/tasks/data/task_repository.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace veltra;

namespace {

constexpr int kTaskBenchTasks = 5000;

// State shared by all benchmarks here. They change it as they go: saved remarks stay in the task
// list and store, and the clock keeps the days it was advanced, so results can depend on which
// benchmarks ran before.
struct TaskBenchWorld
{
    QTemporaryDir folder;
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<tasks::TaskRepository> repo;
    QList<tasks::SchoolTask> tasks;
};

// Builds the world once, on the first call, and keeps it until the process ends, so the returned
// reference stays valid. Each benchmark calls it before its timing loop, which keeps the seeding
// out of the figures.
TaskBenchWorld &taskBenchWorld()
{
    static TaskBenchWorld *world = [] {
        auto *w = new TaskBenchWorld;
        w->cloud = benchsupport::openSeedStore(QDir(w->folder.path()).filePath(QStringLiteral("tasks.sqlite")));
        w->cloud->setPollInterval(5);
        const QDate today(2026, 12, 16);
        w->clock = std::make_shared<FakeClock>(localDateTime(today, 10 * 3600 * 1000LL));
        // The world keeps its own pointer to the installed clock, which lets the reminder
        // benchmark move the date later.
        Clock::setInstance(w->clock);
        platform::WriteBatch batch;
        for (int i = 0; i < kTaskBenchTasks; ++i) {
            // 60 % done, 34 % due later, 6 % around today (overdue, today, tomorrow).
            const int kind = i % 50;
            const bool done = kind < 30;
            // Done tasks are due 0 to 39 days back, later ones 2 to 61 days ahead, and kinds 47,
            // 48 and 49 give -1, 0 and 1. Task 35, for example, is open and due in 2 + 35 = 37
            // days, on 22 January 2027.
            const int dueIn = done ? -(i % 40) : kind < 47 ? 2 + i % 60 : kind - 48;
            Json task {{"schoolId", "S1"},
                       {"title", QStringLiteral("Task %1").arg(i).toStdString()},
                       {"status", done ? "completed" : (i % 3 == 0 ? "inProgress" : "pending")},
                       {"priority", i % 4 == 0 ? "high" : "medium"},
                       {"department", QStringLiteral("Dept %1").arg(i % 12).toStdString()},
                       {"assigneeIds", Json::array({QStringLiteral("u%1").arg(i % 80).toStdString()})},
                       {"assigneeNames", Json::array({QStringLiteral("Staff %1").arg(i % 80).toStdString()})},
                       {"dueDate", toLocalIsoString(localDateTime(today.addDays(dueIn), 9 * 3600 * 1000LL)).toStdString()},
                       {"progressPercent", done ? 100 : 25},
                       {"timeline", Json::array({Json {{"at", "2026-12-01T09:00:00.000"}, {"note", "Created"}}})},
                       {"isDemo", false}};
            // The number is padded to five digits, so task 42 becomes t00042 and the ids sort as
            // text in number order.
            batch.set(QStringLiteral("daily_tasks/t%1").arg(i, 5, 10, QLatin1Char('0')), std::move(task));
            if (batch.size() == platform::WriteBatch::kMaxOperations) {
                QCoro::waitFor(w->cloud->commit(batch));
                batch = platform::WriteBatch();
            }
        }
        // Writes what is left below the batch limit.
        QCoro::waitFor(w->cloud->commit(batch));
        w->repo = std::make_shared<tasks::TaskRepository>(w->cloud, QStringLiteral("S1"));
        // Reads the tasks back through the same conversion as stored documents, so the list in
        // memory starts from what the store holds.
        auto found = QCoro::waitFor(w->cloud->runQuery(platform::Query(QStringLiteral("daily_tasks"))));
        for (const auto &doc : found->docs) {
            w->tasks.append(tasks::SchoolTask::fromFirestore(doc.id, doc.data));
        }
        return w;
    }();
    return *world;
}

// Runs the event loop in slices of at most 5 ms until the condition holds or the time is up. The
// condition is tested once more at the end, so one met during the last slice still counts as
// success.
bool spinUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

void BM_TaskStreamAfterWrite(benchmark::State &state)
{
    TaskBenchWorld &w = taskBenchWorld();
    int deliveries = 0;
    int size = 0;
    // The registration is declared after the two counters its callback writes to, so it is
    // destroyed before them. A failed list shows as size -1.
    auto registration = w.repo->watchTasks(QStringLiteral("S1"), [&](const Result<QList<tasks::SchoolTask>> &list) {
        ++deliveries;
        size = list ? int(list->size()) : -1;
    });
    // The first delivery belongs to the setup; waiting for it here keeps it from being taken for
    // the answer to a save.
    if (!spinUntil([&] { return deliveries > 0; })) {
        state.SkipWithError("no first delivery");
        return;
    }
    // A new remark on every save of the whole run: a save that changes nothing is not delivered again.
    static int n = 0;
    for (auto _ : state) {
        // Taken before the save, because waiting for the save runs the event loop and the delivery
        // may already arrive there.
        const int before = deliveries;
        // Saved from the copy the last save left, as an editor opened on it would.
        const int index = n++ % 100;
        const tasks::SchoolTask opened = w.tasks.value(index);
        tasks::SchoolTask task = opened;
        // The counter has already moved on, so index 0 gets "Remark 1"; when index 0 comes round
        // again it gets "Remark 101", still a change.
        task.remarks = QStringLiteral("Remark %1").arg(n);
        const auto saved = QCoro::waitFor(w.repo->updateTaskFrom(opened, task));
        w.tasks[index] = task;
        if (!saved) {
            state.SkipWithError(saved.error().message().toStdString().c_str());
            return;
        }
        if (!spinUntil([&] { return deliveries > before; })) {
            state.SkipWithError("no delivery after the write");
        }
    }
    state.counters["tasks"] = size;
}
// Each repetition is one save with its delivery, and only the statistics over the nine are
// reported.
BENCHMARK(BM_TaskStreamAfterWrite)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_TaskSummary(benchmark::State &state)
{
    TaskBenchWorld &w = taskBenchWorld();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tasks::TaskDashboardSummary::fromTasks(w.tasks));
    }
}
BENCHMARK(BM_TaskSummary)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_TaskReminders(benchmark::State &state)
{
    TaskBenchWorld &w = taskBenchWorld();
    int written = 0;
    for (auto _ : state) {
        // A new day each time, so that every run writes its reminders.
        state.PauseTiming();
        // The due dates stay fixed while the day moves, so the set of near tasks shifts between
        // repetitions. Task 180, due on 18 December, is two days off at the start and due tomorrow
        // after the first step.
        w.clock->advanceSeconds(24 * 3600);
        state.ResumeTiming();
        // A failure does not stop the run; it shows as -1 in the counter.
        written = QCoro::waitFor(w.repo->generateDueReminders(QStringLiteral("S1"), w.tasks)).value_or(-1);
    }
    state.counters["reminders"] = written;
}
BENCHMARK(BM_TaskReminders)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

// Leaves the clock where it stands. After the previous benchmark this is a day whose reminders
// were already generated; when run alone, the first repetition is itself the first call for the
// day.
void BM_TaskRemindersAgainSameDay(benchmark::State &state)
{
    TaskBenchWorld &w = taskBenchWorld();
    int written = 0;
    for (auto _ : state) {
        written = QCoro::waitFor(w.repo->generateDueReminders(QStringLiteral("S1"), w.tasks)).value_or(-1);
    }
    state.counters["reminders"] = written;
}
BENCHMARK(BM_TaskRemindersAgainSameDay)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
