#pragma once

#include "core/providers/provider.h"
#include "core/providers/provider_container.h"
#include "core/router/router.h"
#include "core/session/auth_state.h"
#include "core/session/tenant_session.h"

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

// Builds the route table from the context; the composition root names every feature's screen.
using RouteTableBuilder = std::function<std::vector<RouteEntry>(const AppRouteContext &context)>;

// What the program puts into its router: the route table, the main frame, the built screens and the badge.
struct AppRouterParts
{
    RouteTableBuilder routes;
    // Builds the main frame; empty: DashboardShellFrame.
    ShellBuilder shell;
    // The built screens (kept by the caller, outliving the router); none: every unbuilt route shows the "not
    // available yet" page.
    const ScreenRegistry *screens = nullptr;
    // The signed-in user's unread notifications, shown on the main frame's bell; none: no count.
    const providers::Provider<int> *unreadNotifications = nullptr;
};

// The application's router: starts at "/splash", guards every navigation with the authentication state
// and the tenant session, and runs the guard again whenever either changes.
class AppRouter : public QObject
{
    Q_OBJECT
public:
    AppRouter(providers::ProviderContainer &container, AppRouterParts parts, QObject *parent = nullptr);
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
