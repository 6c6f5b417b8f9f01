/*
 * Adds a glyph per row to the kit's table model: setRows stores the glyphs, and data answers the
 * decoration role of the icon column from them, leaving other requests to the base class.
 */
#include "features/communications/presentation/screens/communication_table_model.h"

#include "core/theme/app_theme.h"

namespace veltra::communications {

CommunicationTableModel::CommunicationTableModel(QList<presentation::KitColumn> columns, int iconColumn, QObject *parent)
    : KitTableModel(std::move(columns), parent)
    , m_iconColumn(iconColumn)
{
}

void CommunicationTableModel::setRows(QList<QVariantList> rows, QList<presentation::IconGlyph> glyphs)
{
    // Stored before the base rows, so a read set off by the row change finds the new glyphs.
    m_glyphs = std::move(glyphs);
    KitTableModel::setRows(std::move(rows));
}

QVariant CommunicationTableModel::data(const QModelIndex &index, int role) const
{
    // Rows beyond the glyph list fall through to the base.
    if (role == Qt::DecorationRole && index.column() == m_iconColumn && index.row() < m_glyphs.size()
        && m_glyphs[index.row()] != presentation::icons::kNone) {
        return presentation::KitIcons::icon(m_glyphs[index.row()],
                                            theme::AppTheme::current().accent(theme::Accent::blue), 18);
    }
    return KitTableModel::data(index, role);
}

} // namespace veltra::communications
