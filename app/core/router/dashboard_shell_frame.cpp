/*
 * Connects the shell widget to the router in one direction and to the providers in the other. The
 * shell's signals become go, pop and sign-out calls, while changes of the signed-in user or the
 * tenant both end in applyUser, which reads the two states afresh. The router hands each page to
 * showPage, which swaps it into the shell and parks the one before it under a hidden widget.
 */
#include "core/router/dashboard_shell_frame.h"

#include "core/presentation/shell/dashboard_shell.h"
#include "core/router/nav_destinations.h"
#include "core/session/landing_routes.h"
#include "core/session/auth_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QVBoxLayout>

namespace veltra::router {

DashboardShellFrame::DashboardShellFrame(providers::ProviderContainer &container, Router &router,
                                         const providers::Provider<int> *unreadCount, QWidget *parent)
    : ShellFrame(parent)
    , m_container(container)
    , m_router(router)
    , m_shell(new presentation::DashboardShell(container, this))
    , m_parked(new QWidget(this))
{
    setObjectName(QStringLiteral("dashboardShellFrame"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_shell);
    m_parked->setObjectName(QStringLiteral("parkedPages"));
    m_parked->hide();

    connect(m_shell, &presentation::DashboardShell::navigationRequested, this,
            [this](const QString &location) { m_router.go(location); });
    connect(m_shell, &presentation::DashboardShell::popRequested, this, [this] { m_router.pop(); });
    // Tells the shell whether a location has a route at all; permissions play no part. The query
    // is cut off first because matching works on the path: "/dashboard/fees?tab=2" is looked up as
    // "/dashboard/fees".
    m_shell->setLocationOpens([this](const QString &location) {
        return matchLocation(m_router.routes(), location.section(QLatin1Char('?'), 0, 0)).has_value();
    });
    connect(m_shell, &presentation::DashboardShell::signOutRequested, this, [this] {
        fireAndForget(m_container.read(auth::authProvider.notifier()).signOut(), QStringLiteral("Shell"));
    });

    m_authSubscription = m_container.listen(
        auth::authProvider, [this](const std::optional<auth::AuthState> &, const auth::AuthState &) { applyUser(); });
    // The operator's sidebar follows the school being previewed.
    m_tenantSubscription = m_container.listen(
        auth::tenantContextProvider,
        [this](const std::optional<auth::TenantSession> &, const auth::TenantSession &) { applyUser(); });
    // Fills the shell once now, without waiting for either state to change.
    applyUser();
    if (unreadCount) {
        m_unreadSubscription = m_container.listen(*unreadCount, [this](const std::optional<int> &, const int &count) {
            m_shell->setUnreadNotificationsCount(count);
        });
        m_shell->setUnreadNotificationsCount(m_container.read(*unreadCount));
    }
}

DashboardShellFrame::~DashboardShellFrame()
{
    // The callbacks capture this and write to the shell, so they are ended before the members go.
    m_authSubscription.close();
    m_tenantSubscription.close();
    m_unreadSubscription.close();
}

void DashboardShellFrame::applyUser()
{
    const auth::AuthState state = m_container.read(auth::authProvider);
    const auto user = state.user();
    m_shell->setUser(shellUserOf(user));
    const auth::TenantSession tenant = m_container.read(auth::tenantContextProvider);
    m_shell->setNavItems(navItems(user, tenant.isPreview && tenant.hasSchool()));
    m_shell->setHomeLocation(user ? std::optional<QString>(auth::homeForRole(*user)) : std::nullopt);
}

void DashboardShellFrame::showPage(QWidget *page, const RouterState &state)
{
    // Showing the same page again, as after a changed location, must not take it out and park it;
    // only the location below is updated.
    if (m_shell->content() != page) {
        if (QWidget *previous = m_shell->takeContent()) {
            // The router still owns it (a page below a pushed one) or deletes it soon.
            previous->setParent(m_parked);
        }
        m_shell->setContent(page);
    }
    // The router changes its stack before it calls this, so canPop already counts the page being
    // shown.
    m_shell->setLocation(state.uri.isEmpty() ? state.matchedLocation : state.uri, m_router.canPop());
}

} // namespace veltra::router
