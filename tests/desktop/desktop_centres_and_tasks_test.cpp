/*
 * Checks the services behind the desktop's notification, activity, history, task, sync, permission
 * and clean-up features one at a time, without a bootstrap. Several tests write raw JSON into the
 * in-memory preferences under the storage prefix and then read it through the service, which
 * exercises defaults and damaged data. Lists are filled just past their limit to show which end is
 * cut, and a second object over the same storage stands for a restart. Background jobs are steered
 * by flags the test holds, so it decides when they end.
 */
#include "core/desktop/safe_file_io.h"
#include "core/desktop/workspace/desktop_background_tasks.h"
#include "core/desktop/workspace/desktop_notification_center.h"
#include "core/desktop/workspace/desktop_preferences.h"
#include "core/desktop/workspace/platform_capability_detector.h"
#include "desktop_test_support.h"
#include "support/test_env.h"
#include "veltra/platform/desktop_notifications.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <stdexcept>

using namespace veltra::desktop;
using veltra::Json;
using veltra::desktop::test::DesktopStorageFixture;
using veltra::platform::RecordingNotifications;

namespace {

// Adds preferences, the native notification service and the notification center to the storage
// fixture. The order matters: storage is initialized first, then the preferences and the service,
// because the center is built on those three.
struct CentreFixture : DesktopStorageFixture
{
    std::shared_ptr<RecordingNotifications> native = std::make_shared<RecordingNotifications>();
    std::shared_ptr<DesktopPreferences> preferences;
    std::shared_ptr<DesktopNotificationService> service;
    std::unique_ptr<DesktopNotificationCenter> center;

