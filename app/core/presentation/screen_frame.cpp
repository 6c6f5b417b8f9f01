/*
 * Lays out a screen as a header, a tools row, a body slot and a status line, keeping the optional
 * parts hidden until a caller gives them content. Actions go into the header, and those with an
 * icon are also listed so that refreshIcons can repaint them when the theme changes. F5 belongs to
 * the window: one shortcut per window asks refreshShownScreen for a visible frame with a Refresh,
 * and runs the window's fallback when there is none. Frames attach that shortcut when shown,
 * because by then window() is the window they appear in.
 */
#include "core/presentation/screen_frame.h"

#include "core/presentation/responsive.h"
#include "core/presentation/wheel_guard.h"
#include "core/theme/app_theme.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace veltra::presentation {

using theme::AppTheme;

namespace {

// The one F5 of a window. A subclass rather than a plain shortcut so that the window's fallback lives on it.
class ScreenFrameRefreshKey : public QShortcut
{
public:
    explicit ScreenFrameRefreshKey(QWidget *window)
        : QShortcut(QKeySequence(Qt::Key_F5), window)
    {
        setObjectName(QStringLiteral("windowRefreshKey"));
        setContext(Qt::WindowShortcut);
        connect(this, &QShortcut::activated, this, [this] {
            // The parent is the window given to the constructor. The fallback runs only when no
            // shown frame has a Refresh, and an empty fallback leaves F5 without effect.
            if (!ScreenFrame::refreshShownScreen(qobject_cast<QWidget *>(parent())) && fallback) {
                fallback();
            }
        });
    }

    std::function<void()> fallback;
};

// Finds the window's key or creates it, so repeated calls share one. Two enabled F5 shortcuts in
// the same window would be ambiguous to Qt, and neither would emit activated. The search stays
// with direct children because a dialog parented to this window holds a key of its own.
ScreenFrameRefreshKey *screenFrameRefreshKey(QWidget *window)
{
    for (QShortcut *shortcut : window->findChildren<QShortcut *>(QStringLiteral("windowRefreshKey"),
                                                                  Qt::FindDirectChildrenOnly)) {
        // The class has no Q_OBJECT macro, so qobject_cast cannot tell it from a plain QShortcut.
        if (auto *key = dynamic_cast<ScreenFrameRefreshKey *>(shortcut)) {
            return key;
        }
    }
    return new ScreenFrameRefreshKey(window);
}

} // namespace

ScreenFrame::ScreenFrame(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(title))
    , m_subtitle(new QLabel)
    , m_toolsRow(new QWidget(this))
    , m_filterHost(new QWidget(this))
    , m_bodySlot(new QVBoxLayout)
    , m_statusLine(new QFrame(this))
    , m_status(new QLabel(m_statusLine))
{
    setObjectName(QStringLiteral("screenFrame"));
    WheelGuard::install();
    setProperty("kitRole", QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground, true);

    auto *titleBlock = new QWidget;
    auto *titleLayout = new QVBoxLayout(titleBlock);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(2);
    m_title->setObjectName(QStringLiteral("screenTitle"));
    m_title->setFont(AppTheme::font(theme::TextStyle::headlineSmall, 800));
    m_subtitle->setObjectName(QStringLiteral("screenSubtitle"));
    m_subtitle->setProperty("kitText", QStringLiteral("muted"));
    m_subtitle->hide();
    titleLayout->addWidget(m_title);
    titleLayout->addWidget(m_subtitle);
    m_header = new ResponsivePageHeader(titleBlock, {}, true, this);

    auto *toolsLayout = new QHBoxLayout(m_toolsRow);
    toolsLayout->setContentsMargins(0, 0, 0, 0);
    toolsLayout->setSpacing(12);
    m_toolsRow->hide();
    m_filters = new FlowLayout(m_filterHost, 8, 8);
    m_filterHost->setObjectName(QStringLiteral("screenFilters"));
    m_filterHost->hide();
    toolsLayout->addWidget(m_filterHost, 1);

    m_statusLine->setObjectName(QStringLiteral("screenStatusLine"));
    m_statusLine->setProperty("kitRole", QStringLiteral("statusLine"));
    auto *statusLayout = new QHBoxLayout(m_statusLine);
    statusLayout->setContentsMargins(24, 6, 24, 6);
    m_status->setObjectName(QStringLiteral("screenStatus"));
    statusLayout->addWidget(m_status);
    m_statusLine->hide();

    auto *content = new QVBoxLayout;
    content->setContentsMargins(24, 20, 24, 16);
    content->setSpacing(16);
    content->addWidget(m_header);
    content->addWidget(m_toolsRow);
    m_bodySlot->setContentsMargins(0, 0, 0, 0);
    content->addLayout(m_bodySlot, 1);

    // The outer layout has no margins so that the status line spans the full width, while the
    // padding belongs to the content layout above it.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(content, 1);
    layout->addWidget(m_statusLine);
}

