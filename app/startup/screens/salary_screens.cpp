/*
 * Registers the factories for the salary dashboard and the salary history, both built on the
 * request's provider container.
 */
#include "core/router/screen_registry.h"
#include "features/hr/presentation/salary_dashboard_screen.h"
#include "features/hr/presentation/salary_history_screen.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerSalaryScreens(router::ScreenRegistry &registry)
{
    registry.add(QStringLiteral("SalaryDashboardScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new hr::SalaryDashboardScreen(r.container);
    });
    registry.add(QStringLiteral("SalaryHistoryScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        // The history is opened for the employee named in the request; a missing id is passed on
        // as an empty string.
        return new hr::SalaryHistoryScreen(r.container, r.argument(QStringLiteral("employeeId")));
    });
}

} // namespace veltra::startup
