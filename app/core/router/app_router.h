#pragma once

#include "core/providers/provider_container.h"
#include "core/router/router.h"
#include "features/auth/domain/auth_state.h"
#include "features/auth/presentation/tenant_session.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace veltra::router {

class ScreenRegistry;

// What the builders of the route table need: the provider container of the screens, navigation, and the
// frame of the shell route.
struct AppRouteContext
{
    providers::ProviderContainer *container = nullptr;
    std::function<void(const QString &location)> go;
    std::function<void(const QString &location)> push;
    std::function<void(const QString &location, std::any extra)> pushWithExtra;
    ShellBuilder shell;
    // The built screens; a route whose screen class has no factory here shows the "not available yet" page.
    const ScreenRegistry *screens = nullptr;
};

// The eight top-level entries: the seven public routes (splash, sign-up, approval waiting and rejection,
// sign-in, forced password change, access denied), then the shell route with every screen after sign-in.
std::vector<RouteEntry> buildAppRoutes(const AppRouteContext &context);

// The application's router: starts at "/splash", guards every navigation with the authentication state
// and the tenant session, and runs the guard again whenever either changes.
class AppRouter : public QObject
{
    Q_OBJECT
public:
    // `shell` builds the main frame; empty: DashboardShellFrame. `screens` (kept by the caller, outliving the
    // router) holds the built screens; none: every unbuilt route shows the "not available yet" page.
    explicit AppRouter(providers::ProviderContainer &container, ShellBuilder shell = {},
                       const ScreenRegistry *screens = nullptr, QObject *parent = nullptr);
    ~AppRouter() override;

    Router &router() { return *m_router; }
    const auth::AuthState &authState() const { return m_auth; }
    const auth::TenantSession &tenantSession() const { return m_tenant; }

private:
    providers::ProviderContainer &m_container;
    std::unique_ptr<Router> m_router;
    auth::AuthState m_auth = auth::AuthState::initial();
    auth::TenantSession m_tenant;
    providers::ProviderSubscription m_authSubscription;
    providers::ProviderSubscription m_tenantSubscription;
};

} // namespace veltra::router
