/*
 * Serves rows of raw values to a view, with the columns deciding how they look. Each request picks
 * the cell's value, then the role decides the answer: formatted text for showing, the untouched
 * value for sorting, a theme colour for the text. The columns are fixed at construction, and
 * setRows replaces all rows at once.
 */
#include "core/presentation/kit_table_model.h"

#include "core/theme/app_theme.h"

namespace veltra::presentation {

KitTableModel::KitTableModel(QList<KitColumn> columns, QObject *parent)
    : QAbstractTableModel(parent)
    , m_columns(std::move(columns))
{
}

void KitTableModel::setRows(QList<QVariantList> rows)
{
    // The swap must stay between the two reset calls, so that views drop indexes into the old
    // rows.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int KitTableModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int KitTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant KitTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_columns.size()) {
        return {};
    }
    const QVariantList &row = m_rows.at(index.row());
    // A row may be shorter than the columns: its missing cells become invalid values, which
    // `format` and `accent` also receive and must cope with.
    const QVariant value = index.column() < row.size() ? row.at(index.column()) : QVariant();
    const KitColumn &column = m_columns.at(index.column());
    switch (role) {
    case Qt::DisplayRole:
    case kBadgeRole:
        return column.format ? column.format(value) : value.toString();
    case Qt::ToolTipRole: {
        const QString text = column.format ? column.format(value) : value.toString();
        // Only long text gets a tooltip: 40 characters give none, 41 do.
        return text.size() > 40 ? QVariant(text) : QVariant();
    }
    case kSortRole:
        // Raw, so 900 sorts before 1250; as text "1250" would come first.
        return value;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(column.alignment);
    case Qt::ForegroundRole:
        if (column.accent) {
            if (const auto accent = column.accent(value)) {
                // Read from the current theme at each request, so a repaint after a switch picks
                // up the new colour.
                return theme::AppTheme::current().accent(*accent);
            }
        }
        return {};
    default:
        return {};
    }
}

QVariant KitTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return m_columns.at(section).title;
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(m_columns.at(section).alignment);
    }
    return {};
}

} // namespace veltra::presentation
