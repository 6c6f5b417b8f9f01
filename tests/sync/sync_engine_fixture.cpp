/*
 * Builds the sync stacks and cloud contents that the sync tests run on. One call wires a whole
 * desk: local database, fake network, queue, checkpoints and a sync manager, which all share that
 * database. A test then queues writes through the stack and runs the manager, and reads the result
 * back through a separate store on the same back end. The two-desk setup gives each desk its own
 * connection, so the desks meet only in the back-end file.
 */
#include "sync_engine_fixture.h"

namespace veltra::test {

SyncStack SyncStack::create(std::shared_ptr<platform::DocumentStore> backend, const QString &deviceId,
                            std::shared_ptr<database::LocalDatabase> db)
{
    SyncStack stack;
    stack.db = db ? std::move(db) : database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
    run(stack.db->initialize());
    stack.network = std::make_shared<platform::FakeConnectivity>();
    stack.connectivity = std::make_shared<hybrid::HybridConnectivityService>(stack.network);
    run(stack.connectivity->start());
    stack.queue = std::make_shared<sync::SyncQueueStore>(stack.db);
    stack.checkpoints = std::make_shared<sync::SyncCheckpointStore>(stack.db);
    stack.observability = std::make_shared<sync::SyncObservability>(stack.db);
    stack.preferences = std::make_shared<platform::MemoryPreferences>();
    // Stored before the manager is built, so that its DeviceIdentity finds this id in the
    // preferences and uploads carry a name the test knows.
    stack.preferences->setString(sync::DeviceIdentity::kPreferenceKey, deviceId);
    // Each stack wraps the back end in its own faulty store, so a delay or missing index set on
    // one desk leaves the other desk and the fixture's direct reads alone.
    stack.cloud = std::make_shared<platform::FaultyDocumentStore>(std::move(backend));
    sync::ConflictStrategyRegistry registry;
    registry.applyEnterpriseDefaults();
    stack.manager = std::make_shared<sync::SyncManager>(sync::SyncManager::Collaborators {
        stack.db, stack.connectivity, stack.queue, std::make_shared<sync::ConflictResolver>(std::move(registry)),
        stack.observability, stack.checkpoints, std::make_shared<sync::DeviceIdentity>(stack.db, stack.preferences),
        std::make_shared<sync::BackgroundSyncScheduler>(std::chrono::seconds(300)), stack.cloud, stack.preferences});
    // The manager is returned unstarted; a test that needs it to react to the network calls
    // start() itself.
    return stack;
}

void SyncStack::setOnline(bool online)
{
    network->setResults({online ? platform::ConnectivityResult::Wifi : platform::ConnectivityResult::None});
    // Lets posted events run before returning. A sync set off by the change may still be under
    // way, so callers wait for its outcome.
    QCoreApplication::processEvents();
}

QString SyncStack::enqueue(const QString &type, const QString &operation, const QString &id, Json payload,
                           const QString &schoolId, int priority)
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

void SyncEngineTest::SetUp()
{
    ASSERT_TRUE(folder.isValid());
    auto opened = platform::EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite")));
    ASSERT_TRUE(opened.has_value());
    backend = *opened;
    cloudStore = std::make_shared<platform::EmbeddedDocumentStore>(backend);
}

void TwoDeskSyncTest::SetUp()
{
    SyncEngineTest::SetUp();
    auto second = backend->openAnotherConnection();
    ASSERT_TRUE(second.has_value());
    a = SyncStack::create(cloudStore, QStringLiteral("device-A"));
    b = SyncStack::create(std::make_shared<platform::EmbeddedDocumentStore>(*second), QStringLiteral("device-B"));
    putCloud(QStringLiteral("schools/S1"), Json {{"tenantId", "T1"}});
}

void TwoDeskSyncTest::write(SyncStack &desk, database::LocalEntityType table, const QString &type, const QString &operation,
                            const QString &rowId, const QString &id, Json fields)
{
    Json row = fields;
    row["id"] = rowId.toStdString();
    row["schoolId"] = "S1";
    row["dirty"] = true;
    // Copies `fields`, not `row`, so the payload lacks the bookkeeping keys: {"name": "x"} gives a
    // row with name, id, schoolId and dirty, and a payload with name alone.
    row["payload"] = fields;
    run(desk.db->put(table, row));
    desk.enqueue(type, operation, id, fields, "S1");
}

Json SyncEngineTest::cloudDoc(const QString &path)
{
    const auto snapshot = run(cloudStore->get(path));
    // A failed read and an absent document both come back as null.
    return snapshot && snapshot->exists ? snapshot->data : Json();
}

void SyncEngineTest::putCloud(const QString &path, Json data)
{
    // What another program puts on the back end, written as its seeding writer (a record desks hold copies of
    // takes no blind write).
    platform::WriteBatch batch;
    batch.replace(path, std::move(data), QStringLiteral("seeding"));
    ASSERT_TRUE(run(cloudStore->commit(std::move(batch))).has_value());
}

} // namespace veltra::test
