/*
 * Builds the Qt screens that record stock movements, list transactions and low stock, show
 * inventory totals, and run the combined stock and fixed-asset workflow. Items and transactions
 * come from two shared providers; the constructors create their widgets first and then subscribe,
 * and the callbacks fill those widgets. A refresh invalidates the providers, so new data arrives
 * through the same callbacks. Writes take two routes: the stock operation screens go through the
 * transactions notifier, while the workflow screen calls a service. Fixed assets sit outside the
 * providers and are fetched by direct service calls. Subscription and completion callbacks hold a
 * QPointer to their screen and stop if it has been destroyed.
 */
#include "features/inventory/presentation/inventory_stock_screens.h"

#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/form_view.h"
#include "core/presentation/list_state.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/inventory/data/inventory_workflow_service.h"
#include "features/inventory/domain/inventory_engine.h"
#include "features/inventory/presentation/inventory_providers.h"
#include "features/inventory/presentation/inventory_screens.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltra::inventory {

using presentation::ActionList;
using presentation::FormView;
using presentation::ScreenFrame;

namespace {

const QString kStockNoSchool = QStringLiteral("No school selected");
// Upper limit on the rows in a stock operation screen's recent list. The loop that uses it keeps
// the first 15 matches in provider order and does no sorting of its own.
constexpr int kRecentMovements = 15;

// Turns one transaction into four cells whose order must match movementColumns(): type, movement,
// when, party. With withQtyWord set, 5 units of Chalk read "Chalk · qty 5", otherwise "Chalk · 5".
QVariantList movementRow(const InventoryTransaction &t, bool withQtyWord)
{
    QString when = campus::campusDateTimeText(t.transactionDate);
    // The reference is optional and may also be present but blank. Testing both keeps a dangling
    // separator from showing after the date.
    if (t.referenceNumber && !t.referenceNumber->isEmpty()) {
        when += QStringLiteral(" \u00B7 ") + *t.referenceNumber;
    }
    return QVariantList {t.transactionType,
                         t.itemName + (withQtyWord ? QStringLiteral(" \u00B7 qty ") : QStringLiteral(" \u00B7 "))
                             + QString::number(t.quantity),
                         when, t.associatedParty.value_or(QString())};
}

// Picks the colour of the Type cell from its text. Case is ignored, so "return" and "RETURN" both
// give emerald.
std::optional<theme::Accent> movementAccent(const QVariant &type)
{
    const QString t = type.toString().toUpper();
    if (t == QLatin1String("IN") || t == QLatin1String("RETURN") || t == QLatin1String("RECEIVE")) {
        return theme::Accent::emerald;
    }
    // Adjustments get a neutral colour of their own because the type alone does not say whether
    // stock went up or down.
    if (t == QLatin1String("ADJUSTMENT")) {
        return theme::Accent::blue;
    }
    // The fallback covers OUT, ISSUE, TRANSFER, LOSS and DAMAGE, and also an empty or unknown
    // type, so a new incoming type must be added above or it will show in red.
    return theme::Accent::red;
}

// Shared by the recent list and the full transactions list. Only the Type column has an accent
// function; adding or moving a column here means changing movementRow() in the same way.
QList<presentation::KitColumn> movementColumns()
{
    return {{QStringLiteral("Type"), Qt::AlignLeft | Qt::AlignVCenter, {}, &movementAccent},
            {QStringLiteral("Movement")},
            {QStringLiteral("When")},
            {QStringLiteral("Party")}};
}

} // namespace

// ---- stock operations ----------------------------------------------------------------------------------

