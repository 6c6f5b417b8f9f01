#pragma once

#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/sync/background_sync_scheduler.h"
#include "core/sync/conflict_resolver.h"
#include "core/sync/device_identity.h"
#include "core/sync/sync_checkpoint_store.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_observability.h"
#include "core/sync/sync_queue_store.h"
#include "local_store_fixture.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/connectivity.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/faulty_document_store.h"
#include "veltra/platform/preferences.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace veltra::test {

// One application's synchronisation stack over its own local store and a shared embedded back end.
struct SyncStack
{
    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<platform::FakeConnectivity> network;
    std::shared_ptr<hybrid::HybridConnectivityService> connectivity;
    std::shared_ptr<sync::SyncQueueStore> queue;
    std::shared_ptr<sync::SyncCheckpointStore> checkpoints;
    std::shared_ptr<sync::SyncObservability> observability;
    std::shared_ptr<platform::MemoryPreferences> preferences;
    std::shared_ptr<platform::FaultyDocumentStore> cloud;
    std::shared_ptr<sync::SyncManager> manager;

    // `db` empty: a memory-only local store.
    static SyncStack create(std::shared_ptr<platform::DocumentStore> backend, const QString &deviceId,
                            std::shared_ptr<database::LocalDatabase> db = nullptr)
    {
        SyncStack stack;
        stack.db = db ? std::move(db)
                      : database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        run(stack.db->initialize());
        stack.network = std::make_shared<platform::FakeConnectivity>();
        stack.connectivity = std::make_shared<hybrid::HybridConnectivityService>(stack.network);
        run(stack.connectivity->start());
        stack.queue = std::make_shared<sync::SyncQueueStore>(stack.db);
        stack.checkpoints = std::make_shared<sync::SyncCheckpointStore>(stack.db);
        stack.observability = std::make_shared<sync::SyncObservability>(stack.db);
        stack.preferences = std::make_shared<platform::MemoryPreferences>();
        stack.preferences->setString(sync::DeviceIdentity::kPreferenceKey, deviceId);
        stack.cloud = std::make_shared<platform::FaultyDocumentStore>(std::move(backend));
        sync::ConflictStrategyRegistry registry;
        registry.applyEnterpriseDefaults();
        stack.manager = std::make_shared<sync::SyncManager>(sync::SyncManager::Collaborators {
            stack.db, stack.connectivity, stack.queue,
            std::make_shared<sync::ConflictResolver>(std::move(registry)), stack.observability,
            stack.checkpoints, std::make_shared<sync::DeviceIdentity>(stack.db, stack.preferences),
            std::make_shared<sync::BackgroundSyncScheduler>(std::chrono::seconds(300)), stack.cloud,
            stack.preferences});
        return stack;
    }

    void setOnline(bool online)
    {
        network->setResults(
            {online ? platform::ConnectivityResult::Wifi : platform::ConnectivityResult::None});
        QCoreApplication::processEvents();
    }

    // Queues a write as the local-first repositories do.
    QString enqueue(const QString &type, const QString &operation, const QString &id, Json payload,
                    const QString &schoolId, int priority = 3)
    {
        sync::SyncQueueStore::Enqueue request;
        request.entityId = id;
        request.entityType = type;
        request.operation = operation;
        request.payload = std::move(payload);
        request.priority = priority;
        request.schoolId = schoolId;
        return run(queue->enqueue(std::move(request)));
    }
};

class SyncEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        auto opened = platform::EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite")));
        ASSERT_TRUE(opened.has_value());
        backend = *opened;
        cloudStore = std::make_shared<platform::EmbeddedDocumentStore>(backend);
    }

    Json cloudDoc(const QString &path)
    {
        const auto snapshot = run(cloudStore->get(path));
        return snapshot && snapshot->exists ? snapshot->data : Json();
    }

    void putCloud(const QString &path, Json data)
    {
        ASSERT_TRUE(run(cloudStore->set(path, std::move(data))).has_value());
    }

    QTemporaryDir folder;
    std::shared_ptr<platform::EmbeddedBackend> backend;
    std::shared_ptr<platform::EmbeddedDocumentStore> cloudStore;
};

} // namespace veltra::test
