/*
 * Registers the factories for the reports dashboard, report list, report details and audit log
 * screens. The dashboard and the list get the go callback, and the list is narrowed by the
 * category argument of the request.
 */
#include "core/router/screen_registry.h"
#include "features/reports/presentation/report_list_screens.h"
#include "features/reports/presentation/reports_dashboard_screen.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerReportScreens(router::ScreenRegistry &registry)
{
    registry.add(QStringLiteral("ReportsDashboardScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new reports::ReportsDashboardScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("ReportListScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        // The category is passed on unchecked, so the screen has to handle an empty one.
        return new reports::ReportListScreen(r.container, r.argument(QStringLiteral("category")), r.go);
    });
    registry.add(QStringLiteral("ReportDetailsScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        // The details screen is given the report id alone, with neither the container nor a
        // navigation callback.
        return new reports::ReportDetailsScreen(r.argument(QStringLiteral("id")));
    });
    registry.add(QStringLiteral("AuditLogsScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new reports::AuditLogsScreen(r.container);
    });
}

} // namespace veltra::startup
