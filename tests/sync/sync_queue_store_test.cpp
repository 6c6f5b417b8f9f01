/*
 * Pins down the life of an item in the write queue, from enqueue() through progress, retry,
 * completion or dead letter to its removal, and which items pending() answers as due in each
 * state. Most tests share a fixture whose fake clock, sequential ids and in-memory table make ids,
 * times and stored rows exact. They move items with the queue's marks, advance the clock, then
 * compare the due ids or the raw row. The last two tests stand outside the fixture: one reads
 * single rows without a queue, the other reopens a table on disk to play a restart.
 */
#include "core/database/local_database_memory.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/foundation/id_generator.h"
#include "local_store_fixture.h"
#include "support/loop_turn_counter.h"

#include <QtCore/qdebug.h>

using namespace veltra;
using namespace veltra::database;
using namespace veltra::sync;
using veltra::test::run;
using std::chrono::seconds;

namespace {

const QDateTime kStart(QDate(2025, 6, 1), QTime(10, 0));

class SyncQueueStoreTest : public ::testing::Test
{
protected:
    SyncQueueStoreTest()
    {
        // The id generator is one for the whole process, so the destructor has to put a random one
        // back for the tests that follow. The database must be initialized before the queue is
        // used.
        IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
        run(db->initialize());
    }
    ~SyncQueueStoreTest() override { IdGenerator::setInstance(std::make_shared<RandomIdGenerator>()); }

    QString enqueue(int priority = 3, std::optional<QString> key = std::nullopt, const QString &entityId = "e1",
        const QString &operation = "INSERT")
    {
        SyncQueueStore::Enqueue request;
        request.entityId = entityId;
        request.entityType = QStringLiteral("attendance");
        request.operation = operation;
        request.payload = Json {{"present", true}};
        request.priority = priority;
        request.schoolId = QStringLiteral("S1");
        request.idempotencyKey = std::move(key);
        return run(queue.enqueue(request));
    }
    std::vector<QString> dueIds()
    {
        std::vector<QString> ids;
        for (const auto &item : run(queue.pending())) {
            ids.push_back(item.id);
        }
        return ids;
    }
    // Decodes the stored row itself, without asking the queue, so it shows what a mark wrote. The
    // id must exist, as a missing row would leave an empty optional to dereference.
    SyncQueueItemModel item(const QString &id)
    {
        return SyncQueueItemModel::fromMap(*run(db->getById(LocalEntityType::syncQueue, id)));
    }

    // Members are built in this order: the queue takes db, so db has to come before it, and the
    // clock is already fixed at kStart when both are made.
    test::FakeClockScope clock {kStart};
    std::shared_ptr<LocalDatabase> db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseMemory>());
    SyncQueueStore queue {db};
};

TEST_F(SyncQueueStoreTest, NewItemHasEveryKeyInOrder)
{
    const QString id = enqueue(2);
    const Json row = *run(db->getById(LocalEntityType::syncQueue, id));
    std::vector<std::string> keys;
    for (const auto &entry : row.items()) {
        keys.push_back(entry.key());
    }
    const std::vector<std::string> expected = {"id", "entityType", "operation", "entityId", "payload", "createdAt",
        "schoolId", "retryCount", "maxRetries", "lastError", "nextRetryAt", "priority", "status", "conflictId",
        "completedAt", "dependsOn", "deviceId", "idempotencyKey", "batchId", "pausedAt", "failureKind"};
    // More keys may follow the expected ones. The size check stops the test first when there are
    // fewer, since the range below would otherwise run past the end of keys.
    ASSERT_GE(keys.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + long(expected.size())), expected);
    EXPECT_EQ(row["createdAt"], "2025-06-01T10:00:00.000");
    EXPECT_EQ(row["status"], "pending");
    EXPECT_EQ(row["maxRetries"], 8);
    EXPECT_EQ(row["deviceId"], "");
    EXPECT_TRUE(row["idempotencyKey"].is_null());
}

