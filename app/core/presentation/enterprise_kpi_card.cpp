/*
 * Paints a dashboard card entirely by hand: frame, icon box, trend pill and up to three lines of
 * text, with no child widgets. The setters store state and, where it changes the look, request a
 * repaint; paintEvent then derives colours, sizes and positions afresh from that state and the
 * current theme. The entry animation shares one field with painting, m_elapsed, which showEvent's
 * animation advances and paintEvent turns into opacity and offset. An entry delay therefore has to
 * be set before the card is first shown.
 */
#include "core/presentation/enterprise_kpi_card.h"

#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

namespace veltra::presentation {

using theme::AppTheme;

namespace {
// Fast at first, slow at the end: halfway through (t = 0.5) the result is already 1 - 0.125 =
// 0.875.
double kpiEaseOutCubic(double t)
{
    const double u = 1.0 - t;
    return 1.0 - u * u * u;
}
} // namespace

EnterpriseKpiCard::EnterpriseKpiCard(const QString &title, const QString &value, IconGlyph icon, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_value(value)
    , m_icon(icon)
{
    setObjectName(QStringLiteral("enterpriseKpiCard"));
    setAccessibleName(title);
    // The figure is painted: a screen reader reads it as the card's description.
    setAccessibleDescription(value);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void EnterpriseKpiCard::setValue(const QString &value)
{
    m_value = value;
    setAccessibleDescription(value);
    update();
}

void EnterpriseKpiCard::setTitle(const QString &title)
{
    m_title = title;
    setAccessibleName(title);
    update();
}

void EnterpriseKpiCard::setColor(const QColor &color)
{
    m_color = color;
    update();
}

// A token set here wins over a colour from setColor, whichever was called last.
void EnterpriseKpiCard::setAccent(theme::Accent accent)
{
    m_accentToken = accent;
    update();
}

void EnterpriseKpiCard::setTrend(const QString &trend, bool trendUp)
{
    m_trend = trend;
    m_trendUp = trendUp;
    update();
}

void EnterpriseKpiCard::setSubtitle(const QString &subtitle)
{
    m_subtitle = subtitle;
    // The size hint grows from 132 to 150 once there is a subtitle, so the layout has to ask for
    // it again.
    updateGeometry();
    update();
}

void EnterpriseKpiCard::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    update();
}

void EnterpriseKpiCard::setTappable(bool tappable)
{
    m_tappable = tappable;
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Zeroing m_elapsed makes the card fully transparent until the animation runs. Its default of 1000
// lies past the animation's end, so a card that never gets a delay is drawn finished at once; a
// delay of 0 still animates.
void EnterpriseKpiCard::setEntryDelay(int delayMs)
{
    m_delay = delayMs;
    m_elapsed = 0;
}

// Highlight comes first, then the theme token, then the fixed colour, then the theme's primary.
// The token is looked up on each call, so it follows a theme change.
QColor EnterpriseKpiCard::accent() const
{
    if (m_highlighted) {
        return theme::gold::kAccent;
    }
    if (m_accentToken) {
        return AppTheme::current().accent(*m_accentToken);
    }
    return m_color.value_or(AppTheme::current().primary);
}

// The vertical size policy is fixed, so a layout keeps to this height; the width may shrink to the
// minimum hint's 150.
QSize EnterpriseKpiCard::sizeHint() const
{
    return {220, m_subtitle.isEmpty() ? 132 : 150};
}

QSize EnterpriseKpiCard::minimumSizeHint() const
{
    return {150, 96};
}

void EnterpriseKpiCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The entry plays once per card: hiding and showing it again does not replay it, and without
    // an entry delay it never starts.
    if (m_entryStarted || m_elapsed >= 450) {
        return;
    }
    m_entryStarted = true;
    m_entry = new QVariantAnimation(this);
    m_entry->setStartValue(0.0);
    // The value runs linearly from 0 to 450 in 450 ms, so it equals the milliseconds elapsed.
    m_entry->setEndValue(450.0);
    m_entry->setDuration(450);
    connect(m_entry, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_elapsed = v.toDouble();
        update();
    });
    // The animation is the timer's context object and a child of the card, so if the card is
    // destroyed during the delay the callback never runs.
    QTimer::singleShot(m_delay, m_entry, [anim = m_entry] { anim->start(QAbstractAnimation::DeleteWhenStopped); });
}

void EnterpriseKpiCard::paintEvent(QPaintEvent *)
{
    const auto &t = AppTheme::current();
    const bool dark = t.isDark();
    const bool compact = isCompact();
    const QColor accentColor = accent();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // Entry animation: fade over 450 ms, slide up from 6 % of the height over 400 ms.
    const double fade = std::clamp(m_elapsed / 450.0, 0.0, 1.0);
    // At 200 ms on a card 132 high, the eased slide is 0.875, leaving an offset of 0.125 * 132 *
    // 0.06, about 1 pixel, while the opacity is still 0.44.
    const double slide = kpiEaseOutCubic(std::clamp(m_elapsed / 400.0, 0.0, 1.0));
    painter.setOpacity(fade);
    painter.translate(0, (1.0 - slide) * height() * 0.06);

    const QRectF frame = QRectF(rect()).adjusted(2, 1, -2, -6);
    const QColor border = m_highlighted ? AppTheme::withOpacity(theme::gold::kAccent, 0.45)
                                        : (dark ? t.outline : AppTheme::withOpacity(t.outline, 0.60));
    QLinearGradient gradient(frame.topLeft(), frame.bottomRight());
    gradient.setColorAt(0, t.surface);
    gradient.setColorAt(1, m_highlighted ? AppTheme::withOpacity(theme::gold::kAccent, dark ? 0.12 : 0.08)
                                         : AppTheme::withOpacity(t.surfaceContainerLow, 0.85));
    const QColor shadow = AppTheme::withOpacity(m_highlighted ? theme::gold::kAccent : QColor(Qt::black),
                                                dark ? 0.18 : 0.06);
    paintCardFrame(painter, frame, theme::tokens::kRadiusKpi, gradient, border, shadow, 8);

    const QRectF inner = frame.adjusted(14, 12, -14, -12);
    const int box = compact ? 32 : 40;
    const int glyph = compact ? 16 : 20;
    const QRectF iconBox(inner.left(), inner.top(), box, box);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppTheme::withOpacity(accentColor, 0.14));
    painter.drawRoundedRect(iconBox, 12, 12);
    painter.setPen(accentColor);
    painter.setFont(KitIcons::font(glyph));
    painter.drawText(iconBox, Qt::AlignCenter, KitIcons::text(m_icon));

