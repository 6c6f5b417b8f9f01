#include "sync_engine_fixture.h"
#include "support/forwarding_store.h"
#include "veltra/platform/record_catalogue.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace veltra;
using namespace veltra::sync;
using database::LocalEntityType;
using test::run;
namespace cloud = platform::cloud;

namespace {

// The collections a run downloads, each read to an empty page at least.
qint64 downloadedCollections()
{
    return qint64(platform::RecordCatalogue::standard().downloaded().size());
}

// Those besides "students": one empty page each.
qint64 otherCollections()
{
    return downloadedCollections() - 1;
}

class SyncManagerTest : public test::SyncEngineTest
{
protected:
    void SetUp() override
    {
        SyncEngineTest::SetUp();
        stack = test::SyncStack::create(cloudStore, QStringLiteral("device-A"));
        putCloud(QStringLiteral("schools/S1"), Json {{"name", "School One"}, {"tenantId", "T1"}});
    }

    test::SyncStack stack;
};

TEST_F(SyncManagerTest, RegainingTheNetworkStartsASyncThatUploadsTheOfflineWrite)
{
    stack.setOnline(false);
    run(stack.manager->start());
    run(stack.db->put(LocalEntityType::student,
                      Json {{"id", "st1"}, {"schoolId", "S1"}, {"name", "Asha"}, {"dirty", true}}));
    stack.enqueue("student", "INSERT", "st1",
                  Json {{"id", "st1"},
                        {"name", "Asha"},
                        {"admissionDate", "2025-04-01"},
                        {"admittedAt", "2025-04-01T09:30:00.000"}},
                  "S1");
    run(stack.manager->syncAll(false, QStringLiteral("S1")));
    EXPECT_EQ(stack.manager->status().networkState, HybridNetworkState::offline);
    EXPECT_TRUE(cloudDoc("students/st1").is_null());

    // Coming back online starts a run by itself; nobody else calls it here.
    stack.setOnline(true);
    ASSERT_TRUE(test::waitUntil([&] {
        return stack.manager->status().lastSyncAt.has_value() && !stack.manager->status().isRunning;
    }));
    bool triggered = false;
    for (const auto &entry : run(stack.observability->log().entries())) {
        triggered = triggered || (entry.event == "sync.trigger" && entry.message == "internet_restored");
    }
    EXPECT_TRUE(triggered);
    const Json doc = cloudDoc("students/st1");
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["clientDeviceId"], "device-A");
    EXPECT_EQ(doc["schoolId"], "S1");
    EXPECT_EQ(doc["tenantId"], "T1");
    EXPECT_EQ(doc["dirty"], false);
    EXPECT_FALSE(doc.contains("id"));
    EXPECT_TRUE(cloud::asTimestamp(doc["updatedAt"]).has_value()); // the server's time
    // A text with a time of day becomes a time stamp; a date alone stays the text it was.
    EXPECT_EQ(cloud::asTimestamp(doc["admittedAt"]), Timestamp::parseIso(QStringLiteral("2025-04-01T09:30:00.000")));
    EXPECT_EQ(doc["admissionDate"], "2025-04-01");
    EXPECT_EQ(run(stack.queue->count()), 0);
    const auto row = run(stack.db->getById(LocalEntityType::student, QStringLiteral("st1")));
    EXPECT_EQ((*row)["dirty"], false);
    EXPECT_EQ((*row)["syncStatus"], "synced");
    EXPECT_EQ(stack.manager->status().currentPhase, "completed");
    EXPECT_EQ(stack.manager->status().pendingCount, 0);
    EXPECT_EQ(stack.observability->lifetime().uploadsSucceeded, 1); // uploaded once
}

TEST_F(SyncManagerTest, TheQueueAndCleanRowsAreOnDiskWhenAnUploadReturns)
{
    QTemporaryDir support;
    auto files = test::SyncStack::create(cloudStore, QStringLiteral("device-B"), test::openStore(support.path()));
    run(files.db->put(LocalEntityType::student, Json {{"id", "st0"}, {"schoolId", "S1"}, {"dirty", true}}));
    for (int i = 0; i < 30; ++i) { // two batches
        const QString id = QStringLiteral("st%1").arg(i);
        files.enqueue("student", "INSERT", id, Json {{"id", id.toStdString()}, {"name", "Asha"}}, "S1");
    }
    run(files.manager->uploadPending());

    const auto onDisk = test::openStore(support.path());
    const auto items = run(onDisk->getAll(LocalEntityType::syncQueue));
    ASSERT_EQ(items.size(), 30u);
    for (const auto &item : items) {
        EXPECT_EQ(item["status"], "completed") << item.dump();
    }
    EXPECT_EQ((*run(onDisk->getById(LocalEntityType::student, QStringLiteral("st0"))))["dirty"], false);
    EXPECT_EQ(cloudDoc("students/st29")["name"], "Asha");
}

TEST_F(SyncManagerTest, AWriteWithoutASchoolIsRefusedAndRetried)
{
    const QString id = stack.enqueue("teacher", "INSERT", "t1", Json {{"name", "No School"}}, QString());
    run(stack.manager->uploadPending());
    EXPECT_TRUE(cloudDoc("teachers/t1").is_null());
    const auto items = run(stack.queue->allItems());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].status, SyncOperationStatus::failed);
    EXPECT_EQ(items[0].lastError,
              "Refusing Firestore write without schoolId (entityType=teacher entityId=t1)");
    EXPECT_EQ(items[0].failureKind, SyncFailureKind::temporary);
    EXPECT_EQ(items[0].retryCount, 1);
}

TEST_F(SyncManagerTest, AccountingEntriesReachTheCloudAndUnknownTypesAreGivenUp)
{
    stack.enqueue("fin_journal", "UPSERT", "j1", Json {{"amount", 100.0}}, "S1");
    stack.enqueue("fin_account", "UPSERT", "a1", Json {{"name", "Cash"}}, "S1");
    stack.enqueue("homeworks", "INSERT", "h1", Json {{"title", "x"}}, "S1");
    run(stack.manager->uploadPending());
    EXPECT_EQ(cloudDoc("fin_journal_entries/j1")["amount"], 100.0);
    EXPECT_EQ(cloudDoc("fin_accounts/a1")["name"], "Cash");
    const auto items = run(stack.queue->allItems());
    int deadLetters = 0;
    for (const auto &item : items) {
        if (item.entityType == "homeworks") {
            EXPECT_EQ(item.status, SyncOperationStatus::deadLetter);
            EXPECT_EQ(item.failureKind, SyncFailureKind::permanent);
            ++deadLetters;
        }
    }
    EXPECT_EQ(deadLetters, 1);
}

