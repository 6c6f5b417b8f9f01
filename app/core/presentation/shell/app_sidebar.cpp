/*
 * Draws a collapsible navigation column and reports clicks in it as signals, without navigating or
 * signing out itself. Destinations, user and location are pushed in through setters, kept as
 * members and turned into widgets. The tiles and the footer are thrown away and built again when
 * their input changes, while a new location merely re-marks the existing tiles. The collapsed
 * state lives in the provider container: the toggle button changes it there and a subscription
 * brings it back to applyCollapsed, which adjusts width, header, tiles, icons and footer together.
 */
#include "core/presentation/shell/app_sidebar.h"

#include "core/presentation/kit_icons.h"
#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "core/theme/appearance_controller.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltra::presentation {

using theme::AppTheme;
namespace gold = theme::gold;

// One destination of the sidebar, painted by hand: no style sheet per tile keeps rebuilding cheap.
class NavItemTile : public QAbstractButton
{
public:
    // The class stays outside the unnamed namespace below because the header forward-declares it
    // in veltra::presentation for the m_tiles list. Each tile keeps its own copy of the
    // destination, so it does not depend on the lists it was built from.
    NavItemTile(const NavDestination &destination, QWidget *parent)
        : QAbstractButton(parent)
        , m_destination(destination)
    {
        setObjectName(QStringLiteral("nav_") + destination.route);
        setAccessibleName(destination.label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(42);
        // Makes Qt repaint the tile when the pointer enters or leaves; paintEvent reads
        // underMouse() and would otherwise show a stale hover state.
        setAttribute(Qt::WA_Hover, true);
    }

    const NavDestination &destination() const { return m_destination; }
    void setActive(bool active)
    {
        m_active = active;
        update();
    }
    bool isActive() const { return m_active; }
    void setCollapsed(bool collapsed)
    {
        m_collapsed = collapsed;
        // A collapsed tile paints no label, so the tooltip takes over naming the destination;
        // expanded, the empty string removes it.
        setToolTip(collapsed ? m_destination.label : QString());
        update();
    }
    // The collapsed 60 is what remains of the 76 pixel sidebar after the list layout's margins of
    // 8 on both sides.
    QSize sizeHint() const override { return {m_collapsed ? 60 : 240, 42}; }

protected:
    // Colours are read from the current theme at each paint, so tiles need no rebuild after a
    // theme change. The active look takes precedence over hover and focus; an idle tile gets no
    // background at all.
    void paintEvent(QPaintEvent *) override
    {
        const auto &t = AppTheme::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Insetting by half a pixel centres the one pixel outline on whole pixels, so it stays
        // crisp under antialiasing and is not cut off at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor front = t.isDark() ? QColor(0xB8, 0xC0, 0xD0) : QColor(0x47, 0x55, 0x69);
        if (m_active) {
            painter.setBrush(AppTheme::withOpacity(gold::kAccent, t.isDark() ? 0.16 : 0.14));
            painter.setPen(QPen(AppTheme::withOpacity(gold::kAccent, 0.35), 1));
            painter.drawRoundedRect(box, theme::tokens::kRadiusTile, theme::tokens::kRadiusTile);
            front = t.isDark() ? gold::kAccent : gold::kDark;
        } else if (underMouse() || hasFocus()) {
            painter.setBrush(AppTheme::withOpacity(t.surfaceContainerHigh, 0.70));
            painter.setPen(hasFocus() ? QPen(AppTheme::withOpacity(gold::kAccent, 0.5), 1) : Qt::NoPen);
            painter.drawRoundedRect(box, theme::tokens::kRadiusTile, theme::tokens::kRadiusTile);
            front = t.onSurface;
        }
        // x walks from left to right through the tile. Expanded: the accent bar at 10, the icon at
        // 10 + 3 + 10 = 23, the label at 23 + 20 + 12 = 55. Collapsed at width 60, the icon sits
        // alone at (60 - 20) / 2 = 20.
        int x = 10;
        if (!m_collapsed) {
            painter.setPen(Qt::NoPen);
            // The bar is transparent on inactive tiles, but its space is still reserved, so icon
            // and label do not shift when a tile becomes active.
            painter.setBrush(m_active ? gold::kAccent : QColor(Qt::transparent));
            painter.drawRoundedRect(QRectF(x, (height() - 18) / 2.0, 3, 18), 2, 2);
            x += 3 + 10;
        } else {
            x = (width() - 20) / 2;
        }
        // The icon is a character of the icon font, so the pen colours it just as it colours the
        // label drawn afterwards.
        painter.setPen(front);
        painter.setFont(KitIcons::font(20));
        painter.drawText(QRect(x, (height() - 20) / 2, 20, 20), Qt::AlignCenter,
                         KitIcons::text(m_active ? m_destination.selectedIcon : m_destination.icon));
        if (!m_collapsed) {
            x += 20 + 12;
            QFont font = AppTheme::font(theme::TextStyle::bodyMedium, m_active ? QFont::Bold : QFont::Medium);
            painter.setFont(font);
            const QFontMetrics fm(font);
            // The label ends 8 pixels before the right edge. The same width goes to the rectangle
            // and to the eliding, so a long label ends in an ellipsis instead of being clipped.
            painter.drawText(QRect(x, 0, width() - x - 8, height()), Qt::AlignVCenter | Qt::AlignLeft,
                             fm.elidedText(m_destination.label, Qt::ElideRight, width() - x - 8));
        }
    }

private:
    NavDestination m_destination;
    bool m_active = false;
    bool m_collapsed = false;
};

namespace {

// The brand mark: a gold gradient square with the school glyph.
class SidebarLogoMark : public QWidget
{
public:
    explicit SidebarLogoMark(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(38, 38);
        setObjectName(QStringLiteral("sidebarLogo"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, gold::kDark);
        gradient.setColorAt(0.5, gold::kAccent);
        gradient.setColorAt(1, gold::kLight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(QRectF(rect()), 11, 11);
        painter.setPen(QColor(0x1B, 0x2A, 0x4A));
        painter.setFont(KitIcons::font(24));
        painter.drawText(rect(), Qt::AlignCenter, KitIcons::text(icons::kSchool));
    }
};

// Paints the initials on a filled circle in the colours of the theme at the time of the call. The
// result is a fixed picture, so it has to be made again after a theme change.
QPixmap sidebarAvatar(const QString &initials, int radius, int textPx, int weight)
{
    const auto &t = AppTheme::current();
    const int size = radius * 2;
    // Twice the pixels with a device pixel ratio of 2 keeps the circle sharp on dense screens. For
    // radius 18 the pixmap has 72 x 72 pixels but counts as 36 x 36, and since the ratio is set
    // before the painter opens, all drawing below uses the 36 x 36 coordinates.
    QPixmap pm(QSize(size, size) * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(t.isDark() ? AppTheme::withOpacity(gold::kAccent, 0.22) : t.primaryContainer);
    painter.drawEllipse(QRectF(0, 0, size, size));
    QFont font = AppTheme::font(theme::TextStyle::labelMedium, weight);
    font.setPixelSize(textPx);
    painter.setFont(font);
    painter.setPen(t.isDark() ? gold::kAccent : t.onPrimaryContainer);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, initials);
    return pm;
}

} // namespace

// Members are initialised in the order the header declares them, and m_list must come before
// m_listLayout, which is constructed on it. m_list starts without a parent and is handed to the
// scroll area further down.
AppSidebar::AppSidebar(providers::ProviderContainer &container, QWidget *parent)
    : QFrame(parent)
    , m_container(container)
    , m_logo(new SidebarLogoMark(this))
    , m_brand(new QWidget(this))
    , m_toggle(new QToolButton(this))
    , m_filter(new QLineEdit(this))
    , m_caption(new QLabel(QStringLiteral("MODULES"), this))
    , m_list(new QWidget)
    , m_listLayout(new QVBoxLayout(m_list))
    , m_footer(new QWidget(this))
    , m_widthAnimation(new QPropertyAnimation(this))
{
    setObjectName(QStringLiteral("appSidebar"));
    setProperty("kitRole", QStringLiteral("sidebar"));
    setAttribute(Qt::WA_StyledBackground, true);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("sidebarHeader"));
    header->setFixedHeight(68);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 0, 12, 0);
    headerLayout->setSpacing(12);
    // Adding the logo to this layout moves it from the sidebar to the header widget.
    // applyCollapsed relies on that: it reaches the header's layout through the logo's parent.
    headerLayout->addWidget(m_logo);
    auto *brandLayout = new QVBoxLayout(m_brand);
    brandLayout->setContentsMargins(0, 0, 0, 0);
    brandLayout->setSpacing(0);
    auto *name = new QLabel(QStringLiteral("VELTRA"), m_brand);
    name->setObjectName(QStringLiteral("sidebarBrand"));
    QFont nameFont = AppTheme::font(theme::TextStyle::titleMedium, QFont::Black);
    nameFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    name->setFont(nameFont);
    name->setStyleSheet(QStringLiteral("color: #D4AF37;"));
    auto *sub = new QLabel(QStringLiteral("School ERP"), m_brand);
    sub->setObjectName(QStringLiteral("sidebarBrandSub"));
    sub->setProperty("kitText", QStringLiteral("muted"));
    sub->setFont(AppTheme::font(theme::TextStyle::bodySmall));
    brandLayout->addWidget(name);
    brandLayout->addWidget(sub);
    headerLayout->addWidget(m_brand, 1);
    m_toggle->setObjectName(QStringLiteral("sidebarToggle"));
    m_toggle->setCursor(Qt::PointingHandCursor);
    headerLayout->addWidget(m_toggle);
    // The click does not call applyCollapsed. It changes the shared appearance state, and the
    // sidebar follows through its subscription, as it does when something else changes that state.
    connect(m_toggle, &QToolButton::clicked, this,
            [this] { m_container.read(theme::appearanceControllerProvider.notifier()).toggleSidebar(); });
    root->addWidget(header);

