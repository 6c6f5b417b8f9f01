/*
 * Builds the Qt screens of the inventory feature: a dashboard, the item list, the new-item form,
 * one list screen shared by categories, units, warehouses and vendors, and the purchase entries.
 * The dashboard and the lists subscribe to providers in their constructors, and a new state
 * refills their tables. Writes run the other way: form values become a domain object, a provider's
 * notifier starts the task, and a callback reports its result. Refresh and retry only invalidate
 * the provider, so the new data arrives through the same subscription. The forms that add
 * something check for a school before they go on.
 */
#include "features/inventory/presentation/inventory_screens.h"

#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/form_view.h"
#include "core/presentation/list_state.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/shell/app_navigation.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/theme/app_theme.h"
#include "features/inventory/presentation/inventory_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/number_text.h"

#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::inventory {

using presentation::ActionList;
using presentation::FormDialog;
using presentation::FormView;
using presentation::ScreenFrame;

namespace {

constexpr presentation::IconGlyph kInventoryCategory = 0xe574;
constexpr presentation::IconGlyph kInventoryUnit = 0xe1db;
constexpr presentation::IconGlyph kInventoryWarehouse = 0xe8d1;
constexpr presentation::IconGlyph kInventoryVendor = 0xe558;
constexpr presentation::IconGlyph kInventoryMove = 0xe8d4;
constexpr presentation::IconGlyph kInventoryLow = 0xf083;

// Same wording the list holders answer with when no school is in scope, so an early refusal here
// and a refused write read alike to the user.
const QString kInventoryNoSchool = QStringLiteral("No school selected");

// Reads the provider at the moment of the call instead of keeping the school in the screen, so a
// school that changes while a screen is open is seen at the next add or save.
std::optional<QString> inventorySchoolOf(providers::ProviderContainer &container)
{
    return container.read(inventorySchoolIdProvider);
}

// Builds a validator that checks in order: blank, not a whole number, negative. For the label
// "Opening Stock", blank text gives "Opening Stock is required" and "abc" gives "Opening Stock
// must be a whole number". With required set to false, blank text is accepted and the other two
// checks still apply to whatever was typed.
presentation::FieldValidator wholeNumberField(const QString &label, bool required = true)
{
    // The label is captured by value because the validator lives in the form long after this
    // function has returned; a captured reference would dangle.
    return [label, required](const QString &value) -> std::optional<QString> {
        if (value.trimmed().isEmpty()) {
            return required ? std::optional<QString>(label + QStringLiteral(" is required")) : std::nullopt;
        }
        // campus::parseWholeNumber is also what the save uses on the same text, so a value
        // accepted here converts there. Checking with another parser could let text through that
        // the save then turns into its fallback of 0.
        const auto number = campus::parseWholeNumber(value);
        if (!number) {
            return label + QStringLiteral(" must be a whole number");
        }
        if (*number < 0) {
            return label + QStringLiteral(" cannot be negative");
        }
        return std::nullopt;
    };
}

// Validator for money fields: blank text and text that campus::parseAmount can't read get separate
// messages. The parsed amount is dropped here; the save parses the text again to obtain the Money
// value.
presentation::FieldValidator amountField(const QString &label)
{
    return [label](const QString &value) -> std::optional<QString> {
        if (value.trimmed().isEmpty()) {
            return label + QStringLiteral(" is required");
        }
        return campus::parseAmount(value) ? std::nullopt
                                           : std::optional<QString>(label + QStringLiteral(" must be a number"));
    };
}

} // namespace

// The one definition of low stock, shared by the dashboard count, the alert list and the red bold
// cells of the item table, so the three agree. The minimum itself counts as low: with a minimum of
// 10, a stock of 10 is low and 11 is not. An item saved with the form's defaults, stock 0 and
// minimum 0, is low as well.
bool isAtOrBelowMinimum(const InventoryItem &item)
{
    return item.currentStock <= item.minStock;
}

// ---- item table ----------------------------------------------------------------------------------------

void InventoryItemTableModel::setItems(std::vector<InventoryItem> items)
{
    // The swap has to happen between the begin and end calls: attached views then drop their
    // indexes into the old vector before they ask for rows of the new one. The vector is taken by
    // value, so a caller may hand over a copy or move its own in.
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

// A valid parent means someone asks for the children of a cell. A table has none, and Qt expects 0
// there, otherwise a view or proxy would treat the rows as a tree.
int InventoryItemTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

int InventoryItemTableModel::columnCount(const QModelIndex &parent) const
{
    // The 6 has to agree with the titles array and the section check in headerData, and with the
    // column cases in data. A new column needs all of them changed together.
    return parent.isValid() ? 0 : 6;
}

QVariant InventoryItemTableModel::data(const QModelIndex &index, int role) const
{
    // An index kept from before a reset may point past the end of a shorter list, so the row is
    // checked before the vector is accessed.
    if (!index.isValid() || index.row() >= int(m_items.size())) {
        return {};
    }
    const InventoryItem &item = m_items[size_t(index.row())];
    // Drives the colour and weight of the low stock mark, so kStockColumn has to stay the column
    // for which the display role returns currentStock.
    const bool stockColumn = index.column() == kStockColumn;
    switch (role) {
    // Display and sorting share the raw values. The two stock columns are returned as numbers and
    // not as text, so a sort by kSortRole can put 9 before 10; as strings, "10" would come first.
    case Qt::DisplayRole:
    case presentation::kSortRole:
        switch (index.column()) {
        case 0:
            return item.code;
        case 1:
            return item.name;
        case 2:
            return item.category;
        case 3:
            return item.unit;
        case 4:
            return item.currentStock;
        case 5:
            return item.minStock;
        default:
            return {};
        }
    case Qt::TextAlignmentRole:
        return index.column() >= kStockColumn ? QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter)
                                              : QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        if (stockColumn && isAtOrBelowMinimum(item)) {
            // The colour is looked up on each call and not stored in the model, so a repaint after
            // a theme change picks up the red of the current theme.
            return theme::AppTheme::current().accent(theme::Accent::red);
        }
        return {};
    case Qt::FontRole:
        if (stockColumn && isAtOrBelowMinimum(item)) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    default:
        return {};
    }
}