TEST_F(SyncManagerTest, QueuedTypesWithoutACloudCollectionCompleteUnlessNoWriterNamesThem)
{
    // HR records (their repository writes the cloud copy itself) and an import module's records.
    stack.enqueue("hr_employees", "create", "e1", Json {{"id", "e1"}, {"schoolId", "S1"}}, "S1", 4);
    stack.enqueue("hr_leave_requests", "create", "l1", Json {{"id", "l1"}, {"schoolId", "S1"}}, "S1", 4);
    stack.enqueue("library_members", "INSERT", "m1", Json {{"name", "Ravi"}}, "S1", 1);
    run(stack.manager->syncAll(false, QStringLiteral("S1")));
    EXPECT_EQ(run(stack.queue->count()), 0);
    EXPECT_EQ(stack.manager->status().pendingCount, 0);
    EXPECT_EQ(stack.observability->session().deadLetterCount, 0);
    for (const char *collection : {"hr_employees", "hr_leave_requests", "library_members"}) {
        const auto written = run(cloudStore->runQuery(platform::Query(QString::fromLatin1(collection))));
        ASSERT_TRUE(written.has_value());
        EXPECT_TRUE(written->docs.empty()) << collection;
    }

    // A type that no writer queues is given up.
    stack.enqueue("hr_employee_typo", "create", "e2", Json {{"id", "e2"}}, "S1", 4);
    run(stack.manager->syncAll(false, QStringLiteral("S1")));
    const auto items = run(stack.queue->allItems());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].entityType, "hr_employee_typo");
    EXPECT_EQ(items[0].status, SyncOperationStatus::deadLetter);
    EXPECT_EQ(stack.manager->status().pendingCount, 1);
}

TEST_F(SyncManagerTest, EachConflictPolicyGivesItsOutcome)
{
    const QString cloudTime = QStringLiteral("2025-05-01T10:00:00.000Z");
    const struct
    {
        const char *type;
        const char *collection;
        LocalEntityType table;
        Json remote;
        Json payload;
        const char *expectedName; // the cloud's name afterwards
        bool localTakesCloud; // the local row took the cloud fields without an upload
    } cases[] = {
        // Server wins: nothing is uploaded and the local row takes the cloud copy.
        {"fee_payment", "fee_payments", LocalEntityType::fee, Json {{"name", "cloud"}, {"schoolId", "S1"}},
         Json {{"name", "device"}}, "cloud", true},
        // Field merge: the offline edit is the dirty copy and survives.
        {"student", "students", LocalEntityType::student,
         Json {{"name", "cloud"}, {"house", "Red"}, {"schoolId", "S1"}, {"version", 4}},
         Json {{"name", "device"}}, "device", false},
        // Newest time stamp: an older offline edit loses to a newer cloud copy.
        {"attendance", "attendance", LocalEntityType::attendance,
         Json {{"name", "cloud"},
               {"schoolId", "S1"},
               {"updatedAt", cloud::timestampValue(*Timestamp::parseIso(cloudTime))}},
         Json {{"name", "device"}, {"updatedAt", "2025-04-01T10:00:00.000Z"}}, "cloud", true},
        // ... and a newer one wins.
        {"homework", "homeworks", LocalEntityType::homework,
         Json {{"name", "cloud"},
               {"schoolId", "S1"},
               {"updatedAt", cloud::timestampValue(*Timestamp::parseIso(cloudTime))}},
         Json {{"name", "device"}, {"updatedAt", "2025-06-01T10:00:00.000Z"}}, "device", false},
        // Last write wins: the higher version wins whatever the times.
        {"parent", "parents", LocalEntityType::parent,
         Json {{"name", "cloud"}, {"schoolId", "S1"}, {"version", 2}},
         Json {{"name", "device"}, {"version", 3}}, "device", false},
    };
    int n = 0;
    for (const auto &c : cases) {
        const QString id = QStringLiteral("r%1").arg(++n);
        putCloud(QString::fromLatin1(c.collection) + "/" + id, c.remote);
        run(stack.db->put(
            c.table,
            Json {{"id", id.toStdString()}, {"schoolId", "S1"}, {"name", "device"}, {"dirty", true}}));
        stack.enqueue(c.type, "UPDATE", id, c.payload, "S1");
        run(stack.manager->uploadPending());
        EXPECT_EQ(cloudDoc(QString::fromLatin1(c.collection) + "/" + id)["name"], c.expectedName) << c.type;
        const auto row = run(stack.db->getById(c.table, id));
        EXPECT_EQ((*row)["dirty"], false) << c.type;
        EXPECT_EQ((*row)["name"], c.localTakesCloud ? "cloud" : "device") << c.type;
    }
    EXPECT_EQ(cloudDoc("students/r2")["house"], "Red");
    const auto &metrics = stack.observability->session();
    EXPECT_EQ(metrics.conflictsResolved, 5);
    EXPECT_EQ(metrics.conflictsServerWins, 2);
    EXPECT_EQ(metrics.conflictsMerged, 1);
    EXPECT_EQ(metrics.conflictsClientWins, 2);
}

// A sync manager of the fixture's stack whose cloud is `cloud`.
template <typename Stack, typename Cloud>
std::shared_ptr<SyncManager> syncManagerOver(Stack &stack, std::shared_ptr<Cloud> cloud)
{
    return std::make_shared<SyncManager>(SyncManager::Collaborators {
        stack.db, stack.connectivity, stack.queue, std::make_shared<ConflictResolver>(ConflictStrategyRegistry()),
        stack.observability, stack.checkpoints, std::make_shared<DeviceIdentity>(stack.db, stack.preferences), nullptr,
        std::move(cloud), stack.preferences});
}