ScreenFrame *ScreenFrame::fill(QWidget *screen, const QString &title)
{
    // The screen must not have a layout yet, since Qt does not replace an existing one.
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new ScreenFrame(title, screen);
    layout->addWidget(frame);
    return frame;
}

void ScreenFrame::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString ScreenFrame::title() const
{
    return m_title->text();
}

void ScreenFrame::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

QPushButton *ScreenFrame::addAction(const QString &label, std::function<void()> onTriggered, ActionKind kind,
                                    IconGlyph icon, const QKeySequence &shortcut)
{
    auto *button = new QPushButton(label);
    // Spaces are dropped and the rest lowered, so "Add student" gives "action_addstudent".
    // Changing a label therefore changes the name that style rules or lookups would use.
    button->setObjectName(QStringLiteral("action_") + QString(label).remove(QLatin1Char(' ')).toLower());
    button->setCursor(Qt::PointingHandCursor);
    if (kind == ActionKind::primary) {
        button->setProperty("variant", QStringLiteral("filled"));
    } else if (kind == ActionKind::text) {
        button->setProperty("variant", QStringLiteral("text"));
    }
    if (!shortcut.isEmpty()) {
        auto *sc = new QShortcut(shortcut, this);
        // The shortcut works only while the focus is inside this frame, so two screens in one
        // window can use the same keys. It clicks the button instead of calling the callback, so a
        // disabled button also disables its shortcut.
        sc->setContext(Qt::WidgetWithChildrenShortcut);
        connect(sc, &QShortcut::activated, button, &QPushButton::click);
        button->setToolTip(QStringLiteral("%1 (%2)").arg(label, shortcut.toString(QKeySequence::NativeText)));
    }
    connect(button, &QPushButton::clicked, this, [onTriggered = std::move(onTriggered)] {
        if (onTriggered) {
            onTriggered();
        }
    });
    if (icon != icons::kNone) {
        // The list holds plain pointers that refreshIcons dereferences on every theme change, so a
        // listed button has to live as long as the frame.
        m_iconButtons.append({button, {icon, kind}});
    }
    m_header->addAction(button);
    refreshIcons();
    return button;
}

QPushButton *ScreenFrame::setRefreshAction(std::function<void()> onRefresh)
{
    // No shortcut is passed to addAction, because F5 is registered once per window and not per
    // frame. The tooltip that addAction would have written is therefore set by hand.
    m_refresh = addAction(QStringLiteral("Refresh"), std::move(onRefresh), ActionKind::secondary, icons::kRefresh);
    m_refresh->setToolTip(QStringLiteral("Refresh (%1)").arg(QKeySequence(Qt::Key_F5).toString(QKeySequence::NativeText)));
    // A frame already on screen has had its showEvent, so the window's key is made here; otherwise
    // showEvent makes it.
    if (isVisible()) {
        screenFrameRefreshKey(window());
    }
    return m_refresh;
}

bool ScreenFrame::refreshShownScreen(QWidget *window)
{
    if (!window) {
        return false;
    }
    // findChildren leaves out the window itself, so a frame that is its own window is added by
    // hand, at the front.
    QList<ScreenFrame *> frames = window->findChildren<ScreenFrame *>();
    if (auto *self = qobject_cast<ScreenFrame *>(window)) {
        frames.prepend(self);
    }
    const QWidget *focus = window->focusWidget();
    ScreenFrame *chosen = nullptr;
    for (ScreenFrame *frame : frames) {
        if (!frame->m_refresh || !frame->isVisible()) {
            continue;
        }
        // The innermost shown frame around the focus, else the first shown one.
        if (!chosen) {
            chosen = frame;
        } else if (focus && frame->isAncestorOf(focus)
                   && (!chosen->isAncestorOf(focus) || chosen->isAncestorOf(frame))) {
            // With an outer frame A around B and the focus inside B, A is chosen first and B then
            // replaces it, because A is an ancestor of B. In the opposite order B stays, since it
            // is not an ancestor of A.
            chosen = frame;
        }
    }
    if (!chosen) {
        return false;
    }
    // A Refresh that is busy (disabled) is still the screen's own: F5 then does nothing.
    chosen->m_refresh->click();
    return true;
}