QVariant InventoryItemTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char *titles[] = {"Code", "Name", "Category", "Unit", "Stock", "Min"};
    // The section indexes the titles array directly, so anything outside 0 to 5 has to be turned
    // away first. Vertical headers get nothing from this model, which leaves the rows without
    // numbers.
    if (orientation != Qt::Horizontal || section < 0 || section >= 6) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromLatin1(titles[section]);
    }
    if (role == Qt::TextAlignmentRole) {
        // Uses the same kStockColumn rule as the cells in data, so the headings of the number
        // columns line up with the numbers below them.
        return section >= kStockColumn ? QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter)
                                       : QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

// ---- dashboard -----------------------------------------------------------------------------------------

InventoryDashboardScreen::InventoryDashboardScreen(providers::ProviderContainer &container, CampusNavigate go,
                                                   QWidget *parent)
    : CampusScreen(container, QStringLiteral("Inventory"), QStringLiteral("inventoryDashboardScreen"), parent)
    , m_go(std::move(go))
{
    m_frame->addAction(
               QStringLiteral("Add Item"),
               [this] {
                   // The navigation callback may be empty, for instance when the screen is used on
                   // its own; the button then does nothing. The same check stands before the other
                   // uses of m_go.
                   if (m_go) {
                       m_go(QStringLiteral("/dashboard/inventory/items/new"));
                   }
               },
               ScreenFrame::ActionKind::primary, presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")))
        ->setObjectName(QStringLiteral("inventoryAddItem"));
    m_frame->setRefreshAction([this] { m_container.invalidate(inventoryItemsProvider); });
    QVBoxLayout *column = scrollingBody();

    auto *stats = new presentation::ResponsiveStatGrid;
    // Both figures start as an ellipsis, the same text showItems uses while loading, so no number
    // appears before the items are known.
    m_total = new presentation::EnterpriseKpiCard(QStringLiteral("Total Items"), QStringLiteral("\u2026"),
                                                  presentation::icons::kInventory);
    m_total->setAccent(theme::Accent::blue);
    m_low = new presentation::EnterpriseKpiCard(QStringLiteral("Low Stock"), QStringLiteral("\u2026"), kInventoryLow);
    m_low->setAccent(theme::Accent::red);
    stats->addWidget(m_total);
    stats->addWidget(m_low);
    column->addWidget(stats);

    presentation::VeltraCard *lowCard = nullptr;
    QVBoxLayout *lowLayout = campus::campusSection(column, QStringLiteral("Low Stock Alerts"), &lowCard);
    m_lowCard = lowCard;
    // The stock column is red for whatever value it gets, because showItems only puts items into
    // this model that are already at or below their minimum.
    m_lowModel = new presentation::KitTableModel(
        {{QStringLiteral("Item")},
         {QStringLiteral("Code")},
         {QStringLiteral("Stock"), Qt::AlignRight | Qt::AlignVCenter, {},
          [](const QVariant &) { return std::optional<theme::Accent>(theme::Accent::red); }}},
        this);
    auto *lowList = new presentation::DataList;
    lowList->setObjectName(QStringLiteral("inventoryLowStockList"));
    lowList->setModel(m_lowModel);
    lowList->setMinimumHeight(180);
    lowList->setColumnWidth(0, 320);
    lowLayout->addWidget(lowList);
    // Hidden until showItems finds at least one low item, so the alert section doesn't flash up
    // empty during the first load.
    m_lowCard->hide();

    // Created without a text: showItems fills in the message on a failure and shows the panel, and
    // hides it again once items arrive. Its retry runs the same invalidation as the refresh
    // action.
    m_failure = new presentation::ErpAsyncError(QString(), [this] { m_container.invalidate(inventoryItemsProvider); });
    m_failure->setObjectName(QStringLiteral("inventoryLoadFailure"));
    m_failure->hide();
    column->addWidget(m_failure);

    auto *heading = new QLabel(QStringLiteral("Inventory Operations"));
    heading->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    column->addWidget(heading);
    auto *grid = new presentation::ResponsiveCardGrid(16);
    // Each row gives a tile's title and the last part of its route. The target also becomes part
    // of the tile's object name, so it should stay unique in this table. The order here is the
    // order on screen and the order of actionTargets.
    const struct
    {
        const char *title;
        const char *target;
        presentation::IconGlyph icon;
        theme::Accent accent;
    } actions[] = {
        {"Item Master", "items", presentation::icons::kInventory, theme::Accent::blue},
        {"Categories", "categories", kInventoryCategory, theme::Accent::violet},
        {"Units", "units", kInventoryUnit, theme::Accent::slate},
        {"Warehouses", "warehouses", kInventoryWarehouse, theme::Accent::cyan},
        {"Vendors", "vendors", kInventoryVendor, theme::Accent::orange},
        {"Stock Entry", "stock-entry", presentation::icons::kAdd, theme::Accent::emerald},
        {"Goods Receive", "goods-receive", presentation::icons::kReceipt, theme::Accent::green},
        {"Purchase Entries", "purchases", presentation::icons::kPointOfSale, theme::Accent::amber},
        {"Stock Transfer", "stock-transfer", kInventoryMove, theme::Accent::pink},
        {"Stock Adjustment", "stock-adjustment", presentation::icons::kTune, theme::Accent::grey},
        {"Asset & Workflow Engine", "workflow", presentation::icons::kAutoAwesome, theme::Accent::gold},
        {"Issue Stock", "issue-stock", presentation::icons::kArrowUp, theme::Accent::crimson},
        {"Low Stock", "low-stock", kInventoryLow, theme::Accent::red},
        {"Transactions", "transactions", presentation::icons::kDescription, theme::Accent::forest},
        {"Reports", "reports", presentation::icons::kBarChart, theme::Accent::ruby},
    };
    for (const auto &action : actions) {
        const QString target = QStringLiteral("/dashboard/inventory/") + QString::fromLatin1(action.target);
        auto *tile = new presentation::DashboardCard(QString::fromUtf8(action.title), action.icon, action.accent);
        tile->setObjectName(QStringLiteral("inventoryAction:") + QString::fromLatin1(action.target));
        // Taken before the target is appended, so it equals the position the target is about to
        // get: the first tile gets 0 and the Units tile 2, which openAction turns into
        // "/dashboard/inventory/units". Reading the size after the append would shift each tile to
        // its neighbour's route.
        const int index = int(m_targets.size());
        connect(tile, &presentation::DashboardCard::tapped, this, [this, index] { openAction(index); });
        m_targets << target;
        grid->addWidget(tile);
    }
    column->addWidget(grid);
    column->addStretch(1);

    // The subscription callback holds a QPointer and not a bare this. It becomes null when the
    // screen is destroyed, so a state that arrives late is ignored and no deleted widget is
    // touched.
    QPointer<InventoryDashboardScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        inventoryItemsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<InventoryItem>> &next) {
            if (self) {
                self->showItems(next);
            }
        },
        providers::ListenOptions {true}));
    m_container.read(inventoryTransactionsProvider);
}