InventoryStockOpsScreen::InventoryStockOpsScreen(providers::ProviderContainer &container, QString title, QString type,
                                                 QString subtitle, QWidget *parent)
    : CampusScreen(container, title, QStringLiteral("inventoryStockOpsScreen"), parent)
    , m_title(std::move(title))
    , m_type(std::move(type))
{
    // By this point title and type have been moved into m_title and m_type, so code in this body
    // must read the members and not those parameters.
    m_frame->setSubtitle(subtitle);
    // Both providers are needed: items feed the stock figures in the combo box, and transactions
    // feed the recent list.
    m_frame->setRefreshAction([this] {
        m_container.invalidate(inventoryItemsProvider);
        m_container.invalidate(inventoryTransactionsProvider);
    });
    QVBoxLayout *column = scrollingBody();
    m_form = new FormView;
    m_form->setMaximumWidth(720);
    m_item = new QComboBox;
    m_item->setObjectName(QStringLiteral("stockOpsItem"));
    // Returning nullopt means the field is valid. An index below zero occurs when nothing is
    // selected, as with an empty item list.
    m_form->addField(QStringLiteral("Item *"), m_item, [this]() -> std::optional<QString> {
        return m_item->currentIndex() < 0 ? std::optional<QString>(QStringLiteral("Select item and enter a valid quantity"))
                                          : std::nullopt;
    });
    // There are two separate refusals: text that does not parse as a whole number, and a number
    // that is not above zero. For example, "abc" gives the first message and "0" the second, while
    // "1" passes.
    m_form->addTextField(QStringLiteral("quantity"), QStringLiteral("Quantity"),
                         [](const QString &value) -> std::optional<QString> {
                             const auto quantity = campus::parseWholeNumber(value);
                             if (!quantity) {
                                 return QStringLiteral("Quantity must be a whole number");
                             }
                             return *quantity > 0 ? std::nullopt
                                                  : std::optional<QString>(QStringLiteral("Quantity must be positive"));
                         })
        ->setText(QStringLiteral("1"));
    m_form->addTextField(QStringLiteral("party"), QStringLiteral("Party / Department / Destination"));
    m_form->addTextField(QStringLiteral("reference"), QStringLiteral("Reference / Invoice"));
    m_remarks = new QPlainTextEdit;
    m_remarks->setObjectName(QStringLiteral("stockOpsRemarks"));
    // Tab moves to the next field instead of inserting a tab character, which is what a plain text
    // edit does by default.
    m_remarks->setTabChangesFocus(true);
    m_remarks->setMaximumHeight(90);
    m_form->addField(QStringLiteral("Remarks"), m_remarks);
    m_form->saveButton()->setText(QStringLiteral("Save"));
    // Comes after the quantity has been preset to 1, so that the preset belongs to the clean state
    // and is not taken for a user's edit.
    m_form->markClean();
    connect(m_form, &FormView::saveRequested, this, &InventoryStockOpsScreen::save);
    // Cancel puts the typed fields back to their starting values and then marks the form clean, in
    // that order, because the setText calls are changes too. The chosen item is left as it is.
    connect(m_form, &FormView::cancelRequested, this, [this] {
        m_form->textField(QStringLiteral("quantity"))->setText(QStringLiteral("1"));
        for (const char *key : {"party", "reference"}) {
            m_form->textField(QString::fromLatin1(key))->setText(QString());
        }
        m_remarks->clear();
        m_form->markClean();
    });
    column->addWidget(m_form);

    QVBoxLayout *recent = campus::campusSection(column, QStringLiteral("Recent movements"));
    m_recent = new ActionList(movementColumns());
    m_recent->setObjectName(QStringLiteral("stockOpsRecent"));
    m_recent->setMinimumHeight(260);
    m_recent->list()->setColumnWidth(0, 90);
    m_recent->list()->setColumnWidth(1, 280);
    m_recent->list()->setColumnWidth(2, 220);
    m_recent->setEmptyState(presentation::icons::kDescription, QStringLiteral("No transactions yet."), QString());
    recent->addWidget(m_recent);
    column->addStretch(1);

    // The subscriptions come after all widgets are built, since their callbacks write to m_item
    // and m_recent. The QPointer turns null when the screen is destroyed, which the callbacks test
    // before touching it.
    QPointer<InventoryStockOpsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        inventoryItemsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<InventoryItem>> &next) {
            // The combo box is rebuilt only from a settled value. During a reload, or when there
            // is no value, the earlier choices stay in place, so the user's selection is not
            // disturbed midway.
            if (self && next.hasValue() && !next.isLoading()) {
                self->showItems(*next.valueOrPrevious());
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        inventoryTransactionsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<InventoryTransaction>> &next) {
            if (!self) {
                return;
            }
            presentation::showListState(self->m_recent, next, campus::campusError, [&](const auto &movements) {
                QList<QVariantList> rows;
                QStringList ids;
                for (const InventoryTransaction &t : movements) {
                    // Matching is on the stored type, not on the screen that made the entry.
                    // Screens that share a type, such as Stock Entry and Goods Receive with IN,
                    // therefore list the same movements.
                    if (t.transactionType == self->m_type && rows.size() < kRecentMovements) {
                        rows << movementRow(t, false);
                        // Rows and ids grow together under the same condition, so the id at a
                        // given position belongs to the row at that position.
                        ids << t.id;
                    }
                }
                self->m_recent->setRows(rows, ids);
            });
        },
        providers::ListenOptions {true}));
}

InventoryStockOpsScreen::~InventoryStockOpsScreen() = default;

// Replaces the item list and rebuilds the combo box from it, keeping the selection by item id
// rather than by position. If the chosen item moves from row 2 to row 0 after a reload, index 0 is
// selected. save() looks up m_items by combo index, so the two must always be filled together and
// in the same order.
void InventoryStockOpsScreen::showItems(const std::vector<InventoryItem> &items)
{
    // Has to be read before clear(), which drops the current entry along with its id.
    const QString chosen = m_item->currentData().toString();
    m_items = items;
    // Clearing and refilling would otherwise emit index changes for states that exist only during
    // the rebuild. Signals return once the final index is set.
    m_item->blockSignals(true);
    m_item->clear();
    for (const InventoryItem &item : m_items) {
        m_item->addItem(item.code + QStringLiteral(" \u2014 ") + item.name + QStringLiteral(" (stock ")
                            + QString::number(item.currentStock) + QLatin1Char(')'),
                        item.id);
    }
    const int again = m_item->findData(chosen);
    // When the earlier item is gone, the first one is selected; with no items the index is -1,
    // which the form's item check and save() both refuse.
    m_item->setCurrentIndex(again >= 0 ? again : (m_items.empty() ? -1 : 0));
    m_item->blockSignals(false);
}

