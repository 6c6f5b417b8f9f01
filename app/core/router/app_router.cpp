/*
 * Ties the page router to the sign-in state and the tenant session. The constructor subscribes to
 * both providers, seeds its own copies, assembles the route context and the configuration, and
 * creates the router last. A later change replaces the copy and refreshes the router, whose
 * redirect asks the guard with both copies and the matched location.
 */
#include "core/router/app_router.h"

#include "core/presentation/leave_guard.h"
#include "core/router/boot_log.h"
#include "core/router/dashboard_shell_frame.h"
#include "core/router/route_guard.h"
#include "core/router/unavailable_screen.h"
#include "core/session/auth_providers.h"

namespace veltra::router {

AppRouter::AppRouter(providers::ProviderContainer &container, AppRouterParts parts, QObject *parent)
    : QObject(parent)
    , m_container(container)
{
    bootLog(QStringLiteral("appRouter: ENTER"));
    // A notification may arrive before the end of the constructor has made the router, so the
    // callback stores the new state first and refreshes only when m_router is set.
    m_authSubscription = m_container.listen(auth::authProvider, [this](const std::optional<auth::AuthState> &,
                                                                       const auth::AuthState &next) {
        bootLog(QStringLiteral("appRouter: auth changed -> ") + next.toString());
        m_auth = next;
        if (m_router) {
            m_router->refresh();
        }
    });
    m_tenantSubscription = m_container.listen(
        auth::tenantContextProvider,
        [this](const std::optional<auth::TenantSession> &, const auth::TenantSession &next) {
            m_tenant = next;
            if (m_router) {
                m_router->refresh();
            }
        });
    bootLog(QStringLiteral("appRouter: seeding the refresh state"));
    // Both values are read here so that the first redirect has a state to judge by. If either read
    // throws, both copies go back to their defaults, so a seeded auth state does not stand beside
    // an unread tenant session.
    try {
        m_auth = m_container.read(auth::authProvider);
        m_tenant = m_container.read(auth::tenantContextProvider);
        bootLog(QStringLiteral("appRouter: seeded auth=") + m_auth.toString());
    } catch (const std::exception &error) {
        bootLog(QStringLiteral("appRouter: seeding failed: ") + QString::fromUtf8(error.what())
                + QStringLiteral("\n(no stack trace)"));
        m_auth = auth::AuthState::initial();
        m_tenant = {};
    }
    bootLog(QStringLiteral("appRouter: initial location /splash"));

    AppRouteContext context;
    context.container = &m_container;
    // The navigation closures look up m_router when they are called. It is still null here, so the
    // route table builder may store them but must not call them.
    context.go = [this](const QString &location) { m_router->go(location); };
    context.push = [this](const QString &location) { m_router->push(location); };
    context.pushWithExtra = [this](const QString &location, std::any extra) { m_router->push(location, std::move(extra)); };
    if (!parts.shell) {
        parts.shell = [this, unread = parts.unreadNotifications] {
            return new DashboardShellFrame(m_container, *m_router, unread);
        };
    }
    context.shell = std::move(parts.shell);
    context.screens = parts.screens;

    RouterConfig config;
    config.initialLocation = QStringLiteral("/splash");
    if (parts.routes) {
        config.routes = parts.routes(context);
    }
    config.redirect = [this](const RouterState &state) {
        const auto target = guardRedirect(m_auth, m_tenant, state.matchedLocation);
        const char *kind = m_auth.isAuthenticated() ? "authenticated" : (m_auth.isInitial() ? "initial" : "unauthenticated");
        bootLog(QStringLiteral("redirect: ") + state.matchedLocation + QStringLiteral(" auth=")
                + QLatin1String(kind) + QStringLiteral(" -> ") + target.value_or(QStringLiteral("null")));
        return target;
    };
    // Typed input asks before another location, Back or the sidebar drops its page.
    config.leaveGuard = [](const QList<QWidget *> &pages) { return presentation::LeaveGuard::confirmLeave(pages); };
    config.buildFailureBuilder = [](const RouterState &, const QString &error) -> QWidget * {
        bootLog(QStringLiteral("ErrorWidget.builder INVOKED: ") + error);
        return new ErrorWidgetPage(error);
    };
    config.errorBuilder = [go = context.go](const RouterState &state) -> QWidget * {
        auto *page = new RouteErrorPage(state.uri);
        QObject::connect(page, &RouteErrorPage::navigateRequested, page, go);
        return page;
    };
    m_router = std::make_unique<Router>(std::move(config));
}

AppRouter::~AppRouter()
{
    // The subscriptions close before the router goes, and the router goes while m_auth and
    // m_tenant still exist, because its redirect closure reads both.
    m_authSubscription.close();
    m_tenantSubscription.close();
    m_router.reset();
}

} // namespace veltra::router