void ScreenFrame::setWindowRefreshFallback(QWidget *window, std::function<void()> fallback)
{
    if (window) {
        screenFrameRefreshKey(window)->fallback = std::move(fallback);
    }
}

QLineEdit *ScreenFrame::enableSearch(const QString &hint)
{
    if (m_search) {
        m_search->setPlaceholderText(hint);
        return m_search;
    }
    m_search = new QLineEdit(m_toolsRow);
    m_search->setObjectName(QStringLiteral("screenSearch"));
    m_search->setPlaceholderText(hint);
    m_search->setClearButtonEnabled(true);
    m_search->setMinimumWidth(260);
    m_search->setMaximumWidth(420);
    m_searchDelay = new QTimer(this);
    m_searchDelay->setSingleShot(true);
    m_searchDelay->setInterval(250);
    // Each edit restarts the single-shot timer, so the signal comes 250 ms after the last one:
    // edits at 0, 100 and 200 ms give one signal at about 450 ms.
    connect(m_search, &QLineEdit::textChanged, m_searchDelay, qOverload<>(&QTimer::start));
    connect(m_searchDelay, &QTimer::timeout, this, [this] { emit searchChanged(m_search->text()); });
    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, m_search, [this] {
        m_search->setFocus();
        m_search->selectAll();
    });
    // Index 0 keeps the field left of the filters even when those were added first. The cast
    // relies on the constructor having given this row a QHBoxLayout.
    static_cast<QHBoxLayout *>(m_toolsRow->layout())->insertWidget(0, m_search);
    m_toolsRow->show();
    refreshIcons();
    return m_search;
}

void ScreenFrame::addFilter(QWidget *filter)
{
    m_filters->addWidget(filter);
    m_filterHost->show();
    m_toolsRow->show();
}

void ScreenFrame::setBody(QWidget *body)
{
    if (m_body) {
        // Deletion waits for the event loop, so a body can be replaced from a handler of one of
        // its own signals. Passing null just removes the current body.
        m_body->deleteLater();
    }
    m_body = body;
    if (body) {
        m_bodySlot->addWidget(body);
    }
}

void ScreenFrame::setStatus(const QString &status)
{
    m_status->setText(status);
    m_statusLine->setVisible(!status.isEmpty());
}

QString ScreenFrame::status() const
{
    return m_status->text();
}

void ScreenFrame::changeEvent(QEvent *event)
{
    // The icons are drawn in theme colours, so they have to be made again when the style or
    // palette changes.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
        refreshIcons();
    }
    QWidget::changeEvent(event);
}

void ScreenFrame::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_refresh) {
        screenFrameRefreshKey(window());
    }
}

void ScreenFrame::refreshIcons()
{
    const auto &t = AppTheme::current();
    for (const auto &[button, spec] : m_iconButtons) {
        const QColor color = spec.second == ActionKind::primary ? t.filledButtonText
                             : spec.second == ActionKind::text  ? t.textButton
                                                                : t.outlinedButton;
        button->setIcon(KitIcons::icon(spec.first, color, 18));
    }
    if (m_search) {
        // The icon is replaced in place: removing the action would delete its button widget while the
        // application re-polishes every widget (a theme change), which then touches the deleted one.
        const QIcon glyph = KitIcons::icon(icons::kSearch, t.onSurfaceVariant, 18);
        // The action is found again by its object name, so repeated refreshes never add a second
        // icon to the field.
        QAction *icon = m_search->findChild<QAction *>(QStringLiteral("searchIcon"));
        if (icon) {
            icon->setIcon(glyph);
        } else {
            icon = m_search->addAction(glyph, QLineEdit::LeadingPosition);
            icon->setObjectName(QStringLiteral("searchIcon"));
        }
    }
}

std::function<void()> goTo(std::function<void(const QString &location)> go, const QString &route)
{
    // The lambda owns copies of both values, so it can outlive the caller. Calling an empty
    // std::function would throw, hence the test.
    return [go = std::move(go), route] {
        if (go) {
            go(route);
        }
    };
}

QScrollArea *scrollArea(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of the content and deletes it with itself.
    scroll->setWidget(content);
    return scroll;
}

} // namespace veltra::presentation