// Checks the form, the school and the stock level, then builds one transaction and hands it to the
// transactions notifier. Each failed check returns before m_saving is set, so the user can correct
// the input and save again at once.
void InventoryStockOpsScreen::save()
{
    // Stops a second save request from recording the same movement twice while the first is still
    // running.
    if (m_saving) {
        return;
    }
    // Removes the message of an earlier attempt, so that an old error does not stay beside a new
    // result.
    m_form->setFormError({});
    if (!m_form->validate()) {
        return;
    }
    if (!m_container.read(inventorySchoolIdProvider)) {
        m_form->setFormError(kStockNoSchool);
        return;
    }
    const int index = m_item->currentIndex();
    const auto quantity = campus::parseWholeNumber(m_form->values().value(QStringLiteral("quantity")));
    // Repeats the field checks at the point of use: the index goes straight into m_items and the
    // optional quantity is dereferenced below, so both must be known good here.
    if (index < 0 || index >= int(m_items.size()) || !quantity || *quantity <= 0) {
        m_form->setFormError(QStringLiteral("Select item and enter a valid quantity"));
        return;
    }
    const InventoryItem item = m_items[size_t(index)];
    // Applies to the screens built with OUT, which are Issue Stock and Stock Transfer. With 4 in
    // stock, a request for 5 is refused with "Insufficient stock (available 4)", while a request
    // for 4 passes and may use up the stock. The comparison uses the stock figure this screen last
    // loaded.
    if (m_type == QLatin1String("OUT") && *quantity > item.currentStock) {
        const QString refusal = QStringLiteral("Insufficient stock (available ") + QString::number(item.currentStock)
            + QLatin1Char(')');
        // The same text goes to the quantity field and to the form, so the user sees both which
        // input is at fault and why the save stopped.
        m_form->textField(QStringLiteral("quantity"))->setErrorText(refusal);
        m_form->setFormError(refusal);
        return;
    }
    const auto values = m_form->values();
    // Read once and used for both the transaction date and the creation time, so the two are
    // identical for an entry made here.
    const QDateTime now = Clock::instance().now();
    InventoryTransaction transaction;
    transaction.itemId = item.id;
    transaction.itemName = item.name;
    transaction.transactionType = m_type;
    transaction.quantity = *quantity;
    transaction.transactionDate = now;
    const QString party = values.value(QStringLiteral("party")).trimmed();
    const QString reference = values.value(QStringLiteral("reference")).trimmed();
    const QString remarks = m_remarks->toPlainText().trimmed();
    // A blank party or reference leaves the optional unset instead of storing an empty string, so
    // later code can take a present value as something the user entered.
    if (!party.isEmpty()) {
        transaction.associatedParty = party;
    }
    if (!reference.isEmpty()) {
        transaction.referenceNumber = reference;
    }
    // Falls back to the screen title when no remark is typed. Several screens store the same type,
    // so "Goods Receive" or "Stock Adjustment" in the remarks is what tells their entries apart.
    transaction.remarks = remarks.isEmpty() ? m_title : remarks;
    transaction.createdAt = now;
    // The flag and the form's saving state are set before the call starts and cleared together in
    // the callback, on success and on failure.
    m_saving = true;
    m_form->setSaving(true);
    QPointer<InventoryStockOpsScreen> self(this);
    // The callback runs after this function has returned, so it captures the item name by value.
    // Success resets the typed fields but keeps the selected item, ready for another entry;
    // failure leaves the whole form filled in for a retry.
    fireAndForget(m_container.read(inventoryTransactionsProvider.notifier()).addTransaction(transaction),
                  QStringLiteral("InventoryStockOps"), this, [self, name = item.name](const Result<void> &done) {
                      if (!self) {
                          return;
                      }
                      self->m_saving = false;
                      self->m_form->setSaving(false);
                      if (!done) {
                          self->m_form->setFormError(done.error().message());
                          self->notify(done.error().message(), true);
                          return;
                      }
                      self->notify(self->m_title + QStringLiteral(" saved for ") + name);
                      self->m_form->textField(QStringLiteral("quantity"))->setText(QStringLiteral("1"));
                      self->m_form->textField(QStringLiteral("party"))->setText(QString());
                      self->m_form->textField(QStringLiteral("reference"))->setText(QString());
                      self->m_remarks->clear();
                      self->m_form->markClean();
                  });
}

// This and the four classes below add no behaviour. They choose the title, the stored movement
// type and the subtitle, and the base class does the rest based on that type.
InventoryStockEntryScreen::InventoryStockEntryScreen(providers::ProviderContainer &container, QWidget *parent)
    : InventoryStockOpsScreen(container, QStringLiteral("Stock Entry (IN)"), QStringLiteral("IN"),
                              QStringLiteral("Receive stock into inventory"), parent)
{
}

// Stores IN, so its recent list also shows entries from Stock Entry and Stock Adjustment.
InventoryGoodsReceiveScreen::InventoryGoodsReceiveScreen(providers::ProviderContainer &container, QWidget *parent)
    : InventoryStockOpsScreen(container, QStringLiteral("Goods Receive"), QStringLiteral("IN"),
                              QStringLiteral("GRN \u2014 goods received note"), parent)
{
}

// Passing OUT is what turns on the available-stock check in save().
InventoryIssueStockScreen::InventoryIssueStockScreen(providers::ProviderContainer &container, QWidget *parent)
    : InventoryStockOpsScreen(container, QStringLiteral("Issue Stock (OUT)"), QStringLiteral("OUT"),
                              QStringLiteral("Issue stock to department / staff / student"), parent)
{
}

// Records a single OUT movement. save() creates no matching receipt at the other end, so the
// destination is kept only as the text typed into the party field.
InventoryStockTransferScreen::InventoryStockTransferScreen(providers::ProviderContainer &container, QWidget *parent)
    : InventoryStockOpsScreen(container, QStringLiteral("Stock Transfer"), QStringLiteral("OUT"),
                              QStringLiteral("Transfer out from current location (record destination in Party)"), parent)
{
}

// Fixed to IN, and the form accepts only quantities above zero, so this screen can raise stock but
// not lower it. Its entries count as IN in the reports.
InventoryStockAdjustmentScreen::InventoryStockAdjustmentScreen(providers::ProviderContainer &container, QWidget *parent)
    : InventoryStockOpsScreen(container, QStringLiteral("Stock Adjustment"), QStringLiteral("IN"),
                              QStringLiteral("Positive adjustment (use Issue Stock for reductions)"), parent)
{
}

