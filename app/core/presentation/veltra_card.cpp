/*
 * Paints and drives two kinds of card: a container whose content sits in a body widget, and a
 * launcher tile that draws its own colour bar, icon and wrapped title. Both paint through
 * paintCardFrame and read the current theme at each paint. The enter and leave handlers set a
 * hover flag and ask for a repaint, and the paint handlers turn hover or focus into a stronger
 * border. Left clicks and activation keys end in the tapped signal, for the container only while
 * it is tappable. A helper at the end builds a container with a title over a line of text.
 */
#include "core/presentation/veltra_card.h"

#include "core/presentation/text_lines.h"
#include "core/theme/app_theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace veltra::presentation {

using theme::AppTheme;

namespace {
// Room around the painted card for its shadow.
constexpr int kCardShadowSide = 2;
constexpr int kCardShadowTop = 1;
// More than the top because paintCardFrame moves the shadow down. The constructor's layout margins
// and the rectangle in VeltraCard::paintEvent both use these constants, so the body stays exactly
// on the painted card.
constexpr int kCardShadowBottom = 5;

bool cardActivationKey(const QKeyEvent *event)
{
    // Qt reports the main Return key and the keypad's Enter as different keys, so both are listed.
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
}

constexpr int kDashboardIconSize = 40;

// The painted tile within the widget (room for the shadow around it).
QRectF dashboardCardRect(const QRect &widget)
{
    // At the size hint of 180 by 132 this leaves a card of 176 by 127.
    return QRectF(widget).adjusted(2, 1, -2, -4);
}

// The room for the icon and the title: inside the colour bar and the padding.
QRectF dashboardCardInner(const QRect &widget)
{
    // The 6 matches the bar width filled in DashboardCard::paintEvent, and 16 is the padding. A
    // card of 176 by 127 leaves 138 by 95.
    return dashboardCardRect(widget).adjusted(16 + 6, 16, -16, -16);
}

} // namespace

// Leaves the painter as it found it, so callers can go on drawing with their own pen and brush. A
// shadow colour with zero alpha skips the shadow.
void paintCardFrame(QPainter &painter, const QRectF &rect, qreal radius, const QBrush &fill, const QColor &border,
                    const QColor &shadow, qreal shadowOffset)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A soft shadow from a few widening, fading outlines below the card.
    if (shadow.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        constexpr int layers = 4;
        // Goes from the widest shape to the narrowest; they overlap, so the shadow gets denser
        // towards the card. With a shadow alpha of 0.05, i = 4 grows by 3.2 at alpha 0.005, and i
        // = 1 grows by 0.8 at alpha 0.02.
        for (int i = layers; i >= 1; --i) {
            QColor c = shadow;
            c.setAlphaF(static_cast<float>(shadow.alphaF() * (1.0 - (i - 1) / double(layers)) / layers * 1.6));
            painter.setBrush(c);
            const qreal grow = i * 0.8;
            // Half the offset is applied, so a shadowOffset of 6 moves each layer down by 3.
            painter.drawRoundedRect(rect.adjusted(-grow, -grow + shadowOffset * 0.5, grow, grow + shadowOffset * 0.5),
                                    radius + grow, radius + grow);
        }
    }
    painter.setBrush(fill);
    painter.setPen(QPen(border, 1));
    // Half a pixel inwards centres the 1-pixel pen on whole pixels; on the edge itself,
    // antialiasing would smear the border over two.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.restore();
}

VeltraCard::VeltraCard(QWidget *parent)
    : QFrame(parent)
    , m_body(new QWidget(this))
{
    setObjectName(QStringLiteral("veltraCard"));
    m_body->setObjectName(QStringLiteral("veltraCardBody"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(kCardShadowSide, kCardShadowTop, kCardShadowSide, kCardShadowBottom);
    outer->addWidget(m_body);
    setPadding(0);
}

void VeltraCard::setPadding(int padding)
{
    // Set on the body, since the outer layout's margins are taken by the shadow room. A layout
    // placed on the body adds its own margins to this padding, which is why titledCard sets those
    // to 0.
    m_body->setContentsMargins(padding, padding, padding, padding);
}

void VeltraCard::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    update();
}

void VeltraCard::setTappable(bool tappable)
{
    // The mouse and key handlers test this flag on every event; while it is false they pass
    // everything on to QFrame.
    m_tappable = tappable;
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
}

void VeltraCard::paintEvent(QPaintEvent *)
{
    const auto &t = AppTheme::current();
    QPainter painter(this);
    QColor border = m_highlighted ? AppTheme::withOpacity(theme::gold::kAccent, 0.40)
                                  : AppTheme::withOpacity(t.outline, t.isDark() ? 0.35 : 0.55);
    if (t.isDark() && !m_highlighted) {
        // The dark outline is already translucent gold; keep its own alpha as the base.
        border = t.outline;
    }
    // Tested last so that hover or focus also shows on a highlighted card, as gold at 0.7 instead
    // of 0.40.
    if (m_tappable && (m_hovered || hasFocus())) {
        border = AppTheme::withOpacity(theme::gold::kAccent, 0.7);
    }
    const QColor shadow = AppTheme::withOpacity(Qt::black, t.isDark() ? 0.22 : 0.05);
    const QRectF rect = QRectF(this->rect()).adjusted(kCardShadowSide, kCardShadowTop, -kCardShadowSide,
                                                      -kCardShadowBottom);
    paintCardFrame(painter, rect, theme::tokens::kRadiusCard, t.surface, border, shadow, 6);
}

void VeltraCard::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // the position test lets the user cancel by dragging off the card.
    if (m_tappable && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit tapped();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void VeltraCard::keyPressEvent(QKeyEvent *event)
{
    if (m_tappable && cardActivationKey(event)) {
        emit tapped();
        return;
    }
    QFrame::keyPressEvent(event);
}

void VeltraCard::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QFrame::enterEvent(event);
}

void VeltraCard::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QFrame::leaveEvent(event);
}

