/*
 * Builds the frame around the signed-in pages: a fixed sidebar of destinations on the left, a
 * title and a stack of pages on the right. Auth state flows in through a provider subscription
 * that rebuilds the sidebar, while showPage brings in a page and its location. Both paths end in
 * markActive, which matches the stored location against the route kept on each list row. Clicks go
 * out through the navigation callback and do not switch the page here.
 */
#include "core/router/app_shell_frame.h"

#include "core/router/nav_destinations.h"
#include "features/auth/presentation/auth_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace veltra::router {

// The callback must hold a target, since calling an empty std::function throws
// std::bad_function_call on the first row click.
AppShellFrame::AppShellFrame(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                             QWidget *parent)
    : ShellFrame(parent)
    , m_container(container)
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("dashboardShell"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("appSidebar"));
    sidebar->setFixedWidth(268);
    auto *side = new QVBoxLayout(sidebar);
    auto *logo = new QLabel(QStringLiteral("VELTRA\nSchool ERP"), sidebar);
    logo->setObjectName(QStringLiteral("sidebarLogo"));
    side->addWidget(logo);
    auto *caption = new QLabel(QStringLiteral("MODULES"), sidebar);
    side->addWidget(caption);
    m_nav = new QListWidget(sidebar);
    m_nav->setObjectName(QStringLiteral("sidebarNav"));
    // The stretch of 1 gives the list all spare height, which keeps the user labels and the button
    // at the bottom of the sidebar.
    side->addWidget(m_nav, 1);
    m_userName = new QLabel(sidebar);
    m_userName->setObjectName(QStringLiteral("sidebarUserName"));
    m_roleLabel = new QLabel(sidebar);
    m_roleLabel->setObjectName(QStringLiteral("sidebarRoleLabel"));
    auto *signOut = new QPushButton(QStringLiteral("Sign Out"), sidebar);
    signOut->setObjectName(QStringLiteral("sidebarSignOut"));
    side->addWidget(m_userName);
    side->addWidget(m_roleLabel);
    side->addWidget(signOut);
    row->addWidget(sidebar);

    auto *main = new QWidget(this);
    auto *column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(main);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    QFont titleFont = m_title->font();
    // Scales from the inherited size instead of setting an absolute one, so a 10 pt base font
    // gives a 14 pt title.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setContentsMargins(16, 12, 16, 12);
    column->addWidget(m_title);
    m_content = new QStackedWidget(main);
    m_content->setObjectName(QStringLiteral("shellContent"));
    column->addWidget(m_content, 1);
    row->addWidget(main, 1);

    // Activation covers keyboard use such as Enter, and the click handler below covers a plain
    // single click. Both read the route back from Qt::UserRole.
    connect(m_nav, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        m_go(item->data(Qt::UserRole).toString());
    });
    connect(m_nav, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        m_go(item->data(Qt::UserRole).toString());
    });
    // Sign-out is asynchronous and its result is not used here; a resulting auth change reaches
    // the sidebar through the listener below.
    connect(signOut, &QPushButton::clicked, this, [this] {
        fireAndForget(m_container.read(auth::authProvider.notifier()).signOut(), QStringLiteral("Shell"));
    });
    // The callback ignores both states it receives because rebuildDestinations reads the provider
    // again. The handle is kept so that the destructor can end the subscription.
    m_authSubscription = m_container.listen(
        auth::authProvider, [this](const std::optional<auth::AuthState> &, const auth::AuthState &) {
            rebuildDestinations();
        });
    // Fills the sidebar for the current user without waiting for an auth change. The list and both
    // labels must already exist.
    rebuildDestinations();
}

AppShellFrame::~AppShellFrame()
{
    // The listener captures this and touches child widgets, so it is closed before the base
    // destructor deletes them.
    m_authSubscription.close();
}

void AppShellFrame::rebuildDestinations()
{
    const auth::AuthState state = m_container.read(auth::authProvider);
    const auto user = state.user();
    m_nav->clear();
    // Constructing an item with m_nav as parent appends it and gives the list ownership, so the
    // clear() above also frees the old rows.
    for (const NavDestination &item : navItems(user)) {
        auto *row = new QListWidgetItem(item.label, m_nav);
        row->setData(Qt::UserRole, item.route);
    }
    m_userName->setText(user ? user->fullName() : QStringLiteral("User"));
    m_roleLabel->setText(roleLabel(user));
    // Clearing the list dropped its selection, so the highlight is worked out again from the last
    // stored location.
    markActive();
}