// ---- transactions --------------------------------------------------------------------------------------

InventoryTransactionsScreen::InventoryTransactionsScreen(providers::ProviderContainer &container, QWidget *parent)
    : CampusScreen(container, QStringLiteral("Transactions"), QStringLiteral("inventoryTransactionsScreen"), parent)
{
    // Invalidating is enough to reload: the subscription below receives the provider's new state
    // and redraws the list. The retry button takes the same path.
    m_frame->setRefreshAction([this] { m_container.invalidate(inventoryTransactionsProvider); });
    m_list = new ActionList(movementColumns());
    m_list->setObjectName(QStringLiteral("inventoryTransactionsList"));
    m_list->list()->setColumnWidth(0, 100);
    m_list->list()->setColumnWidth(1, 320);
    m_list->list()->setColumnWidth(2, 260);
    m_list->setEmptyState(presentation::icons::kDescription, QStringLiteral("No transactions yet"), QString());
    connect(m_list, &ActionList::retryRequested, this, [this] { m_container.invalidate(inventoryTransactionsProvider); });
    m_frame->setBody(m_list);
    QPointer<InventoryTransactionsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        inventoryTransactionsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<InventoryTransaction>> &next) {
            if (self) {
                // Shows the transactions in provider order with no type filter or row limit. Each
                // one yields its cells paired with its id, and the "qty" wording is used here,
                // unlike in the recent lists.
                presentation::showListRows(self->m_list, next, campus::campusError, [](const InventoryTransaction &t) {
                    return std::pair {movementRow(t, true), t.id};
                });
            }
        },
        providers::ListenOptions {true}));
}

InventoryTransactionsScreen::~InventoryTransactionsScreen() = default;

// ---- low stock -----------------------------------------------------------------------------------------

InventoryLowStockScreen::InventoryLowStockScreen(providers::ProviderContainer &container, campus::CampusNavigate go,
                                                 QWidget *parent)
    : CampusScreen(container, QStringLiteral("Low Stock"), QStringLiteral("inventoryLowStockScreen"), parent)
    , m_go(std::move(go))
{
    // Shared by the header button and the row action, which each hold a copy. Navigation is
    // optional: with no callback supplied, pressing either one does nothing.
    const auto restock = [this] {
        if (m_go) {
            m_go(QStringLiteral("/dashboard/inventory/stock-entry"));
        }
    };
    m_frame->addAction(QStringLiteral("Stock Entry"), restock, ScreenFrame::ActionKind::primary, presentation::icons::kAdd)
        ->setObjectName(QStringLiteral("lowStockEntry"));
    m_frame->setRefreshAction([this] { m_container.invalidate(inventoryItemsProvider); });
    m_list = new ActionList({{QStringLiteral("Item")},
                             {QStringLiteral("Stock"), Qt::AlignLeft | Qt::AlignVCenter, {},
                              [](const QVariant &) { return std::optional<theme::Accent>(theme::Accent::red); }}});
    m_list->setObjectName(QStringLiteral("lowStockList"));
    m_list->list()->setColumnWidth(0, 320);
    m_list->setEmptyState(presentation::icons::kCheckCircle, QStringLiteral("No low-stock items. Inventory is healthy."),
                          QString());
    // The action is offered only for a real row, as an index below zero means there is none. The
    // row number is not passed on, so Stock Entry opens without the item chosen in advance.
    m_list->addRowAction(
        QStringLiteral("Restock"), QStringLiteral("lowStockRestock"), [](int row) { return row >= 0; },
        [restock](int) { restock(); });
    connect(m_list, &ActionList::retryRequested, this, [this] { m_container.invalidate(inventoryItemsProvider); });
    m_frame->setBody(m_list);
    QPointer<InventoryLowStockScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        inventoryItemsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<InventoryItem>> &next) {
            if (!self) {
                return;
            }
            presentation::showListState(self->m_list, next, campus::campusError, [&](const auto &items) {
                QList<QVariantList> rows;
                QStringList ids;
                for (const InventoryItem &item : items) {
                    // The same test produces the "Low stock" card in the reports, so the card's
                    // figure and this list's length agree for the same items.
                    if (isAtOrBelowMinimum(item)) {
                        // Joins the figures into one cell. An item with 3 boxes left and a minimum
                        // of 5 reads "Stock 3 · Min 5 · box".
                        rows << QVariantList {item.name, QStringLiteral("Stock ") + QString::number(item.currentStock)
                                                             + QStringLiteral(" \u00B7 Min ")
                                                             + QString::number(item.minStock)
                                                             + QStringLiteral(" \u00B7 ") + item.unit};
                        ids << item.id;
                    }
                }
                self->m_list->setRows(rows, ids);
            });
        },
        providers::ListenOptions {true}));
}

InventoryLowStockScreen::~InventoryLowStockScreen() = default;

// ---- reports -------------------------------------------------------------------------------------------

