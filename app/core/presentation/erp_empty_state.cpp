/*
 * Draws a centred placeholder panel (round icon badge, title, message, optional action) and builds
 * an error panel on top of it. The panel's colours are baked into a pixmap, so the badge is
 * painted again whenever the icon, style or palette changes. The error widget owns one such panel,
 * hands it a Retry button as its action, and turns a raw error string into title, message and icon
 * by searching it for known words. A click on Retry emits the signal first and then runs the
 * callback, if one was given.
 */
#include "core/presentation/erp_empty_state.h"

#include "core/theme/app_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltra::presentation {

using theme::AppTheme;

namespace {

// Paints in logical pixels: the pixmap is 160 x 160 device pixels with a ratio of 2, so the
// painter sees an 80 x 80 area and the badge stays sharp on dense screens. The ratio has to be set
// before the painter is opened, or the coordinates below would cover only a quarter of the pixmap.
QPixmap emptyStateBadge(IconGlyph icon)
{
    const auto &t = AppTheme::current();
    constexpr int size = 80;
    constexpr qreal ratio = 2.0;
    QPixmap pm(QSize(size, size) * ratio);
    pm.setDevicePixelRatio(ratio);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(t.surfaceContainerLow);
    painter.setPen(QPen(AppTheme::withOpacity(t.outline, t.isDark() ? 0.6 : 1.0), 1));
    // A 1 px pen is centred on the outline, so the circle runs from 0.5 to 79.5 and its stroke
    // fills 0 to 80 without being cut at the edge.
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    painter.setPen(t.onSurfaceVariant);
    painter.setFont(KitIcons::font(36));
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, KitIcons::text(icon));
    return pm;
}

} // namespace

