/*
 * Builds the desktop services that reporting needs, wired to fakes and a temporary folder, and
 * takes over the global clock while the fixture lives. Construction goes bottom up: clock, folders
 * and paths come first, then storage, then the services that are built on it, with storage
 * initialized before they receive it. services() hands out the fixture's own objects, so a test
 * can inspect afterwards what the reporting code did to them.
 */
#include "reporting_runtime_fixture.h"

#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/desktop/native_path_resolver.h"
#include "core/desktop/native_storage_provider.h"
#include "core/desktop/safe_file_io.h"
#include "core/desktop/workspace/desktop_background_tasks.h"
#include "core/desktop/workspace/desktop_command_palette.h"
#include "core/desktop/workspace/desktop_notification_center.h"
#include "core/desktop/workspace/desktop_preferences.h"
#include "support/test_env.h"
#include "veltra/platform/desktop_notifications.h"
#include "veltra/platform/preferences.h"
#include "veltra/platform/standard_folders.h"

#include <QCoro/QCoroTask>

namespace veltra::test {

ReportingRuntimeFixture::ReportingRuntimeFixture()
{
    clock = std::make_shared<FakeClock>(QDateTime(QDate(2024, 6, 15), QTime(10, 0)));
    // Installed before the services are built, so that none of them can pick up the real time
    // during setup.
    Clock::setInstance(clock);
    prefs = std::make_shared<platform::MemoryPreferences>();
    folders = std::make_shared<platform::FakeStandardFolders>();
    folders->set(platform::StandardFolder::ApplicationSupport, root.filePath(QStringLiteral("support")));
    folders->set(platform::StandardFolder::Documents, root.filePath(QStringLiteral("Documents")));
    folders->set(platform::StandardFolder::Temporary, tempFolder());
    paths = std::make_shared<desktop::NativePathResolver>(
        std::make_shared<desktop::NativePathResolverImpl>(folders, root.path()));
    // A local copy lets the lambdas share ownership of the preferences without capturing `this`.
    auto store = prefs;
    storage = std::make_shared<desktop::NativeStorageProvider>(paths, [store] { return store; });
    QCoro::waitFor(storage->initialize());
    fileIo = std::make_shared<desktop::SafeFileIo>();
    db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
    QCoro::waitFor(db->initialize());
    preferences = std::make_shared<desktop::DesktopPreferences>(storage, [store] { return store; });
    QCoro::waitFor(preferences->initialize());
    native = std::make_shared<platform::RecordingNotifications>();
    notificationService = std::make_shared<desktop::DesktopNotificationService>(native);
    QCoro::waitFor(notificationService->initialize());
    notifications
        = std::make_shared<desktop::DesktopNotificationCenter>(notificationService, preferences, storage);
    QCoro::waitFor(notifications->initialize());
    activity = std::make_shared<desktop::DesktopActivityCenter>(storage);
    QCoro::waitFor(activity->initialize());
    tasks = std::make_shared<desktop::DesktopBackgroundTaskManager>();
    taskManager = std::make_shared<desktop::DesktopTaskManager>(tasks);
    palette = std::make_shared<desktop::DesktopCommandPalette>();
}

ReportingRuntimeFixture::~ReportingRuntimeFixture()
{
    // The clock instance is global, so the real one has to come back, or later tests in the
    // process would still see the fake time.
    Clock::setInstance(std::make_shared<SystemClock>());
}

desktop::DesktopReportingServices ReportingRuntimeFixture::services() const
{
    // The values go in by position, so their order has to follow the struct. The sixth is left
    // null.
    return {activity, tasks, palette, db, fileIo, nullptr, notifications, paths, storage, taskManager};
}

QString ReportingRuntimeFixture::tempFolder() const
{
    return root.filePath(QStringLiteral("tmp"));
}

void ReportingRuntimeFixture::seed(database::LocalEntityType table, std::vector<Json> rows) const
{
    QCoro::waitFor(db->putAll(table, std::move(rows)));
}

QStringList ReportingRuntimeFixture::notices(int count) const
{
    // The outcome of the wait is ignored: after a timeout the caller simply gets fewer entries
    // than it asked for.
    waitUntil([this, count] { return int(notifications->allHistory().size()) >= count; });
    QStringList titles;
    const auto &all = notifications->allHistory();
    // Walking the history backwards puts the oldest notification first. Each entry reads `title:
    // body`, not the title alone.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        titles.push_back(it->title + QStringLiteral(": ") + it->body);
    }
    return titles;
}

} // namespace veltra::test
