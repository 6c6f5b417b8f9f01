// The task manager, the settings dashboard and the backup screen offscreen, with (when the environment
// variable VELTRA_SCREENSHOT_DIR names a folder) their pictures in the light and the dark theme:
//     VELTRA_SCREENSHOT_DIR=/tmp/shots build/dev/bin/veltra_tasks_tests --gtest_filter='TaskSettingsGallery*'
#include "core/providers/provider_container.h"
#include "core/theme/appearance_controller.h"
#include "gallery_snapshots.h"
#include "core/theme/theme_binding.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "features/reports/data/export_service.h"
#include "features/reports/presentation/report_providers.h"
#include "features/settings/presentation/settings_screens.h"
#include "features/tasks/presentation/task_screens.h"
#include "support/test_env.h"
#include "task_screens_support.h"
#include "tasks_test_support.h"

#include <QDir>
#include <QTemporaryDir>

using namespace veltra;

namespace {

// The fixture adds nothing to TasksTest; it gives the suite its own name, so that the filter in
// the usage line above picks it, and brings the school, the sign-in and the fixed clock with it.
class TaskSettingsGallery : public test::TasksTest
{
};

TEST_F(TaskSettingsGallery, ScreensInBothThemes)
{
    const char *priorities[] = {"high", "medium", "urgent", "low", "medium", "high"};
    for (int i = 0; i < 6; ++i) {
        // Progress runs 0, 20, 40, 60, 80 and back to 0 for the sixth task (100 % 100). Due dates
        // run from 14 to 19 December at 10:00, so with the clock at 16 December 10:00 two tasks
        // lie before it, one falls on it and three lie after it.
        Json task = test::galleryTask(i);
        task.update(Json {
            {"priority", priorities[i]},
            {"progressPercent", i * 20 % 100},
            {"dueDate", platform::cloud::timestampValue(Timestamp::fromDateTime(at(QDate(2026, 12, 14 + i), 10)))}});
        put(QStringLiteral("daily_tasks/t%1").arg(i), task);
    }
    // Declared ahead of the container and the screens, so that the folder is removed only after
    // they are destroyed.
    QTemporaryDir folder;
    const auto container = test::galleryContainer(store, auth::UserRole::superAdmin, folder.path());
    providers::ProviderContainer &c = *container;

    test::GallerySnapshots gallery(c);
    const std::function<void(const QString &)> go = [](const QString &) {};
    std::vector<std::pair<QString, std::unique_ptr<QWidget>>> screens;
    screens.emplace_back(QStringLiteral("TaskDashboardScreen"), std::make_unique<tasks::TaskDashboardScreen>(c, go));
    screens.emplace_back(QStringLiteral("SettingsDashboardScreen"), std::make_unique<settings::SettingsDashboardScreen>(c, go));
    screens.emplace_back(QStringLiteral("AppearanceManagerScreen"), std::make_unique<settings::AppearanceManagerScreen>(c));
    auto backup = std::make_unique<settings::BackupRestoreScreen>(c);
    // The plain pointer is taken before the move empties `backup`; the widget itself stays where
    // it is, owned by `screens`.
    auto *backupScreen = backup.get();
    screens.emplace_back(QStringLiteral("BackupRestoreScreen"), std::move(backup));
    backupScreen->startBackup();
    // The backup runs while the event loop is served, and the picture is taken only once it has
    // ended, so that it shows the result and not a half-way state.
    ASSERT_TRUE(test::waitUntil([&] { return !backupScreen->isBusy(); }));
    EXPECT_TRUE(backupScreen->statusText().startsWith(QStringLiteral("Backup completed successfully!")));
    // This cast holds only while the task dashboard is the first entry of `screens`; putting
    // another screen ahead of it would make the pointer wrong without a compiler error.
    auto *board = static_cast<tasks::TaskDashboardScreen *>(screens.front().second.get());
    // Six is the number of tasks stored by the loop above; change both together.
    ASSERT_TRUE(test::waitUntil([&] { return board->shownTasks().size() == 6; }));
    for (auto &[name, screen] : screens) {
        gallery.show(name, screen.get());
    }
}

} // namespace