ErpEmptyState::ErpEmptyState(IconGlyph icon, const QString &title, const QString &message, QWidget *parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_iconLabel(new QLabel(this))
    , m_title(new QLabel(title, this))
    , m_message(new QLabel(message, this))
    , m_actionSlot(new QVBoxLayout)
{
    setObjectName(QStringLiteral("erpEmptyState"));
    m_iconLabel->setObjectName(QStringLiteral("emptyStateIcon"));
    m_title->setObjectName(QStringLiteral("emptyStateTitle"));
    m_message->setObjectName(QStringLiteral("emptyStateMessage"));
    // Titles and messages (error texts included) can carry outside text: never read as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_message->setTextFormat(Qt::PlainText);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(0);
    // This stretch and the equal one at the end share the spare height, which keeps the content
    // vertically centred.
    layout->addStretch(1);
    // Equal to the logical size of the pixmap from emptyStateBadge; the label does not scale its
    // pixmap, so the two sizes have to change together.
    m_iconLabel->setFixedSize(80, 80);
    layout->addWidget(m_iconLabel, 0, Qt::AlignHCenter);
    layout->addSpacing(24);
    m_title->setFont(AppTheme::font(theme::TextStyle::titleLarge, QFont::Bold));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    layout->addSpacing(8);
    m_message->setProperty("kitText", QStringLiteral("muted"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    // setMessage measures its text against the same 520 px. If only one of them changes, its count
    // of lines no longer matches what the label shows.
    m_message->setMaximumWidth(520);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Centred by stretches, not by an alignment: the row then asks the label its height at the width it gets,
    // so a message that wraps shows every line.
    auto *messageRow = new QHBoxLayout;
    messageRow->setContentsMargins(0, 0, 0, 0);
    messageRow->addStretch(1);
    messageRow->addWidget(m_message, 100);
    messageRow->addStretch(1);
    layout->addLayout(messageRow);
    m_actionSlot->setContentsMargins(0, 24, 0, 0);
    layout->addLayout(m_actionSlot);
    layout->addStretch(1);
    // An empty message hides the label, so no blank line is left under the title.
    m_message->setVisible(!message.isEmpty());
    fitMessageWidth();
    refreshColors();
}

void ErpEmptyState::fitMessageWidth()
{
    // A wrapped label placed with an alignment gets the width of its size hint, which Qt guesses narrow
    // for short texts, and then shows only the first wrapped line: give it the width of its text (up to a
    // width where wrapping reads well).
    const QFontMetrics fm(m_message->font());
    // Text 200 px wide gets a minimum of 204 and stays on one line; text 900 px wide gets 360 and
    // may still grow to the maximum of 520. This depends on the label's current text, so it has to
    // run after each setText.
    m_message->setMinimumWidth(std::min(fm.horizontalAdvance(m_message->text()) + 4, 360));
}

void ErpEmptyState::setIcon(IconGlyph icon)
{
    m_icon = icon;
    refreshColors();
}

void ErpEmptyState::setTitle(const QString &title)
{
    m_title->setText(title);
}

void ErpEmptyState::setMessage(const QString &message)
{
    // At most three lines are shown; the full text stays available as the tooltip.
    const QFontMetrics fm(m_message->font());
    QString shown = message;
    // Measures the wrapped height at full width; the 10000 is only a height the text will not
    // reach. With a line spacing of 16, anything taller than 48 px is shortened.
    if (fm.boundingRect(QRect(0, 0, 520, 10000), Qt::TextWordWrap, message).height() > fm.lineSpacing() * 3) {
        // elidedText works on a single line, so the budget is three lines laid end to end less 40
        // px: 520 * 3 - 40 = 1520 px. The reserve makes up for the space word wrapping leaves at
        // line ends.
        shown = fm.elidedText(message, Qt::ElideRight, 520 * 3 - 40);
        m_message->setToolTip(message);
    }
    m_message->setText(shown);
    m_message->setVisible(!message.isEmpty());
    fitMessageWidth();
}

QString ErpEmptyState::title() const
{
    return m_title->text();
}

QString ErpEmptyState::message() const
{
    return m_message->toolTip().isEmpty() ? m_message->text() : m_message->toolTip();
}

// The button is created without a parent; adding it to the slot's layout in setActionWidget makes
// it a child of this panel. An empty onAction is allowed and leaves a button that does nothing.
void ErpEmptyState::setAction(const QString &label, std::function<void()> onAction)
{
    auto *button = new QPushButton(label);
    button->setObjectName(QStringLiteral("emptyStateAction"));
    button->setProperty("variant", QStringLiteral("filled"));
    button->setIcon(KitIcons::icon(icons::kAdd, Qt::black, 18));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [onAction = std::move(onAction)] {
        if (onAction) {
            onAction();
        }
    });
    setActionWidget(button);
}

// Takes over the widget and replaces the one before it; null just removes the current one.
// m_action is a plain pointer that is used again on the next call, so the widget must not be
// deleted from outside while it is set.
void ErpEmptyState::setActionWidget(QWidget *action)
{
    if (m_action) {
        // Deletion waits for the event loop because the old action may be the very button whose
        // click handler is calling this.
        m_action->deleteLater();
    }
    m_action = action;
    if (action) {
        m_actionSlot->addWidget(action, 0, Qt::AlignHCenter);
    }
}

void ErpEmptyState::changeEvent(QEvent *event)
{
    // The badge is a finished pixmap, so unlike styled text it does not follow a theme change by
    // itself.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
        refreshColors();
    }
    QWidget::changeEvent(event);
}

void ErpEmptyState::refreshColors()
{
    m_iconLabel->setPixmap(emptyStateBadge(m_icon));
}

// The order decides when both groups match: "permission-denied: network" is a permission error.
// Matching is by exact case, so "Network down" contains none of the words and ends up as other.
ErpAsyncError::Kind ErpAsyncError::classify(const QString &error)
{
    const auto any = [&error](std::initializer_list<const char *> needles) {
        for (const char *needle : needles) {
            if (error.contains(QLatin1String(needle), Qt::CaseSensitive)) {
                return true;
            }
        }
        return false;
    };
    if (any({"permission-denied", "PERMISSION_DENIED", "insufficient permissions"})) {
        return Kind::permission;
    }
    if (any({"unavailable", "network", "SocketException", "Failed host lookup", "ClientException"})) {
        return Kind::network;
    }
    return Kind::other;
}

QString ErpAsyncError::titleFor(const QString &error)
{
    switch (classify(error)) {
    case Kind::permission:
        return QStringLiteral("Unable to load data");
    case Kind::network:
        return QStringLiteral("Network error");
    case Kind::other:
        break;
    }
    return QStringLiteral("Something went wrong");
}

// An error of kind other is shown word for word. An empty error therefore gives an empty message,
// and the panel hides that line.
QString ErpAsyncError::messageFor(const QString &error)
{
    switch (classify(error)) {
    case Kind::permission:
        return QStringLiteral("Missing or insufficient permissions. Retry or contact your admin.");
    case Kind::network:
        return QStringLiteral("Check your connection and try again.");
    case Kind::other:
        break;
    }
    return error;
}

// The panel starts without texts and the Retry button without a parent: setActionWidget gives the
// button its parent, and setError at the end fills in icon, title and message.
ErpAsyncError::ErpAsyncError(const QString &error, std::function<void()> onRetry, QWidget *parent,
                             const QString &title)
    : QWidget(parent)
    , m_panel(new ErpEmptyState(icons::kErrorOutline, {}, {}, this))
    , m_retry(new QPushButton(QStringLiteral("Retry")))
    , m_onRetry(std::move(onRetry))
{
    setObjectName(QStringLiteral("erpAsyncError"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_panel);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setProperty("variant", QStringLiteral("filled"));
    m_retry->setIcon(KitIcons::icon(icons::kRefresh, Qt::black, 18));
    m_retry->setCursor(Qt::PointingHandCursor);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        emit retryRequested();
        if (m_onRetry) {
            m_onRetry();
        }
    });
    m_panel->setActionWidget(m_retry);
    setError(error, title);
}

// The title is not remembered: a later call without one goes back to the title derived from the
// error, even if the constructor was given its own.
void ErpAsyncError::setError(const QString &error, const QString &title)
{
    // A permission problem that also looks like a network problem keeps the permission texts but shows the
    // no-connection icon.
    const bool looksNetwork = error.contains(QLatin1String("unavailable")) || error.contains(QLatin1String("network"))
                              || error.contains(QLatin1String("SocketException"))
                              || error.contains(QLatin1String("Failed host lookup"))
                              || error.contains(QLatin1String("ClientException"));
    // The words tested above are the network words of classify. Both lists have to change
    // together, or a plain network error would get a title and an icon that disagree.
    m_panel->setIcon(looksNetwork ? icons::kWifiOff : icons::kErrorOutline);
    m_panel->setTitle(title.isEmpty() ? titleFor(error) : title);
    m_panel->setMessage(messageFor(error));
}

} // namespace veltra::presentation