    CentreFixture()
    {
        QCoro::waitFor(storage->initialize());
        auto store = prefs;
        // The preferences open the same store the test writes to, so a key set through prefs takes
        // effect on the next read.
        preferences = std::make_shared<DesktopPreferences>(storage, [store] { return store; });
        QCoro::waitFor(preferences->initialize());
        service = std::make_shared<DesktopNotificationService>(native);
        QCoro::waitFor(service->initialize());
        center = std::make_unique<DesktopNotificationCenter>(service, preferences, storage);
        QCoro::waitFor(center->initialize());
    }
    // With immediate set, the notification is delivered during the call and skips the queue.
    // Passing false sends it through the queue, as the burst test does.
    void post(const QString &category, const QString &title, bool immediate = true)
    {
        QCoro::waitFor(center->enqueue(category, title, QStringLiteral("body"), immediate));
    }
    // Acts as a restart: the new center knows just what the storage holds, not what the old one
    // had in memory.
    void reopen()
    {
        center = std::make_unique<DesktopNotificationCenter>(service, preferences, storage);
        QCoro::waitFor(center->initialize());
    }
};

// Covers the defaults, the guard before initialize and the reading of shortcut overrides from two
// places.
TEST(DesktopPreferences, DefaultsAndShortcutOverrides)
{
    DesktopStorageFixture f;
    QCoro::waitFor(f.storage->initialize());
    auto store = f.prefs;
    DesktopPreferences prefs(f.storage, [store] { return store; });
    // Before initialize nothing is read or written.
    QCoro::waitFor(prefs.setBool(QStringLiteral("window.closeToTray"), true));
    EXPECT_FALSE(f.prefs->contains(QStringLiteral("desktop.prefs.window.closeToTray")));
    QCoro::waitFor(prefs.initialize());
    EXPECT_FALSE(prefs.launchOnLogin());
    EXPECT_TRUE(prefs.restoreSession());
    EXPECT_FALSE(prefs.closeToTray());
    EXPECT_TRUE(prefs.notificationsEnabled() && prefs.reminderNotifications() && prefs.backupNotifications()
                && prefs.syncNotifications());
    EXPECT_TRUE(QCoro::waitFor(prefs.shortcutOverrides()).empty());

    // The desktop key-value store is the fall-back; the preference itself wins once present.
    f.prefs->setString(QStringLiteral("native_storage.shortcuts.overrides"), QStringLiteral(R"({"save":"Ctrl+K"})"));
    EXPECT_EQ(QCoro::waitFor(prefs.shortcutOverrides()).at(QStringLiteral("save")), QStringLiteral("Ctrl+K"));
    // Values that are not strings are turned into their JSON text, so 5 becomes "5" and null
    // becomes "null". A list or unreadable text gives no overrides. The fall-back entry with
    // Ctrl+K is still stored at that point, so the empty results also show that a damaged
    // preference does not bring it back.
    const struct
    {
        const char *stored;
        std::map<QString, QString> expected;
    } cases[] = {{R"({"save":5,"n":null})", {{QStringLiteral("save"), QStringLiteral("5")}, {QStringLiteral("n"), QStringLiteral("null")}}},
                 {R"(["save"])", {}},
                 {"not json", {}}};
    for (const auto &c : cases) {
        f.prefs->setString(QStringLiteral("desktop.prefs.shortcuts.overrides"), QString::fromUtf8(c.stored));
        EXPECT_EQ(QCoro::waitFor(prefs.shortcutOverrides()), c.expected) << c.stored;
    }
    QCoro::waitFor(prefs.setBool(QStringLiteral("window.closeToTray"), true));
    EXPECT_TRUE(prefs.closeToTray());
}

TEST(DesktopNotificationCenter, NormalisesCategoriesAndFiltersByPreferences)
{
    // Case is ignored. Reminders count as attendance; backup, import and general count as success;
    // the other two names are just put in lower case.
    const struct
    {
        const char *in;
        const char *out;
    } names[] = {{"Reminder", "attendance"}, {"BACKUP", "success"}, {"import", "success"},
                 {"general", "success"},     {"Library", "library"}, {"Sync", "sync"}};
    for (const auto &n : names) {
        EXPECT_EQ(normalizeNotificationCategory(QString::fromUtf8(n.in)), QString::fromUtf8(n.out)) << n.in;
    }

    CentreFixture f;
    // These switches are written after the center was started and still apply, so they are read at
    // the time of posting.
    f.prefs->setBool(QStringLiteral("desktop.prefs.notifications.reminders"), false);
    f.prefs->setBool(QStringLiteral("desktop.prefs.notifications.backup"), false);
    f.prefs->setBool(QStringLiteral("desktop.prefs.notifications.sync"), false);
    f.post(QStringLiteral("Reminder"), QStringLiteral("reminder"));
    f.post(QStringLiteral("sync"), QStringLiteral("sync"));
    // Errors and library messages go out although the three switches are off.
    f.post(QStringLiteral("error"), QStringLiteral("error still shown"));
    f.post(QStringLiteral("Library"), QStringLiteral("library always"));
    ASSERT_EQ(f.native->shown().size(), 2);
    EXPECT_EQ(f.native->shown()[0].title, QStringLiteral("error still shown"));
    // history() has the newest entry first, while shown() lists in order of delivery, so the
    // library message is at the front here and at index 1 there.
    EXPECT_EQ(f.center->history().front().category, QStringLiteral("library"));

    // The main switch also stops errors, which the separate switches let through.
    f.prefs->setBool(QStringLiteral("desktop.prefs.notifications.enabled"), false);
    f.post(QStringLiteral("error"), QStringLiteral("dropped"));
    EXPECT_EQ(f.native->shown().size(), 2);
}

TEST(DesktopNotificationCenter, ABurstKeepsTheNewestHundredQueued)
{
    CentreFixture f;
    // Posted as not immediate, so these go through the queue. n1 is delivered at once and n2 to
    // n150 line up behind it.
    for (int i = 1; i <= 150; ++i) {
        f.post(QStringLiteral("fees"), QStringLiteral("n%1").arg(i), false);
    }
    // The first one went out at once; of the 149 that queued behind it, the oldest 49 were dropped.
    EXPECT_EQ(f.center->queuedCount(), 100);
    // Pending counts the 100 queued ones plus n1, which is delivered but unread.
    EXPECT_EQ(f.center->pendingCount(), 101);
    ASSERT_TRUE(veltra::test::waitUntil([&] { return f.center->history().size() >= 2; }));
    // Dropping the oldest 49 removes n2 to n50, so the next one delivered is n51.
    EXPECT_EQ(f.center->history()[0].title, QStringLiteral("n51"));
    EXPECT_EQ(f.center->history()[1].title, QStringLiteral("n1"));
}

// The center keeps 300 entries in memory but stores 200, so a restart shortens the history.
TEST(DesktopNotificationCenter, HistoryCapsAndStoredForms)
{
    CentreFixture f;
    for (int i = 1; i <= 301; ++i) {
        f.post(QStringLiteral("success"), QStringLiteral("n%1").arg(i));
    }
    EXPECT_EQ(f.center->history().size(), 300u);
    // With 301 posted and room for 300, n1 is the one that falls off.
    EXPECT_EQ(f.center->history().back().title, QStringLiteral("n2"));
    f.reopen();
    // The stored 200 are the newest, n301 down to n102.
    EXPECT_EQ(f.center->history().size(), 200u);
    EXPECT_EQ(f.center->history().front().title, QStringLiteral("n301"));

    // Reading defaults; archived and dismissed ones count for neither history nor pending.
    f.prefs->setString(QStringLiteral("native_storage.notifications.center.history"),
                       QStringLiteral(R"({"items":[{"title":"a","severity":"critical"},
                       {"title":"b","archived":true},{"title":"c","dismissed":true,"category":"fees"},
                       {"title":"d","read":true,"at":"2026-01-02T03:04:05.000"}, 7]})"));
    f.reopen();
    ASSERT_EQ(f.center->allHistory().size(), 4u);
    const auto visible = f.center->history();
    ASSERT_EQ(visible.size(), 2u);
    // "critical" is not a known severity and is read as info; the missing category becomes
    // success.
    EXPECT_EQ(visible[0].severity, DesktopNotificationSeverity::info);
    EXPECT_EQ(visible[0].category, QStringLiteral("success"));
    // The stored time has no zone and is read as local time.
    EXPECT_EQ(visible[1].at, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    // "d" is marked as read, so just "a" is pending.
    EXPECT_EQ(f.center->pendingCount(), 1);

    // A stored history that cannot be read is taken as empty and does not stop the start.
    for (const char *bad : {R"({"items":"oops"})", R"({"items":[{"title":5}]})"}) {
        f.prefs->setString(QStringLiteral("native_storage.notifications.center.history"), QString::fromUtf8(bad));
        f.reopen();
        EXPECT_TRUE(f.center->history().empty()) << bad;
    }
}

// With no native support, initialize leaves the service uninitialized, and a later notification
// must not reach the native side or fail.
TEST(DesktopNotificationService, PrintsWhenTheDesktopCannotShowNotifications)
{
    auto native = std::make_shared<RecordingNotifications>();
    native->setAvailable(false);
    DesktopNotificationService service(native);
    QCoro::waitFor(service.initialize());
    EXPECT_FALSE(service.isInitialized());
    QCoro::waitFor(service.notifyBackupComplete(QStringLiteral("/b.zip")));
    EXPECT_TRUE(native->shown().empty());
}

TEST(DesktopActivityCenter, KeepsFiveHundredAndStoresTwoHundred)
{
    DesktopStorageFixture f;
    QCoro::waitFor(f.storage->initialize());
    DesktopActivityCenter activity(f.storage);
    QCoro::waitFor(activity.initialize());
    // One more than fits: s1 is dropped, and s2 to s501 remain in memory.
    for (int i = 1; i <= 501; ++i) {
        QCoro::waitFor(activity.record(QStringLiteral("t"), QStringLiteral("s%1").arg(i), QStringLiteral("e"),
                                       QStringLiteral("id")));
    }
    EXPECT_EQ(activity.events().size(), 500u);
    EXPECT_EQ(activity.events().front().summary, QStringLiteral("s501"));
    // No actor was passed, so the field is empty.
    EXPECT_EQ(activity.events().front().actor, QString());
    DesktopActivityCenter reopened(f.storage);
    QCoro::waitFor(reopened.initialize());
    EXPECT_EQ(reopened.events().size(), 200u);
    // The newest 200 of 501 are s501 down to s302.
    EXPECT_EQ(reopened.events().back().summary, QStringLiteral("s302"));
}

TEST(DesktopOperationHistory, KeepsTheNewestHundredPerKind)
{
    DesktopStorageFixture f;
    QCoro::waitFor(f.storage->initialize());
    DesktopOperationHistory history(f.storage);
    // Starts with one entry that is no map and one older map, to show what recording does with
    // entries already stored.
    f.prefs->setString(QStringLiteral("native_storage.history.backup"), QStringLiteral(R"({"items":[1,{"kind":"old"}]})"));
    for (int i = 1; i <= 100; ++i) {
        QCoro::waitFor(history.record(QStringLiteral("backup"), true, QStringLiteral("m%1").arg(i)));
    }
    auto entries = QCoro::waitFor(history.entries(QStringLiteral("backup")));
    ASSERT_EQ(entries.size(), 100u);
    EXPECT_EQ(entries.front()["message"], "m100");
    EXPECT_EQ(entries.back()["message"], "m1"); // the old map entry fell off the end, the non-map at once
    // Details left out of the call are stored as null, not omitted or set to zero.
    EXPECT_TRUE(entries.front()["itemCount"].is_null());
    // Each kind has its own storage key, so filling "backup" leaves "restore" empty.
    EXPECT_TRUE(QCoro::waitFor(history.entries(QStringLiteral("restore"))).empty());

    // Unreadable stored items are taken as empty instead of failing the record.
    f.prefs->setString(QStringLiteral("native_storage.history.restore"), QStringLiteral(R"({"items":{}})"));
    QCoro::waitFor(history.record(QStringLiteral("restore"), false, QStringLiteral("x"), QStringLiteral("/p"), 12));
    entries = QCoro::waitFor(history.entries(QStringLiteral("restore")));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["durationMs"], 12);
    EXPECT_EQ(entries[0]["path"], "/p");
}