InventoryDashboardScreen::~InventoryDashboardScreen() = default;

// Sorts the state into loading, failed and ready, in that order. The loading branch only resets
// the two figures, so an alert list or failure panel that is already shown stays in place until
// the next result. The ready branch may take the value without a further check because the two
// branches above have returned.
void InventoryDashboardScreen::showItems(const providers::AsyncValue<std::vector<InventoryItem>> &state)
{
    if (state.isLoading()) {
        m_total->setValue(QStringLiteral("\u2026"));
        m_low->setValue(QStringLiteral("\u2026"));
        return;
    }
    if (state.hasError()) {
        m_total->setValue(QStringLiteral("Error"));
        m_low->setValue(QStringLiteral("Error"));
        // An alert list left from an earlier load is taken away, since it would contradict the
        // "Error" figures above it.
        m_lowCard->hide();
        m_failure->setError(QStringLiteral("Failed to load inventory: ") + campus::campusErrorOf(state));
        m_failure->show();
        return;
    }
    m_failure->hide();
    const auto &items = state.valueOrPrevious().value();
    // Collects the low items once and uses the result three times: as the rows of the alert list,
    // as the Low Stock figure and as the condition for showing the card. A stock of 3 with a
    // minimum of 10 and the unit "box" gives the cell "3 / 10 box".
    QList<QVariantList> rows;
    for (const InventoryItem &item : items) {
        if (isAtOrBelowMinimum(item)) {
            rows << QVariantList {item.name, QStringLiteral("Code: ") + item.code,
                                  QString::number(item.currentStock) + QStringLiteral(" / ")
                                      + QString::number(item.minStock) + QLatin1Char(' ') + item.unit};
        }
    }
    m_total->setValue(QString::number(items.size()));
    m_low->setValue(QString::number(rows.size()));
    m_lowModel->setRows(rows);
    m_lowCard->setVisible(!rows.isEmpty());
}

// Finds the card by its visible title, so the caller has to pass "Total Items" or "Low Stock"
// exactly as the constructor wrote them.
QString InventoryDashboardScreen::countText(const QString &title) const
{
    return presentation::kpiValue(presentation::kpiCardTitled({m_total, m_low}, title));
}

QStringList InventoryDashboardScreen::lowStockLines() const
{
    QStringList lines;
    for (const QVariantList &row : m_lowModel->rows()) {
        lines << row[0].toString() + QStringLiteral(" \u00B7 ") + row[1].toString() + QStringLiteral(" \u00B7 ")
                + row[2].toString();
    }
    return lines;
}

// isHidden tells whether the card itself was hidden. isVisible would also be false whenever the
// whole screen isn't on display, and so would give the wrong answer for a screen that was built
// but not shown.
bool InventoryDashboardScreen::lowStockCardShown() const
{
    return !m_lowCard->isHidden();
}

QString InventoryDashboardScreen::failureText() const
{
    return m_failure->isHidden() ? QString() : m_failure->panel()->message();
}

QStringList InventoryDashboardScreen::actionTargets() const
{
    return m_targets;
}

// An index outside the list of targets is ignored, as is a call without a navigation callback.
// Tiles pass the index fixed at their creation; other callers can use positions from
// actionTargets.
void InventoryDashboardScreen::openAction(int index)
{
    if (m_go && index >= 0 && index < m_targets.size()) {
        m_go(m_targets[index]);
    }
}

// ---- item master ---------------------------------------------------------------------------------------

InventoryItemsScreen::InventoryItemsScreen(providers::ProviderContainer &container, CampusNavigate go, QWidget *parent)
    : CampusScreen(container, QStringLiteral("Item Master"), QStringLiteral("inventoryItemsScreen"), parent)
    , m_go(std::move(go))
{
    // Shared by the toolbar button and the button of the empty list, so both lead to the same
    // form.
    const auto openForm = [this] {
        if (m_go) {
            m_go(QStringLiteral("/dashboard/inventory/items/new"));
        }
    };
    m_frame->addAction(QStringLiteral("Add Item"), openForm, ScreenFrame::ActionKind::primary, presentation::icons::kAdd,
                       QKeySequence(QStringLiteral("Ctrl+N")))
        ->setObjectName(QStringLiteral("inventoryItemsAdd"));
    auto *remove = m_frame->addAction(QStringLiteral("Delete"), [this] { deleteSelected(); },
                                      ScreenFrame::ActionKind::secondary, presentation::icons::kClose,
                                      QKeySequence(QKeySequence::Delete));
    remove->setObjectName(QStringLiteral("inventoryItemsDelete"));
    remove->setToolTip(QStringLiteral("Delete"));
    m_frame->setRefreshAction([this] { m_container.invalidate(inventoryItemsProvider); });

    // The model's Qt parent is the screen, so it is deleted with the screen; setModel on a view
    // does not take ownership.
    m_model = new InventoryItemTableModel(this);
    m_list = new presentation::DataList;
    m_list->setObjectName(QStringLiteral("inventoryItemsList"));
    m_list->setModel(m_model);
    m_list->setColumnWidth(0, 110);
    m_list->setColumnWidth(1, 300);
    m_list->setColumnWidth(2, 180);
    m_list->setEmptyState(presentation::icons::kInventory, QStringLiteral("No inventory items yet"),
                          QStringLiteral("Create your first item to start stock tracking."));
    m_list->emptyState()->setAction(QStringLiteral("Add Item"), openForm);
    connect(m_list, &presentation::DataList::retryRequested, this,
            [this] { m_container.invalidate(inventoryItemsProvider); });
    m_frame->setBody(m_list);
    connect(m_frame->enableSearch(QStringLiteral("Search items by code, name or category")), &QLineEdit::textChanged,
            m_list, &presentation::DataList::setFilterText);

    QPointer<InventoryItemsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        inventoryItemsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<InventoryItem>> &next) {
            if (!self) {
                return;
            }
            const auto errorOf = [](const auto &failed) {
                return QStringLiteral("Failed to load items: ") + campus::campusErrorOf(failed);
            };
            // The item callback fills the model before it sets the status, because the count is
            // read back from the model. That count is the full list, not the rows left over by the
            // search text.
            presentation::showListState(self->m_list, next, errorOf, [&](const auto &items) {
                self->m_model->setItems(items);
                self->m_list->setReady();
                self->m_frame->setStatus(veltra::countText(self->m_model->rowCount(), QStringLiteral("item")));
            });
        },
        providers::ListenOptions {true}));
}

