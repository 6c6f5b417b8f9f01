#pragma once

#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_table_model.h"

namespace veltra::communications {

// The kit's table model with an icon in one column of each row (a log's channel, a notice's kind).
class CommunicationTableModel : public presentation::KitTableModel
{
public:
    CommunicationTableModel(QList<presentation::KitColumn> columns, int iconColumn, QObject *parent = nullptr);

    // One glyph per row (kNone for none).
    void setRows(QList<QVariantList> rows, QList<presentation::IconGlyph> glyphs);
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    int m_iconColumn;
    QList<presentation::IconGlyph> m_glyphs;
};

} // namespace veltra::communications
