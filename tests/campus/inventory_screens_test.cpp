// The inventory screens offscreen over the embedded back end: counts, lists, forms that wait for their save,
// stock operations, reports and the workflow screen.
#include "campus_screens_fixture.h"

#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/form_view.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "features/inventory/presentation/inventory_providers.h"
#include "features/inventory/presentation/inventory_screens.h"
#include "features/inventory/presentation/inventory_stock_screens.h"

#include <QComboBox>
#include <QFont>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QTableView>

#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::inventory;
using presentation::FormDialog;

namespace {

// Tests drive the screens through their public methods and fields. The results come either from
// the screen's own texts or, to prove that something was stored, from the back end documents.
class InventoryScreensTest : public test::CampusScreensTest
{
protected:
    // Reads the text from the list's model, so it does not depend on what the view has painted.
    static QString cell(presentation::ActionList *list, int row, int column)
    {
        return list->model()->row(row).value(column).toString();
    }
    // Types into several fields of a dialog by their keys. Each key must name a text field of that
    // form, since the field is used without a check.
    static void fill(FormDialog *dialog, std::initializer_list<std::pair<const char *, const char *>> values)
    {
        for (const auto &[key, value] : values) {
            dialog->form()->textField(QString::fromLatin1(key))->setText(QString::fromUtf8(value));
        }
    }
};

TEST_F(InventoryScreensTest, DashboardCountsItemsAtOrBelowMinimumWhateverTheirStatus)
{
    // zero is low with 0 of 0, and idle is low with 2 of 5 although it is inactive. That makes 2
    // of 3, while InventoryEngine::isLowStock would leave idle out.
    putDoc("schools/S1/inventory_items/zero", item("zero", 0, 0));
    putDoc("schools/S1/inventory_items/idle", item("idle", 2, 5, 2.5, "Inactive"));
    putDoc("schools/S1/inventory_items/full", item("full", 10, 2));
    auto c = container();
    QStringList opened;
    // Navigation is a callback, so the test collects the targets and no router is needed.
    InventoryDashboardScreen screen(*c, [&](const QString &to) { opened << to; });
    ASSERT_TRUE(until([&] { return screen.countText("Total Items") == "3"; }));
    EXPECT_EQ(screen.countText("Low Stock"), "2");
    EXPECT_TRUE(screen.lowStockCardShown());
    EXPECT_TRUE(screen.lowStockLines().contains(QStringLiteral("Item zero · Code: C-zero · 0 / 0 pcs")));
    EXPECT_TRUE(screen.lowStockLines().contains(QStringLiteral("Item idle · Code: C-idle · 2 / 5 pcs")));
    const QStringList expected {"items",       "categories",     "units",        "warehouses", "vendors",
                                "stock-entry", "goods-receive",  "purchases",    "stock-transfer",
                                "stock-adjustment", "workflow",  "issue-stock",  "low-stock",  "transactions",
                                "reports"};
    // Stops here if the sizes differ, because the loop below indexes both lists.
    ASSERT_EQ(screen.actionTargets().size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(screen.actionTargets()[i], "/dashboard/inventory/" + expected[i]);
        screen.openAction(i);
    }
    // Opening each action in turn must pass on exactly its own target, in the same order.
    EXPECT_EQ(opened, screen.actionTargets());
}

TEST_F(InventoryScreensTest, DashboardHidesTheLowStockCardWhenNothingIsLow)
{
    putDoc("schools/S1/inventory_items/full", item("full", 10, 2));
    auto c = container();
    InventoryDashboardScreen screen(*c, {});
    ASSERT_TRUE(until([&] { return screen.countText("Total Items") == "1"; }));
    EXPECT_EQ(screen.countText("Low Stock"), "0");
    EXPECT_FALSE(screen.lowStockCardShown());
}

TEST_F(InventoryScreensTest, ItemTableMarksLowStockRedAndBoldAndDeletesOnlyAfterConfirmation)
{
    putDoc("schools/S1/inventory_items/low", item("low", 0, 0));
    putDoc("schools/S1/inventory_items/ok", item("ok", 9, 1));
    auto c = container();
    InventoryItemsScreen screen(*c, {});
    ASSERT_TRUE(until([&] { return screen.model()->rowCount() == 2; }));
    // The order of the rows is not assumed; the id tells which of them must be marked.
    for (int row = 0; row < 2; ++row) {
        const auto index = screen.model()->index(row, InventoryItemTableModel::kStockColumn);
        const bool low = screen.model()->items()[size_t(row)].id == "low";
        // A normal row returns no colour at all, so the view keeps its default instead of getting
        // a second fixed one.
        EXPECT_EQ(index.data(Qt::ForegroundRole).isValid(), low);
        EXPECT_EQ(index.data(Qt::FontRole).value<QFont>().bold(), low);
        if (low) {
            EXPECT_EQ(index.data(Qt::ForegroundRole).value<QColor>(),
                      theme::AppTheme::current().accent(theme::Accent::red));
        }
    }
    QStringList asked;
    bool answer = false;
    // Replaces the confirmation dialog. The lambda refers to answer, so changing the variable
    // later changes the reply without setting a new confirmer.
    screen.setConfirmer([&](const QString &title, const QString &message) {
        asked << title + "|" + message;
        return answer;
    });
    screen.list()->view()->selectRow(0);
    // Either item may be in the first row, so the name is read from the model before the expected
    // question is built.
    const QString first = screen.model()->items()[0].name;
    // Declining returns false, and both documents must still be there.
    EXPECT_FALSE(screen.deleteSelected());
    EXPECT_EQ(asked.value(0), "Delete item?|Remove \"" + first + "\" from inventory?");
    EXPECT_EQ(docs("schools/S1/inventory_items").size(), 2U);
    answer = true;
    EXPECT_TRUE(screen.deleteSelected());
    // deleteSelected answers before the document has to be gone, so the removal is waited for.
    ASSERT_TRUE(until([&] { return docs("schools/S1/inventory_items").size() == 1U; }));
}

TEST_F(InventoryScreensTest, NewItemFormRefusesBadNumbersAndSavesBeforeLeaving)
{
    auto c = container();
    QStringList opened;
    InventoryItemFormScreen screen(*c, [&](const QString &to) { opened << to; });
    auto *form = screen.form();
    // Only the name is given, so the missing code is the first thing the save complains about.
    form->textField("name")->setText("Chalk box");
    screen.save();
    EXPECT_EQ(form->textField("code")->errorText(), "Item code is required");
    struct Case
    {
        const char *field;
        const char *text;
        const char *error;
    };
    const Case cases[] = {{"openingStock", "12a", "Opening Stock must be a whole number"},
                          {"minStock", "2.5", "Minimum Stock must be a whole number"},
                          {"purchasePrice", "ten", "Purchase Price must be a number"}};
    form->textField("code")->setText("CH-1");
    for (const Case &bad : cases) {
        // The earlier text is put back after each row. Otherwise a bad value would stay in the
        // form, and the next row could fail because of it.
        const QString kept = form->textField(bad.field)->text();
        form->textField(bad.field)->setText(bad.text);
        screen.save();
        EXPECT_EQ(form->textField(bad.field)->errorText(), bad.error);
        form->textField(bad.field)->setText(kept);
    }
    // None of the refused saves may have reached the back end.
    EXPECT_TRUE(docs("schools/S1/inventory_items").empty());
    form->textField("openingStock")->setText("12");
    form->textField("purchasePrice")->setText("12.50");
    screen.save();
    // The screen leaves only after its save has finished, so the stored document can be read right
    // after this without waiting again.
    ASSERT_TRUE(until([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList {"/dashboard/inventory/items"});
    const auto stored = docs("schools/S1/inventory_items");
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].value("openingStock", 0), 12);
    // The form has one field for the opening stock; a new item starts with its current stock set
    // to the same 12.
    EXPECT_EQ(stored[0].value("currentStock", 0), 12);
    EXPECT_EQ(stored[0].value("status", std::string()), "Active");
    EXPECT_EQ(stored[0].value("purchasePrice", 0.0), 12.5);
}

TEST_F(InventoryScreensTest, WithoutASchoolNothingIsSaved)
{
    // Without a value the container has no school selected.
    auto c = container(std::nullopt);
    InventoryItemFormScreen form(*c, {});
    form.form()->textField("name")->setText("Chalk");
    form.form()->textField("code")->setText("CH");
    form.save();
    // The refused save must not leave the form in its saving state, where a user would wait for
    // nothing.
    EXPECT_FALSE(form.isSaving());
    InventoryCategoriesScreen categories(*c);
    categories.openAdd();
    // For a list the refusal comes before the dialog opens, so nobody fills in a form that cannot
    // be saved.
    EXPECT_EQ(categories.openDialog(), nullptr);
    EXPECT_EQ(categories.lastMessage(), "No school selected");
    InventoryIssueStockScreen issue(*c);
    issue.save();
    // Checks the placeholder schools in particular, since that is where a save without a real
    // school could end up.
    EXPECT_TRUE(docs("schools/temp_school/inventory_items").empty());
    EXPECT_TRUE(docs("schools/SUPERADMIN_SCHOOL/inventory_categories").empty());
}

TEST_F(InventoryScreensTest, MasterListsSaveThroughTheirDialogsAndDeleteAfterConfirmation)
{
    auto c = container();
    InventoryCategoriesScreen categories(*c);
    categories.openAdd();
    ASSERT_NE(categories.openDialog(), nullptr);
    fill(categories.openDialog(), {{"name", "Office"}});
    categories.openDialog()->form()->submit();
    ASSERT_TRUE(until([&] { return categories.list()->rowCount() == 1; }));
    // The description was left blank, and the list shows a substitute text for it.
    EXPECT_EQ(cell(categories.list(), 0, 1), "No description");
    EXPECT_EQ(categories.lastMessage(), "Office saved");

    InventoryUnitsScreen units(*c);
    for (const char *name : {"pcs", "box", "Kg"}) {
        units.openAdd();
        fill(units.openDialog(), {{"name", name}});
        units.openDialog()->form()->submit();
        // Waits for the message of this very unit, so the dialog of the next one opens only after
        // the save has finished.
        ASSERT_TRUE(until([&] { return units.lastMessage() == QString::fromLatin1(name) + " saved"; }));
    }
    ASSERT_TRUE(until([&] { return units.list()->rowCount() == 3; }));
    // The three names joined in row order. Ignoring case gives box, Kg, pcs; plain character order
    // would put Kg first.
    EXPECT_EQ(cell(units.list(), 0, 0) + cell(units.list(), 1, 0) + cell(units.list(), 2, 0), "boxKgpcs");

    InventoryWarehousesScreen warehouses(*c);
    warehouses.openAdd();
    EXPECT_EQ(warehouses.openDialog()->windowTitle(), "Add Warehouse / Location");
    // The name is typed with spaces around it and appears without them below; the vendor's name is
    // handled in the same way.
    fill(warehouses.openDialog(), {{"name", " Main store "}, {"description", "Block A"}});
    warehouses.openDialog()->form()->submit();
    ASSERT_TRUE(until([&] { return warehouses.list()->rowCount() == 1; }));
    EXPECT_EQ(cell(warehouses.list(), 0, 0) + "|" + cell(warehouses.list(), 0, 1), "Main store|Block A");

    InventoryVendorsScreen vendors(*c);
    vendors.openAdd();
    fill(vendors.openDialog(), {{"name", " Sharma Traders "}, {"contactPerson", "Ravi"}, {"phone", "98450"}});
    vendors.openDialog()->form()->submit();
    ASSERT_TRUE(until([&] { return vendors.list()->rowCount() == 1; }));
    EXPECT_EQ(cell(vendors.list(), 0, 0), "Sharma Traders");
    // Contact person and phone share one column, joined by a dot.
    EXPECT_EQ(cell(vendors.list(), 0, 1), "Ravi · 98450");

    bool answer = false;
    vendors.setConfirmer([&](const QString &, const QString &) { return answer; });
    vendors.removeRow(0);
    // The condition is never true, so this just runs the event loop for 200 ms. A delete wrongly
    // started after the refusal would have time to show before the documents are counted.
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(docs("schools/S1/inventory_vendors").size(), 1U);
    answer = true;
    vendors.removeRow(0);
    ASSERT_TRUE(until([&] { return docs("schools/S1/inventory_vendors").empty(); }));
}

TEST_F(InventoryScreensTest, APurchaseSavesExactMoneyShowsWholeRupeesAndRaisesTheStock)
{
    putDoc("schools/S1/inventory_items/pen", item("pen", 4, 1));
    putDoc("schools/S1/inventory_vendors/v1", Json {{"id", "v1"}, {"name", "Sharma"}, {"contactPerson", ""}, {"phone", ""},
                                                    {"email", ""}, {"address", ""}, {"schoolId", "S1"}, {"isActive", true},
                                                    {"createdAt", "2025-05-01T10:00:00.000"},
                                                    {"updatedAt", "2025-05-01T10:00:00.000"}});
    auto c = container();
    PurchaseEntriesScreen screen(*c);
    // The dialog needs the items and vendors already loaded, as openAdd refuses without at least
    // one of each. The empty panel shows that the list of purchases has settled too.
    ASSERT_TRUE(until([&] {
        return c->read(inventoryItemsProvider).isData() && c->read(inventoryVendorsProvider).isData()
            && screen.list()->visiblePanel() == "empty";
    }));
    screen.openAdd();
    FormDialog *dialog = screen.openDialog();
    ASSERT_NE(dialog, nullptr);
    // The item and vendor boxes are left alone, since each has just one entry to choose.
    fill(dialog, {{"quantity", "three"}, {"unitPrice", "12.50"}, {"invoice", "B-7"}});
    dialog->form()->submit();
    EXPECT_EQ(dialog->form()->textField("quantity")->errorText(), "Quantity must be a whole number");
    // The refused submit keeps the dialog and its other values, so only the quantity is corrected.
    fill(dialog, {{"quantity", "3"}});
    dialog->form()->submit();
    ASSERT_TRUE(until([&] { return screen.list()->rowCount() == 1; }));
    const auto entries = docs("schools/S1/purchase_entries");
    ASSERT_EQ(entries.size(), 1U);
    // 3 times 12.50 is stored exactly as 37.5. Only the list rounds it to whole rupees and shows
    // ₹38.
    EXPECT_EQ(entries[0].value("totalAmount", 0.0), 37.5);
    EXPECT_TRUE(cell(screen.list(), 0, 1).endsWith("1 line · ₹38"));
    // The purchase and its stock come from one save: 4 + 3 = 7.
    EXPECT_EQ(stockOf("pen"), 7);
}

TEST_F(InventoryScreensTest, PurchasesNeedAVendorAndAnItem)
{
    auto c = container();
    PurchaseEntriesScreen screen(*c);
    // Waits until the vendors have loaded and are known to be none, so the refusal below is not
    // just a list that is still loading.
    ASSERT_TRUE(until([&] { return c->read(inventoryVendorsProvider).isData(); }));
    screen.openAdd();
    EXPECT_EQ(screen.openDialog(), nullptr);
    EXPECT_EQ(screen.lastMessage(), "Add at least one vendor and one item first");
}

TEST_F(InventoryScreensTest, StockOperationsPostTheirTypeWithTheirOwnChecks)
{
    putDoc("schools/S1/inventory_items/pen", item("pen", 4, 1));
    auto c = container();
    InventoryIssueStockScreen issue(*c);
    // The box fills once the items have loaded. The only item is then selected, which is why the
    // saves below do not choose one.
    ASSERT_TRUE(until([&] { return issue.itemBox()->count() == 1; }));
    EXPECT_EQ(issue.itemBox()->currentText(), "C-pen — Item pen (stock 4)");
    issue.form()->textField("quantity")->setText("5");
    issue.save();
    // More than the stock is refused at the field itself, before anything is written: 5 wanted, 4
    // available.
    EXPECT_EQ(issue.form()->textField("quantity")->errorText(), "Insufficient stock (available 4)");
    issue.form()->textField("quantity")->setText("4");
    issue.form()->textField("party")->setText("Class 5A");
    issue.save();
    ASSERT_TRUE(until([&] { return issue.lastMessage() == "Issue Stock (OUT) saved for Item pen"; }));
    EXPECT_EQ(stockOf("pen"), 0);
    // After a successful save the form is ready for the next movement, with the quantity back at 1
    // and the party empty.
    EXPECT_EQ(issue.form()->textField("quantity")->text(), "1");
    EXPECT_EQ(issue.form()->textField("party")->text(), "");

    InventoryStockAdjustmentScreen adjust(*c);
    // The new screen uses the same container, so it must come to show the stock left by the issue,
    // 0.
    ASSERT_TRUE(until([&] { return adjust.itemBox()->currentText() == "C-pen — Item pen (stock 0)"; }));
    adjust.form()->textField("quantity")->setText("3");
    adjust.save();
    ASSERT_TRUE(until([&] { return stockOf("pen") == 3; }));
    // This screen posts its adjustment as an IN movement with a remark, so 3 is added to the stock
    // of 0. The ADJUSTMENT type of the workflow screen sets the stock instead.
    bool adjustment = false;
    for (const Json &t : docs("schools/S1/inventory_transactions")) {
        adjustment |= t.value("transactionType", std::string()) == "IN" && t.value("remarks", std::string()) == "Stock Adjustment";
    }
    EXPECT_TRUE(adjustment);

    InventoryStockTransferScreen transfer(*c);
    ASSERT_TRUE(until([&] { return transfer.itemBox()->currentText() == "C-pen — Item pen (stock 3)"; }));
    EXPECT_EQ(transfer.type(), "OUT");
    transfer.form()->textField("quantity")->setText("1");
    transfer.save();
    // A transfer only takes stock out: 3 - 1 = 2. The recent list shows movements of the screen's
    // own type, so it has the two OUT ones, issue and transfer, but not the adjustment.
    ASSERT_TRUE(until([&] { return stockOf("pen") == 2 && transfer.recent()->rowCount() == 2; }));
    InventoryStockEntryScreen entry(*c);
    InventoryGoodsReceiveScreen receive(*c);
    EXPECT_EQ(entry.type(), "IN");
    EXPECT_EQ(receive.type(), "IN");
    // The one recent IN movement is the adjustment from above.
    ASSERT_TRUE(until([&] { return entry.recent()->rowCount() == 1; }));
}

TEST_F(InventoryScreensTest, AFailedWriteShowsItsMessageAndKeepsTheTypedValues)
{
    putDoc("schools/S1/inventory_items/pen", item("pen", 4, 1));
    auto c = container();
    // Only the transaction write fails, but the stock must stay at 4 as well, because both belong
    // to one commit.
    faults->failing = QStringLiteral("inventory_transactions");
    InventoryIssueStockScreen issue(*c);
    ASSERT_TRUE(until([&] { return issue.itemBox()->count() == 1; }));
    issue.form()->textField("quantity")->setText("2");
    issue.form()->textField("reference")->setText("REQ-9");
    issue.save();
    // Waits for the end of the save and for its message, so the checks below do not look at a
    // half-finished state.
    ASSERT_TRUE(until([&] { return !issue.isSaving() && !issue.lastMessage().isEmpty(); }));
    EXPECT_FALSE(issue.lastMessage().contains("saved for"));
    // Unlike after a success, the quantity is not reset to 1 and the reference stays, so the user
    // can try again without typing.
    EXPECT_EQ(issue.form()->textField("quantity")->text(), "2");
    EXPECT_EQ(issue.form()->textField("reference")->text(), "REQ-9");
    EXPECT_EQ(stockOf("pen"), 4);

    faults->failing = QStringLiteral("inventory_categories");
    InventoryCategoriesScreen categories(*c);
    categories.openAdd();
    // The pointer becomes null if the dialog is deleted. The check after the failed save can then
    // tell a closed dialog from one still open, without touching freed memory.
    QPointer<FormDialog> dialog = categories.openDialog();
    fill(dialog, {{"name", "Sports"}});
    dialog->form()->submit();
    ASSERT_TRUE(until([&] { return !categories.lastMessage().isEmpty(); }));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->form()->textField("name")->text(), "Sports");
    EXPECT_FALSE(categories.lastMessage().contains("saved"));