void AppShellFrame::markActive()
{
    for (int i = 0; i < m_nav->count(); ++i) {
        const QString route = m_nav->item(i)->data(Qt::UserRole).toString();
        // Other routes match by prefix, so "/dashboard/students/42" keeps "/dashboard/students"
        // highlighted. The super-admin route needs an exact match and is not highlighted for
        // locations beneath it.
        const bool active = route == QLatin1String("/dashboard/super-admin") ? m_location == route
                                                                              : m_location.startsWith(route);
        m_nav->item(i)->setSelected(active);
    }
}

void AppShellFrame::showPage(QWidget *page, const RouterState &state)
{
    // Stored first because the title and markActive both depend on it, as do later rebuilds after
    // an auth change.
    m_location = state.matchedLocation;
    m_title->setText(titleFor(m_location));
    // A page joins the stack only on its first showing, when addWidget also makes the stack its
    // parent. Later calls with the same widget just bring it forward.
    if (m_content->indexOf(page) < 0) {
        m_content->addWidget(page);
    }
    m_content->setCurrentWidget(page);
    markActive();
}

QString AppShellFrame::titleFor(const QString &location)
{
    // Entries are tried from top to bottom and the first prefix wins, so a route that extends
    // another entry must be placed above it to get its own title. The comparison is by characters,
    // not path segments: "/dashboard/fees/12" gives "Fees".
    static const std::vector<std::pair<const char *, const char *>> titles = {
        {"/dashboard/super-admin", "Platform Overview"},
        {"/dashboard/school-admin", "Overview"},
        {"/dashboard/schools", "Schools"},
        {"/dashboard/students", "Students"},
        {"/dashboard/teachers", "Teachers"},
        {"/dashboard/staffs", "Staff"},
        {"/dashboard/attendance", "Attendance"},
        {"/dashboard/financials", "Financials"},
        {"/dashboard/communications", "Communications"},
        {"/dashboard/payments", "Payments"},
        {"/dashboard/hr", "HR & Payroll"},
        {"/dashboard/analytics", "Executive Analytics"},
        {"/dashboard/executive", "Executive Analytics"},
        {"/dashboard/settings", "Settings"},
        {"/dashboard/ai", "Enterprise AI"},
        {"/dashboard/calendar", "Calendar & Timetable"},
        {"/dashboard/admissions", "Admissions"},
        {"/dashboard/id-cards", "ID Cards"},
        {"/dashboard/certificates", "Certificates"},
        {"/dashboard/library", "Library"},
        {"/dashboard/inventory", "Inventory"},
        {"/dashboard/transport", "Transport"},
        {"/dashboard/facilities/transport", "Transport"},
        {"/dashboard/visitors", "Visitors & Gate Pass"},
        {"/dashboard/facilities/visitors", "Visitors & Gate Pass"},
        {"/dashboard/support", "Helpdesk & Support"},
        {"/dashboard/helpdesk", "Helpdesk & Support"},
        {"/dashboard/chat", "Live Chat"},
        {"/dashboard/search", "Global Search"},
        {"/dashboard/notifications", "Notifications"},
        {"/dashboard/saas", "Multi-Tenant SaaS"},
        {"/dashboard/academics", "Academics"},
        {"/dashboard/documents", "Documents"},
        {"/dashboard/offline", "Offline Sync"},
        {"/dashboard/structure", "School Structure"},
        {"/dashboard/users", "User Management"},
        {"/dashboard/fees", "Fees"},
        {"/dashboard/parents", "Parents"},
        {"/dashboard/reports", "Reports"},
        {"/dashboard/events", "Events"},
    };
    for (const auto &[prefix, title] : titles) {
        if (location.startsWith(QLatin1String(prefix))) {
            return QString::fromUtf8(title);
        }
    }
    // Locations that match no entry, including an empty one, get this general title.
    return QStringLiteral("Dashboard");
}

} // namespace veltra::router