// Counts the queries of each collection and fails the first query that the predicate picks.
class FailingQueryStore : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;
    std::function<bool(const platform::Query &)> failWhen;
    // Runs just before the picked query fails, which then answers `failCode`.
    std::function<void()> beforeFailing;
    QString failCode = QStringLiteral("unavailable");
    std::map<QString, int> queries;
    // Writes committed (each after its step of the clock) before the first query that `writeWhen` picks is
    // answered: documents written while a download runs.
    std::function<bool(const platform::Query &)> writeWhen;
    std::vector<std::pair<std::function<void()>, platform::WriteBatch>> writesBefore;
    QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> runQuery(platform::Query query) override
    {
        ++queries[query.collectionPath()];
        if (writeWhen && writeWhen(query)) {
            writeWhen = nullptr;
            for (auto &[step, batch] : std::exchange(writesBefore, {})) {
                step();
                if (auto written = co_await FaultyDocumentStore::commit(std::move(batch)); !written) {
                    co_return platform::PlatformResult<platform::QuerySnapshot>(std::unexpected(written.error()));
                }
            }
        }
        if (failWhen && failWhen(query)) {
            failWhen = nullptr;
            if (beforeFailing) {
                beforeFailing();
            }
            co_return platform::platformError(failCode, QStringLiteral("injected"));
        }
        co_return co_await FaultyDocumentStore::runQuery(std::move(query));
    }
    // The rules let the account query none of the school's collections (an applicant the school has not
    // approved yet).
    bool readsNothing = false;
    QCoro::Task<bool> mayRunQuery(platform::Query query) override
    {
        if (readsNothing) {
            co_return false;
        }
        co_return co_await FaultyDocumentStore::mayRunQuery(std::move(query));
    }
    // The first read of this document fails with `failCode`, after `beforeFailing`.
    QString failGetPath;
    std::map<QString, int> gets;
    QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> get(QString documentPath) override
    {
        ++gets[documentPath];
        if (!failGetPath.isEmpty() && documentPath == failGetPath) {
            failGetPath.clear();
            if (beforeFailing) {
                beforeFailing();
            }
            co_return platform::platformError(failCode, QStringLiteral("injected"));
        }
        co_return co_await FaultyDocumentStore::get(std::move(documentPath));
    }
};

