// The write queue reads its table through an index of the items without their payloads: the answers stay
// those of a fresh reading of every row, whoever wrote the rows and however they were loaded.
#include "core/database/local_database_memory.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/foundation/id_generator.h"
#include "local_store_fixture.h"

#include <algorithm>

using namespace veltra;
using namespace veltra::database;
using namespace veltra::sync;
using veltra::test::run;

namespace {

const QDateTime kIndexTestStart(QDate(2025, 6, 1), QTime(10, 0));

SyncQueueStore::Enqueue indexTestRequest(const QString &entityId, int priority)
{
    SyncQueueStore::Enqueue request;
    request.entityId = entityId;
    request.entityType = QStringLiteral("student");
    request.operation = QStringLiteral("UPDATE");
    request.payload = Json {{"name", "Student " + entityId.toStdString()}, {"schoolId", "S1"}};
    request.priority = priority;
    request.schoolId = QStringLiteral("S1");
    return request;
}

std::vector<QString> indexTestIds(const std::vector<SyncQueueItemModel> &items)
{
    std::vector<QString> ids;
    for (const auto &item : items) {
        ids.push_back(item.id);
    }
    return ids;
}

// What the queue answers, read three ways: its due items, the same read one at a time, and its count.
struct IndexTestAnswers
{
    std::vector<SyncQueueItemModel> due;
    std::vector<SyncQueueItemModel> dueOneByOne;
    int open = 0;
};

IndexTestAnswers indexTestAnswers(SyncQueueStore &queue)
{
    IndexTestAnswers answers;
    answers.due = run(queue.pending());
    const SyncQueueDueItems items = run(queue.dueItems());
    for (size_t i = 0; i < items.size(); ++i) {
        answers.dueOneByOne.push_back(items.item(i));
        EXPECT_EQ(items.header(i).id, answers.dueOneByOne.back().id);
        EXPECT_EQ(items.header(i).payload, Json::object());
    }
    answers.open = run(queue.count());
    return answers;
}

void indexTestSameItems(const std::vector<SyncQueueItemModel> &actual, const std::vector<SyncQueueItemModel> &expected)
{
    ASSERT_EQ(indexTestIds(actual), indexTestIds(expected));
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].toMap(), expected[i].toMap()) << actual[i].id.toStdString();
    }
}

class SyncQueueIndexTest : public ::testing::Test
{
protected:
    SyncQueueIndexTest() { IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>()); }
    ~SyncQueueIndexTest() override { IdGenerator::setInstance(std::make_shared<RandomIdGenerator>()); }

    // A queue of every kind of item: due ones of two priorities, a retry not yet due, a finished one, one
    // that waits for another, a later write of a record behind an earlier one, a dead letter and an item in
    // progress. Answers the ids in the order of enqueueing.
    std::vector<QString> fill(SyncQueueStore &queue)
    {
        std::vector<QString> ids;
        for (int i = 0; i < 8; ++i) {
            ids.push_back(run(queue.enqueue(indexTestRequest(QStringLiteral("st%1").arg(i), i % 2 ? 2 : 3))));
            clock->advanceMicros(1000);
        }
        ids.push_back(run(queue.enqueue(indexTestRequest(QStringLiteral("st0"), 1)))); // behind ids[0]
        run(queue.markRetry(ids[1], QStringLiteral("unavailable"), SyncFailureKind::network));
        run(queue.markCompleted(ids[2]));
        run(queue.markDeadLetter(ids[3], QStringLiteral("denied"), SyncFailureKind::permanent));
        run(queue.markInProgress(ids[4]));
        return ids;
    }

    test::FakeClockScope clock {kIndexTestStart};
};