TEST_F(SyncQueueStoreTest, IdempotencyKeyDeduplicatesLiveItems)
{
    const QString key = QStringLiteral("hr:hrLeave:UPSERT:L1");
    const QString first = enqueue(4, key);
    EXPECT_EQ(enqueue(4, key), first);
    EXPECT_EQ(run(queue.allItems()).size(), 1u);

    // Empty keys never de-duplicate.
    EXPECT_NE(enqueue(4, QString()), enqueue(4, QString()));

    // A completed item still in the table absorbs the key until it is cleared.
    run(queue.markCompleted(first));
    EXPECT_EQ(enqueue(4, key), first);
    run(queue.clearCompleted());
    const QString second = enqueue(4, key);
    EXPECT_NE(second, first);

    // A dead-lettered item no longer counts.
    run(queue.markDeadLetter(second, QStringLiteral("rejected"), SyncFailureKind::permanent));
    // Dead letters give up the key while they stay in the table, unlike completed items, so the
    // same write can be queued anew.
    EXPECT_NE(enqueue(4, key), second);
}

TEST_F(SyncQueueStoreTest, OperationsOnOneRecordWaitForTheOlderOnes)
{
    // An offline create, then a delete of the same record with a higher priority, then another record.
    const QString create = enqueue(3, std::nullopt, "s1", "INSERT");
    clock->advanceSeconds(1);
    const QString remove = enqueue(2, std::nullopt, "s1", "DELETE");
    clock->advanceSeconds(1);
    const QString other = enqueue(4, std::nullopt, "s2", "INSERT");
    // Priority 2 would put the delete ahead of the create with 3, but an older unfinished
    // operation on s1 holds it back, so the item for s2 follows the create.
    EXPECT_EQ(dueIds(), (std::vector<QString> {create, other}));

    run(queue.markInProgress(create));
    // An item in progress is not due itself, and it still holds back the delete behind it.
    EXPECT_EQ(dueIds(), (std::vector<QString> {other}));
    run(queue.markRetry(create, QStringLiteral("offline"), SyncFailureKind::network));
    // An hour is far beyond the 2 seconds that a first failure waits, so create is due again and
    // remove still waits for it.
    clock->advanceSeconds(3600);
    EXPECT_EQ(dueIds(), (std::vector<QString> {create, other}));

    run(queue.markCompleted(create));
    EXPECT_EQ(dueIds(), (std::vector<QString> {remove, other}));

    // A dead-lettered operation no longer holds back the ones after it.
    const QString update = enqueue(3, std::nullopt, "s2", "UPDATE");
    run(queue.markDeadLetter(other, QStringLiteral("refused"), SyncFailureKind::permanent));
    EXPECT_EQ(dueIds(), (std::vector<QString> {remove, update}));
}

TEST_F(SyncQueueStoreTest, DueItemsComeByPriorityThenAge)
{
    const QString oldLow = enqueue(2, std::nullopt, "e1");
    clock->advanceSeconds(1);
    const QString newHigh = enqueue(1, std::nullopt, "e2");
    clock->advanceSeconds(1);
    const QString newLow = enqueue(2, std::nullopt, "e3");
    EXPECT_EQ(dueIds(), (std::vector<QString> {newHigh, oldLow, newLow}));

    // Stored rows with other states or unmet dependencies are not due; "paused" still counts.
    Json paused = item(newLow).toMap();
    paused["id"] = "paused";
    paused["status"] = "paused";
    run(db->put(LocalEntityType::syncQueue, paused));
    Json blocked = item(newLow).toMap();
    blocked["id"] = "blocked";
    // Both copies keep newLow's record and creation time, so neither is older than newLow, and the
    // wait for older operations does not come between newLow and blocked. What keeps blocked back
    // is its dependency on oldLow.
    blocked["dependsOn"] = Json::array({oldLow.toStdString()});
    run(db->put(LocalEntityType::syncQueue, blocked));
    EXPECT_EQ(dueIds().size(), 3u);
    run(queue.markCompleted(oldLow));
    EXPECT_EQ(dueIds(), (std::vector<QString> {newHigh, newLow, QStringLiteral("blocked")}));
    // The open items are newHigh, newLow, paused and blocked; the completed oldLow is not counted.
    // It finished at this same instant, so cleanup() has nothing old enough to remove.
    EXPECT_EQ(run(queue.count()), 4);
    EXPECT_EQ(run(queue.cleanup()), 0);

    // Pausing empties the answer of pending() but leaves the rows alone: enqueue() still adds an
    // item and count() goes from 4 to 5.
    queue.pauseQueue();
    EXPECT_TRUE(dueIds().empty());
    enqueue();
    EXPECT_EQ(run(queue.count()), 5);
}

