/*
 * Shows the bar above the page and turns clicks into signals; the theme is the one thing it
 * switches itself, through the appearance controller. Setters such as setUser() and setCompact()
 * store a value and call refresh(), which works out visibility, fonts, labels and badge from the
 * stored state and ends in refreshIcons(), where icons and colours are made from the current
 * theme. A change of theme mode reaches refresh() through the provider subscription, a style
 * change reaches refreshIcons() through changeEvent(). The account menu is built anew at each
 * opening from accountMenuEntries(), and a chosen entry runs through triggerAccountMenuEntry().
 */
#include "core/presentation/shell/app_top_bar.h"

#include "core/presentation/kit_icons.h"
#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "core/theme/appearance_controller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace veltra::presentation {

using theme::AppTheme;

namespace {

// The shortcut itself, the tooltip and the hint in the search box all take the key from here, so
// what is shown cannot drift from what works.
QKeySequence topBarSearchKey()
{
    return QKeySequence(Qt::CTRL | Qt::Key_K);
}

// These buttons show no text, so the tip doubles as the name a screen reader speaks. The theme
// button passes an empty tip because its label depends on the mode; refresh() fills in both.
QToolButton *topBarIconButton(const QString &name, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(22, 22));
    button->setFixedSize(40, 40);
    return button;
}

