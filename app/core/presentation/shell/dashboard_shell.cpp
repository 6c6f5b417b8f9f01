/*
 * Arranges sidebar, top bar and content, and passes their requests outwards as its own signals.
 * setLocation() sets title, active item and back button, and stores what goBack() later needs to
 * choose between history and a target location. Each resize runs through applyWidth(), which moves
 * the sidebar between the row and a floating drawer. The drawer is shown over a dimming scrim, and
 * a press on the scrim closes it.
 */
#include "core/presentation/shell/dashboard_shell.h"

#include "core/presentation/shell/app_sidebar.h"
#include "core/presentation/shell/app_top_bar.h"
#include "core/theme/app_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace veltra::presentation {

DashboardShell::DashboardShell(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_sidebar(new AppSidebar(container, this))
    , m_topBar(new AppTopBar(container, this))
    , m_contentHost(new QWidget(this))
    , m_contentLayout(new QVBoxLayout(m_contentHost))
    , m_row(new QHBoxLayout(this))
    , m_scrim(new QWidget(this))
{
    setObjectName(QStringLiteral("dashboardShell"));
    setProperty("kitRole", QStringLiteral("page"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    m_row->addWidget(m_sidebar);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_topBar);
    m_contentHost->setObjectName(QStringLiteral("shellContent"));
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_contentHost, 1);
    m_row->addLayout(column, 1);

    m_scrim->setObjectName(QStringLiteral("shellScrim"));
    m_scrim->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 110);"));
    m_scrim->hide();
    m_scrim->installEventFilter(this);

    // The drawer closes first so that it does not cover the page being opened; with the sidebar in
    // the row closeDrawer() does nothing.
    connect(m_sidebar, &AppSidebar::navigationRequested, this, [this](const QString &location) {
        closeDrawer();
        emit navigationRequested(location);
    });
    connect(m_sidebar, &AppSidebar::signOutRequested, this, &DashboardShell::signOutRequested);
    connect(m_topBar, &AppTopBar::navigationRequested, this, &DashboardShell::navigationRequested);
    connect(m_topBar, &AppTopBar::signOutRequested, this, &DashboardShell::signOutRequested);
    connect(m_topBar, &AppTopBar::backRequested, this, &DashboardShell::goBack);
    connect(m_topBar, &AppTopBar::menuRequested, this, &DashboardShell::openDrawer);
    // Puts title, active item and back button into a defined state before the first real location
    // arrives.
    setLocation(QString());
}

void DashboardShell::setUser(const ShellUser &user)
{
    m_sidebar->setUser(user);
    m_topBar->setUser(user);
}

void DashboardShell::setNavItems(const QList<NavDestination> &items)
{
    m_sidebar->setNavItems(items);
}

void DashboardShell::setHomeLocation(const std::optional<QString> &home)
{
    m_home = home;
}

// Title and sidebar get the path without its query, so "/dashboard/students?page=2" counts as
// "/dashboard/students". The back logic gets the full location.
void DashboardShell::setLocation(const QString &location, bool canPop)
{
    m_location = location;
    m_canPop = canPop;
    const qsizetype query = location.indexOf(QLatin1Char('?'));
    const QString path = query < 0 ? location : location.left(query);
    m_topBar->setTitle(AppNavigation::titleFor(path));
    m_sidebar->setCurrentLocation(path);
    m_topBar->setShowBack(ErpNavigation::shouldShowBack(location, canPop));
}

// The comparison keeps a widget that is set twice from being deleted while still in use. The old
// content goes through deleteLater(), so a page may be replaced from one of its own handlers; null
// just empties the host.
void DashboardShell::setContent(QWidget *content)
{
    if (m_content == content) {
        return;
    }
    if (m_content) {
        m_contentLayout->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        m_contentLayout->addWidget(content);
        content->show();
    }
}

// The widget comes back without a parent, so the caller owns it from here on; null if there was no
// content.
QWidget *DashboardShell::takeContent()
{
    QWidget *content = m_content;
    if (content) {
        m_contentLayout->removeWidget(content);
        content->setParent(nullptr);
    }
    m_content = nullptr;
    return content;
}

void DashboardShell::setUnreadNotificationsCount(int count)
{
    m_topBar->setUnreadCount(count);
}

// History goes first, as last reported to setLocation(). Without it a target is looked up, and if
// there is none the press has no effect.
void DashboardShell::goBack()
{
    if (m_canPop) {
        emit popRequested();
        return;
    }
    if (const auto target = ErpNavigation::backTarget(m_location, m_home, m_opens)) {
        emit navigationRequested(*target);
    }
}

bool DashboardShell::isDrawerOpen() const
{
    return m_drawerMode && m_sidebar->isVisible();
}

void DashboardShell::openDrawer()
{
    if (!m_drawerMode) {
        return;
    }
    // In drawer mode neither widget is in a layout, so both are placed by hand. The scrim is
    // raised before the sidebar, otherwise it would cover the drawer and take its clicks.
    m_scrim->setGeometry(rect());
    m_scrim->show();
    m_scrim->raise();
    m_sidebar->setGeometry(0, 0, AppSidebar::kExpandedWidth, height());
    m_sidebar->show();
    m_sidebar->raise();
    m_sidebar->setFocus();
}

void DashboardShell::closeDrawer()
{
    if (!m_drawerMode) {
        return;
    }
    m_sidebar->hide();
    m_scrim->hide();
}

void DashboardShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyWidth(event->size().width());
}

// The drawer depends on the shell's own width, compact and wide on that of the whole window. With
// both at 800 the sidebar stays in the row beside a compact bar; at 1000 the bar is full but
// without the shortcut hint.
void DashboardShell::applyWidth(int width)
{
    const bool drawer = width < kSidebarBreakpoint;
    const int windowWidth = window() ? window()->width() : width;
    m_topBar->setCompact(windowWidth < kCompactBreakpoint);
    m_topBar->setWide(windowWidth >= kWideBreakpoint);
    m_topBar->setShowMenuButton(drawer);
    // Without a change of mode only an open drawer needs work, since no layout resizes it or the
    // scrim.
    if (drawer == m_drawerMode) {
        if (drawer && m_sidebar->isVisible()) {
            m_scrim->setGeometry(rect());
            m_sidebar->setGeometry(0, 0, AppSidebar::kExpandedWidth, height());
        }
        return;
    }
    m_drawerMode = drawer;
    if (drawer) {
        // The sidebar leaves the row and floats above the content as a drawer.
        m_row->removeWidget(m_sidebar);
        m_sidebar->hide();
        // A drawer has the full width even if the sidebar was collapsed in the row.
        m_sidebar->setMinimumWidth(AppSidebar::kExpandedWidth);
        m_sidebar->setMaximumWidth(AppSidebar::kExpandedWidth);
    } else {
        m_scrim->hide();
        // Index 0 puts it back to the left of the column; the width then follows the collapsed
        // state again.
        m_row->insertWidget(0, m_sidebar);
        const int sidebarWidth = m_sidebar->isCollapsed() ? AppSidebar::kCollapsedWidth : AppSidebar::kExpandedWidth;
        m_sidebar->setFixedWidth(sidebarWidth);
        m_sidebar->show();
    }
}

bool DashboardShell::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scrim && event->type() == QEvent::MouseButtonPress) {
        closeDrawer();
        // The press ends here and is not handled any further.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace veltra::presentation