TEST_F(SyncQueueStoreTest, RetriesBackOffThenDeadLetter)
{
    // The wait is 2 to the power of the attempt in seconds, held between 1 and 3600: attempt 11
    // gives 2048, while 12 would give 4096 and is cut to 3600. A negative attempt counts as 0.
    const std::vector<std::pair<int, qint64>> backoff = {
        {-1, 1}, {0, 1}, {1, 2}, {8, 256}, {11, 2048}, {12, 3600}, {20, 3600}};
    for (const auto &[attempt, expected] : backoff) {
        EXPECT_EQ(SyncQueueStore::exponentialBackoff(attempt), seconds(expected)) << attempt;
    }

    const QString id = enqueue();
    // A new item allows 8 retries. Failure 1 waits 2 seconds, failure 3 waits 8 and failure 8
    // waits 256, each measured from the clock at the time of the mark.
    for (int failure = 1; failure <= 8; ++failure) {
        run(queue.markInProgress(id));
        run(queue.markRetry(id, QStringLiteral("offline"), SyncFailureKind::network));
        const auto failed = item(id);
        EXPECT_EQ(failed.status, SyncOperationStatus::failed);
        EXPECT_EQ(failed.retryCount, failure);
        const qint64 wait = failed.nextRetryAt->instant.toMicros() - Timestamp::now().toMicros();
        EXPECT_EQ(wait, (qint64(1) << failure) * 1000000);
        // Not due one second before its time, due at that instant.
        clock->advanceMicros(wait - 1000000);
        EXPECT_TRUE(dueIds().empty());
        clock->advanceSeconds(1);
        EXPECT_EQ(dueIds(), std::vector<QString> {id});
    }
    // The ninth failure finds retryCount at the limit of 8, so the item becomes a dead letter and
    // its kind turns from network to permanent. count() still includes it, and clearCompleted()
    // leaves it in place.
    run(queue.markRetry(id, QStringLiteral("offline"), SyncFailureKind::network));
    const auto dead = item(id);
    EXPECT_EQ(dead.status, SyncOperationStatus::deadLetter);
    EXPECT_EQ(dead.failureKind, SyncFailureKind::permanent);
    EXPECT_FALSE(dead.nextRetryAt.has_value());
    EXPECT_EQ(run(queue.count()), 1);
    run(queue.clearCompleted());
    EXPECT_EQ(run(queue.allItems()).size(), 1u);

    // These two kinds get no further try: the first failure makes a dead letter, with no retry
    // counted and the given kind kept.
    for (const auto kind : {SyncFailureKind::permanent, SyncFailureKind::cancelled}) {
        const QString once = enqueue();
        run(queue.markRetry(once, QStringLiteral("no"), kind));
        EXPECT_EQ(item(once).status, SyncOperationStatus::deadLetter);
        EXPECT_EQ(item(once).failureKind, kind);
        EXPECT_EQ(item(once).retryCount, 0);
    }
    // Unknown ids are ignored.
    run(queue.markRetry(QStringLiteral("missing"), QStringLiteral("x"), SyncFailureKind::network));
    run(queue.markCompleted(QStringLiteral("missing")));
    EXPECT_FALSE(run(db->getById(LocalEntityType::syncQueue, QStringLiteral("missing"))).has_value());
}