InventoryItemsScreen::~InventoryItemsScreen() = default;

// Asks, then starts the deletion. The return value tells whether a deletion was started: false for
// no selection or a declined question, true as soon as the task is on its way. Whether it
// succeeded is only known in the callback, which shows the message.
bool InventoryItemsScreen::deleteSelected()
{
    const QList<int> rows = m_list->selectedSourceRows();
    if (rows.isEmpty()) {
        return false;
    }
    // The rows are positions in the source model, which is what items() needs; a position in the
    // filtered or sorted view could pick another item. Only the first selected row is used. The
    // item is copied because a reload may replace the model's vector before the callback needs the
    // name.
    const InventoryItem item = m_model->items()[size_t(rows.first())];
    if (!confirm(QStringLiteral("Delete item?"),
                 QStringLiteral("Remove \"") + item.name + QStringLiteral("\" from inventory?"))) {
        return false;
    }
    QPointer<InventoryItemsScreen> self(this);
    fireAndForget(m_container.read(inventoryItemsProvider.notifier()).deleteItem(item.id),
                  QStringLiteral("InventoryItemDelete"), this, [self, item](const Result<void> &done) {
                      if (self) {
                          self->notify(done ? item.name + QStringLiteral(" deleted") : done.error().message(), !done);
                      }
                  });
    return true;
}

// ---- new item ------------------------------------------------------------------------------------------

