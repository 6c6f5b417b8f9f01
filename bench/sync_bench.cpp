// Upload of a long offline queue and download of a large collection against the embedded back end, with a
// file-backed local store. Run by hand: build the `bench` preset, then build/bench/bin/sync_bench.
#include <nlohmann/json.hpp>

#include "core/database/local_database.h"
#include "core/database/local_database_io.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/sync/conflict_resolver.h"
#include "core/sync/device_identity.h"
#include "core/sync/sync_checkpoint_store.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_observability.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/connectivity.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/preferences.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <memory>

using namespace veltra;

namespace {

template<typename T> T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}
void run(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

struct Fixture
{
    QTemporaryDir folder;
    std::shared_ptr<platform::DocumentStore> cloud;
    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<sync::SyncQueueStore> queue;
    std::shared_ptr<sync::SyncObservability> observability;
    std::shared_ptr<sync::SyncManager> manager;

    Fixture()
    {
        auto backend = platform::EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite")));
        if (!backend) {
            throw std::runtime_error("cannot open the embedded back end");
        }
        cloud = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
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
        registry.applyEnterpriseDefaults();
        manager = std::make_shared<sync::SyncManager>(sync::SyncManager::Collaborators {
            db, connectivity, queue, std::make_shared<sync::ConflictResolver>(std::move(registry)),
            observability, std::make_shared<sync::SyncCheckpointStore>(db),
            std::make_shared<sync::DeviceIdentity>(db, preferences), nullptr, cloud, preferences});
        run(cloud->set(QStringLiteral("schools/S1"), Json {{"tenantId", "T1"}}));
    }
};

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

void BM_UploadQueue(benchmark::State &state)
{
    const int items = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Fixture fixture;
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
        run(fixture.manager->uploadPending());
        state.PauseTiming();
        const auto uploaded = run(fixture.cloud->count(platform::Query(QStringLiteral("students"))));
        if (!uploaded || *uploaded != items || run(fixture.queue->count()) != 0) {
            state.SkipWithError("not every queued write reached the cloud");
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * items);
}

// An offline burst: each write awaits its place in the queue, as a screen that saves offline does.
void BM_EnqueueOffline(benchmark::State &state)
{
    const int items = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Fixture fixture;
        state.ResumeTiming();
        for (int i = 0; i < items; ++i) {
            sync::SyncQueueStore::Enqueue request;
            request.entityId = QStringLiteral("st%1").arg(i);
            request.entityType = QStringLiteral("student");
            request.operation = QStringLiteral("INSERT");
            request.payload = student(i);
            request.priority = 3;
            request.schoolId = QStringLiteral("S1");
            run(fixture.queue->enqueue(std::move(request)));
        }
        state.PauseTiming();
        if (run(fixture.queue->count()) != items) {
            state.SkipWithError("not every write entered the queue");
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * items);
}

void BM_DownloadCollection(benchmark::State &state)
{
    const int documents = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Fixture fixture;
        platform::WriteBatch batch;
        for (int i = 0; i < documents; ++i) {
            Json doc = student(i);
            doc["schoolId"] = "S1";
            doc["updatedAt"] = platform::cloud::serverTimestamp();
            batch.set(QStringLiteral("students/st%1").arg(i, 5, 10, QLatin1Char('0')), std::move(doc));
            if (batch.size() == platform::WriteBatch::kMaxOperations) {
                run(fixture.cloud->commit(std::exchange(batch, platform::WriteBatch())));
            }
        }
        run(fixture.cloud->commit(batch));
        state.ResumeTiming();
        run(fixture.manager->downloadLatest(true, QStringLiteral("S1")));
        run(fixture.db->flush());
        state.PauseTiming();
        if (fixture.db->count(database::LocalEntityType::student) != documents) {
            state.SkipWithError("not every document reached the local store");
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * documents);
}

BENCHMARK(BM_EnqueueOffline)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadQueue)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadCollection)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("VELTRA_HOME", home.path().toUtf8());
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
