/*
 * Checks the parts that surround a sync run: the capped log, the run statistics, the status copy,
 * the device id, the online rule and the periodic scheduler. Tests that store rows get their own
 * database from memoryStore(), and run() drives a coroutine to its result before the next step. A
 * restart is played by building a second object over the same database, so what it answers must
 * come from stored rows. The log and statistics tests use a fake clock, while the connectivity and
 * scheduler tests wait on the real event loop.
 */
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/sync/background_sync_scheduler.h"
#include "core/sync/device_identity.h"
#include "core/sync/hybrid_sync_status.h"
#include "core/sync/sync_observability.h"
#include "local_store_fixture.h"
#include "support/test_env.h"
#include "veltra/platform/connectivity.h"
#include "veltra/platform/preferences.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotimer.h>

using namespace veltra;
using namespace veltra::sync;
using database::LocalEntityType;
using veltra::test::run;

namespace {

std::shared_ptr<database::LocalDatabase> memoryStore()
{
    auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
    run(db->initialize());
    return db;
}

int rowsOfKind(database::LocalDatabase &db, const char *kind)
{
    int n = 0;
    // A row without a kind yields a null Json, which equals no text, so such rows are passed over
    // instead of raising an error.
    for (const auto &row : run(db.getAll(LocalEntityType::syncMeta))) {
        n += row.value("kind", Json()) == kind ? 1 : 0;
    }
    return n;
}

TEST(SyncRecordsTest, LogKeepsTheNewest500EntriesAndNoOtherRowsAreTrimmed)
{
    test::FakeClockScope clock(QDateTime(QDate(2025, 4, 1), QTime(9, 0)));
    auto db = memoryStore();
    // This row is older than the log entries, so a trim that went by age across the table, without
    // looking at the kind, would take it first.
    run(db->put(LocalEntityType::syncMeta,
                Json {{"id", "checkpoint_S1_students"}, {"kind", "sync_checkpoint"}}));
    SyncLogStore log(db);
    for (int i = 0; i < 501; ++i) {
        // Each entry gets its own millisecond, which gives the 501 entries a definite age: e0 is
        // the oldest and the one over the limit.
        clock->advanceMs(1);
        run(log.append(QStringLiteral("e%1").arg(i), QString()));
    }
    const auto entries = run(log.entries());
    ASSERT_EQ(entries.size(), 500u);
    EXPECT_EQ(entries.front().event, "e1"); // the oldest one is gone
    EXPECT_EQ(entries.back().event, "e500");
    EXPECT_EQ(rowsOfKind(*db, "sync_checkpoint"), 1);
}

TEST(SyncRecordsTest, RunBookkeepingSurvivesARestart)
{
    test::FakeClockScope clock(QDateTime(QDate(2025, 4, 1), QTime(9, 0)));
    auto db = memoryStore();
    SyncObservability observability(db);
    EXPECT_NO_THROW(run(observability.endRun(true))); // before any run: a zero duration
    EXPECT_EQ(observability.lastSyncDuration(), std::chrono::milliseconds(0));

    observability.beginRun();
    observability.session().uploadsSucceeded = 3;
    observability.setProgress(QStringLiteral("upload"), 1.5);
    // Progress is held to at most 1.0, so 1.5 reads as 1.0; the later 0.3 shows that it may also
    // go down within a phase.
    EXPECT_EQ(observability.statistics().progress, 1.0);
    observability.setProgress(QStringLiteral("upload"), 0.3);
    clock->advanceMs(1250);
    run(observability.endRun(false, QStringLiteral("boom")));
    auto stats = observability.statistics();
    EXPECT_EQ(stats.failedSyncRuns, 1);
    EXPECT_EQ(stats.currentPhase, "failed");
    EXPECT_DOUBLE_EQ(stats.progress, 0.3);
    EXPECT_EQ(stats.lastSyncDuration, std::chrono::milliseconds(1250));
    const auto entries = run(observability.log().entries());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().event, "sync.failed");
    EXPECT_EQ(entries.back().level, SyncLogLevel::error);
    EXPECT_EQ(entries.back().message, "boom");
    EXPECT_EQ(entries.back().details["uploadsSucceeded"], 3);

    SyncObservability restarted(db);
    run(restarted.loadPersisted());
    stats = restarted.statistics();
    // beginRun() was called once, so the total is 1, while each endRun() raised its own outcome:
    // the early endRun(true) gives the one success and its time, the later endRun(false) the one
    // failure.
    EXPECT_EQ(stats.totalSyncRuns, 1);
    EXPECT_EQ(stats.successfulSyncRuns, 1);
    EXPECT_EQ(stats.failedSyncRuns, 1);
    EXPECT_EQ(stats.lifetime.uploadsSucceeded, 3);
    EXPECT_EQ(stats.session.uploadsSucceeded, 0);
    EXPECT_EQ(stats.lastSyncDuration, std::chrono::milliseconds(1250));
    EXPECT_TRUE(stats.lastSuccessfulSyncAt.has_value());
}