TEST_F(SyncQueueStoreTest, MarkingManyItemsAtOnceLeavesTheRowsAsMarkingEachDoes)
{
    // Two queues filled alike; one marks its items together, the other one by one. Every stored row ends
    // the same in both, its record and the fields the marks do not change included.
    const auto fill = [](SyncQueueStore &store) {
        // The sequence starts over for each queue, so both get the same ids; without it the second
        // fill would continue the numbers of the first and the rows could not be compared.
        IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
        std::vector<QString> ids;
        for (int i = 0; i < 3; ++i) {
            SyncQueueStore::Enqueue request;
            request.entityId = QStringLiteral("e%1").arg(i);
            request.entityType = QStringLiteral("attendance");
            request.operation = QStringLiteral("INSERT");
            request.payload = Json {{"present", i != 1}, {"marks", Json::array({i, Json {{"note", "late"}}})}};
            request.priority = 3 + i;
            request.schoolId = QStringLiteral("S1");
            ids.push_back(run(store.enqueue(request)));
        }
        // One that failed before: its error and its retry time go when it completes.
        run(store.markRetry(ids[2], QStringLiteral("offline"), SyncFailureKind::network));
        return ids;
    };
    auto otherDb = LocalDatabase::createForTest(std::make_unique<LocalDatabaseMemory>());
    run(otherDb->initialize());
    SyncQueueStore other {otherDb};
    const std::vector<QString> ids = fill(queue);
    ASSERT_EQ(fill(other), ids);
    const auto rows = [&ids](LocalDatabase &store) {
        std::vector<Json> out;
        for (const QString &id : ids) {
            out.push_back(run(store.getById(LocalEntityType::syncQueue, id)).value_or(Json()));
        }
        return out;
    };
    std::vector<QString> withUnknown = ids;
    // One unknown id among the known ones must be skipped without keeping the others from being
    // marked.
    withUnknown.push_back(QStringLiteral("missing"));
    clock->advanceSeconds(5);
    run(queue.markAllInProgress(withUnknown));
    for (const QString &id : ids) {
        run(other.markInProgress(id));
    }
    EXPECT_EQ(rows(*db), rows(*otherDb));
    EXPECT_EQ(item(ids[0]).status, SyncOperationStatus::inProgress);
    // The clock moves before either store marks anything and stands still until both are done, so
    // the completion time is the same in both.
    clock->advanceSeconds(5);
    run(queue.markAllCompleted(withUnknown));
    for (const QString &id : ids) {
        run(other.markCompleted(id));
    }
    EXPECT_EQ(rows(*db), rows(*otherDb));
    const auto done = item(ids[2]);
    EXPECT_EQ(done.status, SyncOperationStatus::completed);
    EXPECT_FALSE(done.lastError.has_value());
    EXPECT_FALSE(done.nextRetryAt.has_value());
    EXPECT_EQ(done.payload, (Json {{"present", true}, {"marks", Json::array({2, Json {{"note", "late"}}})}}));
    EXPECT_FALSE(run(db->getById(LocalEntityType::syncQueue, QStringLiteral("missing"))).has_value());
}

TEST_F(SyncQueueStoreTest, FinishedItemsAreKeptFor24Hours)
{
    const QString older = enqueue();
    run(queue.markCompleted(older));
    clock->advanceSeconds(2 * 3600);
    const QString newer = enqueue();
    run(queue.markCompleted(newer));
    clock->advanceSeconds(23 * 3600);
    // At this point older was completed 25 hours ago and newer 23 hours ago, so one of them is
    // past the limit. clearCompleted() below takes no account of age and removes the other too.
    EXPECT_EQ(run(queue.cleanup()), 1);
    EXPECT_FALSE(run(db->getById(LocalEntityType::syncQueue, older)).has_value());
    EXPECT_TRUE(run(db->getById(LocalEntityType::syncQueue, newer)).has_value());
    run(queue.clearCompleted());
    EXPECT_TRUE(run(queue.allItems()).empty());
}

TEST_F(SyncQueueStoreTest, UnreadableRowFailsReadsOfAllItems)
{
    enqueue();
    run(db->put(LocalEntityType::syncQueue, Json {{"id", "bad"}, {"retryCount", "three"}}));
    // Each read decodes on a worker; the error still reaches the caller.
    auto attempt = [](SyncQueueStore &q, bool due) -> QCoro::Task<std::string> {
        try {
            if (due) {
                co_await q.pending();
            } else {
                co_await q.count();
            }
        } catch (const SyncQueueFormatError &e) {
            co_return std::string(e.what());
        }
        co_return std::string();
    };
    for (const bool due : {false, true}) {
        EXPECT_NE(QCoro::waitFor(attempt(queue, due)).find("retryCount"), std::string::npos) << due;
    }
}

