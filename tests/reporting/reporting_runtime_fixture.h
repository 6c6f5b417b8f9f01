#pragma once

#include "core/database/local_entity_type.h"
#include "core/desktop/workspace/desktop_reporting.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace veltra::platform {
class FakeStandardFolders;
class MemoryPreferences;
class RecordingNotifications;
} // namespace veltra::platform
namespace veltra::desktop {
class DesktopPreferences;
class DesktopNotificationService;
} // namespace veltra::desktop

namespace veltra::test {

// The desktop services the report engine runs on, over a temporary folder, an in-memory local store and a
// fake clock at 2024-06-15 10:00 local time.
struct ReportingRuntimeFixture
{
    ReportingRuntimeFixture();
    ~ReportingRuntimeFixture();

    desktop::DesktopReportingServices services() const;
    QString tempFolder() const;
    void seed(database::LocalEntityType table, std::vector<Json> rows) const;
    // Titles of the delivered notifications, oldest first; waits for `count` of them.
    QStringList notices(int count) const;

    QTemporaryDir root;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<platform::MemoryPreferences> prefs;
    std::shared_ptr<platform::FakeStandardFolders> folders;
    std::shared_ptr<desktop::NativePathResolver> paths;
    std::shared_ptr<desktop::NativeStorageProvider> storage;
    std::shared_ptr<desktop::SafeFileIo> fileIo;
    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<desktop::DesktopPreferences> preferences;
    std::shared_ptr<platform::RecordingNotifications> native;
    std::shared_ptr<desktop::DesktopNotificationService> notificationService;
    std::shared_ptr<desktop::DesktopNotificationCenter> notifications;
    std::shared_ptr<desktop::DesktopActivityCenter> activity;
    std::shared_ptr<desktop::DesktopBackgroundTaskManager> tasks;
    std::shared_ptr<desktop::DesktopTaskManager> taskManager;
    std::shared_ptr<desktop::DesktopCommandPalette> palette;
};

} // namespace veltra::test