    faults->failing = QStringLiteral("inventory_items");
    InventoryItemFormScreen form(*c, {});
    form.form()->textField("name")->setText("Glue");
    form.form()->textField("code")->setText("GL");
    form.save();
    ASSERT_TRUE(until([&] { return !form.isSaving(); }));
    EXPECT_FALSE(form.lastMessage().contains("saved"));
    EXPECT_EQ(form.form()->textField("name")->text(), "Glue");
}

TEST_F(InventoryScreensTest, TransactionsLowStockAndReportsShowTheStoredFigures)
{
    // The stock value is 3 × 10.25 + 2 × 4 = 38.75, shown as ₹39. Only a is low with 3 of 5; b has
    // 2 with a minimum of 0.
    putDoc("schools/S1/inventory_items/a", item("a", 3, 5, 10.25));
    putDoc("schools/S1/inventory_items/b", item("b", 2, 0, 4.0, "Inactive"));
    auto c = container();
    // The screens are created before the movement below and are not reopened, so they have to pick
    // up the new figures on their own.
    InventoryTransactionsScreen transactions(*c);
    InventoryLowStockScreen low(*c, {});
    InventoryReportsScreen reports(*c);
    ASSERT_TRUE(until([&] { return reports.figure("SKUs") == "2"; }));
    EXPECT_EQ(reports.figure("Total units"), "5");
    EXPECT_EQ(reports.figure("Low stock"), "1");
    EXPECT_EQ(reports.figure("Stock value"), "₹39");
    ASSERT_TRUE(until([&] { return low.list()->rowCount() == 1; }));
    EXPECT_EQ(low.list()->model()->row(0).value(1).toString(), "Stock 3 · Min 5 · pcs");
    // The movements list loads on its own: it settles on its empty panel.
    EXPECT_TRUE(until([&] { return transactions.list()->visiblePanel() == "empty"; }));

    InventoryWorkflowScreen workflow(*c);
    ASSERT_TRUE(until([&] { return workflow.itemBox()->count() == 2; }));
    // Chooses the item by its id, not by its position or label, which contains the changing stock.
    workflow.itemBox()->setCurrentIndex(workflow.itemBox()->findData("a"));
    workflow.movementBox()->setCurrentText("RETURN");
    workflow.quantityField()->setText("1");
    workflow.postMovement();
    ASSERT_TRUE(until([&] { return reports.figure("Total movements") == "1"; }));
    // A return has its own figure and counts in the total, but must not appear among the OUT
    // transactions.
    EXPECT_EQ(reports.figure("Returns"), "1");
    EXPECT_EQ(reports.figure("Stock OUT transactions"), "0");
    ASSERT_TRUE(until([&] { return transactions.list()->rowCount() == 1; }));
    EXPECT_EQ(transactions.list()->model()->row(0).value(1).toString(), "Item a · qty 1");
}