InventoryItemFormScreen::InventoryItemFormScreen(providers::ProviderContainer &container, CampusNavigate go,
                                                 QWidget *parent)
    : CampusScreen(container, QStringLiteral("Item Details"), QStringLiteral("inventoryItemFormScreen"), parent)
    , m_go(std::move(go))
{
    QVBoxLayout *column = scrollingBody();
    m_form = new FormView;
    m_form->setMaximumWidth(720);
    // The field keys used here are looked up again as strings in save. A key changed in one place
    // only would make save read an empty value.
    m_form->addTextField(QStringLiteral("name"), QStringLiteral("Item Name"),
                         presentation::requiredField(QStringLiteral("Item name is required")));
    m_form->addTextField(QStringLiteral("code"), QStringLiteral("Item Code"),
                         presentation::requiredField(QStringLiteral("Item code is required")));
    auto *row = m_form->addRow();
    m_form->addTextField(QStringLiteral("category"), QStringLiteral("Category (Uniforms, Books, etc.)"), {}, row);
    m_form->addTextField(QStringLiteral("unit"), QStringLiteral("Unit (Pieces, Boxes, Kg)"), {}, row);
    m_form->addTextField(QStringLiteral("supplier"), QStringLiteral("Supplier"));
    auto *prices = m_form->addRow();
    m_form->addTextField(QStringLiteral("purchasePrice"), QStringLiteral("Purchase Price"),
                         amountField(QStringLiteral("Purchase Price")), prices)
        ->setText(QStringLiteral("0.0"));
    m_form->addTextField(QStringLiteral("sellingPrice"), QStringLiteral("Selling Price"),
                         amountField(QStringLiteral("Selling Price")), prices)
        ->setText(QStringLiteral("0.0"));
    auto *stocks = m_form->addRow();
    m_form->addTextField(QStringLiteral("openingStock"), QStringLiteral("Opening Stock"),
                         wholeNumberField(QStringLiteral("Opening Stock")), stocks)
        ->setText(QStringLiteral("0"));
    m_form->addTextField(QStringLiteral("minStock"), QStringLiteral("Minimum Stock"),
                         wholeNumberField(QStringLiteral("Minimum Stock")), stocks)
        ->setText(QStringLiteral("0"));
    // Comes after the default texts are set, so the prefilled zeros don't count as edits when
    // cancelling asks confirmDiscard.
    m_form->markClean();
    connect(m_form, &FormView::saveRequested, this, &InventoryItemFormScreen::save);
    connect(m_form, &FormView::cancelRequested, this, [this] {
        // The order of the conditions matters: while a save runs, cancelling is ignored without a
        // question, and only then is the user asked about unsaved edits. Navigation happens last,
        // after consent.
        if (!m_saving && m_form->confirmDiscard() && m_go) {
            m_go(QStringLiteral("/dashboard/inventory/items"));
        }
    });
    column->addWidget(m_form);

    QVBoxLayout *integrations = campus::campusSection(column, QStringLiteral("Integrations"));
    auto *buttons = new QHBoxLayout;
    // The title serves as button text, as part of the object name and as the key for resolveRoute.
    // Rewording the label therefore changes the route that is looked up.
    for (const QString &title : {QStringLiteral("Barcode Scanner"), QStringLiteral("QR Inventory Labels")}) {
        auto *button = new QPushButton(title);
        button->setObjectName(QStringLiteral("inventoryIntegration:") + title);
        connect(button, &QPushButton::clicked, this, [this, title] {
            if (m_go) {
                m_go(presentation::PremiumNavigation::resolveRoute(title));
            }
        });
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    integrations->addLayout(buttons);
    column->addStretch(1);
}

InventoryItemFormScreen::~InventoryItemFormScreen() = default;

// Goes through its checks before it builds anything: a save already running, invalid fields, no
// school. Each one returns with the form as typed. Only then are the values turned into an item
// and handed to the notifier, and the rest happens in the callback.
void InventoryItemFormScreen::save()
{
    if (m_saving) {
        return;
    }
    // Clears the message of an earlier failed attempt, so that it doesn't stand beside the result
    // of this one.
    m_form->setFormError({});
    if (!m_form->validate()) {
        return;
    }
    if (!inventorySchoolOf(m_container)) {
        m_form->setFormError(kInventoryNoSchool);
        return;
    }
    const auto values = m_form->values();
    InventoryItem item;
    item.name = values.value(QStringLiteral("name")).trimmed();
    item.code = values.value(QStringLiteral("code")).trimmed();
    item.category = values.value(QStringLiteral("category")).trimmed();
    item.unit = values.value(QStringLiteral("unit")).trimmed();
    const QString supplier = values.value(QStringLiteral("supplier")).trimmed();
    // A blank supplier leaves the field unset instead of storing an empty string, so "no supplier"
    // stays distinguishable from a supplier with some text.
    if (!supplier.isEmpty()) {
        item.supplier = supplier;
    }
    // The fields have passed validators built on the same parsers, so the fallbacks here and below
    // only satisfy the optional return type.
    item.purchasePrice = campus::parseAmount(values.value(QStringLiteral("purchasePrice"))).value_or(Money());
    item.sellingPrice = campus::parseAmount(values.value(QStringLiteral("sellingPrice"))).value_or(Money());
    item.openingStock = campus::parseWholeNumber(values.value(QStringLiteral("openingStock"))).value_or(0);
    // A new item has no movements yet, so its stock starts at the opening figure: an opening stock
    // of 40 gives a current stock of 40. Later changes to the stock come from transactions, not
    // from this form.
    item.currentStock = item.openingStock;
    item.minStock = campus::parseWholeNumber(values.value(QStringLiteral("minStock"))).value_or(0);
    item.status = QStringLiteral("Active");
    item.createdAt = Clock::instance().now();
    // Copied from createdAt and not read from the clock again, so both times of a new item are
    // identical.
    item.updatedAt = item.createdAt;
    // Set before the write is started, so a second save request returns at the top of this method
    // and can't create the item twice. The callback clears it on success and on failure alike.
    m_saving = true;
    m_form->setSaving(true);
    QPointer<InventoryItemFormScreen> self(this);
    const QString name = item.name;
    fireAndForget(m_container.read(inventoryItemsProvider.notifier()).saveItem(item), QStringLiteral("InventoryItemSave"),
                  this, [self, name](const Result<void> &done) {
                      // The screen may have been closed while the write was running; then there is
                      // no form to update and no page to leave.
                      if (!self) {
                          return;
                      }
                      self->m_saving = false;
                      self->m_form->setSaving(false);
                      if (!done) {
                          // On failure the form keeps its contents and the user stays on the page,
                          // so the same data can be saved again.
                          self->m_form->setFormError(done.error().message());
                          self->notify(done.error().message(), true);
                          return;
                      }
                      // Marks the stored values as saved before leaving, so the form no longer
                      // counts as edited when the navigation callback runs.
                      self->m_form->markClean();
                      self->notify(name + QStringLiteral(" saved"));
                      if (self->m_go) {
                          self->m_go(QStringLiteral("/dashboard/inventory/items"));
                      }
                  });
}

// ---- categories, units, warehouses, vendors ------------------------------------------------------------

namespace {

// The wording and icon that differ between the four kinds of list. The fields are filled by
// position in masterTexts, so a new or moved field has to be matched in each of its return lines.
struct MasterTexts
{
    QString title;
    QString add;
    QString dialog;
    QString empty;
    QString emptyMessage;
    presentation::IconGlyph icon;
};

MasterTexts masterTexts(InventoryMasterListScreen::Kind kind)
{
    using Kind = InventoryMasterListScreen::Kind;
    switch (kind) {
    case Kind::categories:
        return {QStringLiteral("Categories"), QStringLiteral("Add Category"), QStringLiteral("Add Category"),
                QStringLiteral("No categories yet"), QStringLiteral("Tap Add Category to create one."),
                kInventoryCategory};
    case Kind::units:
        return {QStringLiteral("Units"), QStringLiteral("Add Unit"), QStringLiteral("Add Unit"),
                QStringLiteral("No units defined yet"), QString(), kInventoryUnit};
    case Kind::warehouses:
        return {QStringLiteral("Warehouses"), QStringLiteral("Add Warehouse"), QStringLiteral("Add Warehouse / Location"),
                QStringLiteral("No warehouses yet"), QString(), kInventoryWarehouse};
    case Kind::vendors:
        // Vendors leave the switch and use the return below, which gives the function a result on
        // every path. There is no default label, so a compiler that warns about unhandled enum
        // values points here when a kind is added; until it gets a case, such a kind would show
        // the vendor texts.
        break;
    }
    return {QStringLiteral("Vendors"), QStringLiteral("Add Vendor"), QStringLiteral("Add Vendor / Supplier"),
            QStringLiteral("No vendors yet"), QString(), kInventoryVendor};
}

// Reads a text from a JSON map without requiring it to be there. A missing key, a null or a number
// gives an empty string; is_string is checked first because get<std::string>() only fits a string
// value.
QString jsonText(const Json &map, const char *key)
{
    const auto found = map.find(key);
    return found != map.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

} // namespace

InventoryMasterListScreen::InventoryMasterListScreen(providers::ProviderContainer &container, Kind kind, QWidget *parent)
    : CampusScreen(container, masterTexts(kind).title, QStringLiteral("inventoryMasterListScreen"), parent)
    , m_kind(kind)
{
    // Computed a second time because the base class needs the title before the constructor body
    // runs.
    const MasterTexts texts = masterTexts(kind);
    m_frame->addAction(texts.add, [this] { openAdd(); }, ScreenFrame::ActionKind::primary, presentation::icons::kAdd,
                       QKeySequence(QStringLiteral("Ctrl+N")))
        ->setObjectName(QStringLiteral("inventoryMasterAdd"));
    // The number and order of columns has to match the cells that the subscriptions further down
    // produce for the same kind: two for categories, one for units, two for warehouses, four for
    // vendors. The name comes first in each, which removeRow relies on.
    QList<presentation::KitColumn> columns;
    switch (kind) {
    case Kind::categories:
        columns = {{QStringLiteral("Name")}, {QStringLiteral("Description")}};
        break;
    case Kind::units:
        columns = {{QStringLiteral("Name")}};
        break;
    case Kind::warehouses:
        columns = {{QStringLiteral("Name")}, {QStringLiteral("Description / address")}};
        break;
    case Kind::vendors:
        columns = {{QStringLiteral("Name")}, {QStringLiteral("Contact")}, {QStringLiteral("Email")},
                   {QStringLiteral("Address")}};
        break;
    }
    m_list = new ActionList(columns);
    m_list->setObjectName(QStringLiteral("inventoryMasterList"));
    m_list->list()->setColumnWidth(0, 260);
    // Units have a single column, so there is no second one to size.
    if (columns.size() > 1) {
        m_list->list()->setColumnWidth(1, 300);
    }
    m_list->setEmptyState(texts.icon, texts.empty, texts.emptyMessage);
    m_list->addRowAction(
        QStringLiteral("Delete"), QStringLiteral("inventoryMasterDelete"), [](int row) { return row >= 0; },
        [this](int row) { removeRow(row); });
    m_frame->setBody(m_list);

    QPointer<InventoryMasterListScreen> self(this);
    // Common part of the subscriptions below. toRows turns one entry into a pair of table cells
    // and id; the id isn't displayed, but it is what idAt returns in removeRow. The callbacks copy
    // this lambda, and with it the QPointer that stops them once the screen is gone.
    const auto showState = [self](const auto &next, auto toRows) {
        if (self) {
            presentation::showListRows(self->m_list, next, campus::campusError, toRows);
        }
    };
    switch (kind) {
    case Kind::categories:
        m_frame->setRefreshAction([this] { m_container.invalidate(inventoryCategoriesProvider); });
        connect(m_list, &ActionList::retryRequested, this, [this] { m_container.invalidate(inventoryCategoriesProvider); });
        m_subscriptions.push_back(m_container.listen(
            inventoryCategoriesProvider,
            [showState](const auto &, const providers::AsyncValue<std::vector<InventoryCategory>> &next) {
                // The placeholder also replaces a description made only of spaces. It exists in
                // the table cell alone and the stored category is left as it is.
                showState(next, [](const InventoryCategory &c) {
                    return std::pair {QVariantList {c.name, c.description.trimmed().isEmpty()
                                                                ? QStringLiteral("No description")
                                                                : c.description},
                                      c.id};
                });
            },
            providers::ListenOptions {true}));
        break;
    case Kind::vendors:
        m_frame->setRefreshAction([this] { m_container.invalidate(inventoryVendorsProvider); });
        connect(m_list, &ActionList::retryRequested, this, [this] { m_container.invalidate(inventoryVendorsProvider); });
        m_subscriptions.push_back(m_container.listen(
            inventoryVendorsProvider,
            [showState](const auto &, const providers::AsyncValue<std::vector<InventoryVendor>> &next) {
                // Contact person and phone share the one Contact cell, so the five values fit the
                // four vendor columns.
                showState(next, [](const InventoryVendor &v) {
                    return std::pair {QVariantList {v.name, v.contactPerson + QStringLiteral(" \u00B7 ") + v.phone,
                                                    v.email, v.address},
                                      v.id};
                });
            },
            providers::ListenOptions {true}));
        break;
    case Kind::units:
    case Kind::warehouses: {
        // The string is the argument that selects the provider in the family. Listening,
        // refreshing, adding and removing must use the same spelling, "units" or "warehouses";
        // another spelling would address a separate provider, and this list would not see the
        // change.
        const QString listKind = kind == Kind::units ? QStringLiteral("units") : QStringLiteral("warehouses");
        m_frame->setRefreshAction([this, listKind] { m_container.invalidate(inventoryNamedListProvider(listKind)); });
        connect(m_list, &ActionList::retryRequested, this,
                [this, listKind] { m_container.invalidate(inventoryNamedListProvider(listKind)); });
        const bool units = kind == Kind::units;
        m_subscriptions.push_back(m_container.listen(
            inventoryNamedListProvider(listKind),
            [showState, units](const auto &, const providers::AsyncValue<std::vector<Json>> &next) {
                showState(next, [units](const Json &entry) {
                    QVariantList row {jsonText(entry, "name")};
                    // A unit row must stay at one cell, since the list was created with only the
                    // name column for units.
                    if (!units) {
                        row << jsonText(entry, "description");
                    }
                    return std::pair {row, jsonText(entry, "id")};
                });
            },
            providers::ListenOptions {true}));
        break;
    }
    }
}

InventoryMasterListScreen::~InventoryMasterListScreen() = default;

// Checks for a school before the dialog opens, so nobody fills in a form that can't be stored. The
// dialog's fields depend on the kind, and their keys are the ones saveFrom reads.
void InventoryMasterListScreen::openAdd()
{
    if (!inventorySchoolOf(m_container)) {
        notify(kInventoryNoSchool, true);
        return;
    }
    const MasterTexts texts = masterTexts(m_kind);
    auto *dialog = new FormDialog(texts.dialog, this);
    dialog->setObjectName(QStringLiteral("inventoryMasterDialog"));
    FormView *form = dialog->form();
    switch (m_kind) {
    case Kind::categories:
        form->addTextField(QStringLiteral("name"), QStringLiteral("Name"),
                           presentation::requiredField(QStringLiteral("Name is required")));
        form->addTextField(QStringLiteral("description"), QStringLiteral("Description"));
        break;
    case Kind::units:
        form->addTextField(QStringLiteral("name"), QStringLiteral("Unit name (e.g. pcs, box, kg)"),
                           presentation::requiredField(QStringLiteral("Name is required")));
        break;
    case Kind::warehouses:
        form->addTextField(QStringLiteral("name"), QStringLiteral("Name"),
                           presentation::requiredField(QStringLiteral("Name is required")));
        form->addTextField(QStringLiteral("description"), QStringLiteral("Description / address"));
        break;
    case Kind::vendors:
        form->addTextField(QStringLiteral("name"), QStringLiteral("Vendor name"),
                           presentation::requiredField(QStringLiteral("Vendor name is required")));
        form->addTextField(QStringLiteral("contactPerson"), QStringLiteral("Contact person"));
        form->addTextField(QStringLiteral("phone"), QStringLiteral("Phone"));
        form->addTextField(QStringLiteral("email"), QStringLiteral("Email"));
        form->addTextField(QStringLiteral("address"), QStringLiteral("Address"));
        break;
    }
    // The dialog is the context object of both connections, so they end with it and the captured
    // pointer isn't used after the dialog is destroyed.
    connect(form, &FormView::saveRequested, dialog, [this, dialog] { saveFrom(dialog); });
    connect(form, &FormView::cancelRequested, dialog, &QDialog::reject);
    showDialog(dialog);
}

// Turns the dialog's fields into the write that fits the kind, starts it and leaves the dialog
// open until the result is known. No id is set on a new category or vendor here.
void InventoryMasterListScreen::saveFrom(FormDialog *dialog)
{
    FormView *form = dialog->form();
    const auto values = form->values();
    const QString name = values.value(QStringLiteral("name")).trimmed();
    const auto text = [&values](const char *key) { return values.value(QString::fromLatin1(key)).trimmed(); };
    // The lambda is called on the spot and only passes on the task the notifier returns. It has to
    // keep using plain return: with co_return it would become a coroutine itself, and its captured
    // references could be used after the temporary lambda is gone. The notifier methods take their
    // arguments by value, so the local category or vendor may go out of scope.
    QCoro::Task<Result<void>> write = [&]() -> QCoro::Task<Result<void>> {
        switch (m_kind) {
        case Kind::categories: {
            InventoryCategory category;
            category.name = name;
            category.description = text("description");
            category.isActive = true;
            return m_container.read(inventoryCategoriesProvider.notifier()).save(category);
        }
        case Kind::vendors: {
            InventoryVendor vendor;
            vendor.name = name;
            vendor.contactPerson = text("contactPerson");
            vendor.phone = text("phone");
            vendor.email = text("email");
            vendor.address = text("address");
            vendor.isActive = true;
            return m_container.read(inventoryVendorsProvider.notifier()).save(vendor);
        }
        case Kind::units:
            return m_container.read(inventoryNamedListProvider(QStringLiteral("units")).notifier()).add(name);
        case Kind::warehouses:
            break;
        }
        return m_container.read(inventoryNamedListProvider(QStringLiteral("warehouses")).notifier())
            .add(name, text("description"));
    }();
    form->setFormError({});
    // Comes before fireAndForget. If the result is already there and the callback runs at once,
    // its setSaving(false) must be the last word, or the form would stay locked in its saving
    // state.
    form->setSaving(true);
    QPointer<InventoryMasterListScreen> self(this);
    // The dialog needs a guard of its own, because the user can close it during the write while
    // the screen lives on. The callback checks the two pointers separately: a closed dialog still
    // leads to a message on the screen.
    QPointer<FormDialog> guard(dialog);
    fireAndForget(std::move(write), QStringLiteral("InventoryMasterSave"), this,
                  [self, guard, name](const Result<void> &done) {
                      if (guard) {
                          guard->form()->setSaving(false);
                          if (!done) {
                              // A failure is written into the dialog, which stays open with the
                              // typed values, and is also shown as a notice by the screen below.
                              // Only success closes the dialog.
                              guard->form()->setFormError(done.error().message());
                          }
                      }
                      if (!self) {
                          return;
                      }
                      if (!done) {
                          self->notify(done.error().message(), true);
                          return;
                      }
                      self->notify(name + QStringLiteral(" saved"));
                      if (guard) {
                          guard->accept();
                      }
                  });
}

void InventoryMasterListScreen::removeRow(int row)
{
    if (row < 0 || row >= m_list->model()->rowCount()) {
        return; // the list changed under the caller
    }
    // Id and name are copied out before the question is asked, since the list may be refilled
    // before the answer or the result arrives and the row number could then mean another entry. A
    // row without an id can't be addressed in a delete and ends here without a question.
    const QString id = m_list->idAt(row);
    const QString name = m_list->model()->row(row).value(0).toString();
    if (id.isEmpty() || !confirm(QStringLiteral("Delete?"), QStringLiteral("Remove \"") + name + QStringLiteral("\"?"))) {
        return;
    }
    // Same pattern as in saveFrom: a lambda called at once that returns the notifier's task, with
    // warehouses handled by the return after the switch.
    QCoro::Task<Result<void>> write = [&]() -> QCoro::Task<Result<void>> {
        switch (m_kind) {
        case Kind::categories:
            return m_container.read(inventoryCategoriesProvider.notifier()).remove(id);
        case Kind::vendors:
            return m_container.read(inventoryVendorsProvider.notifier()).remove(id);
        case Kind::units:
            return m_container.read(inventoryNamedListProvider(QStringLiteral("units")).notifier()).remove(id);
        case Kind::warehouses:
            break;
        }
        return m_container.read(inventoryNamedListProvider(QStringLiteral("warehouses")).notifier()).remove(id);
    }();
    QPointer<InventoryMasterListScreen> self(this);
    fireAndForget(std::move(write), QStringLiteral("InventoryMasterDelete"), this, [self, name](const Result<void> &done) {
        if (self) {
            self->notify(done ? name + QStringLiteral(" deleted") : done.error().message(), !done);
        }
    });
}

// ---- purchase entries ----------------------------------------------------------------------------------

PurchaseEntriesScreen::PurchaseEntriesScreen(providers::ProviderContainer &container, QWidget *parent)
    : CampusScreen(container, QStringLiteral("Purchase Entries"), QStringLiteral("purchaseEntriesScreen"), parent)
{
    m_frame->addAction(QStringLiteral("New Purchase"), [this] { openAdd(); }, ScreenFrame::ActionKind::primary,
                       presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")))
        ->setObjectName(QStringLiteral("purchaseAdd"));
    m_frame->setRefreshAction([this] { m_container.invalidate(purchaseEntriesProvider); });
    m_list = new ActionList({{QStringLiteral("Invoice")},
                             {QStringLiteral("Details")},
                             {QStringLiteral("Status")}});
    m_list->setObjectName(QStringLiteral("purchaseList"));
    m_list->list()->setColumnWidth(0, 220);
    m_list->list()->setColumnWidth(1, 360);
    m_list->setEmptyState(presentation::icons::kPointOfSale, QStringLiteral("No purchase entries yet"), QString());
    connect(m_list, &ActionList::retryRequested, this, [this] { m_container.invalidate(purchaseEntriesProvider); });
    m_frame->setBody(m_list);

    QPointer<PurchaseEntriesScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        purchaseEntriesProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<PurchaseEntry>> &next) {
            if (!self) {
                return;
            }
            // Folds date, number of lines and total into the one Details cell, to match the three
            // columns. The entry's id travels beside the cells as the row's key and isn't
            // displayed.
            presentation::showListRows(self->m_list, next, campus::campusError, [](const PurchaseEntry &entry) {
                return std::pair {QVariantList {entry.invoiceNumber,
                                                campus::campusDateText(entry.purchaseDate) + QStringLiteral(" \u00B7 ")
                                                    + countText(entry.items.size(), QStringLiteral("line"))
                                                    + QStringLiteral(" \u00B7 ")
                                                    + campus::rupeesWhole(entry.totalAmount),
                                                entry.status},
                                  entry.id};
            });
        },
        providers::ListenOptions {true}));
    // The dialog of a new purchase chooses among the vendors and items as loaded.
    m_subscriptions.push_back(m_container.listen(inventoryVendorsProvider, [](const auto &, const auto &) {}));
    // The empty callbacks are intended: nothing on this screen shows vendors or items. openAdd
    // reads their current states when the dialog is opened.
    m_subscriptions.push_back(m_container.listen(inventoryItemsProvider, [](const auto &, const auto &) {}));
}

