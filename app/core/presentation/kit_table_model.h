#pragma once

// A table model over rows of plain values, for lists that hold their rows in memory.
//
//     auto *model = new KitTableModel({{"Name"}, {"Class"}, {"Fees due", Qt::AlignRight, formatRupees}}, this);
//     model->setRows({{"Aarav Sharma", "5-A", 1250.0}, ...});
//     list->setModel(model);                 // DataList sorts by the raw values, shows the formatted text
//
// Any QAbstractTableModel works with DataList; give it kSortRole data for sorting by raw values. Models
// that load in pieces implement canFetchMore/fetchMore and the table asks for more as the user scrolls.

#include <QAbstractTableModel>

#include <functional>
#include <optional>

namespace veltra::theme {
enum class Accent;
}

namespace veltra::presentation {

// The role DataList sorts by (falls back to the display text).
inline constexpr int kSortRole = Qt::UserRole + 101;
// The role a status column answers for StatusBadgeDelegate (text of the badge).
inline constexpr int kBadgeRole = Qt::UserRole + 102;

struct KitColumn
{
    QString title;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    // Turns the raw value into the shown text; empty shows the value's own text.
    std::function<QString(const QVariant &)> format;
    // The text's colour for a value (a theme accent, so it follows the theme); none keeps the table's colour.
    std::function<std::optional<theme::Accent>(const QVariant &)> accent;
};

class KitTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit KitTableModel(QList<KitColumn> columns, QObject *parent = nullptr);

    void setRows(QList<QVariantList> rows);
    const QVariantList &row(int index) const { return m_rows.at(index); }
    const QList<QVariantList> &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<KitColumn> m_columns;
    QList<QVariantList> m_rows;
};

} // namespace veltra::presentation
