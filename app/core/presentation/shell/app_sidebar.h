#pragma once

// The sidebar of modules: logo and collapse toggle, a filter field, the destinations, the profile tile.
//
//     auto *sidebar = new AppSidebar(container, parent);     // collapsed state from the appearance settings
//     sidebar->setNavItems(items);                            // already filtered by the user's permissions
//     sidebar->setUser(user);
//     sidebar->setCurrentLocation("/dashboard/students/new");  // "Students" shows as active
//     connect(sidebar, &AppSidebar::navigationRequested, router, &Router::go);
//     connect(sidebar, &AppSidebar::signOutRequested, ...);
//
// Usually built by DashboardShell.

#include "core/presentation/shell/app_navigation.h"
#include "core/presentation/shell/shell_user.h"

#include <QFrame>

#include <memory>

class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QToolButton;
class QVBoxLayout;

namespace veltra::providers {
class ProviderContainer;
class ProviderSubscription;
} // namespace veltra::providers

namespace veltra::presentation {

class NavItemTile;

class AppSidebar : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kExpandedWidth = 268;
    static constexpr int kCollapsedWidth = 76;

    AppSidebar(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~AppSidebar() override;

    void setNavItems(const QList<NavDestination> &items);
    void setUser(const ShellUser &user);
    void setCurrentLocation(const QString &location);

    bool isCollapsed() const { return m_collapsed; }
    QString filterText() const;
    void setFilterText(const QString &text);
    // The destinations shown now (after the filter), in order.
    QList<NavDestination> visibleItems() const { return m_visible; }
    // The route of the active destination, empty when none is.
    QString activeRoute() const;

signals:
    void navigationRequested(const QString &location);
    void signOutRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyCollapsed(bool collapsed, bool animate);
    void rebuildItems();
    void rebuildFooter();
    void refreshIcons();

    providers::ProviderContainer &m_container;
    std::unique_ptr<providers::ProviderSubscription> m_subscription;
    QList<NavDestination> m_items;
    QList<NavDestination> m_visible;
    QList<NavItemTile *> m_tiles;
    ShellUser m_user;
    QString m_location;
    bool m_collapsed = false;
    QWidget *m_logo;
    QWidget *m_brand;
    QToolButton *m_toggle;
    QLineEdit *m_filter;
    QLabel *m_caption;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QWidget *m_footer;
    QPropertyAnimation *m_widthAnimation;
};

} // namespace veltra::presentation