InventoryReportsScreen::InventoryReportsScreen(providers::ProviderContainer &container, QWidget *parent)
    : CampusScreen(container, QStringLiteral("Inventory Reports"), QStringLiteral("inventoryReportsScreen"), parent)
{
    m_frame->setRefreshAction([this] {
        m_container.invalidate(inventoryItemsProvider);
        m_container.invalidate(inventoryTransactionsProvider);
    });
    QVBoxLayout *column = scrollingBody();
    m_state = campus::campusMutedLabel(QString());
    m_state->setObjectName(QStringLiteral("inventoryReportsState"));
    column->addWidget(m_state);
    auto *stats = new presentation::ResponsiveStatGrid;
    // The order of this table matters: refresh() writes to the cards by index, from 0 for SKUs to
    // 3 for Stock value. figure() finds them by title.
    const struct
    {
        const char *title;
        presentation::IconGlyph icon;
        theme::Accent accent;
    } cards[] = {{"SKUs", presentation::icons::kInventory, theme::Accent::blue},
                 {"Total units", presentation::icons::kBarChart, theme::Accent::violet},
                 {"Low stock", presentation::icons::kWarning, theme::Accent::red},
                 {"Stock value", presentation::icons::kSavings, theme::Accent::emerald}};
    for (const auto &card : cards) {
        // The ellipsis stands in until the first item data arrives, so that a figure not yet known
        // is not mistaken for zero.
        auto *kpi = new presentation::EnterpriseKpiCard(QString::fromLatin1(card.title), QStringLiteral("\u2026"), card.icon);
        kpi->setAccent(card.accent);
        stats->addWidget(kpi);
        m_cards << kpi;
    }
    column->addWidget(stats);
    QVBoxLayout *summary = campus::campusSection(column, QStringLiteral("Movement summary"));
    // Each title serves both as the visible label and as the key into m_movements. refresh() uses
    // the same strings, so a change of wording must be made in both places.
    for (const QString &title : {QStringLiteral("Stock IN transactions"), QStringLiteral("Stock OUT transactions"),
                                 QStringLiteral("Returns"), QStringLiteral("Total movements")}) {
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(title));
        row->addStretch(1);
        auto *value = new QLabel(QStringLiteral("0"));
        value->setFont(theme::AppTheme::font(theme::TextStyle::titleSmall, QFont::Bold));
        row->addWidget(value);
        summary->addLayout(row);
        m_movements.insert(title, value);
    }
    column->addStretch(1);
    QPointer<InventoryReportsScreen> self(this);
    // Both listeners ignore the value they are given and call refresh(), which reads the two
    // providers again, because the status line depends on the state of both.
    m_subscriptions.push_back(m_container.listen(
        inventoryItemsProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->refresh();
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        inventoryTransactionsProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->refresh();
            }
        },
        providers::ListenOptions {true}));
}

InventoryReportsScreen::~InventoryReportsScreen() = default;

// Recomputes the status line and the figures from the current provider states. The two data sets
// are handled separately, so if transactions fail to load but items are present, the cards still
// show values while the status line shows the error.
void InventoryReportsScreen::refresh()
{
    const auto items = m_container.read(inventoryItemsProvider);
    const auto transactions = m_container.read(inventoryTransactionsProvider);
    // An error takes precedence over loading, and an item error over a transaction error, since
    // there is room for only one message.
    if (items.hasError() || transactions.hasError()) {
        m_state->setText(items.hasError() ? campus::campusErrorOf(items) : campus::campusErrorOf(transactions));
    } else if (items.isLoading() || transactions.isLoading()) {
        m_state->setText(QStringLiteral("Loading\u2026"));
    } else {
        m_state->setText(QString());
    }
    // The label is hidden when there is nothing to report, so it takes up no space above the
    // cards.
    m_state->setVisible(!m_state->text().isEmpty());
    if (items.hasValue()) {
        qint64 units = 0;
        qint64 valuePaise = 0;
        int low = 0;
        for (const InventoryItem &item : *items.valueOrPrevious()) {
            units += item.currentStock;
            // The cast makes the multiplication itself 64-bit. For example, 30,000 units at
            // 150,000 paise come to 4,500,000,000, which is more than a 32-bit integer can hold.
            valuePaise += qint64(item.currentStock) * item.purchasePrice.paise();
            low += isAtOrBelowMinimum(item) ? 1 : 0;
        }
        m_cards[0]->setValue(QString::number(items.valueOrPrevious()->size()));
        m_cards[1]->setValue(QString::number(units));
        m_cards[2]->setValue(QString::number(low));
        // Conversion from paise happens once, after the sum, so fractions of a rupee from separate
        // items are added up before the total is formatted.
        m_cards[3]->setValue(campus::rupeesWhole(Money::fromPaise(valuePaise)));
    }
    if (transactions.hasValue()) {
        // Types are compared exactly, including case, and other types such as ISSUE or LOSS enter
        // only the total. With 3 IN, 2 OUT, 1 RETURN and 1 LOSS, the lines show 3, 2, 1 and a
        // total of 7.
        int in = 0, out = 0, returns = 0;
        for (const InventoryTransaction &t : *transactions.valueOrPrevious()) {
            in += t.transactionType == QLatin1String("IN") ? 1 : 0;
            out += t.transactionType == QLatin1String("OUT") ? 1 : 0;
            returns += t.transactionType == QLatin1String("RETURN") ? 1 : 0;
        }
        // The subscript operator would insert a null label for a key that is not there, and
        // setText would then be called on it. These keys must match the constructor's titles
        // character for character.
        m_movements[QStringLiteral("Stock IN transactions")]->setText(QString::number(in));
        m_movements[QStringLiteral("Stock OUT transactions")]->setText(QString::number(out));
        m_movements[QStringLiteral("Returns")]->setText(QString::number(returns));
        m_movements[QStringLiteral("Total movements")]->setText(QString::number(transactions.valueOrPrevious()->size()));
    }
}

