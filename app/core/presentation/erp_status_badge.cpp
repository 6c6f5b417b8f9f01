/*
 * Paints a status as a rounded pill with coloured text on a faint tint of the same colour, either
 * as a widget of its own or inside a table cell. Both ways go through the same static paint
 * routine and font, so pills look alike in forms and tables. Each caller works out the pill's
 * rectangle from the font metrics plus fixed padding, and those numbers have to agree with the
 * text inset used while painting.
 */
#include "core/presentation/erp_status_badge.h"

#include "core/theme/app_theme.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace veltra::presentation {

ErpStatusBadge::ErpStatusBadge(const QString &label, ErpBadgeStatus status, QWidget *parent, ErpBadgeSize)
    : QWidget(parent)
    , m_label(label)
    , m_status(status)
{
    setObjectName(QStringLiteral("erpStatusBadge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
}

void ErpStatusBadge::setLabel(const QString &label)
{
    m_label = label;
    setAccessibleName(label);
    // The size hint depends on the text, so the layout has to ask again. A new status changes only
    // colours and needs just a repaint.
    updateGeometry();
    update();
}

void ErpStatusBadge::setStatus(ErpBadgeStatus status)
{
    m_status = status;
    update();
}

QColor ErpStatusBadge::color(ErpBadgeStatus status)
{
    switch (status) {
    case ErpBadgeStatus::success:
        return QColor(0x22, 0xC5, 0x5E);
    case ErpBadgeStatus::warning:
        return QColor(0xF5, 0x9E, 0x0B);
    case ErpBadgeStatus::error:
        return QColor(0xEF, 0x44, 0x44);
    case ErpBadgeStatus::info:
        return QColor(0x3B, 0x82, 0xF6);
    case ErpBadgeStatus::neutral:
        return QColor(0x94, 0xA3, 0xB8);
    }
    // Reached only by a value outside the enumerators; it is drawn like neutral.
    return QColor(0x94, 0xA3, 0xB8);
}

QColor ErpStatusBadge::background(ErpBadgeStatus status)
{
    return theme::AppTheme::withOpacity(color(status), status == ErpBadgeStatus::neutral ? 0.10 : 0.15);
}

QFont ErpStatusBadge::badgeFont()
{
    QFont f = theme::AppTheme::font(theme::TextStyle::labelMedium, QFont::Bold);
    f.setPixelSize(12);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    return f;
}

QSize ErpStatusBadge::sizeHint() const
{
    const QFontMetrics fm(badgeFont());
    // 10 px of padding left and right, 4 px above and below: text 40 px wide in a 15 px high font
    // gives 60 x 23.
    return {fm.horizontalAdvance(m_label) + 20, fm.height() + 8};
}

void ErpStatusBadge::paintBadge(QPainter &painter, const QRect &rect, const QString &label, ErpBadgeStatus status)
{
    // The delegate passes in the view's own painter, so pen, brush and font must be put back for
    // the cells drawn next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background(status));
    // Half the height gives fully round ends, 11.5 for a 23 px pill; the cap of 20 matters only
    // above 40 px.
    const qreal radius = std::min<qreal>(20, rect.height() / 2.0);
    painter.drawRoundedRect(QRectF(rect), radius, radius);
    painter.setPen(color(status));
    painter.setFont(badgeFont());
    painter.drawText(rect.adjusted(10, 0, -10, 0), Qt::AlignCenter, label);
    painter.restore();
}

void ErpStatusBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QSize hint = sizeHint();
    // In a widget larger than the hint the pill stays at the left and is centred vertically:
    // height 33 with a hint of 23 puts it at y = 5. In a narrower one it shrinks to the width.
    paintBadge(painter, QRect(QPoint(0, (height() - hint.height()) / 2), QSize(std::min(width(), hint.width()), hint.height())),
               m_label, m_status);
}

// statusOf runs on each paint of a cell that has text, so it should be quick and free of side
// effects.
StatusBadgeDelegate::StatusBadgeDelegate(std::function<ErpBadgeStatus(const QString &)> statusOf, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_statusOf(std::move(statusOf))
{
}

void StatusBadgeDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // With its text cleared, the style draws just the rest of the cell, such as selection and
    // hover, and the pill goes on top.
    background.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) {
        return;
    }
    const QFontMetrics fm(ErpStatusBadge::badgeFont());
    // The 16 px are the 12 px left offset plus 4 px kept free on the right, so a long text cannot
    // push the pill out of its cell.
    const int width = std::min(fm.horizontalAdvance(text) + 20, option.rect.width() - 16);
    const int height = fm.height() + 8;
    // QRect::center() rounds towards the top for even heights, which the + 1 makes up for: a 22 px
    // pill in a 30 px row starting at 0 gets y = 14 - 11 + 1 = 4, leaving 4 px above and below.
    const QRect pill(option.rect.left() + 12, option.rect.center().y() - height / 2 + 1, width, height);
    ErpStatusBadge::paintBadge(*painter, pill, text, m_statusOf ? m_statusOf(text) : ErpBadgeStatus::neutral);
}

} // namespace veltra::presentation