    auto *filterBox = new QWidget(this);
    auto *filterLayout = new QVBoxLayout(filterBox);
    filterLayout->setContentsMargins(12, 0, 12, 8);
    filterLayout->setSpacing(8);
    m_filter->setObjectName(QStringLiteral("sidebarFilter"));
    m_filter->setPlaceholderText(QStringLiteral("Filter modules…"));
    m_filter->setProperty("dense", true);
    m_filter->setClearButtonEnabled(true);
    filterLayout->addWidget(m_filter);
    m_caption->setObjectName(QStringLiteral("sidebarCaption"));
    m_caption->setProperty("kitText", QStringLiteral("caption"));
    m_caption->setContentsMargins(2, 0, 0, 0);
    filterLayout->addWidget(m_caption);
    filterLayout->addSpacing(6 - 8);
    root->addWidget(filterBox);
    // Typing, the clear button and setFilterText() all arrive here, so the tiles follow the field
    // whichever way its text changes.
    connect(m_filter, &QLineEdit::textChanged, this, [this] { rebuildItems(); });

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sidebarScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listLayout->setContentsMargins(8, 0, 8, 8);
    m_listLayout->setSpacing(2);
    // The stretch stays the last item and pushes the tiles to the top; rebuildItems inserts by
    // index in front of it.
    m_listLayout->addStretch(1);
    scroll->setWidget(m_list);
    root->addWidget(scroll, 1);