TEST_F(SyncQueueStoreTest, ReadsOfALargeQueueKeepTheEventLoopTurning)
{
    // An import's worth of queued student writes, a third of them uploaded already.
    constexpr int kItems = 3000;
    std::vector<QString> ids;
    for (int i = 0; i < kItems; ++i) {
        SyncQueueStore::Enqueue request;
        // Each item is a record of its own; with one shared id the later writes would wait for the
        // first and just one would be due.
        request.entityId = QStringLiteral("st%1").arg(i);
        request.entityType = QStringLiteral("student");
        request.operation = QStringLiteral("INSERT");
        request.priority = 1;
        request.schoolId = QStringLiteral("S1");
        request.batchId = QStringLiteral("b1");
        request.payload = Json {{"id", request.entityId.toStdString()}, {"schoolId", "S1"},
            {"admissionNumber", "ADM-" + std::to_string(i)}, {"firstName", "Student"}, {"lastName", std::to_string(i)},
            {"classId", "c" + std::to_string(i % 12)}, {"sectionId", "A"}, {"fatherName", "Father " + std::to_string(i)},
            {"phone", "98000" + std::to_string(10000 + i)}, {"address", std::to_string(i) + " MG Road, Pune"},
            {"dateOfBirth", "2015-04-01"}, {"createdAt", "2025-06-01T10:00:00.000"}};
        ids.push_back(run(queue.enqueue(request)));
        // Each item is one millisecond younger than the one before, which with equal priorities
        // fixes the order of the answer.
        clock->advanceMicros(1000);
    }
    // Items 0, 3, 6 and so on up to 2997 are completed: 1000 of 3000, which leaves 2000 open, the
    // first being ids[1] and the last ids[2999].
    for (int i = 0; i < kItems; i += 3) {
        run(queue.markCompleted(ids[size_t(i)]));
    }

    // The task is kept instead of being waited for at once, so the test can see that it is
    // unfinished before the event loop runs; run() then takes it over and the counter notes the
    // turns made meanwhile.
    auto pending = queue.pending();
    EXPECT_FALSE(pending.isReady()) << "the open items were read before the event loop turned";
    veltra::test::LoopTurnCounter pendingTurns;
    const auto due = run(std::move(pending));
    pendingTurns.stop();
    // Counted as a program's first count after a start (its index not built yet): a count over an index
    // already built may finish on its worker before the wait begins, and then answers without a turn.
    SyncQueueStore restarted(db);
    auto counting = restarted.count();
    EXPECT_FALSE(counting.isReady()) << "the open items were counted before the event loop turned";
    veltra::test::LoopTurnCounter countTurns;
    const int open = run(std::move(counting));
    countTurns.stop();

    // The same answers as ever: every open item, oldest first.
    EXPECT_EQ(open, kItems * 2 / 3);
    ASSERT_EQ(due.size(), size_t(kItems * 2 / 3));
    EXPECT_EQ(due.front().id, ids[1]);
    EXPECT_EQ(due.back().id, ids[kItems - 1]);
    EXPECT_EQ(due[1].id, ids[2]);
    EXPECT_EQ(due.front().payload["admissionNumber"], "ADM-1");
    // The reads take their time, but the event loop keeps turning meanwhile (read on the event loop's thread,
    // it stood still for the whole of both); how long it stood still at most is sync_bench's to measure.
    EXPECT_GE(pendingTurns.turns(), 1);
    EXPECT_GE(countTurns.turns(), 1);
}