TEST_F(InventoryScreensTest, WorkflowPostsValidatedMovementsAlertsAndAssets)
{
    putDoc("schools/S1/inventory_items/pen", item("pen", 10, 1));
    putDoc("schools/S1/inventory_items/old", item("old", 1, 5, 2.5, "Inactive"));
    auto c = container();
    InventoryWorkflowScreen screen(*c);
    ASSERT_TRUE(until([&] { return screen.itemBox()->count() == 2; }));
    screen.itemBox()->setCurrentIndex(screen.itemBox()->findData("pen"));
    EXPECT_EQ(screen.itemBox()->currentText(), "Item pen (10 pcs)");
    struct Case
    {
        const char *item;
        const char *type;
        const char *quantity;
        const char *message;
    };
    // The rows run in order: after 2 of 10 are issued, the next refusal says 8 available. "x" is
    // not a number and gets the screen's own message, while 0 is a number and is refused as not
    // positive. The inactive item refuses IN but accepts an adjustment.
    const Case cases[] = {{"pen", "ISSUE", "2", "ISSUE 2 ok"},
                          {"pen", "OUT", "20", "Insufficient stock (8 available)"},
                          {"pen", "OUT", "x", "Select item and quantity"},
                          {"pen", "IN", "0", "Quantity must be positive"},
                          {"old", "IN", "3", "Item is not active (Inactive)"},
                          {"old", "ADJUSTMENT", "25", "ADJUSTMENT 25 ok"}};
    for (const Case &step : cases) {
        // A step begins only when the one before has finished, so its choices are not made while
        // the screen is busy.
        ASSERT_TRUE(until([&] { return !screen.isBusy(); }));
        screen.itemBox()->setCurrentIndex(screen.itemBox()->findData(QString::fromLatin1(step.item)));
        screen.movementBox()->setCurrentText(QString::fromLatin1(step.type));
        screen.quantityField()->setText(QString::fromLatin1(step.quantity));
        screen.postMovement();
        ASSERT_TRUE(until([&] { return screen.message() == QString::fromLatin1(step.message); }))
            << step.type << " " << step.quantity << " -> " << screen.message().toStdString();
        ASSERT_TRUE(until([&] { return !screen.isBusy(); }));
        // Runs the event loop a little longer, so a reload started by the movement can finish
        // before the next row chooses an item.
        test::waitUntil([] { return false; }, 150);
    }
    EXPECT_EQ(stockOf("pen"), 8);
    EXPECT_EQ(stockOf("old"), 25);
    screen.sendLowStockAlerts();
    ASSERT_TRUE(until([&] { return screen.message().startsWith("Sent "); }));
    // After the steps both items are above their minimum, pen with 8 of 1 and old with 25 of 5, so
    // nothing is sent.
    EXPECT_EQ(screen.message(), "Sent 0 low-stock notices");
    screen.showSummary();
    // The summary is taken from the new stocks, 8 + 25 = 33 units, and counts the inactive item
    // too. The value is shown in whole rupees.
    EXPECT_EQ(screen.summaryText(), "SKUs 2 · Units 33 · Low 0 · Value ~₹83");

    screen.assetNameField()->setText("Projector");
    screen.registerAsset();
    // The missing tag is found before any save starts, so the message is there at once and needs
    // no waiting.
    EXPECT_EQ(screen.message(), "Asset name and tag required");
    screen.assetTagField()->setText("AST-1");
    screen.registerAsset();
    ASSERT_TRUE(until([&] { return screen.message() == "Asset saved AST-1" && screen.assets()->rowCount() == 1; }));
    // The screen sets the category to Equipment, where a bare FixedAsset would have General. The
    // status and the depreciation text match the defaults of the record.
    EXPECT_EQ(screen.assets()->model()->row(0).value(1).toString(), "AST-1 · Equipment · Active · dep=straight_line_ready");
}

} // namespace