DashboardCard::DashboardCard(const QString &title, IconGlyph icon, const QColor &color, QWidget *parent)
    : QFrame(parent)
    , m_title(title)
    , m_icon(icon)
    , m_color(color)
{
    setObjectName(QStringLiteral("dashboardCard"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The title is painted, not held in a label, so a screen reader would find no text without
    // this name.
    setAccessibleName(title);
    setMinimumSize(140, 120);
    // A layout may widen the tile but keeps its height at the 132 of sizeHint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Passes an invalid colour on to the other constructor; color() does not read it once m_accent is
// set.
DashboardCard::DashboardCard(const QString &title, IconGlyph icon, theme::Accent accent, QWidget *parent)
    : DashboardCard(title, icon, QColor(), parent)
{
    m_accent = accent;
}

QColor DashboardCard::color() const
{
    // Looked up at each call, so after a theme change the next paint uses the new accent.
    return m_accent ? AppTheme::current().accent(*m_accent) : m_color;
}

QSize DashboardCard::sizeHint() const
{
    return {180, 132};
}

void DashboardCard::paintEvent(QPaintEvent *)
{
    const auto &t = AppTheme::current();
    const QColor accent = color();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = dashboardCardRect(rect());
    const QColor border = (m_hovered || hasFocus()) ? AppTheme::withOpacity(accent, 0.6) : t.cardBorder;
    paintCardFrame(painter, card, theme::tokens::kRadiusCard, t.cardBackground, border,
                   AppTheme::withOpacity(Qt::black, t.isDark() ? 0.25 : 0.08), 2);
    // The colour bar along the left edge, clipped to the rounded card.
    QPainterPath clip;
    // Without the clip, the bar's square corners would stick out of the card's rounded ones.
    clip.addRoundedRect(card, theme::tokens::kRadiusCard, theme::tokens::kRadiusCard);
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(QRectF(card.left(), card.top(), 6, card.height()), accent);
    painter.restore();

    const QRectF inner = dashboardCardInner(rect());
    const QFont titleFont = AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold);
    // titleLines() repeats this font, width and limit of two lines; change both together or it
    // will report other lines than those painted.
    const QStringList lines = wrappedLines(m_title, titleFont, int(inner.width()), 2);
    const qreal lineHeight = QFontMetricsF(titleFont).height();
    // Two lines sit a little closer to the icon so that both fit the tile's height.
    const qreal gap = lines.size() > 1 ? 6 : 12;
    // For one line no taller than 22 this is 40 + 12 + 22 = 74. In the 95 available at the size
    // hint, the block then starts 10.5 below the inner top. When it is too tall, the max with 0
    // below keeps it from starting above the inner area.
    const qreal blockHeight = kDashboardIconSize + gap + std::max<qreal>(22, lines.size() * lineHeight);
    const qreal top = inner.top() + std::max<qreal>(0, (inner.height() - blockHeight) / 2);
    painter.setPen(accent);
    painter.setFont(KitIcons::font(kDashboardIconSize));
    // The icon is a character in the icon font, so the pen colours it like text.
    painter.drawText(QRectF(inner.left(), top, inner.width(), kDashboardIconSize), Qt::AlignCenter,
                     KitIcons::text(m_icon));
    painter.setFont(titleFont);
    painter.setPen(t.onSurface);
    const QRectF titleRect(inner.left(), top + kDashboardIconSize + gap, inner.width(),
                           std::max<qreal>(22, lines.size() * lineHeight));
    // The line breaks are already settled, and without a word-wrap flag drawText breaks only at
    // the newlines.
    painter.drawText(titleRect, Qt::AlignHCenter | Qt::AlignVCenter, lines.join(QLatin1Char('\n')));
}

QStringList DashboardCard::titleLines() const
{
    return wrappedLines(m_title, AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold),
                        int(dashboardCardInner(rect()).width()), 2);
}

void DashboardCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit tapped();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void DashboardCard::keyPressEvent(QKeyEvent *event)
{
    if (cardActivationKey(event)) {
        emit tapped();
        return;
    }
    QFrame::keyPressEvent(event);
}

void DashboardCard::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QFrame::enterEvent(event);
}

void DashboardCard::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QFrame::leaveEvent(event);
}

// The card is returned without a parent, so the caller has to place it in a layout or own it. The
// labels become children of its body through the layout, so the pointer put in `textLabel` is
// valid only as long as the card lives.
VeltraCard *titledCard(const QString &title, theme::TextStyle titleStyle, const QString &text, QLabel **textLabel)
{
    auto *card = new VeltraCard;
    card->setPadding(16);
    auto *layout = new QVBoxLayout(card->body());
    layout->setContentsMargins(0, 0, 0, 0);
    auto *titleLabel = new QLabel(title);
    titleLabel->setFont(theme::AppTheme::font(titleStyle, QFont::Bold));
    auto *line = new QLabel(text);
    line->setProperty("kitText", QStringLiteral("muted"));
    layout->addWidget(titleLabel);
    layout->addWidget(line);
    if (textLabel) {
        *textLabel = line;
    }
    return card;
}

} // namespace veltra::presentation
