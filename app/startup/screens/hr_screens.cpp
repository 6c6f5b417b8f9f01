/*
 * Registers the factories for the HR dashboard, employees, leave and payroll screens. Each one
 * builds a new widget on the request's provider container, and the dashboard is the one that also
 * gets the go callback.
 */
#include "core/router/screen_registry.h"
#include "features/hr/presentation/hr_dashboard_screen.h"
#include "features/hr/presentation/hr_employees_screen.h"
#include "features/hr/presentation/hr_leave_screen.h"
#include "features/hr/presentation/hr_payroll_screen.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerHrScreens(router::ScreenRegistry &registry)
{
    // The lambdas capture nothing, so what a screen needs has to come from the request passed at
    // build time.
    registry.add(QStringLiteral("HrDashboardScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new hr::HrDashboardScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("HrEmployeesScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new hr::HrEmployeesScreen(r.container);
    });
    registry.add(QStringLiteral("HrLeaveScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new hr::HrLeaveScreen(r.container);
    });
    registry.add(QStringLiteral("HrPayrollScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new hr::HrPayrollScreen(r.container);
    });
}

} // namespace veltra::startup
