/*
 * Starts the offline layer on a fake platform and checks what it builds, how it fails and how it
 * reacts to the application's life cycle. A bootstrap is constructed first, filled by
 * ensureInitialized, and only then do its accessors return objects. The observer tests feed it
 * state changes and follow the effect through cache, queue, local database and cloud. Work that
 * runs in the background is awaited through the manager's status and the run statistics, so the
 * tests poll for a result instead of expecting it at once.
 */
#include "core/cache/app_cache.h"
#include "core/cache/cache_keys.h"
#include "core/enterprise/cache_manager.h"
#include "core/enterprise/enterprise_platform_bootstrap.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_lifecycle_observer.h"
#include "core/services/hybrid/hybrid_read_policy.h"
#include "core/services/hybrid/local_store_upgrades.h"
#include "core/sync/background_sync_scheduler.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_observability.h"
#include "core/sync/sync_queue_store.h"
#include "hybrid_fixture.h"
#include "veltra/platform/app_lifecycle.h"
#include "veltra/platform/cloud_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::test;
using database::LocalEntityType;
using hybrid::HybridLifecycleObserver;
using hybrid::HybridOfflineBootstrap;

namespace {

// Returns the message of the logic_error an accessor throws while its holder is empty, or "none"
// if it returns normally. Other kinds of exception pass through and fail the test.
std::string holderError(const std::function<void()> &read)
{
    try {
        read();
    } catch (const std::logic_error &error) {
        return error.what();
    }
    return "none";
}

// Not running is also true before the first run has begun, so a recorded last synchronisation is
// needed too. Once one run has ended this can be true again at any time; to wait for a further
// run, compare the run count as well.
bool runFinished(const HybridOfflineBootstrap &bootstrap)
{
    const auto &status = bootstrap.syncManager()->status();
    return !status.isRunning && status.lastSyncAt.has_value();
}

} // namespace

TEST(HybridOfflineBootstrapTest, FillsItsHoldersOnceAndStartsTheLayer)
{
    HybridPlatform platform;
    // Set before the start, so the layer comes up offline and the expected log line can say
    // online=false.
    platform.setOnline(false);
    HybridOfflineBootstrap bootstrap(platform.services());
    EXPECT_FALSE(bootstrap.isInitialized());
    EXPECT_EQ(holderError([&] { bootstrap.syncManager(); }), "syncManager has not been initialised");

    // Has to exist before the start, as the ready line is written during it.
    LogCapture log;
    run(bootstrap.ensureInitialized());
    ASSERT_TRUE(bootstrap.isInitialized());
    EXPECT_EQ(platform.localDbOpens, 1);
    EXPECT_EQ(bootstrap.localDb(), platform.db);
    EXPECT_TRUE(bootstrap.capabilities().isNative);
    EXPECT_FALSE(bootstrap.connectivity()->isOnline());
    EXPECT_TRUE(bootstrap.syncManager()->isStarted());
    EXPECT_EQ(bootstrap.syncManager()->status().networkState, HybridNetworkState::offline);
    EXPECT_TRUE(bootstrap.backgroundScheduler()->isActive());
    EXPECT_EQ(bootstrap.backgroundScheduler()->interval(), std::chrono::seconds(300));
    EXPECT_TRUE(bootstrap.cache()->isInitialized());
    EXPECT_EQ(enterprise::CacheManager::instance().appCache(), bootstrap.cache());
    EXPECT_TRUE(enterprise::EnterprisePlatformBootstrap::instance().isInitialized());
    EXPECT_TRUE(HybridLifecycleObserver::instance().isAttached());
    const QString device = bootstrap.syncManager()->deviceId();
    EXPECT_FALSE(device.isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("Phase 6.4 HybridOffline ready (nativeDb=true, online=false, device=")
                        + device + QLatin1Char(')')),
              1);

    // A second call builds nothing.
    const auto manager = bootstrap.syncManager();
    const auto queue = bootstrap.syncQueue();
    run(bootstrap.ensureInitialized());
    EXPECT_EQ(platform.localDbOpens, 1);
    EXPECT_EQ(bootstrap.syncManager(), manager);
    EXPECT_EQ(bootstrap.syncQueue(), queue);
}

TEST(HybridOfflineBootstrapTest, AFailedStartLeavesItsHoldersAndRefusesToRefillThem)
{
    HybridPlatform platform;
    auto services = platform.services();
    services.openLocalDb = []() -> QCoro::Task<std::shared_ptr<database::LocalDatabase>> {
        throw std::runtime_error("disk full");
        // Not reached, but a co_return makes the lambda a coroutine. The exception then comes out
        // when the task is awaited, as with a real failing open, and not at the call.
        co_return std::shared_ptr<database::LocalDatabase>();
    };
    HybridOfflineBootstrap bootstrap(services);
    EXPECT_EQ(errorOf(bootstrap.ensureInitialized()), "other: disk full");
    EXPECT_FALSE(bootstrap.isInitialized());
    // The first attempt filled capabilities before it reached the database, and a holder accepts
    // one value. A second attempt on the same object therefore stops at that holder and does not
    // get as far as opening again.
    EXPECT_EQ(errorOf(bootstrap.ensureInitialized()), "other: capabilities has already been initialised");

    // Built without any services, so the start fails for want of a cloud database.
    HybridOfflineBootstrap withoutCloud;
    EXPECT_NE(errorOf(withoutCloud.ensureInitialized()).find("cloud document database is not available"),
              std::string::npos);
    EXPECT_FALSE(withoutCloud.isInitialized());
}