PurchaseEntriesScreen::~PurchaseEntriesScreen() = default;

// Opens the purchase dialog once there is a school, a vendor and an item. Vendor and item are
// chosen from lists and can't be typed, so without either the dialog could not produce an entry.
void PurchaseEntriesScreen::openAdd()
{
    if (!inventorySchoolOf(m_container)) {
        notify(kInventoryNoSchool, true);
        return;
    }
    // Takes the current value or, during a reload or after a failure, the previous one. With
    // neither, the list counts as empty and the notice below appears instead of a dialog with
    // empty boxes.
    const auto vendors = m_container.read(inventoryVendorsProvider).valueOrPrevious().value_or(std::vector<InventoryVendor> {});
    const auto items = m_container.read(inventoryItemsProvider).valueOrPrevious().value_or(std::vector<InventoryItem> {});
    if (vendors.empty() || items.empty()) {
        notify(QStringLiteral("Add at least one vendor and one item first"), true);
        return;
    }
    auto *dialog = new FormDialog(QStringLiteral("New Purchase"), this);
    dialog->setObjectName(QStringLiteral("purchaseDialog"));
    FormView *form = dialog->form();
    auto *vendor = new QComboBox;
    // The two combo boxes aren't text fields with a key, so saveFrom finds them in the dialog by
    // object name. The names have to be the same in both methods.
    vendor->setObjectName(QStringLiteral("purchaseVendor"));
    for (const InventoryVendor &v : vendors) {
        // The id is stored behind the visible name and is what the purchase refers to, so two
        // vendors with the same name remain distinct. The item box below works the same way.
        vendor->addItem(v.name, v.id);
    }
    form->addField(QStringLiteral("Vendor"), vendor);
    form->addTextField(QStringLiteral("invoice"), QStringLiteral("Invoice no."));
    auto *item = new QComboBox;
    item->setObjectName(QStringLiteral("purchaseItem"));
    for (const InventoryItem &i : items) {
        item->addItem(i.name, i.id);
    }
    form->addField(QStringLiteral("Item"), item);
    auto *row = form->addRow();
    // Has its own check instead of wholeNumberField because zero must be refused too: 0 is a whole
    // number and not negative, but a purchase of nothing makes no sense. So 1 passes, while 0
    // gives "Quantity must be positive".
    form->addTextField(QStringLiteral("quantity"), QStringLiteral("Quantity"), [](const QString &value) -> std::optional<QString> {
        const auto quantity = campus::parseWholeNumber(value);
        if (!quantity) {
            return QStringLiteral("Quantity must be a whole number");
        }
        return *quantity > 0 ? std::nullopt : std::optional<QString>(QStringLiteral("Quantity must be positive"));
    }, row)->setText(QStringLiteral("1"));
    form->addTextField(QStringLiteral("unitPrice"), QStringLiteral("Unit price"), amountField(QStringLiteral("Unit price")),
                       row)
        ->setText(QStringLiteral("0"));
    // As in the item form, this follows the prefilled quantity and price so that they don't count
    // as edits.
    form->markClean();
    connect(form, &FormView::saveRequested, dialog, [this, dialog] { saveFrom(dialog); });
    connect(form, &FormView::cancelRequested, dialog, &QDialog::reject);
    showDialog(dialog);
}

