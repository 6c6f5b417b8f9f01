/*
 * Registers the builders for the compliance dashboard, calendar and portal screens, each creating
 * its widget from a ScreenRequest when it is run.
 */
#include "core/router/screen_registry.h"
#include "features/compliance/presentation/compliance_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerComplianceScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    registry.add(QStringLiteral("ComplianceDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new compliance::ComplianceDashboardScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("ComplianceCalendarScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new compliance::ComplianceCalendarScreen(r.container);
    });
    // portalKey tells the screen which portal to show. It is passed on as it came, with no default
    // put in when the route lacks it.
    registry.add(QStringLiteral("CompliancePortalScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new compliance::CompliancePortalScreen(r.container, r.go, r.argument(QStringLiteral("portalKey")));
    });
}

} // namespace veltra::startup