TEST(HybridLifecycleObserverTest, ResumePrefetchesTheSchoolAndSynchronisesIt)
{
    HybridPlatform platform;
    HybridOfflineBootstrap bootstrap(platform.services());
    HybridLifecycleObserver observer(bootstrap);
    // Known before the layer is up: only kept, and used by the first run afterwards.
    observer.setSchoolId(QStringLiteral("S1"));
    observer.attach();
    observer.attach();

    // Stored before the start, so its absence from the local database after the first run shows
    // that nothing was downloaded and not that nothing was there.
    ASSERT_TRUE(run(platform.cloud->set(QStringLiteral("students/cloud1"),
                                        Json {{"schoolId", "S1"},
                                              {"name", "From the cloud"},
                                              {"updatedAt", platform::cloud::serverTimestamp()}}))
                    .has_value());
    run(bootstrap.ensureInitialized());
    // The start-up run (no school) uploads but downloads nothing.
    ASSERT_TRUE(waitUntil([&] { return runFinished(bootstrap); }));
    EXPECT_FALSE(run(bootstrap.localDb()->getById(LocalEntityType::student, QStringLiteral("cloud1"))));
    EXPECT_FALSE(bootstrap.syncManager()->currentSchoolId());

    // The dashboard entry is prefetched on resume; the students entry too, but the run downloads students and
    // drops it as stale.
    const QString dashboardKey
        = cache::CacheKeys::schoolScoped(cache::CacheKeys::dashboard, QStringLiteral("S1"));
    const QString studentsKey
        = cache::CacheKeys::schoolScoped(cache::CacheKeys::students, QStringLiteral("S1"));
    for (const QString &key : {dashboardKey, studentsKey}) {
        run(bootstrap.cache()->putJson(key, Json::array({Json {{"id", "a"}}})));
        // Removes the entry from memory and leaves the stored copy, so finding it in memory later
        // proves that the prefetch brought it back.
        bootstrap.cache()->memory().remove(key);
    }
    sync::SyncQueueStore::Enqueue write;
    write.entityId = QStringLiteral("local1");
    write.entityType = QStringLiteral("student");
    write.operation = QStringLiteral("INSERT");
    write.payload = Json {{"id", "local1"}, {"name", "Written offline"}};
    write.schoolId = QStringLiteral("S1");
    // Queued after the start-up run has ended, so it is still waiting when the application
    // resumes.
    run(bootstrap.syncQueue()->enqueue(write));

    // Taken before the notification. The start-up run has already set the last synchronisation
    // time, so without this number the wait below would be satisfied at once.
    const qint64 runsBefore = bootstrap.observability()->statistics().totalSyncRuns;
    // Leaving the resumed state first makes the next notification a real change of state.
    platform::AppLifecycle::shared().notify(platform::AppLifecycleState::inactive);
    platform::AppLifecycle::shared().notify(platform::AppLifecycleState::resumed);
    ASSERT_TRUE(waitUntil([&] {
        return bootstrap.observability()->statistics().totalSyncRuns > runsBefore && runFinished(bootstrap)
            && !bootstrap.syncManager()->status().isRunning;
    }));
    EXPECT_TRUE(bootstrap.cache()->memory().contains(dashboardKey));
    EXPECT_FALSE(run(bootstrap.cache()->getJson(studentsKey)).has_value());
    // Both directions are checked: the queued local1 has reached the cloud, and cloud1, missing
    // after the first run, is now in the local database.
    EXPECT_TRUE(run(platform.cloud->get(QStringLiteral("students/local1")))->exists);
    const auto downloaded
        = run(bootstrap.localDb()->getById(LocalEntityType::student, QStringLiteral("cloud1")));
    ASSERT_TRUE(downloaded);
    EXPECT_EQ((*downloaded)["name"], "From the cloud");

    // A later change of school reaches the manager at once.
    observer.setSchoolId(QStringLiteral("S2"));
    EXPECT_EQ(bootstrap.syncManager()->currentSchoolId(), QStringLiteral("S2"));
}

TEST(HybridLifecycleObserverTest, NothingHappensWhileTheLayerIsDown)
{
    HybridPlatform platform;
    HybridOfflineBootstrap bootstrap(platform.services());
    HybridLifecycleObserver observer(bootstrap);
    // Called directly, without attaching, on a bootstrap that was not started; neither these calls
    // nor syncNow may start it.
    observer.didChangeAppLifecycleState(platform::AppLifecycleState::resumed);
    observer.didChangeAppLifecycleState(platform::AppLifecycleState::paused);
    run(observer.syncNow(QStringLiteral("S1")));
    // Runs work the calls may have posted, so that the zero below also covers a delayed start.
    QCoreApplication::processEvents();
    EXPECT_EQ(platform.localDbOpens, 0);
    EXPECT_FALSE(bootstrap.isInitialized());
}