// Returns the displayed text of a figure by its title, looking among the cards first and then
// among the movement lines. An unknown title gives an empty string, and before data arrives the
// result is the placeholder text.
QString InventoryReportsScreen::figure(const QString &title) const
{
    if (auto *card = presentation::kpiCardTitled(m_cards, title)) {
        return card->value();
    }
    const auto found = m_movements.find(title);
    return found != m_movements.end() ? found.value()->text() : QString();
}

// ---- workflow ------------------------------------------------------------------------------------------

InventoryWorkflowScreen::InventoryWorkflowScreen(providers::ProviderContainer &container, QWidget *parent)
    : CampusScreen(container, QStringLiteral("Inventory & Asset Workflow"), QStringLiteral("inventoryWorkflowScreen"),
                   parent)
{
    // Assets have no provider behind them on this screen, so they need a direct reload next to the
    // item invalidation.
    m_frame->setRefreshAction([this] {
        m_container.invalidate(inventoryItemsProvider);
        refreshAssets();
    });
    QVBoxLayout *column = scrollingBody();
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("workflowMessage"));
    m_message->setWordWrap(true);
    m_message->setFont(theme::AppTheme::font(theme::TextStyle::titleSmall, QFont::DemiBold));
    m_message->hide();
    column->addWidget(m_message);

    // Creates a button, connects it and adds it to m_buttons, the list that setBusy() goes
    // through. A button made without this helper would stay clickable while an operation is
    // running.
    const auto button = [this](const QString &text, const QString &name, void (InventoryWorkflowScreen::*slot)()) {
        auto *b = new QPushButton(text);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, slot);
        m_buttons << b;
        return b;
    };

    QVBoxLayout *movement = campus::campusSection(column, QStringLiteral("Stock movement"));
    auto *row = new presentation::ResponsiveFormRow;
    m_item = new QComboBox;
    m_item->setObjectName(QStringLiteral("workflowItem"));
    m_item->setMinimumWidth(260);
    auto *itemField = new QWidget;
    auto *itemLayout = new QVBoxLayout(itemField);
    itemLayout->setContentsMargins(0, 0, 0, 0);
    itemLayout->addWidget(new QLabel(QStringLiteral("Stock item")));
    itemLayout->addWidget(m_item);
    row->addWidget(itemField);
    m_movement = new QComboBox;
    m_movement->setObjectName(QStringLiteral("workflowMovement"));
    // These entries are also the values passed to moveStock(), read back with currentText().
    // Translating or rewording them would change what the service receives.
    m_movement->addItems({QStringLiteral("IN"), QStringLiteral("OUT"), QStringLiteral("ISSUE"), QStringLiteral("RETURN"),
                          QStringLiteral("TRANSFER"), QStringLiteral("ADJUSTMENT"), QStringLiteral("LOSS"),
                          QStringLiteral("DAMAGE")});
    m_movement->setCurrentText(QStringLiteral("OUT"));
    auto *moveField = new QWidget;
    auto *moveLayout = new QVBoxLayout(moveField);
    moveLayout->setContentsMargins(0, 0, 0, 0);
    moveLayout->addWidget(new QLabel(QStringLiteral("Movement")));
    moveLayout->addWidget(m_movement);
    row->addWidget(moveField);
    movement->addWidget(row);
    auto *row2 = new presentation::ResponsiveFormRow;
    m_quantity = new presentation::VeltraTextField(QStringLiteral("Qty"));
    m_quantity->setObjectName(QStringLiteral("workflowQuantity"));
    m_quantity->setText(QStringLiteral("1"));
    m_party = new presentation::VeltraTextField(QStringLiteral("Issued to / party"));
    m_party->setObjectName(QStringLiteral("workflowParty"));
    row2->addWidget(m_quantity);
    row2->addWidget(m_party);
    movement->addWidget(row2);
    auto *moveButtons = new QHBoxLayout;
    auto *post = button(QStringLiteral("Post movement"), QStringLiteral("workflowPost"), &InventoryWorkflowScreen::postMovement);
    post->setProperty("kitButton", QStringLiteral("primary"));
    moveButtons->addWidget(post);
    moveButtons->addWidget(button(QStringLiteral("Low stock alerts"), QStringLiteral("workflowAlerts"),
                                  &InventoryWorkflowScreen::sendLowStockAlerts));
    moveButtons->addWidget(button(QStringLiteral("Stock summary"), QStringLiteral("workflowSummary"),
                                  &InventoryWorkflowScreen::showSummary));
    moveButtons->addStretch(1);
    movement->addLayout(moveButtons);
    m_summary = campus::campusMutedLabel(QString());
    m_summary->setObjectName(QStringLiteral("workflowSummaryText"));
    movement->addWidget(m_summary);

    QVBoxLayout *assets = campus::campusSection(column, QStringLiteral("Fixed assets"));
    auto *row3 = new presentation::ResponsiveFormRow;
    m_assetName = new presentation::VeltraTextField(QStringLiteral("Asset name"));
    m_assetName->setObjectName(QStringLiteral("workflowAssetName"));
    m_assetTag = new presentation::VeltraTextField(QStringLiteral("Asset tag"));
    m_assetTag->setObjectName(QStringLiteral("workflowAssetTag"));
    row3->addWidget(m_assetName);
    row3->addWidget(m_assetTag);
    assets->addWidget(row3);
    auto *assetButtons = new QHBoxLayout;
    assetButtons->addWidget(button(QStringLiteral("Register asset"), QStringLiteral("workflowRegisterAsset"),
                                   &InventoryWorkflowScreen::registerAsset));
    assetButtons->addWidget(button(QStringLiteral("Refresh assets"), QStringLiteral("workflowRefreshAssets"),
                                   &InventoryWorkflowScreen::refreshAssets));
    assetButtons->addStretch(1);
    assets->addLayout(assetButtons);
    m_assets = new ActionList({{QStringLiteral("Asset")}, {QStringLiteral("Details")}});
    m_assets->setObjectName(QStringLiteral("workflowAssets"));
    m_assets->setMinimumHeight(220);
    m_assets->list()->setColumnWidth(0, 240);
    m_assets->setEmptyState(presentation::icons::kInventory, QStringLiteral("No assets loaded"),
                            QStringLiteral("Register an asset or use Refresh assets."));
    // Starts with an empty list because the constructor does not fetch assets; they load on a
    // refresh or after one has been registered.
    m_assets->setRows({}, {});
    assets->addWidget(m_assets);
    column->addWidget(campus::campusMutedLabel(QStringLiteral("Depreciation is placeholder only. No RFID/SDK.")));
    column->addStretch(1);

    QPointer<InventoryWorkflowScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        inventoryItemsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<InventoryItem>> &next) {
            // Keeps the present choices during a reload or when no value is available, so only a
            // settled item list replaces them.
            if (!self || !next.hasValue() || next.isLoading()) {
                return;
            }
            // Remembers the selection by item id and restores it after the rebuild, falling back
            // to the first item, or to -1 when there are none. m_items is replaced in the same
            // step because postMovement() uses the combo index to look items up in it.
            const QString chosen = self->m_item->currentData().toString();
            self->m_items = *next.valueOrPrevious();
            self->m_item->clear();
            for (const InventoryItem &item : self->m_items) {
                self->m_item->addItem(item.name + QStringLiteral(" (") + QString::number(item.currentStock)
                                          + QLatin1Char(' ') + item.unit + QLatin1Char(')'),
                                      item.id);
            }
            const int again = self->m_item->findData(chosen);
            self->m_item->setCurrentIndex(again >= 0 ? again : (self->m_items.empty() ? -1 : 0));
        },
        providers::ListenOptions {true}));
}

