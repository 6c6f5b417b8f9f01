#pragma once

#include "core/providers/provider.h"
#include "core/providers/provider_container.h"
#include "core/router/router.h"

namespace veltra::presentation {
class DashboardShell;
}

namespace veltra::router {

// The shell route's frame: the kit's main frame (DashboardShell) bound to the router and the providers.
// It shows the signed-in user's sidebar, the page title and back button of the location, and the unread
// notifications badge live; its navigation requests go to the router, and sign-out to the authentication
// notifier.
class DashboardShellFrame : public ShellFrame
{
    Q_OBJECT
public:
    // `unreadCount` (kept by the caller; none: no badge) gives the unread notifications of the signed-in user.
    DashboardShellFrame(providers::ProviderContainer &container, Router &router,
                        const providers::Provider<int> *unreadCount = nullptr, QWidget *parent = nullptr);
    ~DashboardShellFrame() override;

    void showPage(QWidget *page, const RouterState &state) override;

    presentation::DashboardShell *shell() const { return m_shell; }

private:
    void applyUser();

    providers::ProviderContainer &m_container;
    Router &m_router;
    presentation::DashboardShell *m_shell;
    // Pages of the stack below the current one, kept hidden until the router shows or drops them.
    QWidget *m_parked;
    providers::ProviderSubscription m_authSubscription;
    providers::ProviderSubscription m_tenantSubscription;
    providers::ProviderSubscription m_unreadSubscription;
};

} // namespace veltra::router