TEST(SyncRecordsTest, StatusCopyWithClearsTheErrorWhateverElseIsGiven)
{
    HybridSyncStatus status;
    HybridSyncStatus::Change change;
    change.lastError = QStringLiteral("new");
    change.pendingCount = 4;
    // Both an error and the clearing of it are asked for; clearing wins, and the other fields of
    // the change still apply.
    change.clearError = true;
    const auto next = status.copyWith(change);
    EXPECT_FALSE(next.lastError.has_value());
    EXPECT_EQ(next.pendingCount, 4);
    EXPECT_EQ(next.networkState, HybridNetworkState::online);
}

TEST(SyncRecordsTest, DeviceIdIsTakenFromThePreferenceAndStoredInTheTable)
{
    auto db = memoryStore();
    auto preferences = std::make_shared<platform::MemoryPreferences>();
    preferences->setString(DeviceIdentity::kPreferenceKey, QStringLiteral("dev-from-prefs"));
    DeviceIdentity identity(db, preferences);
    EXPECT_EQ(run(identity.getDeviceId()), "dev-from-prefs");
    const auto row = run(db->getById(LocalEntityType::syncMeta, QStringLiteral("device_identity")));
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["deviceId"], "dev-from-prefs");

    // A fresh installation makes one id and keeps it.
    auto otherDb = memoryStore();
    auto otherPrefs = std::make_shared<platform::MemoryPreferences>();
    DeviceIdentity fresh(otherDb, otherPrefs);
    const QString made = run(fresh.getDeviceId());
    EXPECT_EQ(made.size(), 36);
    EXPECT_EQ(otherPrefs->getString(DeviceIdentity::kPreferenceKey), made);
    // The new preferences are empty, so the same id can come only from the row in otherDb.
    DeviceIdentity again(otherDb, std::make_shared<platform::MemoryPreferences>());
    EXPECT_EQ(run(again.getDeviceId()), made);
}

TEST(SyncRecordsTest, ConnectivityFollowsTheOnlineRule)
{
    using platform::ConnectivityResult;
    auto fake = std::make_shared<platform::FakeConnectivity>();
    fake->setResults({ConnectivityResult::None});
    hybrid::HybridConnectivityService service(fake);
    QSignalSpy spy(&service, &hybrid::HybridConnectivityService::onlineChanged);
    run(service.start());
    EXPECT_FALSE(service.isOnline());
    // wait() counts only signals that arrive after it is called, so the first state must be
    // announced after start() has finished; isOnline() is already right before that.
    ASSERT_TRUE(spy.wait(1000));
    EXPECT_EQ(spy.takeFirst().at(0).toBool(), false);

    fake->setResults({ConnectivityResult::Wifi});
    ASSERT_TRUE(spy.wait(1000));
    EXPECT_TRUE(spy.takeFirst().at(0).toBool());
    fake->setResults({ConnectivityResult::Ethernet}); // another online kind: nothing announced
    fake->setResults({}); // an empty list is offline
    ASSERT_TRUE(spy.wait(1000));
    EXPECT_FALSE(spy.takeFirst().at(0).toBool());
    // An announcement for Ethernet would have put a true ahead of the false just taken. The empty
    // spy shows that one signal came for the two changes.
    EXPECT_TRUE(spy.isEmpty());

    auto failing = std::make_shared<platform::FakeConnectivity>();
    failing->setUnavailable(true);
    hybrid::HybridConnectivityService fallback(failing);
    run(fallback.start());
    EXPECT_TRUE(fallback.isOnline()); // a failing plug-in counts as online
}

TEST(SyncRecordsTest, SchedulerDropsAFiringWhileTheLastOneRuns)
{
    BackgroundSyncScheduler scheduler(std::chrono::milliseconds(20));
    int started = 0;
    scheduler.setCallback([&started]() -> QCoro::Task<> {
        ++started;
        co_await QCoro::sleepFor(std::chrono::milliseconds(120));
    });
    scheduler.start();
    // With runs of 120 ms, the first starts near 20 ms and ends near 140 ms, and the second then
    // lasts past the stop at 200 ms, so a third cannot begin.
    QTest::qWait(200);
    scheduler.stop();
    // The run begun last ends by itself (a busy machine may take longer than its sleep).
    ASSERT_TRUE(test::waitUntil([&] { return !scheduler.isFiring(); }));
    EXPECT_GE(started, 1);
    EXPECT_LE(started, 2); // about ten firings came; those during a run were dropped
    EXPECT_FALSE(scheduler.isActive());

    int failures = 0;
    scheduler.setCallback([&failures]() -> QCoro::Task<> {
        ++failures;
        throw std::runtime_error("scheduled run failed");
        // This line is not reached, but it makes the lambda a coroutine: the exception then
        // travels in the returned task instead of leaving the call itself.
        co_return;
    });
    run(scheduler.fire());
    run(scheduler.fire());
    EXPECT_EQ(failures, 2); // a failure is printed and the scheduler goes on
    scheduler.dispose();
    EXPECT_FALSE(scheduler.hasCallback());
}

} // namespace
