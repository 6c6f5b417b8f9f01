/*
 * Registers the planner, calendar and report pages of the tasks feature as factories that build a
 * new widget from the request's container on each call; none of them takes a named argument or a
 * navigation callback.
 */
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/tasks/presentation/task_planner_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerTaskPlannerScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    registry.add(QStringLiteral("TaskPlannerScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new tasks::TaskPlannerScreen(r.container);
    });
    registry.add(QStringLiteral("TaskCalendarScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new tasks::TaskCalendarScreen(r.container);
    });
    registry.add(QStringLiteral("TaskReportsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new tasks::TaskReportsScreen(r.container);
    });
}

} // namespace veltra::startup
