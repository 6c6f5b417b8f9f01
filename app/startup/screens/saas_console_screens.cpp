/*
 * Registers the factories for the SaaS console: dashboard, tenants, tenant detail, branches,
 * branding, domains and usage. All of them build on the request's provider container. Only the
 * first three also take a navigation callback, and the tenant detail screen takes the id of its
 * tenant from the request.
 */
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/saas/presentation/saas_console_admin_screens.h"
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
        // The tenant list is given push, while the dashboard and the tenant detail screen are
        // given go; the two are separate callbacks of the request.
        return new saas::SaasTenantsScreen(r.container, r.push);
    });
    registry.add(QStringLiteral("SaasTenantDetailScreen"), [](const ScreenRequest &r) -> QWidget * {
        // The id is not checked here, so a request without "tenantId" still builds the screen,
        // with an empty id.
        return new saas::SaasTenantDetailScreen(r.container, r.argument(QStringLiteral("tenantId")), r.go);
    });
    registry.add(QStringLiteral("SaasBranchesScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return new saas::SaasBranchesScreen(r.container); });
    registry.add(QStringLiteral("SaasBrandingScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return new saas::SaasBrandingScreen(r.container); });
    registry.add(QStringLiteral("SaasDomainsScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return new saas::SaasDomainsScreen(r.container); });
    registry.add(QStringLiteral("SaasUsageScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return new saas::SaasUsageScreen(r.container); });
}

} // namespace veltra::startup