TEST_F(SyncQueueIndexTest, AnswersFollowRowsWrittenBehindTheQueuesBack)
{
    auto db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseMemory>());
    run(db->initialize());
    SyncQueueStore queue(db);
    const auto ids = fill(queue);
    const IndexTestAnswers before = indexTestAnswers(queue);
    EXPECT_EQ(indexTestIds(before.due), (std::vector<QString> {ids[5], ids[7], ids[0], ids[6]}));
    indexTestSameItems(before.dueOneByOne, before.due);
    EXPECT_EQ(before.open, 8);

    // Another writer of the table (the offline screen's retry, a restore) changes rows the queue looked at:
    // a dead letter made due again with a new payload, a finished item removed, a pending one given up.
    Json again = *run(db->getById(LocalEntityType::syncQueue, ids[3]));
    again["status"] = "pending";
    again["payload"] = Json {{"name", "Changed"}};
    run(db->put(LocalEntityType::syncQueue, again));
    run(db->hardDelete(LocalEntityType::syncQueue, ids[2]));
    run(db->softDelete(LocalEntityType::syncQueue, ids[6]));
    // An item whose creation time cannot be read is as old as each reading.
    run(db->put(LocalEntityType::syncQueue,
                Json {{"id", "bare"}, {"entityType", "student"}, {"priority", 9}, {"createdAt", "some day"}}));

    const IndexTestAnswers after = indexTestAnswers(queue);
    EXPECT_EQ(indexTestIds(after.due), (std::vector<QString> {ids[3], ids[5], ids[7], ids[0], QStringLiteral("bare")}));
    indexTestSameItems(after.dueOneByOne, after.due);
    EXPECT_EQ(after.due[0].payload, (Json {{"name", "Changed"}}));
    EXPECT_EQ(after.open, 8);
    clock->advanceSeconds(1);
    const auto later = run(queue.pending());
    ASSERT_EQ(later.size(), 5u);
    EXPECT_EQ(later.back().createdAt.instant.toMicros() - after.due.back().createdAt.instant.toMicros(), 1000000);

    // The item that was waiting for the earlier write of its record goes once that one is done.
    run(queue.markCompleted(ids[0]));
    EXPECT_EQ(indexTestIds(run(queue.pending())), (std::vector<QString> {ids[8], ids[3], ids[5], ids[7], QStringLiteral("bare")}));
}

TEST_F(SyncQueueIndexTest, RowsLoadedFromTheTableFileGiveTheSameAnswers)
{
    QTemporaryDir home;
    IndexTestAnswers before;
    std::vector<QString> ids;
    {
        auto db = test::openStore(home.path());
        SyncQueueStore queue(db);
        ids = fill(queue);
        before = indexTestAnswers(queue);
        run(db->flush());
    }
    auto db = test::openStore(home.path());
    const auto stored = db->store().storedRowNow(LocalEntityType::syncQueue, ids[0]);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isText()) << "the rows are meant to be read from their stored text";
    SyncQueueStore queue(db);
    const IndexTestAnswers after = indexTestAnswers(queue);
    indexTestSameItems(after.due, before.due);
    indexTestSameItems(after.dueOneByOne, before.due);
    EXPECT_EQ(after.open, before.open);
    EXPECT_EQ(after.due.front().payload, (Json {{"name", "Student st5"}, {"schoolId", "S1"}}));

    // A stored row that cannot be read fails every look at the queue, as before.
    run(db->put(LocalEntityType::syncQueue, Json {{"id", "bad"}, {"payload", "text"}}));
    EXPECT_NE(test::errorOf([](SyncQueueStore &q) -> QCoro::Task<> { co_await q.pending(); }(queue)).find("payload"),
              std::string::npos);
    EXPECT_NE(test::errorOf([](SyncQueueStore &q) -> QCoro::Task<> { co_await q.count(); }(queue)).find("payload"),
              std::string::npos);
}

// Items marked many at once (as an upload marks its batches) are known to the index from what it read before
// the marks, not read again: every look still answers what a reading of every row answers.
TEST_F(SyncQueueIndexTest, ItemsMarkedManyAtOnceAnswerAsTheirRowsRead)
{
    auto db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseMemory>());
    run(db->initialize());
    SyncQueueStore queue(db);
    const auto ids = fill(queue);
    const IndexTestAnswers before = indexTestAnswers(queue);
    ASSERT_EQ(indexTestIds(before.due), (std::vector<QString> {ids[5], ids[7], ids[0], ids[6]}));

    run(queue.markAllInProgress({ids[5], ids[7], ids[0]}));
    clock->advanceSeconds(23 * 3600);
    run(queue.markAllCompleted({ids[5], ids[0]}));
    SyncQueueStore fresh(db);
    const IndexTestAnswers marked = indexTestAnswers(queue);
    const IndexTestAnswers read = indexTestAnswers(fresh);
    EXPECT_EQ(indexTestIds(marked.due), (std::vector<QString> {ids[8], ids[1], ids[6]})); // ids[1]: its retry is due
    indexTestSameItems(marked.due, read.due);
    EXPECT_EQ(marked.open, read.open);

    // The item left in progress goes back as it was; the items completed an hour ago are kept for a day
    // from their completion, not from their creation.
    EXPECT_EQ(run(queue.rollbackInProgress()), 2); // ids[7] and ids[4]
    const auto due = run(queue.pending());
    const auto again = std::find_if(due.begin(), due.end(), [&](const auto &item) { return item.id == ids[7]; });
    ASSERT_NE(again, due.end());
    EXPECT_EQ(again->toMap(), before.due[1].toMap());
    clock->advanceSeconds(2 * 3600);
    EXPECT_EQ(run(queue.cleanup()), 1); // ids[2], completed at the start
    EXPECT_EQ(run(queue.count()), run(fresh.count()));
}

} // namespace
