#pragma once

#include <QStyledItemDelegate>

namespace veltra::communications {

// Draws the communication lists' cells: the row's tint (the model's background, which the style sheet would
// hide) under the cell, and the marks "📌" (pinned or high), "❗" (high priority) and "📎" (attachments) as the
// kit's icon glyphs, so they show without an emoji font.
class CommunicationRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace veltra::communications