InventoryWorkflowScreen::~InventoryWorkflowScreen() = default;

QString InventoryWorkflowScreen::message() const
{
    return m_message->text();
}

QString InventoryWorkflowScreen::summaryText() const
{
    return m_summary->text();
}

// Sets the flag that the actions test on entry and disables the buttons to match. Each call with
// true needs a call with false when the operation ends, whether it worked or not, or the screen
// stays locked.
void InventoryWorkflowScreen::setBusy(bool busy)
{
    m_busy = busy;
    for (QPushButton *b : m_buttons) {
        b->setEnabled(!busy);
    }
}

// An empty text hides the label as well as clearing it, so no blank line is left at the top.
void InventoryWorkflowScreen::setMessage(const QString &text)
{
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

// Prefers the inventory school and falls back to the session's effective school. An empty string
// means neither is set, and callers must check for that before using the result.
QString InventoryWorkflowScreen::schoolId() const
{
    if (auto school = m_container.read(inventorySchoolIdProvider)) {
        return *school;
    }
    return m_container.read(auth::effectiveSchoolIdProvider).value_or(QString());
}

// Sends the chosen item, movement type and quantity to the workflow service. The input fields keep
// their contents afterwards, on success as well as on failure.
void InventoryWorkflowScreen::postMovement()
{
    if (m_busy) {
        return;
    }
    const int index = m_item->currentIndex();
    const auto quantity = campus::parseWholeNumber(m_quantity->text());
    // Protects the lookup in m_items and the dereference of the quantity below. An empty item list
    // gives index -1 and ends here.
    if (index < 0 || index >= int(m_items.size()) || !quantity) {
        setMessage(QStringLiteral("Select item and quantity"));
        return;
    }
    const QString party = m_party->text().trimmed();
    // Set only after the input has passed, since the early returns above do not clear it.
    setBusy(true);
    QPointer<InventoryWorkflowScreen> self(this);
    auto service = m_container.read(inventoryWorkflowServiceProvider);
    // The party is passed as nullopt when blank, so the service can tell "not given" from an
    // actual name.
    fireAndForget(service->moveStock(m_items[size_t(index)], m_movement->currentText(), *quantity,
                                     party.isEmpty() ? std::nullopt : std::optional<QString>(party)),
                  QStringLiteral("InventoryMoveStock"), this, [self](const Result<InventoryTransaction> &done) {
                      if (!self) {
                          return;
                      }
                      self->setBusy(false);
                      if (!done) {
                          self->setMessage(done.error().message());
                          return;
                      }
                      // Uses the transaction the service returned rather than the form, so the
                      // message reports what was posted. An OUT of 3 reads "OUT 3 ok".
                      self->setMessage(done->transactionType + QLatin1Char(' ') + QString::number(done->quantity)
                                       + QStringLiteral(" ok"));
                      // The movement went through the service and not through the transactions
                      // notifier, so the cached lists are invalidated here. Without this, the
                      // combo box and other screens could keep showing the stock from before the
                      // movement.
                      self->m_container.invalidate(inventoryItemsProvider);
                      self->m_container.invalidate(inventoryTransactionsProvider);
                  });
}

// Asks the service to send the notices for one school and reports how many went out. Items are not
// filtered here, and a count of zero is still a success, shown as "Sent 0 low-stock notices".
void InventoryWorkflowScreen::sendLowStockAlerts()
{
    if (m_busy) {
        return;
    }
    const QString school = schoolId();
    if (school.isEmpty()) {
        setMessage(kStockNoSchool);
        return;
    }
    setBusy(true);
    QPointer<InventoryWorkflowScreen> self(this);
    fireAndForget(m_container.read(inventoryWorkflowServiceProvider)->sendLowStockAlerts(school),
                  QStringLiteral("InventoryLowStockAlerts"), this, [self](const Result<int> &done) {
                      if (!self) {
                          return;
                      }
                      self->setBusy(false);
                      self->setMessage(done ? QStringLiteral("Sent ") + QString::number(*done)
                                                  + QStringLiteral(" low-stock notices")
                                            : done.error().message());
                  });
}

// Summarises the items already held in m_items, with no request and no busy state. The text is a
// snapshot: it stays the same when items reload, until the button is pressed again.
void InventoryWorkflowScreen::showSummary()
{
    const StockSummary summary = InventoryEngine::stockSummary(m_items);
    m_summary->setText(QStringLiteral("SKUs ") + QString::number(summary.skus) + QStringLiteral(" \u00B7 Units ")
                       + QString::number(summary.units) + QStringLiteral(" \u00B7 Low ")
                       + QString::number(summary.lowStock) + QStringLiteral(" \u00B7 Value ~\u20B9")
                       + QString::number(summary.valueRounded));
}

// Registers an asset from just a name and a tag, filling the remaining details with fixed
// defaults. Validation and the school check come before setBusy(true), so an early return leaves
// the buttons usable.
void InventoryWorkflowScreen::registerAsset()
{
    if (m_busy) {
        return;
    }
    const QString name = m_assetName->text().trimmed();
    const QString tag = m_assetTag->text().trimmed();
    if (name.isEmpty() || tag.isEmpty()) {
        setMessage(QStringLiteral("Asset name and tag required"));
        return;
    }
    const QString school = schoolId();
    if (school.isEmpty()) {
        setMessage(kStockNoSchool);
        return;
    }
    const QDateTime now = Clock::instance().now();
    FixedAsset asset;
    // The id is created here, before saving, so the asset already has its identity when it reaches
    // the service.
    asset.id = IdGenerator::instance().uuidV4();
    asset.schoolId = school;
    asset.name = name;
    asset.category = QStringLiteral("Equipment");
    asset.tagNumber = tag;
    asset.purchaseDate = now;
    asset.location = QStringLiteral("Main");
    // Counts 365 days from the same moment as the purchase date. If the span includes a 29
    // February, it ends one day before the calendar anniversary.
    asset.warrantyExpiry = now.addDays(365);
    asset.status = QStringLiteral("Active");
    setBusy(true);
    QPointer<InventoryWorkflowScreen> self(this);
    fireAndForget(m_container.read(inventoryWorkflowServiceProvider)->saveAsset(asset), QStringLiteral("InventoryAsset"),
                  this, [self](const Result<FixedAsset> &done) {
                      if (!self) {
                          return;
                      }
                      self->setBusy(false);
                      if (!done) {
                          self->setMessage(done.error().message());
                          return;
                      }
                      // The tag is taken from the asset the service returned, so the message shows
                      // the saved value.
                      self->setMessage(QStringLiteral("Asset saved ") + done->tagNumber);
                      // Reloads the list from the service instead of adding a row by hand. The
                      // busy state has already been cleared above, and refreshAssets() does not
                      // depend on it.
                      self->refreshAssets();
                  });
}

// Fetches the school's assets and replaces the whole list. It neither tests nor sets the busy
// flag, so it can run from the header refresh and from the registerAsset() callback as well as
// from its own button.
void InventoryWorkflowScreen::refreshAssets()
{
    const QString school = schoolId();
    if (school.isEmpty()) {
        setMessage(kStockNoSchool);
        return;
    }
    QPointer<InventoryWorkflowScreen> self(this);
    // Placed after the school check: with no school the function returns early and nothing would
    // follow to end the loading state.
    m_assets->setLoading();
    fireAndForget(m_container.read(inventoryWorkflowServiceProvider)->listAssets(school),
                  QStringLiteral("InventoryAssets"), this, [self](const Result<std::vector<FixedAsset>> &done) {
                      if (!self) {
                          return;
                      }
                      if (!done) {
                          self->setMessage(done.error().message());
                          // Ends the loading state set before the call. The rows shown earlier are
                          // not brought back, so after a failure the list is empty and the reason
                          // is in the message line.
                          self->m_assets->setRows({}, {});
                          return;
                      }
                      QList<QVariantList> rows;
                      QStringList ids;
                      for (const FixedAsset &asset : *done) {
                          // Builds one line from tag, category and status, adding the holder only
                          // if the asset is assigned. An assigned asset might read "T-7 ·
                          // Equipment · Active · → Lab 2", followed by the depreciation text.
                          QString details = asset.tagNumber + QStringLiteral(" \u00B7 ") + asset.category
                              + QStringLiteral(" \u00B7 ") + asset.status;
                          if (asset.assignedTo) {
                              details += QStringLiteral(" \u00B7 \u2192 ") + *asset.assignedTo;
                          }
                          // Printed exactly as stored on the asset; no depreciation is calculated
                          // here.
                          details += QStringLiteral(" \u00B7 dep=") + asset.depreciationMethodPlaceholder;
                          rows << QVariantList {asset.name, details};
                          ids << asset.id;
                      }
                      self->m_assets->setRows(rows, ids);
                  });
}

} // namespace veltra::inventory