// ---- background tasks

struct ControlledJob
{
    DesktopBackgroundTaskManager::ProgressCallback progress;
    bool release = false;
    bool fail = false;
};

// The captured pointer lives in the returned lambda, not in the coroutine's own frame. Whoever
// runs the job must keep the lambda alive until the coroutine has ended.
DesktopBackgroundTaskManager::Job controlledJob(std::shared_ptr<ControlledJob> control)
{
    return [control](DesktopBackgroundTaskManager::ProgressCallback progress) -> QCoro::Task<> {
        control->progress = progress;
        // Sleeps in short steps through the event loop, so the test and the manager keep running
        // in between. fail is looked at only after release is set.
        while (!control->release) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        if (control->fail) {
            // The exception text ends up as the task's error.
            throw std::runtime_error("job broke");
        }
    };
}

TEST(DesktopBackgroundTaskManager, ProgressIsClampedAndTasksReachTheirFinalStatus)
{
    DesktopBackgroundTaskManager tasks;
    auto control = std::make_shared<ControlledJob>();
    const QString id = tasks.schedule(QStringLiteral("report"), QStringLiteral("R"), controlledJob(control));
    ASSERT_EQ(tasks.active().size(), 1u);
    EXPECT_EQ(tasks.task(id)->status, DesktopTaskStatus::running);
    // Works without waiting because schedule has already run the job up to its first sleep, which
    // is when the callback was stored.
    control->progress(1.5);
    EXPECT_DOUBLE_EQ(tasks.task(id)->progress, 1.0);
    control->progress(-0.2);
    EXPECT_DOUBLE_EQ(tasks.task(id)->progress, 0.0);
    control->release = true;
    ASSERT_TRUE(veltra::test::waitUntil([&] { return tasks.active().empty(); }));
    // Completion sets progress to 1.0 itself; the last value reported by the job was 0.0 after
    // clamping.
    EXPECT_EQ(tasks.task(id)->status, DesktopTaskStatus::completed);
    EXPECT_DOUBLE_EQ(tasks.task(id)->progress, 1.0);

    auto failing = std::make_shared<ControlledJob>();
    // With both flags set beforehand the job throws without sleeping once, so the manager has to
    // catch an exception from a job that fails right at its start.
    failing->release = failing->fail = true;
    const QString bad = tasks.schedule(QStringLiteral("x"), QStringLiteral("F"), controlledJob(failing));
    ASSERT_TRUE(veltra::test::waitUntil([&] { return !tasks.task(bad)->isActive(); }));
    EXPECT_EQ(tasks.task(bad)->status, DesktopTaskStatus::failed);
    EXPECT_EQ(tasks.task(bad)->error, QStringLiteral("job broke"));

    const Json checkpoint = QCoro::waitFor(tasks.checkpointAll());
    ASSERT_EQ(checkpoint["tasks"].size(), 2u);
    // Finished tasks stay in the checkpoint in the order they were scheduled, so the failing one
    // has index 1.
    EXPECT_EQ(checkpoint["tasks"][1]["status"], "failed");
}

