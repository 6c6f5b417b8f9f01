/*
 * Declares Qt screens for posting stock movements and for looking at stock. Five posting screens
 * share one base class and add just a constructor, so the form, the item list and the saving path
 * stay in that base. The remaining screens each stand alone for movements, low stock, reports and
 * workflow. They are built on a provider container and keep subscriptions next to raw widget
 * pointers that start as null, and flags such as m_saving and m_busy can be read from outside but
 * changed only from within.
 */
#pragma once

#include "core/providers/provider_container.h"
#include "features/inventory/domain/inventory_records.h"
#include "features/inventory/presentation/campus_screen_kit.h"

#include <QMap>

#include <vector>

// Forward declarations are enough because these classes appear here only as pointers. A source
// that calls into the widgets has to include their real headers.
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace veltra::presentation {
class ActionList;
class EnterpriseKpiCard;
class FormView;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::inventory {

// One stock movement of a fixed type posted as a plain transaction, with the recent movements of that type.
class InventoryStockOpsScreen : public campus::CampusScreen
{
    Q_OBJECT
public:
    // The type is given once here and has no setter, so one screen object stays with one kind of
    // movement for its whole life.
    InventoryStockOpsScreen(providers::ProviderContainer &container, QString title, QString type, QString subtitle,
                            QWidget *parent = nullptr);
    ~InventoryStockOpsScreen() override;

    QString type() const { return m_type; }
    // The accessors hand out the screen's own widget pointers. Callers may read or fill the
    // widgets but must not delete them.
    presentation::FormView *form() const { return m_form; }
    QComboBox *itemBox() const { return m_item; }
    QPlainTextEdit *remarksEdit() const { return m_remarks; }
    presentation::ActionList *recent() const { return m_recent; }
    bool isSaving() const { return m_saving; }
    // Takes no arguments and returns nothing, so a caller learns about progress through isSaving()
    // and the widgets rather than from a result.
    void save();

private:
    void showItems(const std::vector<InventoryItem> &items);

    QString m_title;
    QString m_type;
    // C++ destroys these members before the base class part, so the subscriptions are gone before
    // the base tears down its child widgets.
    std::vector<providers::ProviderSubscription> m_subscriptions;
    // The screen's own vector of items, separate from the one showItems() receives by const
    // reference, so it can be read after that call has returned.
    std::vector<InventoryItem> m_items;
    presentation::FormView *m_form = nullptr;
    QComboBox *m_item = nullptr;
    QPlainTextEdit *m_remarks = nullptr;
    presentation::ActionList *m_recent = nullptr;
    bool m_saving = false;
};

// The base has no default constructor, so this constructor has to pass it a title, a type and a
// subtitle. The other four posting screens work the same way.
class InventoryStockEntryScreen : public InventoryStockOpsScreen
{
    Q_OBJECT
public:
    explicit InventoryStockEntryScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
};
class InventoryGoodsReceiveScreen : public InventoryStockOpsScreen
{
    Q_OBJECT
public:
    explicit InventoryGoodsReceiveScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
};
class InventoryIssueStockScreen : public InventoryStockOpsScreen
{
    Q_OBJECT
public:
    explicit InventoryIssueStockScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
};
class InventoryStockTransferScreen : public InventoryStockOpsScreen
{
    Q_OBJECT
public:
    explicit InventoryStockTransferScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
};
class InventoryStockAdjustmentScreen : public InventoryStockOpsScreen
{
    Q_OBJECT
public:
    explicit InventoryStockAdjustmentScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
};

// "/dashboard/inventory/transactions": every movement, newest as the store gives them.
class InventoryTransactionsScreen : public campus::CampusScreen
{
    Q_OBJECT
public:
    explicit InventoryTransactionsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~InventoryTransactionsScreen() override;
    presentation::ActionList *list() const { return m_list; }

private:
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ActionList *m_list = nullptr;
};

// "/dashboard/inventory/low-stock": items at or below their minimum, each with "Restock".
class InventoryLowStockScreen : public campus::CampusScreen
{
    Q_OBJECT
public:
    // Unlike the other screens here, this one also needs a navigation callback, and it has no
    // default.
    InventoryLowStockScreen(providers::ProviderContainer &container, campus::CampusNavigate go, QWidget *parent = nullptr);
    ~InventoryLowStockScreen() override;
    presentation::ActionList *list() const { return m_list; }

private:
    // Held by value, so it can still be called long after the constructor's argument is gone.
    campus::CampusNavigate m_go;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ActionList *m_list = nullptr;
};

// "/dashboard/inventory/reports": stock figures and the movement summary.
class InventoryReportsScreen : public campus::CampusScreen
{
    Q_OBJECT
public:
    explicit InventoryReportsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~InventoryReportsScreen() override;
    // The value of a figure card or of a movement-summary line by its title.
    QString figure(const QString &title) const;

private:
    void refresh();

    std::vector<providers::ProviderSubscription> m_subscriptions;
    QList<presentation::EnterpriseKpiCard *> m_cards;
    // A title can hold one label: inserting a second one under the same title replaces the first
    // pointer. Iteration follows the order of the keys, not the order of insertion.
    QMap<QString, QLabel *> m_movements;
    QLabel *m_state = nullptr;
};

// "/dashboard/inventory/workflow": validated movements, low-stock notices, the stock summary and fixed assets.
class InventoryWorkflowScreen : public campus::CampusScreen
{
    Q_OBJECT
public:
    explicit InventoryWorkflowScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~InventoryWorkflowScreen() override;

    QComboBox *itemBox() const { return m_item; }
    QComboBox *movementBox() const { return m_movement; }
    presentation::VeltraTextField *quantityField() const { return m_quantity; }
    presentation::VeltraTextField *partyField() const { return m_party; }
    presentation::VeltraTextField *assetNameField() const { return m_assetName; }
    presentation::VeltraTextField *assetTagField() const { return m_assetTag; }
    presentation::ActionList *assets() const { return m_assets; }
    QString message() const;
    QString summaryText() const;
    bool isBusy() const { return m_busy; }

    // The actions take no arguments, so their input has to come from the screen's own state, such
    // as the item box and the quantity field. Fill those before calling.
    void postMovement();
    void sendLowStockAlerts();
    void showSummary();
    void registerAsset();
    void refreshAssets();

private:
    // Private, so only the screen's own code moves the flag that isBusy() reports.
    void setBusy(bool busy);
    void setMessage(const QString &text);
    QString schoolId() const;

    std::vector<providers::ProviderSubscription> m_subscriptions;
    std::vector<InventoryItem> m_items;
    QComboBox *m_item = nullptr;
    QComboBox *m_movement = nullptr;
    presentation::VeltraTextField *m_quantity = nullptr;
    presentation::VeltraTextField *m_party = nullptr;
    presentation::VeltraTextField *m_assetName = nullptr;
    presentation::VeltraTextField *m_assetTag = nullptr;
    presentation::ActionList *m_assets = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_summary = nullptr;
    // The list holds plain pointers, and clearing it deletes no button.
    QList<QPushButton *> m_buttons;
    bool m_busy = false;
};

} // namespace veltra::inventory
