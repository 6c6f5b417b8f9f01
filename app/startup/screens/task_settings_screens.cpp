/*
 * Registers factories for three settings pages and the task dashboard; the two dashboards also get
 * the request's go member, while the appearance and backup pages are built from the container
 * alone.
 */
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/settings/presentation/settings_screens.h"
#include "features/tasks/presentation/task_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerTaskAndSettingsScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    registry.add(QStringLiteral("SettingsDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new settings::SettingsDashboardScreen(r.container, r.go);
    });
    // The nullptr holds the third place so that the "task" argument can be given as the fourth.
    registry.add(QStringLiteral("TaskDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new tasks::TaskDashboardScreen(r.container, r.go, nullptr, r.argument(QStringLiteral("task")));
    });
    registry.add(QStringLiteral("AppearanceManagerScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new settings::AppearanceManagerScreen(r.container);
    });
    registry.add(QStringLiteral("BackupRestoreScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new settings::BackupRestoreScreen(r.container);
    });
}

} // namespace veltra::startup