TEST(DesktopBackgroundTaskManager, CancelStopsTheTaskButNotTheJob)
{
    DesktopBackgroundTaskManager tasks;
    std::vector<DesktopTaskStatus> seen;
    // Connected before scheduling so that the first status is recorded as well.
    QObject::connect(&tasks, &DesktopBackgroundTaskManager::updated,
                     [&seen](const DesktopBackgroundTask &task) { seen.push_back(task.status); });
    auto control = std::make_shared<ControlledJob>();
    const QString id = tasks.schedule(QStringLiteral("report"), QStringLiteral("R"), controlledJob(control));
    QCoro::waitFor(tasks.cancel(id));
    EXPECT_EQ(tasks.task(id)->status, DesktopTaskStatus::cancelled);
    const QDateTime firstStamp = *tasks.task(id)->completedAt;
    // The job is still running and reports progress, but the cancelled task ignores it.
    control->progress(0.7);
    EXPECT_DOUBLE_EQ(tasks.task(id)->progress, 0.0);
    control->release = true;
    // The signals are the start, the cancellation and the end of the released job. Waiting for the
    // third one tells when the job is over, since the status no longer changes.
    ASSERT_TRUE(veltra::test::waitUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(tasks.task(id)->status, DesktopTaskStatus::cancelled);
    // The end of the job may stamp the time again, so the test asks for a time no earlier than the
    // first, not for the same one.
    EXPECT_GE(*tasks.task(id)->completedAt, firstStamp);

    // A task in a final status does not change; an unknown id is harmless.
    QCoro::waitFor(tasks.cancel(id));
    QCoro::waitFor(tasks.cancel(QStringLiteral("nobody")));
    auto done = std::make_shared<ControlledJob>();
    done->release = true;
    const QString finished = tasks.schedule(QStringLiteral("x"), QStringLiteral("D"), controlledJob(done));
    ASSERT_TRUE(veltra::test::waitUntil([&] { return !tasks.task(finished)->isActive(); }));
    // cancelAll also leaves a completed task as it is.
    QCoro::waitFor(tasks.cancelAll());
    EXPECT_EQ(tasks.task(finished)->status, DesktopTaskStatus::completed);
}

// A sync port whose answers the test sets. An empty failure means that the sync succeeded; runs
// and lastForce show whether and how syncAll was reached.
class FakeSyncPort : public DesktopSyncPort
{
public:
    bool manager = true;
    bool online = true;
    bool paused = false;
    std::optional<QString> failure;
    int runs = 0;
    bool lastForce = false;

    bool hasManager() const override { return manager; }
    bool isOnline() const override { return online; }
    bool isPaused() const override { return paused; }
    Json statusMap() const override { return Json {{"ready", true}, {"pending", 3}}; }
    QCoro::Task<std::optional<QString>> syncAll(bool force) override
    {
        ++runs;
        lastForce = force;
        co_return failure;
    }
};

TEST(DesktopSyncService, AForcedSyncEndsFailedWithItsReasonWhenItCannotRun)
{
    auto tasks = std::make_shared<DesktopBackgroundTaskManager>();
    auto port = std::make_shared<FakeSyncPort>();
    DesktopSyncService sync(tasks, port);
    EXPECT_EQ(sync.statusMap()["pending"], 3);

    // Each failing row changes one thing from the first row, so the expected text belongs to that
    // condition. In the last row the sync runs and its own error is passed on unchanged.
    const struct
    {
        bool manager, online, paused;
        std::optional<QString> failure;
        DesktopTaskStatus status;
        const char *error;
    } cases[] = {
        {true, true, false, std::nullopt, DesktopTaskStatus::completed, nullptr},
        {false, true, false, std::nullopt, DesktopTaskStatus::failed, "SyncManager not ready"},
        {true, false, false, std::nullopt, DesktopTaskStatus::failed, "Offline: the network is not available"},
        {true, true, true, std::nullopt, DesktopTaskStatus::failed, "Synchronisation is paused"},
        {true, true, false, QStringLiteral("permission-denied"), DesktopTaskStatus::failed, "permission-denied"},
    };
    for (const auto &c : cases) {
        port->manager = c.manager;
        port->online = c.online;
        port->paused = c.paused;
        port->failure = c.failure;
        // The port must be set up before this call, since the task checks its conditions once
        // started.
        const QString id = sync.refreshInBackground();
        ASSERT_TRUE(veltra::test::waitUntil([&] { return !tasks->task(id)->isActive(); }));
        const auto task = *tasks->task(id);
        EXPECT_EQ(task.kind, QStringLiteral("sync"));
        EXPECT_EQ(task.name, QStringLiteral("Desktop Sync"));
        EXPECT_EQ(task.status, c.status) << (c.error ? c.error : "ok");
        if (c.error) {
            EXPECT_EQ(task.error, QString::fromUtf8(c.error));
        }
    }
    // lastForce starts as false, so this shows that the background refresh asked for a forced
    // sync.
    EXPECT_TRUE(port->lastForce);
    // Without a manager the service answers with its own map; the port's map, which still says
    // ready and 3 pending, is not passed on.
    port->manager = false;
    EXPECT_EQ(sync.statusMap(), (Json {{"ready", false}}));
    // Earlier rows have already run syncs, so the count is compared with its present value, not
    // with zero. Resuming without a manager must not reach syncAll.
    const int before = port->runs;
    QCoro::waitFor(sync.onAppResume());
    EXPECT_EQ(port->runs, before);
}

TEST(DesktopPermissionManager, GrantsEveryPermissionOnTheDesktop)
{
    DesktopPermissionManager permissions(PlatformCapabilityDetector::detect());
    const auto answers = QCoro::waitFor(permissions.requestAll(
        {DesktopPermission::filesystem, DesktopPermission::clipboard, DesktopPermission::printing,
         DesktopPermission::network, DesktopPermission::notifications}));
    ASSERT_EQ(answers.size(), 5u);
    // Answers come back in the order of the request, so the fifth belongs to notifications.
    EXPECT_EQ(answers[4].first, DesktopPermission::notifications);
    for (const auto &[permission, status] : answers) {
        EXPECT_EQ(status, DesktopPermissionStatus::granted);
    }
    // File access follows the detected capability: switching that one flag off turns granted into
    // denied.
    PlatformCapabilityDetector noFiles;
    noFiles.fileSystemAccess = false;
    DesktopPermissionManager limited(noFiles);
    EXPECT_EQ(QCoro::waitFor(limited.request(DesktopPermission::filesystem)), DesktopPermissionStatus::denied);
}

TEST(DesktopPerformance, CleansTheTemporaryFolder)
{
    DesktopStorageFixture f;
    QCoro::waitFor(f.paths->initialize());
    // The path is dereferenced directly, which relies on initialize having run on the resolver.
    const QString temp = *f.paths->erpSubpath(QStringLiteral("temp"));
    for (const char *name : {"a", "b"}) {
        QFile file(temp + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The clean-up counts top-level entries: files a and b plus the folder sub make 3. The nested
    // folder goes with sub and is not counted.
    QDir(temp).mkpath(QStringLiteral("sub/deeper"));
    DesktopPerformance performance(std::make_shared<SafeFileIo>(), f.paths, nullptr);
    // No cache was passed to the constructor, so there is nothing to clear and the result is 0.
    EXPECT_EQ(performance.cleanupMemoryCache(), 0);
    EXPECT_EQ(QCoro::waitFor(performance.cleanupTempFiles()), 3);
    EXPECT_TRUE(QDir(temp).isEmpty());
    // This resolver was not initialized and has no temporary folder to offer. The clean-up then
    // reports 0 instead of failing.
    DesktopPerformance noFolders(std::make_shared<SafeFileIo>(), std::make_shared<NativePathResolver>(), nullptr);
    EXPECT_EQ(QCoro::waitFor(noFolders.cleanupTempFiles()), 0);
}

} // namespace