// Builds an entry with exactly one line from the dialog, saves it and closes the dialog on
// success. This method only describes the purchase; the stock movement belongs to the notifier's
// save.
void PurchaseEntriesScreen::saveFrom(FormDialog *dialog)
{
    FormView *form = dialog->form();
    const auto values = form->values();
    auto *vendorBox = dialog->findChild<QComboBox *>(QStringLiteral("purchaseVendor"));
    auto *itemBox = dialog->findChild<QComboBox *>(QStringLiteral("purchaseItem"));
    const int quantity = campus::parseWholeNumber(values.value(QStringLiteral("quantity"))).value_or(0);
    const Money unitPrice = campus::parseAmount(values.value(QStringLiteral("unitPrice"))).value_or(Money());
    // Read once and used for the purchase date, the creation time and a generated invoice number,
    // so the three agree.
    const QDateTime now = Clock::instance().now();
    PurchaseEntry entry;
    entry.vendorId = vendorBox->currentData().toString();
    entry.invoiceNumber = values.value(QStringLiteral("invoice")).trimmed();
    // A blank invoice number is replaced by one made from the time in milliseconds: at
    // 1700000000000 it becomes "INV-1700000000000". The user sees it in the list and in the notice
    // after saving.
    if (entry.invoiceNumber.isEmpty()) {
        entry.invoiceNumber = QStringLiteral("INV-") + QString::number(now.toMSecsSinceEpoch());
    }
    entry.purchaseDate = now;
    PurchaseItem line;
    line.itemId = itemBox->currentData().toString();
    // The name is stored on the line next to the id, so the line carries the wording chosen at the
    // time of purchase.
    line.itemName = itemBox->currentText();
    line.quantity = quantity;
    line.unitPrice = unitPrice;
    entry.items.push_back(line);
    // Calculated in paise, a hundredth of a rupee: 12.50 rupees are 1250 paise, times a quantity
    // of 4 gives 5000 paise, which is 50 rupees. The total covers the single line built above;
    // with more lines it would have to be their sum.
    entry.totalAmount = Money::fromPaise(unitPrice.paise() * quantity);
    entry.remarks = QStringLiteral("Purchase from ") + vendorBox->currentText();
    entry.status = QStringLiteral("Completed");
    entry.createdAt = now;
    form->setFormError({});
    form->setSaving(true);
    QPointer<PurchaseEntriesScreen> self(this);
    QPointer<FormDialog> guard(dialog);
    // Kept apart from the entry for the success notice, and taken after the fallback above so that
    // it also holds a generated number.
    const QString invoice = entry.invoiceNumber;
    fireAndForget(m_container.read(purchaseEntriesProvider.notifier()).save(entry), QStringLiteral("PurchaseSave"), this,
                  [self, guard, invoice](const Result<void> &done) {
                      // Follows the same rules as the callback of the other add dialog: dialog and
                      // screen are checked independently, a failure leaves the dialog open with
                      // its message, and only success closes it.
                      if (guard) {
                          guard->form()->setSaving(false);
                          if (!done) {
                              guard->form()->setFormError(done.error().message());
                          }
                      }
                      if (!self) {
                          return;
                      }
                      if (!done) {
                          self->notify(done.error().message(), true);
                          return;
                      }
                      self->notify(QStringLiteral("Purchase ") + invoice + QStringLiteral(" saved"));
                      if (guard) {
                          guard->accept();
                      }
                  });
}

} // namespace veltra::inventory
