// A school's JSON backup and restore of 10,000 documents on the embedded back end, and the task manager's
// visibility and filters over 5,000 tasks.
#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "core/session/app_user.h"
#include "features/settings/data/school_backup_service.h"
#include "features/tasks/presentation/task_view_rules.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

using namespace veltra;

namespace {

// With commits of 400 this count makes exactly 25 full batches, so the commit after the seeding
// loop then carries an empty batch; it matters once the count is no multiple of 400.
constexpr int kBackupDocuments = 10000;
constexpr int kTasks = 5000;

auth::AppUser benchAdmin()
{
    auth::AppUser user;
    user.uid = QStringLiteral("u_admin");
    user.role = auth::UserRole::schoolAdmin;
    user.schoolId = QStringLiteral("S1");
    user.approved = true;
    return user;
}

// Seeded store shared by the backup and restore benchmarks. Members are destroyed in reverse
// order, so the store pointer is dropped before the temporary folder that holds its database file
// is deleted.
struct BackupSchool
{
    QTemporaryDir folder;
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;
    QString lastFile;

    BackupSchool()
    {
        auto backend = *platform::EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite")));
        cloud = std::make_shared<platform::EmbeddedDocumentStore>(backend);
        const auto &names = settings::SchoolBackupService::collections();
        platform::WriteBatch batch;
        for (int i = 0; i < kBackupDocuments; ++i) {
            // Deals the documents round the service's own collection list, so each collection gets
            // an almost equal share. The number in the id is unique over the whole run, not per
            // collection.
            const QString collection = names.at(i % names.size());
            batch.set(collection + QStringLiteral("/d") + QString::number(i),
                      Json {{"schoolId", "S1"}, {"name", "Record " + std::to_string(i)}, {"amount", i * 10},
                            {"createdAt", platform::cloud::timestampValue(Timestamp::fromMillis(1700000000000LL + i))}});
            // The batch has been moved from after the commit, so a new one is assigned before the
            // next set.
            if (batch.size() == 400) {
                (void)QCoro::waitFor(cloud->commit(std::move(batch)));
                batch = platform::WriteBatch();
            }
        }
        (void)QCoro::waitFor(cloud->commit(std::move(batch)));
    }
    // Builds a new service for each timed run over the same store and output folder. The function
    // passed last always returns 1, so that input does not vary between runs.
    settings::SchoolBackupService service()
    {
        return settings::SchoolBackupService(cloud, folder.filePath(QStringLiteral("out")), [] { return qint64(1); });
    }
    // Seeding happens on the first call, which both benchmarks make before their timing loop, so
    // its cost is not measured.
    static BackupSchool &instance()
    {
        static BackupSchool school;
        return school;
    }
};

void BM_Backup10000Documents(benchmark::State &state)
{
    auto &school = BackupSchool::instance();
    for (auto _ : state) {
        auto service = school.service();
        const auto path = QCoro::waitFor(service.backup(benchAdmin(), {}));
        if (!path) {
            state.SkipWithError(path.error().message().toStdString().c_str());
            return;
        }
        // Hands the newest backup to the restore benchmark, which reads this path; registration
        // order makes the backup run first.
        school.lastFile = path->path;
    }
    state.counters["documents"] = kBackupDocuments;
}
BENCHMARK(BM_Backup10000Documents)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Restore10000Documents(benchmark::State &state)
{
    auto &school = BackupSchool::instance();
    // The path is still empty when a filter selects only the restore; opening then fails and the
    // benchmark is skipped with a message.
    QFile file(school.lastFile);
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("run the backup benchmark first");
        return;
    }
    const QByteArray bytes = file.readAll();
    qsizetype restored = 0;
    for (auto _ : state) {
        auto service = school.service();
        // The restore consumes the plan by move, so each iteration plans again and the measured
        // time covers both steps. Reading the file stays outside the loop.
        auto plan = QCoro::waitFor(service.planRestore(benchAdmin(), bytes));
        if (!plan) {
            state.SkipWithError(plan.error().message().toStdString().c_str());
            return;
        }
        const auto outcome = QCoro::waitFor(service.restore(benchAdmin(), std::move(*plan), {}));
        if (!outcome) {
            state.SkipWithError(outcome.error().message().toStdString().c_str());
            return;
        }
        restored = outcome->restored;
    }
    state.counters["restored"] = double(restored);
}
BENCHMARK(BM_Restore10000Documents)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TaskDashboardFilter5000(benchmark::State &state)
{
    QList<tasks::SchoolTask> all;
    for (int i = 0; i < kTasks; ++i) {
        tasks::SchoolTask task;
        task.id = QString::number(i);
        task.title = QStringLiteral("Task %1").arg(i);
        task.department = i % 3 == 0 ? QStringLiteral("Teachers") : QStringLiteral("Accounts");
        // Fifty names over 5,000 tasks give each person 100 tasks.
        task.assigneeNames = {QStringLiteral("Person %1").arg(i % 50)};
        // Priority and status use the same remainder, so each priority value occurs with just one
        // status value, 1,250 tasks for each pair.
        task.priority = tasks::TaskPriority(i % 4);
        task.status = tasks::SchoolTaskStatus(i % 4);
        // Due dates run from 1 December 2026 to 29 January 2027, at 10:00 local time.
        task.dueDate = QDateTime(QDate(2026, 12, 1).addDays(i % 60), QTime(10, 0));
        all.append(task);
    }
    // Only the role and names differ from the admin. First and last name joined by a space give
    // "Person 7", the assignee of tasks 7, 57, 107 and so on up to 4957.
    auth::AppUser teacher = benchAdmin();
    teacher.role = auth::UserRole::teacher;
    teacher.firstName = QStringLiteral("Person");
    teacher.lastName = QStringLiteral("7");
    tasks::TaskListFilters filters;
    filters.query = QStringLiteral("person 1");
    filters.priority = tasks::TaskPriority::high;
    qsizetype shown = 0;
    for (auto _ : state) {
        const auto visible = tasks::visibleTasks(all, &teacher);
        const auto filtered = tasks::filterTasks(visible, filters);
        // The summary counts the visible tasks, not the filtered ones, so the query and priority
        // do not affect it.
        const auto summary = tasks::TaskDashboardSummary::fromTasks(visible);
        benchmark::DoNotOptimize(summary);
        shown = filtered.size();
    }
    state.counters["shown"] = double(shown);
}
BENCHMARK(BM_TaskDashboardFilter5000)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    // Set before the application object and any local time exist, so the due dates are built in
    // one zone whatever the machine uses.
    qputenv("TZ", "Asia/Kolkata");
    return veltra::benchsupport::runBenchmarks<QCoreApplication>(argc, argv);
}
