/*
 * Checks how the checkpoint store keeps a separate sync position for each school and collection.
 * One checkpoint is taken through progress, failure and completion and read back after each step,
 * and others show that schools do not affect each other. Times come from a fake clock starting at
 * 10:00 on 1 June 2025, which lets updatedAt be compared exactly.
 */
#include "core/database/local_database_memory.h"
#include "core/sync/sync_checkpoint_store.h"
#include "local_store_fixture.h"

using namespace veltra;
using namespace veltra::database;
using namespace veltra::sync;
using veltra::test::run;

namespace {

class SyncCheckpointStoreTest : public ::testing::Test
{
protected:
    SyncCheckpointStoreTest() { run(db->initialize()); }

    // Members are built in declaration order, so db must stay above the store that takes it; the
    // constructor body then initialises db before a test runs.
    test::FakeClockScope clock {QDateTime(QDate(2025, 6, 1), QTime(10, 0))};
    std::shared_ptr<LocalDatabase> db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseMemory>());
    SyncCheckpointStore store {db};
    const QString students = QStringLiteral("students");
    // The parse result is dereferenced unchecked, so pass only text that parses as a date and
    // time.
    DateTimeValue at(const char *iso) { return *EntityJsonCodec::tryParseDateTime(Json(iso)); }
};

TEST_F(SyncCheckpointStoreTest, ProgressCompletionAndFailure)
{
    EXPECT_FALSE(run(store.get(QStringLiteral("S1"), students)).has_value());

    run(store.markProgress(students, QStringLiteral("doc7"), at("2025-05-01T08:00:00.000Z"), 1, QStringLiteral("S1")));
    // Moves the clock to 10:00:05, so updatedAt below proves that the second call stamped the row
    // again.
    clock->advanceSeconds(5);
    // Without a time the stored one stays.
    run(store.markProgress(students, QStringLiteral("doc9"), std::nullopt, 2, QStringLiteral("S1")));
    auto progress = run(store.get(QStringLiteral("S1"), students)).value();
    EXPECT_EQ(progress.cursor, QStringLiteral("doc9"));
    EXPECT_EQ(progress.page, 2);
    EXPECT_FALSE(progress.completed);
    EXPECT_EQ(progress.lastModifiedAt->toIso(), QStringLiteral("2025-05-01T08:00:00.000Z"));
    EXPECT_EQ(progress.updatedAt.toIso(), QStringLiteral("2025-06-01T10:00:05.000"));

    // A failure adds its error but leaves the cursor at doc9 and the page at 2, so the position
    // reached is not lost.
    run(store.markFailed(students, QStringLiteral("unavailable"), QStringLiteral("S1")));
    auto failed = run(store.get(QStringLiteral("S1"), students)).value();
    EXPECT_EQ(failed.lastError, QStringLiteral("unavailable"));
    EXPECT_EQ(failed.cursor, QStringLiteral("doc9"));
    EXPECT_EQ(failed.page, 2);

    // Completion clears the cursor, page and error together, and its time replaces the stored one:
    // 1 May becomes 2 May.
    run(store.markComplete(students, at("2025-05-02T08:00:00.000Z"), QStringLiteral("S1")));
    auto done = run(store.get(QStringLiteral("S1"), students)).value();
    EXPECT_TRUE(done.completed);
    EXPECT_FALSE(done.cursor.has_value());
    EXPECT_EQ(done.page, 0);
    EXPECT_FALSE(done.lastError.has_value());
    EXPECT_EQ(done.lastModifiedAt->toIso(), QStringLiteral("2025-05-02T08:00:00.000Z"));

    // The row id joins school and collection, here S1 and students, which keeps the schools'
    // checkpoints apart.
    const Json row = *run(db->getById(LocalEntityType::syncMeta, QStringLiteral("checkpoint_S1_students")));
    EXPECT_EQ(row["kind"], "sync_checkpoint");
    EXPECT_EQ(row["lastModifiedAt"], "2025-05-02T08:00:00.000Z");
}

TEST_F(SyncCheckpointStoreTest, FailureWithoutCheckpointAndSeparateSchools)
{
    // With no checkpoint to update, the failure creates one at page 0 without cursor or time.
    run(store.markFailed(students, QStringLiteral("boom"), QStringLiteral("S2")));
    auto created = run(store.get(QStringLiteral("S2"), students)).value();
    EXPECT_EQ(created.page, 0);
    EXPECT_FALSE(created.cursor.has_value());
    EXPECT_FALSE(created.lastModifiedAt.has_value());
    EXPECT_EQ(created.lastError, QStringLiteral("boom"));

    run(store.markProgress(students, QStringLiteral("a"), std::nullopt, 1, QStringLiteral("S1")));
    EXPECT_EQ(run(store.get(QStringLiteral("S2"), students))->lastError, QStringLiteral("boom"));
    EXPECT_FALSE(run(store.get(QStringLiteral("S1"), students))->lastError.has_value());
}

TEST(SyncCheckpoint, ReadsLooseRows)
{
    test::FakeClockScope clock {QDateTime(QDate(2025, 6, 1), QTime(10, 0))};
    // Unusable values fall back instead of failing the read: "yesterday" gives no time, a null
    // page gives 0, and the absent updatedAt takes the clock's present time.
    const auto checkpoint = SyncCheckpoint::fromMap(Json {{"lastModifiedAt", "yesterday"}, {"page", nullptr}});
    EXPECT_EQ(checkpoint.collection, QString());
    EXPECT_FALSE(checkpoint.lastModifiedAt.has_value());
    EXPECT_EQ(checkpoint.page, 0);
    EXPECT_FALSE(checkpoint.completed);
    EXPECT_EQ(checkpoint.updatedAt.toIso(), QStringLiteral("2025-06-01T10:00:00.000"));
}

} // namespace