    if (!m_trend.isEmpty()) {
        // Colour and arrow follow the caller's flag, not the sign in the text: "+4.2%" with
        // trendUp false is drawn as falling.
        const QColor trendColor = m_trendUp ? QColor(0x22, 0xC5, 0x5E) : QColor(0xEF, 0x44, 0x44);
        QFont trendFont = AppTheme::font(theme::TextStyle::labelSmall, QFont::Bold);
        const QFontMetrics fm(trendFont);
        // Padding 8, glyph 12, gap 3, text, padding 8: a text 40 wide makes a pill of 71. The text
        // below therefore starts at 23 (8 + 12 + 3) and gives up 31 (23 + 8) of the width.
        const int width = 8 + 12 + 3 + fm.horizontalAdvance(m_trend) + 8;
        const int height = std::max(fm.height(), 12) + 6;
        const QRectF pill(inner.right() - width, inner.top(), width, height);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppTheme::withOpacity(trendColor, 0.12));
        painter.drawRoundedRect(pill, height / 2.0, height / 2.0);
        painter.setPen(trendColor);
        painter.setFont(KitIcons::font(12));
        painter.drawText(QRectF(pill.left() + 8, pill.top(), 12, pill.height()), Qt::AlignCenter,
                         KitIcons::text(m_trendUp ? icons::kTrendingUp : icons::kTrendingDown));
        painter.setFont(trendFont);
        painter.drawText(QRectF(pill.left() + 23, pill.top(), pill.width() - 31, pill.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, m_trend);
    }

    // y is the top of the next text line, and each line moves it down by its own font height. At
    // full size the icon box ends at 1 + 12 + 40 = 53, so the value starts at 65; in a compact
    // card it starts at 1 + 12 + 32 + 8 = 53.
    qreal y = iconBox.bottom() + (compact ? 8 : 12);
    QFont valueFont = AppTheme::font(theme::TextStyle::headlineSmall, 800);
    valueFont.setPixelSize(compact ? 18 : 24);
    valueFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
    const QFontMetrics valueMetrics(valueFont);
    painter.setFont(valueFont);
    painter.setPen(m_highlighted ? theme::gold::kAccent : t.onSurface);
    painter.drawText(QRectF(inner.left(), y, inner.width(), valueMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     valueMetrics.elidedText(m_value, Qt::ElideRight, int(inner.width())));
    y += valueMetrics.height();

    QFont titleFont = AppTheme::font(theme::TextStyle::bodySmall, QFont::DemiBold);
    const QFontMetrics titleMetrics(titleFont);
    painter.setFont(titleFont);
    painter.setPen(t.onSurfaceVariant);
    painter.drawText(QRectF(inner.left(), y, inner.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(m_title, Qt::ElideRight, int(inner.width())));
    y += titleMetrics.height();
    if (!m_subtitle.isEmpty()) {
        y += 2;
        QFont subFont = AppTheme::font(theme::TextStyle::bodySmall);
        painter.setFont(subFont);
        painter.setPen(AppTheme::withOpacity(t.onSurfaceVariant, 0.75));
        const QFontMetrics subMetrics(subFont);
        painter.drawText(QRectF(inner.left(), y, inner.width(), subMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         subMetrics.elidedText(m_subtitle, Qt::ElideRight, int(inner.width())));
    }
}

void EnterpriseKpiCard::mouseReleaseEvent(QMouseEvent *event)
{
    // A tap returns before the base class, which would ignore the event and let it pass on to the
    // parent widget; other buttons and cards that are not tappable take that path.
    if (m_tappable && event->button() == Qt::LeftButton) {
        emit tapped();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace veltra::presentation
