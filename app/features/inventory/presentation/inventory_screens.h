#pragma once

#include "core/providers/provider_container.h"
#include "features/inventory/domain/inventory_records.h"
#include "features/inventory/presentation/campus_screen_kit.h"

#include <QAbstractTableModel>

#include <vector>

class QComboBox;

namespace veltra::presentation {
class ActionList;
class DataList;
class EnterpriseKpiCard;
class ErpAsyncError;
class FormView;
class KitTableModel;
} // namespace veltra::presentation

namespace veltra::inventory {

using campus::CampusNavigate;

// At or below its minimum, whatever its status: how the dashboard, item, low-stock and report screens count.
bool isAtOrBelowMinimum(const InventoryItem &item);

// The item table: code, name, category, unit, stock (red and bold when at or below the minimum) and minimum.
// One row per item, no widgets: ten thousand items scroll smoothly.
class InventoryItemTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setItems(std::vector<InventoryItem> items);
    const std::vector<InventoryItem> &items() const { return m_items; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static constexpr int kStockColumn = 4;

private:
    std::vector<InventoryItem> m_items;
};

// "/dashboard/inventory": the item and low-stock counts, the low-stock card and the way into every screen.
class InventoryDashboardScreen : public campus::CampusScreen
{
    Q_OBJECT
public:
    InventoryDashboardScreen(providers::ProviderContainer &container, CampusNavigate go, QWidget *parent = nullptr);
    ~InventoryDashboardScreen() override;

    QString countText(const QString &title) const;
    // One line per low item: "name · Code: code · 4 / 5 pcs".
    QStringList lowStockLines() const;
    bool lowStockCardShown() const;
    QString failureText() const;
    // The targets of the action buttons, in their order.
    QStringList actionTargets() const;
    void openAction(int index);

private:
    void showItems(const providers::AsyncValue<std::vector<InventoryItem>> &state);

    CampusNavigate m_go;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::EnterpriseKpiCard *m_total = nullptr;
    presentation::EnterpriseKpiCard *m_low = nullptr;
    QWidget *m_lowCard = nullptr;
    presentation::KitTableModel *m_lowModel = nullptr;
    presentation::ErpAsyncError *m_failure = nullptr;
    QStringList m_targets;
};

// "/dashboard/inventory/items": the item master with search and delete (after a confirmation).
class InventoryItemsScreen : public campus::CampusScreen
{
    Q_OBJECT
public:
    InventoryItemsScreen(providers::ProviderContainer &container, CampusNavigate go, QWidget *parent = nullptr);
    ~InventoryItemsScreen() override;

    presentation::DataList *list() const { return m_list; }
    InventoryItemTableModel *model() const { return m_model; }
    // Deletes the selected item after "Delete item?"; false when nothing is selected or it was cancelled.
    bool deleteSelected();

private:
    CampusNavigate m_go;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::DataList *m_list = nullptr;
    InventoryItemTableModel *m_model = nullptr;
};

// "/dashboard/inventory/items/new": creates one item; leaves for the item list once it is saved.
class InventoryItemFormScreen : public campus::CampusScreen
{
    Q_OBJECT
public:
    InventoryItemFormScreen(providers::ProviderContainer &container, CampusNavigate go, QWidget *parent = nullptr);
    ~InventoryItemFormScreen() override;

    presentation::FormView *form() const { return m_form; }
    bool isSaving() const { return m_saving; }
    void save();

private:
    CampusNavigate m_go;
    presentation::FormView *m_form = nullptr;
    bool m_saving = false;
};

// A master list with a form dialog of a new entry and delete after a confirmation: categories, units,
// warehouses and vendors.
class InventoryMasterListScreen : public campus::CampusScreen
{
    Q_OBJECT
public:
    enum class Kind { categories, units, warehouses, vendors };

    InventoryMasterListScreen(providers::ProviderContainer &container, Kind kind, QWidget *parent = nullptr);
    ~InventoryMasterListScreen() override;

    presentation::ActionList *list() const { return m_list; }
    // Opens the form of a new entry ("No school selected" without a school).
    void openAdd();
    void removeRow(int row);

private:
    void saveFrom(presentation::FormDialog *dialog);

    Kind m_kind;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ActionList *m_list = nullptr;
};

class InventoryCategoriesScreen : public InventoryMasterListScreen
{
    Q_OBJECT
public:
    explicit InventoryCategoriesScreen(providers::ProviderContainer &container, QWidget *parent = nullptr)
        : InventoryMasterListScreen(container, Kind::categories, parent)
    {
    }
};
class InventoryUnitsScreen : public InventoryMasterListScreen
{
    Q_OBJECT
public:
    explicit InventoryUnitsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr)
        : InventoryMasterListScreen(container, Kind::units, parent)
    {
    }
};
class InventoryWarehousesScreen : public InventoryMasterListScreen
{
    Q_OBJECT
public:
    explicit InventoryWarehousesScreen(providers::ProviderContainer &container, QWidget *parent = nullptr)
        : InventoryMasterListScreen(container, Kind::warehouses, parent)
    {
    }
};
class InventoryVendorsScreen : public InventoryMasterListScreen
{
    Q_OBJECT
public:
    explicit InventoryVendorsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr)
        : InventoryMasterListScreen(container, Kind::vendors, parent)
    {
    }
};

// "/dashboard/inventory/purchases": purchase entries; a new one raises its item's stock.
class PurchaseEntriesScreen : public campus::CampusScreen
{
    Q_OBJECT
public:
    explicit PurchaseEntriesScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~PurchaseEntriesScreen() override;

    presentation::ActionList *list() const { return m_list; }
    void openAdd();

private:
    void saveFrom(presentation::FormDialog *dialog);

    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ActionList *m_list = nullptr;
};

} // namespace veltra::inventory