TEST_F(SyncManagerTest, DownloadPagesWithCheckpointsAndResumesAfterAFailure)
{
    platform::WriteBatch batch;
    for (int i = 0; i < 450; ++i) {
        batch.set(QStringLiteral("students/s%1").arg(i, 3, 10, QLatin1Char('0')),
                  Json {{"schoolId", "S1"}, {"name", "n"}, {"updatedAt", cloud::serverTimestamp()}});
        if (batch.size() == 450) {
            ASSERT_TRUE(run(cloudStore->commit(batch)).has_value());
        }
    }
    putCloud(QStringLiteral("students/other"),
             Json {{"schoolId", "S2"}, {"updatedAt", cloud::serverTimestamp()}});
    auto failing = std::make_shared<FailingQueryStore>(cloudStore);
    stack.manager = syncManagerOver(stack, failing);
    failing->failWhen = [](const platform::Query &query) { // the second page of "students"
        return query.collectionPath() == QLatin1String("students") && query.startAfterValues().has_value();
    };
    run(stack.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_EQ(stack.db->count(LocalEntityType::student), 200);
    auto checkpoint = run(stack.checkpoints->get(QStringLiteral("S1"), QStringLiteral("students")));
    ASSERT_TRUE(checkpoint);
    EXPECT_FALSE(checkpoint->completed);
    EXPECT_EQ(checkpoint->page, 1);
    EXPECT_EQ(checkpoint->cursor, "s199");
    EXPECT_TRUE(checkpoint->lastError.has_value());

    run(stack.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_EQ(stack.db->count(LocalEntityType::student), 450); // the other school's document stays out
    checkpoint = run(stack.checkpoints->get(QStringLiteral("S1"), QStringLiteral("students")));
    EXPECT_TRUE(checkpoint->completed);
    EXPECT_FALSE(checkpoint->cursor.has_value());
    EXPECT_TRUE(checkpoint->lastModifiedAt.has_value());
    const auto row = run(stack.db->getById(LocalEntityType::student, QStringLiteral("s449")));
    EXPECT_EQ((*row)["payload"]["id"], "s449");
    EXPECT_EQ((*row)["syncStatus"], "synced");

    // Nothing changed since: the next incremental pass reads one empty page.
    const qint64 before = stack.observability->session().downloadsSucceeded;
    run(stack.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_EQ(stack.observability->session().downloadsSucceeded - before, downloadedCollections()); // one per empty collection
}

TEST_F(SyncManagerTest, ARunWhoseAccountSignsOutStopsQuietlyAndKeepsWhatItRead)
{
    platform::WriteBatch batch;
    for (int i = 0; i < 450; ++i) {
        batch.set(QStringLiteral("students/s%1").arg(i, 3, 10, QLatin1Char('0')),
                  Json {{"schoolId", "S1"}, {"name", "n"}, {"updatedAt", cloud::serverTimestamp()}});
    }
    ASSERT_TRUE(run(cloudStore->commit(batch)).has_value());
    putCloud(QStringLiteral("school_profile/S1"), Json {{"name", "Green Valley"}});
    auto refusing = std::make_shared<FailingQueryStore>(cloudStore);
    stack.manager = syncManagerOver(stack, refusing);
    // The user signs out while the second page of "students" is on its way; the rules then refuse it.
    refusing->failWhen = [](const platform::Query &query) {
        return query.collectionPath() == QLatin1String("students") && query.startAfterValues().has_value();
    };
    refusing->failCode = QStringLiteral("permission-denied");
    refusing->beforeFailing = [manager = stack.manager.get()] { manager->accountChanged(); };
    run(stack.manager->downloadLatest(true, QStringLiteral("S1")));

    EXPECT_EQ(stack.db->count(LocalEntityType::student), 200) << "the page read before is kept";
    const auto checkpoint = run(stack.checkpoints->get(QStringLiteral("S1"), QStringLiteral("students")));
    ASSERT_TRUE(checkpoint);
    EXPECT_FALSE(checkpoint->completed);
    EXPECT_EQ(checkpoint->cursor, "s199") << "the next run of this school resumes after it";
    EXPECT_FALSE(checkpoint->lastError.has_value()) << "a refusal under the next account is no failure";
    EXPECT_EQ(stack.observability->session().downloadsFailed, 0);
    EXPECT_EQ(stack.db->count(LocalEntityType::schoolProfile), 0) << "nothing more is read after the sign-out";
    const int studentQueries = refusing->queries[QStringLiteral("students")];

    // A run started under the next account reads on from there.
    run(stack.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_EQ(stack.db->count(LocalEntityType::student), 450);
    EXPECT_EQ(stack.db->count(LocalEntityType::schoolProfile), 1);
    EXPECT_GT(refusing->queries[QStringLiteral("students")], studentQueries);
}

TEST_F(SyncManagerTest, AProfileReadRefusedAfterTheSignOutIsNoFailure)
{
    putCloud(QStringLiteral("school_profile/S1"), Json {{"name", "Green Valley"}});
    auto refusing = std::make_shared<FailingQueryStore>(cloudStore);
    stack.manager = syncManagerOver(stack, refusing);
    // The user signs out while the school's profile is being read; the rules then refuse it.
    refusing->failGetPath = QStringLiteral("school_profile/S1");
    refusing->failCode = QStringLiteral("permission-denied");
    refusing->beforeFailing = [manager = stack.manager.get()] { manager->accountChanged(); };
    QStringList logged;
    static QStringList *s_profileLog = nullptr;
    s_profileLog = &logged;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (s_profileLog) {
            *s_profileLog << text;
        }
    });
    run(stack.manager->downloadLatest(true, QStringLiteral("S1")));
    qInstallMessageHandler(previous);
    s_profileLog = nullptr;

    EXPECT_FALSE(logged.join(QLatin1Char('\n')).contains(QLatin1String("permission-denied")))
        << logged.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(stack.db->count(LocalEntityType::schoolProfile), 0);
    EXPECT_EQ(stack.observability->session().downloadsFailed, 0);

    // The next account's run reads it.
    run(stack.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_EQ(stack.db->count(LocalEntityType::schoolProfile), 1);
}

// An account that reads none of the school's records (an applicant waiting for the school) is not asked its
// profile either: the back end would refuse it.
TEST_F(SyncManagerTest, AnAccountThatReadsNoneOfTheSchoolsRecordsDoesNotAskForItsProfile)
{
    putCloud(QStringLiteral("school_profile/S1"), Json {{"name", "Green Valley"}});
    auto refusing = std::make_shared<FailingQueryStore>(cloudStore);
    stack.manager = syncManagerOver(stack, refusing);
    refusing->readsNothing = true;
    run(stack.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_EQ(refusing->gets[QStringLiteral("school_profile/S1")], 0);
    EXPECT_EQ(stack.db->count(LocalEntityType::schoolProfile), 0);

    // Once the school approves it, its records and its profile are read.
    refusing->readsNothing = false;
    run(stack.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_EQ(refusing->gets[QStringLiteral("school_profile/S1")], 1);
    EXPECT_EQ(stack.db->count(LocalEntityType::schoolProfile), 1);
}

TEST_F(SyncManagerTest, APageThatComesAfterTheAccountChangedIsNotStored)
{
    platform::WriteBatch batch;
    for (int i = 0; i < 450; ++i) {
        batch.set(QStringLiteral("students/s%1").arg(i, 3, 10, QLatin1Char('0')),
                  Json {{"schoolId", "S1"}, {"name", "n"}, {"updatedAt", cloud::serverTimestamp()}});
    }
    ASSERT_TRUE(run(cloudStore->commit(batch)).has_value());
    auto store = std::make_shared<FailingQueryStore>(cloudStore);
    stack.manager = syncManagerOver(stack, store);
    // The user signs out while the second page of "students" is on its way (the back end takes a while to
    // answer it, and the sign-out comes from the event loop meanwhile); the back end still answers it.
    store->writeWhen = [](const platform::Query &query) {
        return query.collectionPath() == QLatin1String("students") && query.startAfterValues().has_value();
    };
    platform::WriteBatch elsewhere;
    elsewhere.set(QStringLiteral("notes/n1"), Json {{"schoolId", "S9"}});
    store->writesBefore.emplace_back(
        [store = store.get(), manager = stack.manager.get()] {
            store->setDelay(std::chrono::milliseconds(50));
            QTimer::singleShot(0, [manager] { manager->accountChanged(); });
        },
        elsewhere);
    run(stack.manager->downloadLatest(true, QStringLiteral("S1")));

    EXPECT_EQ(stack.db->count(LocalEntityType::student), 200) << "only the page read before the change is kept";
    const auto checkpoint = run(stack.checkpoints->get(QStringLiteral("S1"), QStringLiteral("students")));
    ASSERT_TRUE(checkpoint);
    EXPECT_FALSE(checkpoint->completed);
    EXPECT_EQ(checkpoint->cursor, "s199");
    EXPECT_FALSE(checkpoint->lastError.has_value());
    EXPECT_EQ(stack.observability->session().downloadsFailed, 0);
}

TEST_F(SyncManagerTest, DocumentsWrittenWhileAFirstDownloadRunsComeWithTheNextPass)
{
    test::FakeClockScope clock(QDateTime(QDate(2025, 4, 1), QTime(9, 0)));
    platform::WriteBatch batch;
    for (int i = 0; i < 450; ++i) {
        batch.set(QStringLiteral("students/s%1").arg(i, 3, 10, QLatin1Char('0')),
                  Json {{"schoolId", "S1"}, {"name", "v1"}, {"updatedAt", cloud::serverTimestamp()}});
    }
    ASSERT_TRUE(run(cloudStore->commit(batch)).has_value());
    auto racing = std::make_shared<FailingQueryStore>(cloudStore);
    stack.manager = syncManagerOver(stack, racing);
    // While the pass reads its second page (in document-id order), a document is written behind its position,
    // then one ahead of it changes a moment later: the pass reads the later change only.
    racing->writeWhen = [](const platform::Query &query) {
        return query.collectionPath() == QLatin1String("students") && query.startAfterValues().has_value();
    };
    platform::WriteBatch behind;
    behind.set(QStringLiteral("students/a000"), Json {{"schoolId", "S1"}, {"name", "late"}, {"updatedAt", cloud::serverTimestamp()}});
    platform::WriteBatch ahead;
    // Another writer's whole record over the stored one (laid down as seeding: what it holds is the test's).
    ahead.replace(QStringLiteral("students/s449"), Json {{"schoolId", "S1"}, {"name", "v2"}, {"updatedAt", cloud::serverTimestamp()}},
                  QStringLiteral("seeding"));
    racing->writesBefore.emplace_back([&] { clock->advanceSeconds(60); }, std::move(behind));
    racing->writesBefore.emplace_back([&] { clock->advanceSeconds(60); }, std::move(ahead));

    run(stack.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_EQ(stack.db->count(LocalEntityType::student), 450);
    EXPECT_EQ((*run(stack.db->getById(LocalEntityType::student, QStringLiteral("s449"))))["name"], "v2");

    // The next pass, in time order, reads both documents written meanwhile.
    run(stack.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_EQ(stack.db->count(LocalEntityType::student), 451);
    const auto late = run(stack.db->getById(LocalEntityType::student, QStringLiteral("a000")));
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ((*late)["name"], "late");
}

TEST_F(SyncManagerTest, DocumentsWithoutATimeStampAreDownloadedOnceAndPagingMovesOn)
{
    test::FakeClockScope clock(QDateTime(QDate(2025, 4, 1), QTime(9, 0)));
    const auto writeStudents = [this](int count, const char *name, bool allStamped) {
        platform::WriteBatch batch;
        for (int i = 0; i < count; ++i) {
            Json data {{"schoolId", "S1"}, {"name", name}};
            switch (allStamped ? 3 : i % 5) { // missing, null, text, time stamp, time stamp
            case 0:
                break;
            case 1:
                data["updatedAt"] = nullptr;
                break;
            case 2:
                data["updatedAt"] = "2030-03-01T10:00:00.000";
                break;
            default:
                data["updatedAt"] = cloud::serverTimestamp();
            }
            batch.replace(QStringLiteral("students/d%1").arg(i, 3, 10, QLatin1Char('0')), std::move(data),
                          QStringLiteral("seeding"));
        }
        ASSERT_TRUE(run(cloudStore->commit(batch)).has_value());
    };
    const auto namesOf = [this](const char *name) {
        int n = 0;
        for (const auto &row : run(stack.db->getAll(LocalEntityType::student))) {
            n += row["name"] == name ? 1 : 0;
        }
        return n;
    };
    writeStudents(450, "v1", false);
    auto counting = std::make_shared<FailingQueryStore>(cloudStore);
    stack.manager = syncManagerOver(stack, counting);
    const auto download = [&](bool incremental) {
        counting->queries.clear();
        const qint64 before = stack.observability->session().downloadsSucceeded;
        run(stack.manager->downloadLatest(incremental, QStringLiteral("S1")));
        return stack.observability->session().downloadsSucceeded - before;
    };

    // The first pass reads all 450 in document-id order: pages of 200, 200 and 50, after one look at the
    // newest time stamp there is.
    EXPECT_EQ(download(true), 450 + otherCollections());
    EXPECT_EQ(namesOf("v1"), 450);
    EXPECT_EQ(counting->queries["students"], 4);
    const auto checkpoint = run(stack.checkpoints->get(QStringLiteral("S1"), QStringLiteral("students")));
    ASSERT_TRUE(checkpoint && checkpoint->lastModifiedAt);
    EXPECT_TRUE(checkpoint->completed);
    // The newest cloud time stamp; the text time, though later, is no position in the cloud's order.
    EXPECT_EQ(checkpoint->lastModifiedAt->instant, Timestamp::now());

    // Nothing changed: one empty page per collection, nothing stored again.
    EXPECT_EQ(download(true), downloadedCollections());
    EXPECT_EQ(counting->queries["students"], 1);

    // 250 documents change, among them those that had no time stamp: two pages in time order.
    clock->advanceSeconds(60);
    writeStudents(250, "v2", true);
    EXPECT_EQ(download(true), 250 + otherCollections());
    EXPECT_EQ(counting->queries["students"], 2);
    EXPECT_EQ(namesOf("v2"), 250);
    EXPECT_EQ(namesOf("v1"), 200);

    // A forced download reads everything again, whatever its time stamps.
    EXPECT_EQ(download(false), 450 + otherCollections());
    EXPECT_EQ(counting->queries["students"], 4);
}

TEST_F(SyncManagerTest, ADownloadNeverOverwritesAnUnsentLocalEdit)
{
    const Json cloudTime = cloud::timestampValue(*Timestamp::parseIso(QStringLiteral("2025-05-01T10:00:00.000Z")));
    // Students merge field by field: the edit stays, the cloud's new field arrives.
    putCloud(QStringLiteral("students/st1"),
             Json {{"schoolId", "S1"}, {"name", "Asha"}, {"house", "Red"}, {"updatedAt", cloudTime}});
    run(stack.db->put(LocalEntityType::student,
                      Json {{"id", "st1"},
                            {"schoolId", "S1"},
                            {"name", "Asha K"},
                            {"dirty", true},
                            {"syncStatus", "pending"},
                            {"payload", {{"name", "Asha K"}, {"phone", "111"}}}}));
    // Attendance keeps the newer side: here the local edit, left untouched.
    putCloud(QStringLiteral("attendance/a1"), Json {{"schoolId", "S1"}, {"status", "absent"}, {"updatedAt", cloudTime}});
    run(stack.db->put(LocalEntityType::attendance,
                      Json {{"id", "a1"},
                            {"schoolId", "S1"},
                            {"status", "present"},
                            {"dirty", true},
                            {"updatedAt", "2025-06-01T10:00:00.000Z"},
                            {"payload", {{"status", "present"}}}}));
    // A clean row takes the cloud copy.
    putCloud(QStringLiteral("students/st2"), Json {{"schoolId", "S1"}, {"name", "New"}, {"updatedAt", cloudTime}});
    run(stack.db->put(LocalEntityType::student,
                      Json {{"id", "st2"}, {"schoolId", "S1"}, {"name", "Old"}, {"payload", {{"name", "Old"}}}}));

    run(stack.manager->downloadLatest(false, QStringLiteral("S1")));

    Json edited = *run(stack.db->getById(LocalEntityType::student, QStringLiteral("st1")));
    EXPECT_EQ(edited["name"], "Asha K");
    EXPECT_EQ(edited["payload"]["name"], "Asha K");
    EXPECT_EQ(edited["payload"]["phone"], "111");
    EXPECT_EQ(edited["payload"]["house"], "Red");
    EXPECT_EQ(edited["payload"]["id"], "st1");
    EXPECT_EQ(edited["house"], "Red");
    EXPECT_EQ(edited["dirty"], true); // still waiting for its upload
    EXPECT_EQ(edited["syncStatus"], "pending");
    Json attendance = *run(stack.db->getById(LocalEntityType::attendance, QStringLiteral("a1")));
    EXPECT_EQ(attendance["status"], "present");
    EXPECT_EQ(attendance["payload"]["status"], "present");
    EXPECT_EQ(attendance["dirty"], true);
    Json clean = *run(stack.db->getById(LocalEntityType::student, QStringLiteral("st2")));
    EXPECT_EQ(clean["name"], "New");
    EXPECT_EQ(clean["payload"]["name"], "New");
    EXPECT_EQ(stack.observability->session().conflictsResolved, 2);
}

TEST_F(SyncManagerTest, AMissingIndexFallsBackToTheSchoolOnlyQuery)
{
    putCloud(QStringLiteral("teachers/t1"),
             Json {{"schoolId", "S1"}, {"name", "A"}, {"updatedAt", cloud::serverTimestamp()}});
    putCloud(QStringLiteral("teachers/t2"), Json {{"schoolId", "S1"}, {"name", "B"}});
    stack.cloud->setMissingIndex([](const platform::Query &query) {
        return query.fieldPaths().contains(QStringLiteral("updatedAt"));
    });
    run(stack.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_EQ(stack.db->count(LocalEntityType::teacher), 2);
    EXPECT_EQ(stack.observability->session().downloadsFailed, 0);
}

TEST_F(SyncManagerTest, DownloadsAreThrottledFor45SecondsPerSchool)
{
    test::FakeClockScope clock(QDateTime(QDate(2025, 4, 1), QTime(9, 0)));
    run(stack.manager->syncAll(false, QStringLiteral("S1")));
    const qint64 attempts = stack.observability->statistics().lifetime.downloadsAttempted
        + stack.observability->session().downloadsAttempted;
    run(stack.manager->syncAll(false, QStringLiteral("S1")));
    EXPECT_EQ(stack.observability->session().duplicateDownloadsSkipped, 1);
    clock->advanceSeconds(46);
    run(stack.manager->syncAll(false, QStringLiteral("S1")));
    EXPECT_EQ(stack.observability->session().duplicateDownloadsSkipped, 0);
    EXPECT_GT(stack.observability->session().downloadsAttempted, 0);
    run(stack.manager->syncAll(true, QStringLiteral("S1"))); // forced: always downloads
    EXPECT_EQ(stack.observability->session().duplicateDownloadsSkipped, 0);
    EXPECT_GT(attempts, 0);
}

TEST_F(SyncManagerTest, ASecondUploaderWaitsAndDrainsWhatItQueued)
{
    stack.manager->setUploadWait(std::chrono::milliseconds(10), 600);
    stack.enqueue("student", "INSERT", "a", Json {{"name", "a"}}, "S1");
    stack.cloud->setDelay(std::chrono::milliseconds(150));
    auto first = stack.manager->uploadPending();
    EXPECT_TRUE(stack.manager->isUploading());
    stack.enqueue("student", "INSERT", "b", Json {{"name", "b"}}, "S1");
    run(stack.manager->uploadPending());
    run(std::move(first));
    EXPECT_FALSE(cloudDoc("students/a").is_null());
    EXPECT_FALSE(cloudDoc("students/b").is_null());
    EXPECT_EQ(run(stack.queue->count()), 0);
    EXPECT_EQ(stack.observability->session().uploadsAttempted, 2); // each write once
}

TEST_F(SyncManagerTest, PauseStopsUploadsForGood)
{
    for (int i = 0; i < 30; ++i) {
        stack.enqueue("student", "INSERT", QStringLiteral("p%1").arg(i), Json {{"name", "x"}}, "S1");
    }
    stack.cloud->setDelay(std::chrono::milliseconds(20));
    auto upload = stack.manager->uploadPending();
    QTest::qWait(100);
    stack.manager->pause();
    run(std::move(upload));
    const qint64 left = run(stack.queue->count());
    EXPECT_GT(left, 0);
    EXPECT_LT(left, 30);
    run(stack.manager->syncAll(false, QStringLiteral("S1")));
    EXPECT_EQ(run(stack.queue->count()), left);
    EXPECT_EQ(stack.manager->status().currentPhase, "paused");
}

TEST_F(SyncManagerTest, TheStatusStreamShowsThePhasesOfARun)
{
    stack.enqueue("student", "INSERT", "s1", Json {{"name", "x"}}, "S1");
    QStringList phases;
    QObject::connect(stack.manager.get(), &SyncManager::statusChanged,
                     [&phases](const HybridSyncStatus &status) {
                         if (phases.isEmpty() || phases.back() != status.currentPhase) {
                             phases << status.currentPhase;
                         }
                     });
    stack.cloud->setDelay(std::chrono::milliseconds(5)); // the run waits on the back end
    auto again = stack.manager->syncAll(true, QStringLiteral("S1"));
    // A call while a run is in progress returns at once.
    run(stack.manager->syncAll(true, QStringLiteral("S1")));
    run(std::move(again));
    EXPECT_EQ(phases, (QStringList {"upload", "download", "completed"}));
    EXPECT_EQ(stack.manager->status().progress, 1.0);
    EXPECT_FALSE(stack.manager->status().isRunning);

    stack.cloud->setDelay(std::chrono::milliseconds(0));
    run(stack.manager->dispose());
    QSignalSpy spy(stack.manager.get(), &SyncManager::statusChanged);
    run(stack.manager->syncAll(true, QStringLiteral("S1")));
    EXPECT_EQ(spy.count(), 0); // a closed stream receives nothing
}

// Preferences that call back once when a run records its end time: after the run's last upload, before the
// run is over.
class LastSyncHookPreferences : public platform::MemoryPreferences
{
public:
    std::function<void()> onLastSync;

    bool setValue(const QString &key, const Value &value) override
    {
        const bool set = MemoryPreferences::setValue(key, value);
        if (key == QLatin1String(SyncManager::kLastSyncPreference) && onLastSync) {
            std::exchange(onLastSync, nullptr)();
        }
        return set;
    }
};

TEST_F(SyncManagerTest, AWriteQueuedAsARunEndsGoesUpInARunOfItsOwn)
{
    auto preferences = std::make_shared<LastSyncHookPreferences>();
    preferences->setString(DeviceIdentity::kPreferenceKey, QStringLiteral("device-A"));
    stack.manager.reset();
    ConflictStrategyRegistry registry;
    registry.applyEnterpriseDefaults();
    stack.manager = std::make_shared<SyncManager>(SyncManager::Collaborators {
        stack.db, stack.connectivity, stack.queue, std::make_shared<ConflictResolver>(std::move(registry)),
        stack.observability, stack.checkpoints, std::make_shared<DeviceIdentity>(stack.db, preferences),
        std::make_shared<BackgroundSyncScheduler>(std::chrono::seconds(300)), stack.cloud, preferences});
    stack.enqueue("student", "INSERT", "a", Json {{"name", "a"}}, "S1");

    // A screen's write and its call to sync, made while the run is ending: the call finds a run under way.
    std::vector<QCoro::Task<QString>> writes;
    std::vector<QCoro::Task<>> calls;
    preferences->onLastSync = [&] {
        SyncQueueStore::Enqueue request;
        request.entityId = QStringLiteral("b");
        request.entityType = QStringLiteral("student");
        request.operation = QStringLiteral("INSERT");
        request.payload = Json {{"name", "b"}};
        request.schoolId = QStringLiteral("S1");
        writes.push_back(stack.queue->enqueue(std::move(request)));
        calls.push_back(stack.manager->syncAll(false, QStringLiteral("S1")));
    };
    run(stack.manager->syncAll(false, QStringLiteral("S1")));
    ASSERT_FALSE(preferences->onLastSync);
    for (auto &write : writes) {
        run(std::move(write));
    }
    for (auto &call : calls) {
        run(std::move(call));
    }
    EXPECT_FALSE(cloudDoc("students/a").is_null());
    ASSERT_TRUE(test::waitUntil([&] {
        return !stack.manager->status().isRunning && stack.manager->status().pendingCount == 0;
    }));
    EXPECT_FALSE(cloudDoc("students/b").is_null());
}

// The back end's rules in small: a commit that touches a denied document fails whole with
// "permission-denied", as a rules check does. Counts the commits and their sizes.
class DenyingDocumentStore : public test::ForwardingStore
{
public:
    DenyingDocumentStore(std::shared_ptr<platform::DocumentStore> inner, QSet<QString> denied)
        : test::ForwardingStore(std::move(inner))
        , m_denied(std::move(denied))
    {
    }

    std::vector<qsizetype> commits;
    QCoro::Task<platform::PlatformResult<void>> set(QString documentPath, Json data,
                                                    platform::SetOptions options = {}) override
    {
        platform::WriteBatch batch;
        batch.set(documentPath, std::move(data), options);
        return commit(std::move(batch));
    }
    QCoro::Task<platform::PlatformResult<void>> update(QString documentPath, Json fields) override
    {
        platform::WriteBatch batch;
        batch.update(documentPath, std::move(fields));
        return commit(std::move(batch));
    }
    QCoro::Task<platform::PlatformResult<void>> remove(QString documentPath) override
    {
        platform::WriteBatch batch;
        batch.remove(documentPath);
        return commit(std::move(batch));
    }
    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override
    {
        commits.push_back(batch.size());
        for (const auto &op : batch.operations()) {
            if (m_denied.contains(op.path)) {
                return deny();
            }
        }
        return m_inner->commit(std::move(batch));
    }

private:
    static QCoro::Task<platform::PlatformResult<void>> deny()
    {
        co_return std::unexpected(platform::PlatformError {QStringLiteral("permission-denied"),
                                                           QStringLiteral("Missing or insufficient permissions.")});
    }

    QSet<QString> m_denied;
};

TEST_F(SyncManagerTest, ALongQueueGoesUpInBatchedCommits)
{
    auto counting = std::make_shared<DenyingDocumentStore>(cloudStore, QSet<QString> {});
    auto batched = test::SyncStack::create(counting, QStringLiteral("device-C"));
    for (int i = 0; i < 1000; ++i) {
        const QString id = QStringLiteral("st%1").arg(i);
        batched.enqueue("student", "INSERT", id, Json {{"id", id.toStdString()}, {"name", "Asha"}}, "S1");
    }
    run(batched.manager->uploadPending());
    EXPECT_EQ(run(cloudStore->count(platform::Query(QStringLiteral("students")))).value_or(0), 1000);
    EXPECT_EQ(run(batched.queue->count()), 0);
    EXPECT_EQ(batched.observability->session().uploadsSucceeded, 1000);
    // A few commits carry the queue, none above the back end's limit for one commit.
    EXPECT_LT(counting->commits.size(), 20u);
    EXPECT_EQ(*std::max_element(counting->commits.begin(), counting->commits.end()), SyncManager::kUploadBatchSize);
}

TEST_F(SyncManagerTest, ADeniedDocumentFailsAloneAndTheRestOfItsBatchGoesUp)
{
    auto denying = std::make_shared<DenyingDocumentStore>(cloudStore, QSet<QString> {QStringLiteral("students/st12")});
    auto batched = test::SyncStack::create(denying, QStringLiteral("device-C"));
    for (int i = 0; i < 30; ++i) {
        const QString id = QStringLiteral("st%1").arg(i);
        batched.enqueue("student", "INSERT", id, Json {{"id", id.toStdString()}, {"name", "Asha"}}, "S1");
    }
    run(batched.manager->uploadPending());
    EXPECT_EQ(run(cloudStore->count(platform::Query(QStringLiteral("students")))).value_or(0), 29);
    EXPECT_TRUE(cloudDoc("students/st12").is_null());
    int completed = 0;
    for (const auto &item : run(batched.queue->allItems())) {
        if (item.entityId == "st12") {
            EXPECT_EQ(item.status, SyncOperationStatus::deadLetter);
            EXPECT_EQ(item.failureKind, SyncFailureKind::permanent);
            EXPECT_TRUE(item.lastError->contains(QLatin1String("permission-denied"))) << item.lastError->toStdString();
        } else {
            EXPECT_EQ(item.status, SyncOperationStatus::completed) << item.entityId.toStdString();
            ++completed;
        }
    }
    EXPECT_EQ(completed, 29);
    const auto &metrics = batched.observability->session();
    EXPECT_EQ(metrics.uploadsAttempted, 30);
    EXPECT_EQ(metrics.uploadsSucceeded, 29);
    EXPECT_EQ(metrics.uploadsFailed, 1);
    EXPECT_EQ(metrics.deadLetterCount, 1);
    int failedLogs = 0;
    for (const auto &entry : run(batched.observability->log().entries())) {
        if (entry.event == "sync.upload_failed") {
            ++failedLogs;
            EXPECT_EQ(entry.entityId, "st12");
        }
    }
    EXPECT_EQ(failedLogs, 1);
}

TEST_F(SyncManagerTest, AConflictCheckSeesTheWritesQueuedBeforeItInTheSameBatch)
{
    for (int i = 0; i < 6; ++i) {
        stack.enqueue("student", "INSERT", QStringLiteral("f%1").arg(i), Json {{"name", "filler"}}, "S1", 1);
    }
    // Two names of one collection: the update is due together with the insert before it.
    stack.enqueue("student", "INSERT", "x", Json {{"name", "First"}}, "S1", 2);
    stack.enqueue("students", "UPDATE", "x", Json {{"name", "Second"}}, "S1", 3);
    run(stack.manager->uploadPending());
    EXPECT_FALSE(cloudDoc("students/x").is_null());
    int conflicts = 0;
    for (const auto &entry : run(stack.observability->log().entries())) {
        conflicts += entry.event == "sync.conflict" && entry.entityId == "x" ? 1 : 0;
    }
    EXPECT_EQ(conflicts, 1);
    EXPECT_EQ(stack.observability->session().conflictsResolved, 1);
}

// A date-time text under a key that names a date (in any case), ends in "At" or is "timestamp" goes up as a
// time stamp; a date alone and the texts under other keys stay text.
TEST_F(SyncManagerTest, DateTimeTextsUnderDateKeysGoUpAsTimeStamps)
{
    stack.enqueue("student", "INSERT", "d1",
                  Json {{"admissionDate", "2025-04-01T09:30:00.000"},
                        {"LEAVINGDATE", "2025-05-01T10:00:00.000"},
                        {"timestamp", "2025-04-01T09:30:00Z"},
                        {"checkedAt", "2025-04-01 09:30"},
                        {"dateOfBirth", "2012-05-17"},
                        {"note", "2025-04-01T09:30:00.000"},
                        {"dat", "2025-04-01T09:30:00.000"},
                        {"sentAT", "2025-04-01T09:30:00.000"}},
                  "S1");
    run(stack.manager->uploadPending());
    const Json doc = cloudDoc("students/d1");
    for (const char *key : {"admissionDate", "LEAVINGDATE", "timestamp", "checkedAt"}) {
        EXPECT_TRUE(cloud::asTimestamp(doc[key]).has_value()) << key << " " << doc.dump();
    }
    for (const char *key : {"dateOfBirth", "note", "dat", "sentAT"}) {
        EXPECT_TRUE(doc[key].is_string()) << key << " " << doc.dump();
    }
}

TEST(SyncFailureClassificationTest, TokensDecideTheKind)
{
    const struct
    {
        const char *text;
        SyncFailureKind kind;
    } cases[] = {
        {"permission-denied: no", SyncFailureKind::permanent},
        {"invalid-argument: bad", SyncFailureKind::permanent},
        {"not-found: gone (permanent)", SyncFailureKind::permanent},
        {"not-found: gone", SyncFailureKind::temporary},
        {"unavailable: down", SyncFailureKind::network},
        {"Socket closed", SyncFailureKind::network},
        {"aborted: contention", SyncFailureKind::cancelled},
        {"Refusing Firestore write without schoolId (entityType=a entityId=b)", SyncFailureKind::temporary},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SyncManager::classifyFailure(QString::fromLatin1(c.text)), c.kind) << c.text;
    }
}

} // namespace

// A creation of a record the back end holds only to a named version, whose record is there already: sent before a
// crash kept it from being marked (the record is the version this creation made), or created under the same id by
// another desk. The back end refuses it as a creation; it goes up as a change of the record, never endlessly again.
TEST_F(SyncManagerTest, ACreationThatMeetsItsRecordGoesUpAsAChangeOfIt)
{
    ASSERT_EQ(platform::RecordCatalogue::standard().at(QStringLiteral("fee_structures")).writeRule,
              platform::WriteRule::openedCopy);
    struct Case
    {
        const char *name;
        bool sentBefore;
    };
    for (const Case &c : {Case {"sent before a crash", true}, Case {"created by another desk", false}}) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.sentBefore ? "fs1" : "fs2");
        const QString item = stack.enqueue("fee_structure", "INSERT", id,
                                           Json {{"id", id.toStdString()}, {"name", "Tuition"}, {"amount", 1200}}, "S1");
        // Laid down as a creation leaves it, with the version it names (a replacing writer would give it a version
        // of the back end's own, which no desk's creation made).
        platform::WriteBatch created;
        created.remove(QStringLiteral("fee_structures/") + id);
        created.set(QStringLiteral("fee_structures/") + id,
                    Json {{"schoolId", "S1"}, {"name", "Tuition"}, {"amount", 1000},
                          {"syncRevision", c.sentBefore ? item.toStdString() : std::string("other-desk")}});
        ASSERT_TRUE(run(cloudStore->commit(std::move(created))).has_value());
        ASSERT_EQ(cloudDoc(QStringLiteral("fee_structures/") + id).value("syncRevision", std::string()),
                  c.sentBefore ? item.toStdString() : std::string("other-desk"));
        run(stack.manager->uploadPending());
        const auto items = run(stack.queue->allItems());
        const auto it = std::ranges::find_if(items, [&](const SyncQueueItemModel &queued) { return queued.id == item; });
        ASSERT_NE(it, items.end());
        EXPECT_EQ(it->status, SyncOperationStatus::completed) << it->lastError.value_or(QString()).toStdString();
        if (c.sentBefore) {
            EXPECT_EQ(cloudDoc(QStringLiteral("fee_structures/") + id).value("amount", 0), 1200);
        }
    }
}
