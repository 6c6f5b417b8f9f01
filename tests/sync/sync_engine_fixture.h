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
                            std::shared_ptr<database::LocalDatabase> db = nullptr);

    void setOnline(bool online);

    // Queues a write as the local-first repositories do.
    QString enqueue(const QString &type, const QString &operation, const QString &id, Json payload,
                    const QString &schoolId, int priority = 3);
};

class SyncEngineTest : public ::testing::Test
{
protected:
    void SetUp() override;

    Json cloudDoc(const QString &path);
    void putCloud(const QString &path, Json data);

    QTemporaryDir folder;
    std::shared_ptr<platform::EmbeddedBackend> backend;
    std::shared_ptr<platform::EmbeddedDocumentStore> cloudStore;
};

// Two desks of school S1 sharing one back-end file, each over its own connection with its own local store and queue.
class TwoDeskSyncTest : public SyncEngineTest
{
protected:
    void SetUp() override;

    // A local-first write on `desk`: the row `rowId`, then the queue item of record `id`.
    static void write(SyncStack &desk, database::LocalEntityType table, const QString &type, const QString &operation,
                      const QString &rowId, const QString &id, Json fields);
    static void write(SyncStack &desk, database::LocalEntityType table, const QString &type, const QString &operation,
                      const QString &id, Json fields)
    {
        write(desk, table, type, operation, id, id, std::move(fields));
    }

    SyncStack a;
    SyncStack b;
};

} // namespace veltra::test
