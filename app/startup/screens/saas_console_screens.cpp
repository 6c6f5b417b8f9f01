#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/saas/presentation/saas_console_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerSaasConsoleScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    registry.add(QStringLiteral("SaasDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new saas::SaasDashboardScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("SaasTenantsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new saas::SaasTenantsScreen(r.container, r.push);
    });
    registry.add(QStringLiteral("SaasTenantDetailScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new saas::SaasTenantDetailScreen(r.container, r.argument(QStringLiteral("tenantId")), r.go);
    });
}

} // namespace veltra::startup