    auto *divider = new QFrame(this);
    divider->setProperty("kitRole", QStringLiteral("divider"));
    root->addWidget(divider);
    m_footer->setObjectName(QStringLiteral("sidebarFooter"));
    // The layout installs itself on m_footer, which owns it. It must exist before the first
    // applyCollapsed call below, because rebuildFooter fetches it from the widget.
    new QVBoxLayout(m_footer);
    m_footer->layout()->setContentsMargins(0, 0, 0, 0);
    root->addWidget(m_footer);

    // The animation drives the minimum width and the handler below copies each value to the
    // maximum, so both limits move together and the surrounding layout has to give the sidebar
    // exactly that width.
    m_widthAnimation->setTargetObject(this);
    m_widthAnimation->setPropertyName("minimumWidth");
    m_widthAnimation->setDuration(220);
    m_widthAnimation->setEasingCurve(QEasingCurve(QEasingCurve::OutCubic));
    connect(m_widthAnimation, &QPropertyAnimation::valueChanged, this,
            [this](const QVariant &value) { setMaximumWidth(value.toInt()); });

    const bool collapsed = m_container.read(theme::sidebarCollapsedProvider);
    // The stored state is applied without animation, so the sidebar starts at its final width.
    // This comes after all child widgets are set up, since applyCollapsed touches the header,
    // filter, toggle and footer.
    applyCollapsed(collapsed, false);
    m_subscription = std::make_unique<providers::ProviderSubscription>(
        m_container.listen(theme::sidebarCollapsedProvider,
                           [this](const std::optional<bool> &, const bool &next) { applyCollapsed(next, true); }));
}

// Defined here because the header only forward-declares ProviderSubscription, and the unique_ptr
// needs the complete type to delete it.
AppSidebar::~AppSidebar() = default;

void AppSidebar::setNavItems(const QList<NavDestination> &items)
{
    // The current location is remembered separately, so setNavItems and setCurrentLocation may be
    // called in either order.
    m_items = items;
    rebuildItems();
}

void AppSidebar::setUser(const ShellUser &user)
{
    m_user = user;
    rebuildFooter();
}

void AppSidebar::setCurrentLocation(const QString &location)
{
    m_location = location;
    // The choice is made over all items, not just the filtered ones. When the filter hides the
    // matching item, no other tile lights up in its place.
    const QString active = AppNavigation::activeRoute(m_items, location);
    for (NavItemTile *tile : m_tiles) {
        tile->setActive(tile->destination().route == active);
    }
}

QString AppSidebar::filterText() const
{
    return m_filter->text();
}

void AppSidebar::setFilterText(const QString &text)
{
    m_filter->setText(text);
}

// Answers from the tiles on screen, so the result is also empty when the filter hides the current
// destination.
QString AppSidebar::activeRoute() const
{
    for (NavItemTile *tile : m_tiles) {
        if (tile->isActive()) {
            return tile->destination().route;
        }
    }
    return {};
}

void AppSidebar::applyCollapsed(bool collapsed, bool animate)
{
    // Compared before m_collapsed is overwritten; a report of the unchanged state then snaps to
    // the target width instead of animating.
    const bool changed = collapsed != m_collapsed;
    m_collapsed = collapsed;
    const int target = collapsed ? kCollapsedWidth : kExpandedWidth;
    // A running animation would keep overwriting the width set below, so it is stopped first.
    m_widthAnimation->stop();
    if (animate && changed && isVisible()) {
        // Starting from the present width lets a second toggle in mid-animation turn back
        // smoothly, for example from 150 to 268 rather than jumping to 76 first.
        m_widthAnimation->setStartValue(width());
        m_widthAnimation->setEndValue(target);
        m_widthAnimation->start();
    } else {
        setFixedWidth(target);
    }
    m_brand->setVisible(!collapsed);
    // The parent is the box around the filter field, so the "MODULES" caption disappears with it.
    // The filter text itself is kept and still limits the tiles while collapsed.
    m_filter->parentWidget()->setVisible(!collapsed);
    m_toggle->setToolTip(collapsed ? QStringLiteral("Expand") : QStringLiteral("Collapse"));
    m_toggle->setAccessibleName(m_toggle->toolTip());
    auto *header = static_cast<QHBoxLayout *>(m_logo->parentWidget()->layout());
    // Collapsed, the margins 12 and 4, the 38 pixel logo and the spacing of 2 leave 76 - 56 = 20
    // pixels for the toggle button.
    header->setContentsMargins(collapsed ? 12 : 16, 0, collapsed ? 4 : 12, 0);
    header->setSpacing(collapsed ? 2 : 12);
    for (NavItemTile *tile : m_tiles) {
        tile->setCollapsed(collapsed);
    }
    // Both calls read m_collapsed, so they must come after it is updated.
    refreshIcons();
    rebuildFooter();
}

void AppSidebar::rebuildItems()
{
    for (NavItemTile *tile : m_tiles) {
        // Deletion waits for the event loop, because a rebuild may be triggered from within a
        // tile's own click signal. The list is cleared at once so that no later loop touches a
        // tile about to go.
        tile->deleteLater();
    }
    m_tiles.clear();
    m_visible = AppNavigation::filter(m_items, m_filter->text());
    const QString active = AppNavigation::activeRoute(m_items, m_location);
    int index = 0;
    for (const NavDestination &item : m_visible) {
        auto *tile = new NavItemTile(item, m_list);
        tile->setCollapsed(m_collapsed);
        tile->setActive(item.route == active);
        // The route is captured by value, since item refers into m_visible, which the next rebuild
        // replaces.
        connect(tile, &QAbstractButton::clicked, this, [this, route = item.route] { emit navigationRequested(route); });
        // Counting up from 0 keeps the order of m_visible and places the new tiles ahead of the
        // stretch, and of old tiles still waiting for deletion.
        m_listLayout->insertWidget(index++, tile);
        m_tiles.append(tile);
    }
}

void AppSidebar::rebuildFooter()
{
    QLayout *layout = m_footer->layout();
    // takeAt hands the layout item to the caller, and deleting it does not delete its widget, so
    // the two are released separately. The widget goes later because its sign-out button may be
    // the one whose click led here.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (item->widget()) {
            item->widget()->deleteLater();
        }
        delete item;
    }
    const auto &t = AppTheme::current();
    // There is no room for the profile when collapsed, so the footer shrinks to a sign-out button
    // emitting the same signal as the one in the full tile.
    if (m_collapsed) {
        auto *box = new QWidget(m_footer);
        auto *boxLayout = new QHBoxLayout(box);
        boxLayout->setContentsMargins(8, 8, 8, 8);
        auto *signOut = new QToolButton(box);
        signOut->setObjectName(QStringLiteral("sidebarSignOut"));
        signOut->setToolTip(QStringLiteral("Sign out"));
        signOut->setAccessibleName(QStringLiteral("Sign out"));
        signOut->setIcon(KitIcons::icon(icons::kLogout, t.onSurfaceVariant, 20));
        signOut->setIconSize(QSize(20, 20));
        signOut->setCursor(Qt::PointingHandCursor);
        connect(signOut, &QToolButton::clicked, this, &AppSidebar::signOutRequested);
        boxLayout->addWidget(signOut, 0, Qt::AlignHCenter);
        layout->addWidget(box);
        return;
    }
    auto *tile = new QWidget(m_footer);
    tile->setObjectName(QStringLiteral("sidebarProfile"));
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    auto *avatar = new QLabel(tile);
    avatar->setObjectName(QStringLiteral("profileAvatar"));
    avatar->setPixmap(sidebarAvatar(m_user.displayInitials(), 18, 13, QFont::Bold));
    avatar->setFixedSize(36, 36);
    row->addWidget(avatar);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *name = new QLabel(m_user.displayName(), tile);
    name->setObjectName(QStringLiteral("profileName"));
    name->setFont(AppTheme::font(theme::TextStyle::bodyMedium, QFont::DemiBold));
    // With no minimum and an ignored size hint, a long user name is cut to the space left over
    // instead of forcing the sidebar wider.
    name->setMinimumWidth(0);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *role = new QLabel(m_user.signedIn ? m_user.roleLabel : QString(), tile);
    role->setObjectName(QStringLiteral("profileRole"));
    role->setProperty("kitText", QStringLiteral("muted"));
    QFont roleFont = AppTheme::font(theme::TextStyle::labelSmall);
    roleFont.setPixelSize(10);
    role->setFont(roleFont);
    texts->addWidget(name);
    texts->addWidget(role);
    row->addLayout(texts, 1);
    auto *signOut = new QToolButton(tile);
    signOut->setObjectName(QStringLiteral("profileSignOut"));
    signOut->setToolTip(QStringLiteral("Sign Out"));
    signOut->setAccessibleName(QStringLiteral("Sign Out"));
    signOut->setIcon(KitIcons::icon(icons::kLogout, t.onSurfaceVariant, 18));
    signOut->setIconSize(QSize(18, 18));
    signOut->setCursor(Qt::PointingHandCursor);
    connect(signOut, &QToolButton::clicked, this, &AppSidebar::signOutRequested);
    row->addWidget(signOut);
    layout->addWidget(tile);
}

// The toggle, search and sign-out icons and the avatar have theme colours fixed in their pixels,
// so a style change has to recreate them.
void AppSidebar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::StyleChange) {
        refreshIcons();
        rebuildFooter();
    }
    QFrame::changeEvent(event);
}

void AppSidebar::refreshIcons()
{
    const auto &t = AppTheme::current();
    m_toggle->setIcon(KitIcons::icon(m_collapsed ? icons::kMenu : icons::kMenuOpen, t.onSurfaceVariant, 18));
    m_toggle->setIconSize(QSize(18, 18));
    // Replaced in place: removing the action deletes its button while a theme change re-polishes every widget.
    const QIcon glyph = KitIcons::icon(icons::kSearch, t.onSurfaceVariant, 18);
    // The action is a child of the line edit and is found again by its object name, so repeated
    // refreshes do not pile up search icons. The first call finds none and creates it.
    QAction *icon = m_filter->findChild<QAction *>(QStringLiteral("filterIcon"));
    if (icon) {
        icon->setIcon(glyph);
    } else {
        icon = m_filter->addAction(glyph, QLineEdit::LeadingPosition);
        icon->setObjectName(QStringLiteral("filterIcon"));
    }
}

} // namespace veltra::presentation