// A row reads the same whatever the order of its keys and whatever other keys it holds; a key that is
// missing takes its default, a value of the wrong type is an error naming its key.
TEST(SyncQueueRows, RowsReadTheSameInAnyKeyOrder)
{
    const Json written = Json::parse(R"({"id":"q1","entityType":"student","operation":"DELETE","entityId":"s9",
        "payload":{"name":"Asha"},"createdAt":"2025-06-01T10:00:00.000","schoolId":"S1","retryCount":2,
        "maxRetries":4,"lastError":"timeout","nextRetryAt":"2025-06-01T10:05:00.000","priority":1,
        "status":"failed","conflictId":"c7","completedAt":"2025-06-01T10:06:00.000","dependsOn":["q0"],
        "deviceId":"d1","idempotencyKey":"k1","batchId":"b1","pausedAt":"2025-06-01T10:07:00.000",
        "failureKind":"network","baseRevision":"r0","baseValues":{"mobile":"9876543210"}})");
    const Timestamp readAt = Timestamp::fromDateTime(kStart);
    const std::string expected = SyncQueueItemModel::fromMap(written, readAt).toMap().dump();
    ASSERT_EQ(Json::parse(expected), written);

    std::vector<std::pair<std::string, Json>> entries;
    for (const auto &entry : written.items()) {
        entries.emplace_back(entry.key(), entry.value());
    }
    std::vector<Json> rows;
    Json reversed = Json::object();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        reversed[it->first] = it->second;
    }
    rows.push_back(reversed);
    Json mixed = Json::object();
    // With 23 keys the picks are 0, 5, 10, 15, 20, 2, 7 and so on. An unknown key is put before
    // each one, so no two known keys stand side by side.
    for (size_t i = 0; i < entries.size(); ++i) {
        // A step prime to the number of keys: every key comes once, in another order.
        const auto &[key, value] = entries[(i * 5) % entries.size()];
        mixed["x" + std::to_string(i)] = "other";
        mixed[key] = value;
    }
    rows.push_back(mixed);
    for (const Json &row : rows) {
        ASSERT_GE(row.size(), written.size());
        // The written text is compared, so the keys must come out in one fixed order however they
        // went in.
        EXPECT_EQ(SyncQueueItemModel::fromMap(row, readAt).toMap().dump(), expected) << row.dump();
    }

    Json sparse {{"x", 1}, {"status", "completed"}, {"id", "q2"}, {"priority", 3}};
    const auto item = SyncQueueItemModel::fromMap(sparse, readAt);
    EXPECT_EQ(item.status, SyncOperationStatus::completed);
    EXPECT_EQ(item.priority, 3);
    EXPECT_EQ(item.maxRetries, 8);
    EXPECT_EQ(item.operation, QStringLiteral("UPSERT"));
    sparse["maxRetries"] = "eight";
    try {
        SyncQueueItemModel::fromMap(sparse, readAt);
        // Reached when nothing was thrown; without it the test would pass silently if the text
        // were accepted.
        ADD_FAILURE() << "a text for maxRetries was read";
    } catch (const SyncQueueFormatError &e) {
        EXPECT_NE(std::string(e.what()).find("maxRetries"), std::string::npos) << e.what();
    }
}

TEST(SyncQueueRestart, InProgressItemsGoBackToPendingAfterARestart)
{
    // Declared before both databases, so the directory is removed after they are gone. The inner
    // block lets go of the first one before the second opens the same directory.
    QTemporaryDir home;
    QString id;
    {
        auto db = test::openStore(home.path());
        SyncQueueStore queue(db);
        SyncQueueStore::Enqueue request;
        request.entityType = QStringLiteral("student");
        request.operation = QStringLiteral("UPDATE");
        id = run(queue.enqueue(request));
        run(queue.markRetry(id, QStringLiteral("timeout"), SyncFailureKind::temporary));
        run(queue.markInProgress(id));
        run(db->flush());
    }
    auto db = test::openStore(home.path());
    SyncQueueStore queue(db);
    EXPECT_TRUE(run(queue.pending()).empty());
    EXPECT_EQ(run(queue.rollbackInProgress()), 1);
    const auto due = run(queue.pending());
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].id, id);
    EXPECT_EQ(due[0].retryCount, 1);
    EXPECT_EQ(due[0].lastError, QStringLiteral("timeout"));
    // No fake clock is used here, so the item is due at once because its retry time is gone; with
    // the time of a first failure it would have to wait 2 seconds.
    EXPECT_FALSE(due[0].nextRetryAt.has_value());
}

} // namespace
