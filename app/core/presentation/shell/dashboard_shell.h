#pragma once

// The main frame around every screen after sign-in: sidebar of modules and top bar around the routed screen.
//
//     auto *shell = new DashboardShell(container, window);
//     shell->setUser(user);                                   // name, initials, role label
//     shell->setNavItems(AppNavigation::navItems(role, hasPermission));
//     shell->setHomeLocation(homeForRole(user));              // where back leads from a module root
//     shell->setContent(screen);                              // the shell owns it; the previous one is deleted
//     shell->setLocation("/dashboard/students/new", router.canPop());   // title, active item, back button
//     shell->setUnreadNotificationsCount(count);
//     connect(shell, &DashboardShell::navigationRequested, ...);  // go to that location
//     connect(shell, &DashboardShell::popRequested, ...);         // back with history
//     connect(shell, &DashboardShell::signOutRequested, ...);
//
// From 768 pixels the sidebar sits beside the content; below, the top bar's menu button opens it as a
// 268-pixel drawer. The frame knows nothing of the router: locations come in, requests go out.

#include "core/presentation/shell/app_navigation.h"
#include "core/presentation/shell/shell_user.h"

#include <QWidget>

#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace veltra::providers {
class ProviderContainer;
}

namespace veltra::presentation {

class AppSidebar;
class AppTopBar;

class DashboardShell : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSidebarBreakpoint = 768;
    static constexpr int kCompactBreakpoint = 900;
    static constexpr int kWideBreakpoint = 1100;

    DashboardShell(providers::ProviderContainer &container, QWidget *parent = nullptr);

    void setUser(const ShellUser &user);
    void setNavItems(const QList<NavDestination> &items);
    void setHomeLocation(const std::optional<QString> &home);
    // Whether a location opens a page; back passes over one that does not.
    void setLocationOpens(std::function<bool(const QString &)> opens) { m_opens = std::move(opens); }
    void setLocation(const QString &location, bool canPop = false);
    QString location() const { return m_location; }
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }
    // Hands the current content back without deleting it.
    QWidget *takeContent();
    void setUnreadNotificationsCount(int count);

    AppSidebar *sidebar() const { return m_sidebar; }
    AppTopBar *topBar() const { return m_topBar; }
    bool isDrawerMode() const { return m_drawerMode; }
    bool isDrawerOpen() const;
    void openDrawer();
    void closeDrawer();

signals:
    void navigationRequested(const QString &location);
    void popRequested();
    void signOutRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyWidth(int width);
    void goBack();

    AppSidebar *m_sidebar;
    AppTopBar *m_topBar;
    QWidget *m_contentHost;
    QVBoxLayout *m_contentLayout;
    QHBoxLayout *m_row;
    QWidget *m_scrim;
    QWidget *m_content = nullptr;
    QString m_location;
    bool m_canPop = false;
    std::optional<QString> m_home;
    std::function<bool(const QString &)> m_opens;
    bool m_drawerMode = false;
};

} // namespace veltra::presentation