// The pixmap is 76 by 76 device pixels with a ratio of 2, so the painter works in 38 by 38 logical
// units and the result stays sharp on dense screens.
QIcon topBarAvatar(const QString &initials)
{
    const auto &t = AppTheme::current();
    constexpr int size = 38;
    QPixmap pm(QSize(size, size) * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 2-pixel ring with a gold border around the avatar of radius 16.
    painter.setPen(QPen(AppTheme::withOpacity(theme::gold::kAccent, 0.55), 1.5));
    painter.setBrush(Qt::NoBrush);
    // Inset by 0.75, half the pen width, so the stroke's outer edge falls exactly on 0 and 38 and
    // is not cut off. The disc below spans 3 to 35, which leaves a gap of 1.5 inside the ring.
    painter.drawEllipse(QRectF(0.75, 0.75, size - 1.5, size - 1.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(t.isDark() ? AppTheme::withOpacity(theme::gold::kAccent, 0.22) : t.primaryContainer);
    painter.drawEllipse(QRectF(3, 3, 32, 32));
    QFont font = AppTheme::font(theme::TextStyle::labelMedium, 800);
    // A pixel size replaces the size of the text style, so the initials keep their proportion to
    // the 32-pixel disc.
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(t.isDark() ? theme::gold::kAccent : t.onPrimaryContainer);
    painter.drawText(QRect(3, 3, 32, 32), Qt::AlignCenter, initials);
    return QIcon(pm);
}

} // namespace

// The container is kept as a reference and read on later clicks and refreshes, so it must outlive
// the bar. The badge is a child of the notifications button, not of the bar: it moves and hides
// with that button, and m_notifications must stay declared before m_badge for it to exist in time.
AppTopBar::AppTopBar(providers::ProviderContainer &container, QWidget *parent)
    : QFrame(parent)
    , m_container(container)
    , m_back(topBarIconButton(QStringLiteral("topBarBack"), QStringLiteral("Back"), this))
    , m_menu(topBarIconButton(QStringLiteral("topBarMenu"), QStringLiteral("Open menu"), this))
    , m_title(new QLabel(this))
    , m_searchIcon(topBarIconButton(QStringLiteral("topBarSearchIcon"), QStringLiteral("Global Search"), this))
    , m_searchBox(new QPushButton(this))
    , m_messages(topBarIconButton(QStringLiteral("topBarMessages"), QStringLiteral("Messages"), this))
    , m_notifications(topBarIconButton(QStringLiteral("topBarNotifications"), QStringLiteral("Notifications"), this))
    , m_badge(new QLabel(m_notifications))
    , m_theme(topBarIconButton(QStringLiteral("topBarTheme"), QString(), this))
    , m_appearance(topBarIconButton(QStringLiteral("topBarAppearance"), QStringLiteral("Appearance"), this))
    , m_account(topBarIconButton(QStringLiteral("topBarAccount"), QStringLiteral("Account menu"), this))
{
    setObjectName(QStringLiteral("appTopBar"));
    setProperty("kitRole", QStringLiteral("topBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(kHeight);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8 + 8, 0, 8 + 8, 0);
    row->setSpacing(4);
    row->addWidget(m_back);
    row->addWidget(m_menu);
    row->addSpacing(4);
    m_title->setObjectName(QStringLiteral("topBarTitle"));
    // With the width hint ignored, a long title cannot force the bar wider or push the buttons
    // out; the stretch of 1 gives it whatever room is left.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_title, 1);
    row->addWidget(m_searchIcon);
    m_searchBox->setObjectName(QStringLiteral("topBarSearchBox"));
    m_searchBox->setCursor(Qt::PointingHandCursor);
    m_searchBox->setAccessibleName(QStringLiteral("Search ERP…"));
    m_searchBox->setToolTip(QStringLiteral("Search ERP… (%1)").arg(topBarSearchKey().toString(QKeySequence::NativeText)));
    m_searchBox->setMinimumWidth(140);
    m_searchBox->setMaximumWidth(220);
    m_searchBox->setFixedHeight(40);
    row->addWidget(m_searchBox);
    row->addSpacing(8);
    row->addWidget(m_messages);
    row->addWidget(m_notifications);
    row->addWidget(m_theme);
    row->addWidget(m_appearance);
    row->addSpacing(4);
    // Replaces the 40 and 22 pixels set by topBarIconButton(), so the 38-pixel avatar is shown
    // unscaled.
    m_account->setFixedSize(44, 44);
    m_account->setIconSize(QSize(38, 38));
    row->addWidget(m_account);

    m_badge->setObjectName(QStringLiteral("notificationsBadge"));
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setStyleSheet(QStringLiteral("background: #D4AF37; color: #000000; border-radius: 8px; padding: 2px 5px; "
                                          "font-size: 10px; font-weight: 800;"));
    m_badge->hide();

    connect(m_back, &QToolButton::clicked, this, &AppTopBar::backRequested);
    connect(m_menu, &QToolButton::clicked, this, &AppTopBar::menuRequested);
    const auto goSearch = [this] { emit navigationRequested(QStringLiteral("/dashboard/search")); };
    connect(m_searchIcon, &QToolButton::clicked, this, goSearch);
    connect(m_searchBox, &QPushButton::clicked, this, goSearch);
    // The search box's hint names the key: Ctrl+K opens the search from anywhere in the window.
    m_searchKey = new QShortcut(topBarSearchKey(), this);
    m_searchKey->setObjectName(QStringLiteral("topBarSearchKey"));
    m_searchKey->setContext(Qt::WindowShortcut);
    connect(m_searchKey, &QShortcut::activated, this, goSearch);
    connect(m_messages, &QToolButton::clicked, this, [this] { emit navigationRequested(QStringLiteral("/dashboard/chat")); });
    connect(m_notifications, &QToolButton::clicked, this,
            [this] { emit navigationRequested(QStringLiteral("/dashboard/notifications")); });
    // Only asks for the switch. The button's own icon and label follow when themeModeProvider
    // reports the new mode to the subscription below.
    connect(m_theme, &QToolButton::clicked, this,
            [this] { m_container.read(theme::appearanceControllerProvider.notifier()).toggleTheme(); });
    connect(m_appearance, &QToolButton::clicked, this,
            [this] { emit navigationRequested(QStringLiteral("/dashboard/settings/appearance")); });
    connect(m_account, &QToolButton::clicked, this, &AppTopBar::openAccountMenu);

    // The callback captures this, so the subscription is held as a member and does not outlive the
    // bar.
    m_subscription = std::make_unique<providers::ProviderSubscription>(m_container.listen(
        theme::themeModeProvider, [this](const std::optional<theme::ThemeMode> &, const theme::ThemeMode &) { refresh(); }));
    // Gives the buttons their first icons and the theme button its label. It must come after
    // m_searchKey is created, because refresh() uses that pointer unchecked.
    refresh();
}

// Defined here and not in the header, where ProviderSubscription is only forward-declared: the
// unique_ptr needs the complete type to delete it.
AppTopBar::~AppTopBar() = default;

void AppTopBar::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString AppTopBar::title() const
{
    return m_title->text();
}

void AppTopBar::setShowBack(bool show)
{
    m_showBack = show;
    refresh();
}

void AppTopBar::setShowMenuButton(bool show)
{
    m_showMenu = show;
    refresh();
}

void AppTopBar::setUser(const ShellUser &user)
{
    m_user = user;
    refresh();
}

// Zero and negative counts give the empty text, which refresh() reads as "hide the badge". So 9
// gives "9" and 10 gives "9+".
QString AppTopBar::badgeText(int count)
{
    if (count <= 0) {
        return {};
    }
    return count > 9 ? QStringLiteral("9+") : QString::number(count);
}

void AppTopBar::setUnreadCount(int count)
{
    m_unread = count;
    refresh();
}

// Also changes what accountMenuEntries() returns: the actions that leave the bar turn up there. A
// menu already open keeps the entries it was built with.
void AppTopBar::setCompact(bool compact)
{
    m_compact = compact;
    refresh();
}

void AppTopBar::setWide(bool wide)
{
    m_wide = wide;
    refresh();
}

// Names the mode on offer, not the current one: dark gives "Light mode", any other mode gives
// "Dark mode".
QString AppTopBar::themeLabel() const
{
    const theme::ThemeMode mode = m_container.read(theme::themeModeProvider);
    return mode == theme::ThemeMode::dark ? QStringLiteral("Light mode") : QStringLiteral("Dark mode");
}

// The single list behind the menu: openAccountMenu() shows exactly these texts and
// triggerAccountMenuEntry() accepts no others. A compact bar in dark mode with a super admin gives
// Settings, Messages, Light mode, Appearance, Sign Out; a wide bar gives just Settings and Sign
// Out.
QStringList AppTopBar::accountMenuEntries() const
{
    QStringList entries {QStringLiteral("Settings")};
    if (m_compact) {
        entries << QStringLiteral("Messages") << themeLabel();
        if (m_user.signedIn && m_user.superAdmin) {
            entries << QStringLiteral("Appearance");
        }
    }
    entries << QStringLiteral("Sign Out");
    return entries;
}

// Texts are checked against the list as it is now, so "Appearance" does nothing for a user who is
// not a super admin, and "Messages" does nothing while the bar is wide. A theme label that went
// stale because the mode changed under an open menu is ignored too.
void AppTopBar::triggerAccountMenuEntry(const QString &text)
{
    if (!accountMenuEntries().contains(text)) {
        return;
    }
    if (text == QLatin1String("Settings")) {
        emit navigationRequested(QStringLiteral("/dashboard/settings"));
    } else if (text == QLatin1String("Messages")) {
        emit navigationRequested(QStringLiteral("/dashboard/chat"));
    } else if (text == QLatin1String("Appearance")) {
        emit navigationRequested(QStringLiteral("/dashboard/settings/appearance"));
    } else if (text == QLatin1String("Sign Out")) {
        emit signOutRequested();
    } else {
        // After the check at the top, the current themeLabel() is the only text that can get here.
        // A new entry in accountMenuEntries() needs its own branch above, or it would switch the
        // theme.
        m_container.read(theme::appearanceControllerProvider.notifier()).toggleTheme();
    }
}

void AppTopBar::openAccountMenu()
{
    const auto &t = AppTheme::current();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("accountMenu"));
    // popup() returns at once, so the menu must live on after this method; it deletes itself when
    // closed, and its header and actions go with it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto *header = new QWidgetAction(menu);
    auto *headerBox = new QWidget(menu);
    auto *headerLayout = new QVBoxLayout(headerBox);
    headerLayout->setContentsMargins(12, 8, 12, 8);
    headerLayout->setSpacing(0);
    auto *name = new QLabel(m_user.displayName(), headerBox);
    name->setFont(AppTheme::font(theme::TextStyle::bodyMedium, QFont::Bold));
    auto *role = new QLabel(m_user.signedIn ? m_user.roleLabel : QString(), headerBox);
    role->setProperty("kitText", QStringLiteral("muted"));
    headerLayout->addWidget(name);
    headerLayout->addWidget(role);
    header->setDefaultWidget(headerBox);
    // Disabled, so the name and role are shown but cannot be chosen like an entry.
    header->setEnabled(false);
    menu->addAction(header);
    menu->addSeparator();
    const QStringList entries = accountMenuEntries();
    for (const QString &entry : entries) {
        if (entry == QLatin1String("Sign Out")) {
            menu->addSeparator();
        }
        // Of the present entries only "Settings" keeps this default glyph.
        IconGlyph glyph = icons::kPerson;
        if (entry == QLatin1String("Messages")) {
            glyph = icons::kChat;
        } else if (entry == QLatin1String("Appearance")) {
            glyph = icons::kPalette;
        } else if (entry == QLatin1String("Sign Out")) {
            glyph = icons::kLogout;
        } else if (entry == QLatin1String("Light mode")) {
            glyph = icons::kLightMode;
        } else if (entry == QLatin1String("Dark mode")) {
            glyph = icons::kDarkMode;
        }
        QAction *action = menu->addAction(KitIcons::icon(glyph, t.onSurfaceVariant, 18), entry);
        // The entry is captured by value: the list it comes from is gone by the time the user
        // clicks.
        connect(action, &QAction::triggered, this, [this, entry] { triggerAccountMenuEntry(entry); });
    }
    // Lines up the right edges of menu and button: a menu 200 wide under the 44-pixel button
    // starts at x = -156. The size hint stands in for the width, which is not settled before the
    // menu is shown; y = 48 leaves 4 pixels below the button.
    menu->popup(m_account->mapToGlobal(QPoint(m_account->width() - menu->sizeHint().width(), 48)));
}

// Derives everything from the stored fields and the theme mode, so setters may come in any order
// and as often as needed.
void AppTopBar::refresh()
{
    m_back->setVisible(m_showBack);
    // Back wins over the menu button: the two never show together, even in a narrow window.
    m_menu->setVisible(!m_showBack && m_showMenu);
    QFont titleFont = AppTheme::font(m_compact ? theme::TextStyle::titleMedium : theme::TextStyle::titleLarge, 800);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
    m_title->setFont(titleFont);
    // The search only for those its page admits: the others would land on "Access Denied".
    const bool search = m_user.searchAllowed;
    m_searchIcon->setVisible(m_compact && search);
    m_searchBox->setVisible(!m_compact && search);
    // The shortcut is an object of its own and would still fire with both search buttons hidden,
    // so it is switched off separately.
    m_searchKey->setEnabled(search);
    m_messages->setVisible(!m_compact);
    m_theme->setVisible(!m_compact);
    // The same user condition stands in accountMenuEntries() for the compact bar; the two must
    // change together.
    m_appearance->setVisible(!m_compact && m_user.signedIn && m_user.superAdmin);
    const QString label = themeLabel();
    m_theme->setToolTip(label);
    m_theme->setAccessibleName(label);
    const QString badge = badgeText(m_unread);
    m_badge->setText(badge);
    m_badge->setVisible(!badge.isEmpty());
    if (!badge.isEmpty()) {
        // No layout manages the badge, so it has to be sized to its new text before its width is
        // used: 18 wide on the 40-pixel button puts it at x = 22, flush right.
        m_badge->adjustSize();
        m_badge->move(m_notifications->width() - m_badge->width(), 0);
        m_badge->raise();
    }
    m_notifications->setAccessibleDescription(badge.isEmpty() ? QString() : QStringLiteral("%1 unread").arg(badge));
    refreshIcons();
}

// An icon gets its colour when it is made, so a change of theme needs new icons and not just a
// repaint.
void AppTopBar::refreshIcons()
{
    const auto &t = AppTheme::current();
    const QColor icon = t.appBarIcon;
    // In a right-to-left layout "back" points to the right.
    m_back->setIcon(KitIcons::icon(layoutDirection() == Qt::RightToLeft ? icons::kChevronRight : icons::kArrowBack,
                                   icon, 22));
    m_menu->setIcon(KitIcons::icon(icons::kMenu, icon, 22));
    m_searchIcon->setIcon(KitIcons::icon(icons::kSearch, icon, 22));
    m_messages->setIcon(KitIcons::icon(icons::kChatOutline, icon, 22));
    m_notifications->setIcon(KitIcons::icon(icons::kNotificationsNone, icon, 22));
    const bool dark = m_container.read(theme::themeModeProvider) == theme::ThemeMode::dark;
    // Shows the mode a click leads to, in step with themeLabel().
    m_theme->setIcon(KitIcons::icon(dark ? icons::kLightMode : icons::kDarkMode, icon, 22));
    m_appearance->setIcon(KitIcons::icon(icons::kPalette, icon, 22));
    m_account->setIcon(topBarAvatar(m_user.displayInitials()));
    m_searchBox->setIcon(KitIcons::icon(icons::kSearch, t.onSurfaceVariant, 18));
    m_searchBox->setIconSize(QSize(18, 18));
    // Three blanks set the key apart from the text, as in "Search ERP…   Ctrl+K"; the native form
    // follows the platform's way of writing keys.
    const QString hint = m_wide ? QStringLiteral("   ") + topBarSearchKey().toString(QKeySequence::NativeText) : QString();
    m_searchBox->setText(QStringLiteral("Search ERP…") + hint);
    // The style sheet goes on the search box alone. Setting one on the bar here would send it a
    // StyleChange, and changeEvent() would call this method again without end.
    m_searchBox->setStyleSheet(QStringLiteral("QPushButton#topBarSearchBox { background: transparent; color: %1; "
                                              "border: 1px solid %2; border-radius: 12px; padding: 0px 12px; "
                                              "text-align: left; font-weight: 500; min-width: 0px; min-height: 0px; }"
                                              "QPushButton#topBarSearchBox:hover { background: %3; }")
                                   .arg(AppTheme::css(t.onSurfaceVariant),
                                        AppTheme::css(AppTheme::withOpacity(t.isDark() ? t.onSurfaceVariant : t.outlineVariant, 0.4)),
                                        AppTheme::css(AppTheme::withOpacity(t.onSurface, 0.05))));
}

// Catches style changes that come without a new theme mode, for which the subscription stays
// silent.
void AppTopBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::StyleChange) {
        refreshIcons();
    }
    QFrame::changeEvent(event);
}

} // namespace veltra::presentation