TEST(HybridReadPolicyTest, RefreshRunsLaterAndItsFailureIsOnlyPrinted)
{
    LogCapture log;
    int runs = 0;
    // The refresh is handed over as a function that makes the task, which lets the policy start it
    // later; nothing has run when the call returns, as the zero below shows.
    hybrid::HybridReadPolicy::silentRefresh([&runs]() -> QCoro::Task<> {
        ++runs;
        co_return;
    });
    hybrid::HybridReadPolicy::silentRefresh([]() -> QCoro::Task<> {
        throw std::runtime_error("unavailable: offline");
        co_return;
    });
    EXPECT_EQ(runs, 0);
    // Waits for both outcomes together, since the order in which the two refreshes run is not part
    // of the check.
    ASSERT_TRUE(waitUntil(
        [&] { return runs == 1 && log.count(QStringLiteral("Hybrid silent refresh failed")) == 1; }));
    EXPECT_EQ(log.count(QStringLiteral("Hybrid silent refresh failed: unavailable: offline")), 1);
}

// Rows an earlier version left are rewritten at the first start, before the synchronisation runs: its
// examinations (row kind "exam") take the kind the examination reads ask for, and its settings copies stored
// under the key beside the download's row of the same setting go. The steps are made once.
TEST(HybridOfflineBootstrapTest, TheFirstStartRewritesTheRowsOfAnEarlierVersion)
{
    HybridPlatform platform;
    platform.setOnline(false);
    // The rows have to be in place before the bootstrap starts, so the test opens the database
    // itself.
    run(platform.db->initialize());
    const Json exam {{"id", "e1"}, {"schoolId", "S1"}, {"name", "Term 1"}, {"kind", "exam"}, {"entityId", "e1"},
                     {"dirty", false}, {"syncStatus", "synced"}};
    Json examRow = exam;
    // The local row has its own id and carries the original record, id e1, as payload. The step
    // must find the row by its kind.
    examRow["id"] = "exam_e1";
    examRow["payload"] = exam;
    run(platform.db->put(LocalEntityType::result, examRow));
    const Json setting {{"id", "doc-theme"}, {"schoolId", "S1"}, {"key", "theme"}, {"category", "General"},
                        {"value", "dark"}, {"dataType", "String"}};
    Json downloaded = setting;
    // Same school and key as the next row but named after the document, as a download stores it.
    // Of the two, this one has to survive.
    downloaded["id"] = "S1_doc-theme";
    downloaded["payload"] = setting;
    run(platform.db->put(LocalEntityType::settings, downloaded));
    const Json keyNamed {{"id", "S1_theme"}, {"schoolId", "S1"}, {"key", "theme"}, {"category", "General"},
                         {"valueJson", "light"}, {"dataType", "String"},
                         {"payload", {{"key", "theme"}, {"value", "light"}, {"category", "General"}, {"dataType", "String"}}}};
    run(platform.db->put(LocalEntityType::settings, keyNamed));
    // A setting only the earlier reader's copy holds stays.
    Json alone = keyNamed;
    // Named by its key like S1_theme, but no downloaded row has the key motto. Deleting it would
    // lose the setting, so the step must look for a partner first.
    alone["id"] = "S1_motto";
    alone["key"] = "motto";
    alone["payload"]["key"] = "motto";
    run(platform.db->put(LocalEntityType::settings, alone));

    HybridOfflineBootstrap bootstrap(platform.services());
    run(bootstrap.ensureInitialized());
    const auto rewritten = run(platform.db->getById(LocalEntityType::result, QStringLiteral("exam_e1")));
    ASSERT_TRUE(rewritten);
    EXPECT_EQ((*rewritten)["kind"], "examination");
    EXPECT_EQ((*rewritten)["payload"]["name"], "Term 1");
    EXPECT_FALSE(run(platform.db->getById(LocalEntityType::settings, QStringLiteral("S1_theme"))));
    EXPECT_TRUE(run(platform.db->getById(LocalEntityType::settings, QStringLiteral("S1_doc-theme"))));
    EXPECT_TRUE(run(platform.db->getById(LocalEntityType::settings, QStringLiteral("S1_motto"))));
    // Made once: a row of the old kind stored after it stays as it is.
    Json later = examRow;
    later["id"] = "exam_e2";
    later["entityId"] = "e2";
    run(platform.db->put(LocalEntityType::result, later));
    // An empty result means that no step was left to make. The row exam_e2 keeps its old kind,
    // which shows that the steps are remembered and not merely repeated without effect.
    EXPECT_TRUE(run(hybrid::LocalStoreUpgrades::run(platform.db)).isEmpty());
    EXPECT_EQ((*run(platform.db->getById(LocalEntityType::result, QStringLiteral("exam_e2"))))["kind"], "exam");
    // Ends the manager's work while the platform and its database still exist.
    run(bootstrap.syncManager()->dispose());
}
