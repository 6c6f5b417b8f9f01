/*
 * Paints a cell in two ways, depending on its text. Without a pin, clip or exclamation mark the
 * base delegate draws it; with one, the style draws the cell emptied of text, and a loop then sets
 * plain runs and icon glyphs side by side from a moving x position. The row tint goes down first
 * in both cases.
 */
#include "features/communications/presentation/screens/communication_row_delegate.h"

#include "core/presentation/kit_icons.h"

#include <QApplication>
#include <QPainter>

namespace veltra::communications {

namespace {

const QString kPin = QStringLiteral("\U0001F4CC");
const QString kClip = QStringLiteral("\U0001F4CE");
const QString kHigh = QStringLiteral("\u2757");
constexpr char16_t kPinGlyph = 0xf10d;
constexpr char16_t kClipGlyph = 0xe226;
constexpr char16_t kHighGlyph = 0xe645;

} // namespace

void CommunicationRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    const QVariant tint = index.data(Qt::BackgroundRole);
    // A selected row skips the tint, so the selection colour stays plain to see.
    if (tint.isValid() && !(option.state & QStyle::State_Selected)) {
        painter->fillRect(option.rect, tint.value<QColor>());
    }
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString text = item.text;
    if (!text.contains(kPin) && !text.contains(kClip) && !text.contains(kHigh)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell without its text, then the text run by run with the marks as glyphs.
    item.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
    painter->save();
    // Glyphs are not elided as the runs are, so the clip keeps them inside the cell.
    painter->setClipRect(textRect);
    const QColor colour = item.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                   : QPalette::Text);
    painter->setPen(colour);
    int x = textRect.left();
    // A font of 13 pixels gives glyphs of 15; a font sized in points reports -1 as its pixel size
    // and gets 16.
    const int glyphSize = item.font.pixelSize() > 0 ? item.font.pixelSize() + 2 : 16;
    QString run;
    // Draws the text gathered so far, elided to the width left, and moves x past it.
    const auto flush = [&] {
        if (run.isEmpty()) {
            return;
        }
        painter->setFont(item.font);
        const QFontMetrics metrics(item.font);
        const QString shown = metrics.elidedText(run, Qt::ElideRight, textRect.right() - x);
        painter->drawText(QRect(x, textRect.top(), textRect.right() - x, textRect.height()),
                          Qt::AlignVCenter | Qt::AlignLeft, shown);
        x += metrics.horizontalAdvance(shown);
        run.clear();
    };
    for (qsizetype i = 0; i < text.size();) {
        // Pin and clip take two UTF-16 units and the exclamation mark one, so the comparison and
        // the step use each mark's own size. "2📎" draws "2", then the clip.
        const bool pin = text.mid(i, kPin.size()) == kPin;
        const bool clip = !pin && text.mid(i, kClip.size()) == kClip;
        const bool high = !pin && !clip && text.mid(i, kHigh.size()) == kHigh;
        if (!pin && !clip && !high) {
            run += text[i];
            ++i;
            continue;
        }
        flush();
        painter->setFont(presentation::KitIcons::font(glyphSize));
        const QChar glyph(pin ? kPinGlyph : clip ? kClipGlyph : kHighGlyph);
        painter->drawText(QRect(x, textRect.top(), glyphSize + 2, textRect.height()), Qt::AlignCenter, QString(glyph));
        x += glyphSize + 2;
        i += pin ? kPin.size() : clip ? kClip.size() : kHigh.size();
    }
    flush();
    painter->restore();
}

} // namespace veltra::communications
