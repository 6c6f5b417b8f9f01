// The inventory repository and workflow on the embedded back end: stock effects, one-commit movements and
// purchases, faults, the school guard, offline saves and the workflow's audit entries and notices.
#include "campus_fixture.h"

#include "core/sync/sync_manager.h"
#include "core/sync/sync_queue_store.h"
#include "features/inventory/data/inventory_repository_impl.h"
#include "features/inventory/data/inventory_workflow_service.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

using namespace veltra;
using namespace veltra::inventory;

namespace {

// Builds a complete item document as the back end stores it, so a test can erase one key to get a
// document that lacks just that. The name and code are derived from the id, "Item pen" and "C-pen"
// for pen, and the notice tests expect these texts. Opening and current stock start out equal.
Json storedItem(const char *id, int stock, int min = 0, const char *status = "Active")
{
    return Json {{"id", id},
                 {"schoolId", "S1"},
                 {"name", std::string("Item ") + id},
                 {"code", std::string("C-") + id},
                 {"barcode", nullptr},
                 {"category", "Stationery"},
                 {"unit", "pcs"},
                 {"supplier", nullptr},
                 {"purchasePrice", 2.5},
                 {"sellingPrice", 3},
                 {"openingStock", stock},
                 {"currentStock", stock},
                 {"minStock", min},
                 {"location", nullptr},
                 {"description", nullptr},
                 {"status", status},
                 {"createdAt", "2025-05-01T10:00:00.000"},
                 {"updatedAt", "2025-05-01T10:00:00.000"}};
}

// Builds a movement for direct calls to the repository, which go past the checks of the workflow.
// The type is passed on as given, so a test can try spellings that the workflow would change
// first.
InventoryTransaction movement(const QString &id, const QString &itemId, const QString &type, int quantity)
{
    InventoryTransaction tx;
    tx.id = id;
    tx.schoolId = QStringLiteral("S1");
    tx.itemId = itemId;
    tx.itemName = QStringLiteral("Item");
    tx.transactionType = type;
    tx.quantity = quantity;
    tx.transactionDate = QDateTime(QDate(2025, 6, 1), QTime(9, 0));
    tx.createdAt = tx.transactionDate;
    return tx;
}

// Gives each test a repository and a workflow that work on the same back end. Tests write their
// starting documents directly with putDoc and read results directly with doc, so an expectation
// sees what was really stored and not what the repository remembers.
class InventoryRepositoryTest : public test::CampusTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, since the collaborators and side effects used below come
        // from it.
        test::CampusTest::SetUp();
        repo = std::make_shared<InventoryRepositoryImpl>(collaborators());
        // The workflow gets the same repository, so a fault or an offline state set by a test
        // reaches both.
        workflow = std::make_unique<InventoryWorkflowService>(repo, sideEffects());
    }

    // Reads the stock from the stored document. A missing document gives -1 and a document without
    // the field gives -999, so a failed expectation tells the two cases apart.
    int stockOf(const char *id)
    {
        const auto item = doc(QStringLiteral("schools/S1/inventory_items/") + id);
        return item ? int(item->value("currentStock", -999)) : -1;
    }

    // Loads a stored item the way an opened form would hold it: a copy that goes stale once
    // somebody else writes. The document must exist, because the optional is dereferenced without
    // a check.
    InventoryItem item(const char *id)
    {
        Json data = *doc(QStringLiteral("schools/S1/inventory_items/") + id);
        // The id is set from the argument, so the item can be parsed even if its document does not
        // carry one.
        data["id"] = id;
        return InventoryItem::fromJson(data);
    }

    // Shared, because the workflow holds it too and one test builds a second workflow on it.
    std::shared_ptr<InventoryRepositoryImpl> repo;
    std::unique_ptr<InventoryWorkflowService> workflow;
};

TEST_F(InventoryRepositoryTest, TransactionsMoveTheStoredStockByTheirExactType)
{
    putDoc(QStringLiteral("schools/S1/inventory_items/pen"), storedItem("pen", 10));
    struct Case
    {
        const char *type;
        int quantity;
        int expected;
    };
    // The rows run in order on one item, so each expectation builds on the row before: 10 + 5 =
    // 15, + 2 = 17, - 3 = 14. ISSUE and "in" then leave 14 as it is. The repository moves stock
    // only for the exact types it knows, which is stricter than InventoryEngine::applyStockDelta,
    // where ISSUE and lower case also count.
    const Case cases[] = {{"IN", 5, 15}, {"RETURN", 2, 17}, {"OUT", 3, 14}, {"ISSUE", 3, 14}, {"in", 4, 14}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const QString id = QStringLiteral("t%1").arg(++n);
        ASSERT_TRUE(run(repo->addInventoryTransaction(movement(id, QStringLiteral("pen"), QString::fromLatin1(c.type), c.quantity))));
        EXPECT_EQ(stockOf("pen"), c.expected);
        // The transaction is stored even when its type moves no stock, which is why the list below
        // has all five.
        EXPECT_TRUE(doc(QStringLiteral("schools/S1/inventory_transactions/") + id));
    }
    const auto listed = run(repo->getInventoryTransactions(QStringLiteral("S1")));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 5U);
}

TEST_F(InventoryRepositoryTest, AMissingItemFailsTheWholeMovement)
{
    // No item called ghost is stored, so the stock update has no target. The transaction belongs
    // to the same commit and must be missing afterwards as well.
    const auto result = run(repo->addInventoryTransaction(movement(QStringLiteral("t1"), QStringLiteral("ghost"), QStringLiteral("IN"), 5)));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().contains(QStringLiteral("not-found")));
    EXPECT_FALSE(doc(QStringLiteral("schools/S1/inventory_transactions/t1")));
}

TEST_F(InventoryRepositoryTest, AFailedStockUpdateStoresNeitherTheTransactionNorTheStock)
{
    putDoc(QStringLiteral("schools/S1/inventory_items/pen"), storedItem("pen", 10));
    // The fault hits writes to the named collection, here the stock half of the commit. If the two
    // halves were written separately, the transaction would be left behind without its stock
    // change.
    faults->failing = QStringLiteral("inventory_items");
    const auto moved = run(workflow->moveStock(item("pen"), QStringLiteral("OUT"), 4, std::nullopt));
    ASSERT_FALSE(moved);
    EXPECT_EQ(stockOf("pen"), 10);
    EXPECT_TRUE(docs(QStringLiteral("schools/S1/inventory_transactions")).empty());
    // The audit entry belongs to a movement that succeeded, so a failed one leaves none.
    EXPECT_TRUE(audits().isEmpty());
}

TEST_F(InventoryRepositoryTest, PurchaseEntryAndItsStockAreOneBatch)
{
    putDoc(QStringLiteral("schools/S1/inventory_items/pen"), storedItem("pen", 1));
    putDoc(QStringLiteral("schools/S1/inventory_items/ink"), storedItem("ink", 2));
    PurchaseEntry entry;
    entry.id = QStringLiteral("p1");
    entry.schoolId = QStringLiteral("S1");
    entry.vendorId = QStringLiteral("v1");
    entry.invoiceNumber = QStringLiteral("INV-7");
    entry.purchaseDate = QDateTime(QDate(2025, 5, 30), QTime(12, 0));
    entry.items = {{QStringLiteral("pen"), QStringLiteral("Pen"), 10, Money::fromRupees(2.5)},
                   {QStringLiteral("ink"), QStringLiteral("Ink"), 5, Money::fromRupees(40)}};
    // 10 pens at 2.50 and 5 inks at 40 make 25 + 200 = 225.
    entry.totalAmount = Money::fromRupees(225);
    entry.remarks = QStringLiteral("term start");
    entry.createdAt = entry.purchaseDate;
    // The caller supplies the movements next to the entry, so their items and quantities have to
    // agree with the entry's lines: 10 pens and 5 inks.
    std::vector<InventoryTransaction> incoming {movement(QStringLiteral("in1"), QStringLiteral("pen"), QStringLiteral("IN"), 10),
                                                movement(QStringLiteral("in2"), QStringLiteral("ink"), QStringLiteral("IN"), 5)};

    // The entry's own write fails: no stock moves.
    faults->failing = QStringLiteral("purchase_entries");
    EXPECT_FALSE(run(repo->addPurchaseEntry(entry, incoming)));
    EXPECT_EQ(stockOf("pen"), 1);
    EXPECT_TRUE(docs(QStringLiteral("schools/S1/inventory_transactions")).empty());
    // With the fault still set, the next call would fail for this reason and prove nothing about
    // the missing item.
    faults->failing.clear();

    // A line of a missing item fails the whole batch.
    auto withGhost = incoming;
    // The ghost line goes into a copy and comes last, after two lines that could succeed. The pen
    // staying at 1 shows that those are not applied either, and incoming remains usable for the
    // good call below.
    withGhost.push_back(movement(QStringLiteral("in3"), QStringLiteral("ghost"), QStringLiteral("IN"), 1));
    EXPECT_FALSE(run(repo->addPurchaseEntry(entry, withGhost)));
    EXPECT_FALSE(doc(QStringLiteral("schools/S1/purchase_entries/p1")));
    EXPECT_EQ(stockOf("pen"), 1);

    ASSERT_TRUE(run(repo->addPurchaseEntry(entry, incoming)));
    // The two failed attempts left no trace: 1 + 10 = 11 for the pen and 2 + 5 = 7 for the ink.
    EXPECT_EQ(stockOf("pen"), 11);
    EXPECT_EQ(stockOf("ink"), 7);
    const Json stored = *doc(QStringLiteral("schools/S1/purchase_entries/p1"));
    ASSERT_EQ(stored["items"].size(), 2U);
    // Each stored line has four keys, one for each value a line was built with above.
    EXPECT_EQ(stored["items"][0].size(), 4U);
    const auto entries = run(repo->getPurchaseEntries(QStringLiteral("S1")));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1U);
    // Comparing the whole entry also covers what the single checks leave out, such as the money of
    // the lines, the dates and the remarks.
    EXPECT_EQ(entries->front(), entry);
}

// The writers of a stored item write what they change from the copy they opened: another desk's edit meanwhile is
// kept, whether the item is edited or its stock moved by a purchase entry.
TEST_F(InventoryRepositoryTest, EveryWriterFromAnOlderCopyKeepsAnotherDesksEdit)
{
    putDoc(QStringLiteral("schools/S1/inventory_items/pen"), storedItem("pen", 4, 2));
    // All three edits below start from this one copy, as if several desks had opened the item at
    // the same moment.
    const InventoryItem opened = item("pen");
    InventoryItem elsewhere = opened;
    elsewhere.location = QStringLiteral("Store room B");
    // The update takes the opened copy and the edited one. What differs between them is the change
    // to write, here the location only.
    ASSERT_TRUE(run(repo->updateInventoryItem(opened, elsewhere)));

    // This copy still has the empty location from the time of opening. Writing it as a whole would
    // wipe out "Store room B"; only the name differs from the opened copy, so only the name may
    // change.
    InventoryItem renamed = opened;
    renamed.name = QStringLiteral("Blue pen");
    const auto saved = run(repo->updateInventoryItem(opened, renamed));
    ASSERT_TRUE(saved) << saved.error().message().toStdString();
    EXPECT_EQ(item("pen").name, QStringLiteral("Blue pen"));
    EXPECT_EQ(item("pen").location, QStringLiteral("Store room B"));
    // The same field changed on both is refused with the other value, nothing written.
    InventoryItem moved = opened;
    // Both desks have now changed the location from the same starting value. The stored one
    // differs from the opened one, so the save is refused and the message names the value that is
    // there.
    moved.location = QStringLiteral("Office");
    const auto refused = run(repo->updateInventoryItem(opened, moved));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().contains(QStringLiteral("Store room B"))) << refused.error().message().toStdString();
    EXPECT_EQ(item("pen").location, QStringLiteral("Store room B"));

    // A purchase entry moves the stock of the item as stored, and only that.
    PurchaseEntry entry;
    entry.id = QStringLiteral("p1");
    entry.schoolId = QStringLiteral("S1");
    entry.vendorId = QStringLiteral("v1");
    entry.invoiceNumber = QStringLiteral("INV-8");
    entry.purchaseDate = QDateTime(QDate(2025, 5, 30), QTime(12, 0));
    entry.items = {{QStringLiteral("pen"), QStringLiteral("Pen"), 6, Money::fromRupees(2.5)}};
    entry.totalAmount = Money::fromRupees(15);
    entry.createdAt = entry.purchaseDate;
    ASSERT_TRUE(run(repo->addPurchaseEntry(entry, {movement(QStringLiteral("in1"), QStringLiteral("pen"), QStringLiteral("IN"), 6)})));
    // 4 from the start plus 6 from the entry. The name and location below must survive, since the
    // entry knows nothing of either edit.
    EXPECT_EQ(stockOf("pen"), 10);
    EXPECT_EQ(item("pen").name, QStringLiteral("Blue pen"));
    EXPECT_EQ(item("pen").location, QStringLiteral("Store room B"));

    // An asset registered under a stored asset's id does not replace it.
    FixedAsset asset = FixedAsset::fromMap(Json {{"id", "a1"}, {"schoolId", "S1"}, {"name", "Printer"}, {"tagNumber", "TG-1"}});
    ASSERT_TRUE(run(workflow->saveAsset(asset)));
    asset.name = QStringLiteral("Scanner");
    // Saving an asset creates it and does not update: the id a1 is taken, so the second call fails
    // and the first name stays.
    EXPECT_FALSE(run(workflow->saveAsset(asset)));
    EXPECT_EQ((*doc(QStringLiteral("inventory_fixed_assets/a1")))["name"], "Printer");
}

TEST_F(InventoryRepositoryTest, OneMalformedDocumentIsSkippedAndCounted)
{
    // Three documents go in: a complete one, one without status and one without updatedAt. The
    // status has a default, so the second still reads; updatedAt has none, so the third is
    // skipped. One bad document must not make the whole list fail.
    putDoc(QStringLiteral("schools/S1/inventory_items/good"), storedItem("good", 3));
    Json noStatus = storedItem("plain", 3);
    noStatus.erase("status");
    putDoc(QStringLiteral("schools/S1/inventory_items/plain"), noStatus);
    Json broken = storedItem("broken", 3);
    broken.erase("updatedAt");
    putDoc(QStringLiteral("schools/S1/inventory_items/broken"), broken);
    // The capture has to exist before the read, because the skip is logged while the list is being
    // read.
    test::LogCapture log;
    const auto items = run(repo->getInventoryItems(QStringLiteral("S1")));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2U);
    EXPECT_EQ(repo->lastSkipped(), 1);
    EXPECT_EQ(log.count(QStringLiteral("skipped inventory_items/broken")), 1);
    for (const InventoryItem &item : *items) {
        EXPECT_EQ(item.status, QStringLiteral("Active"));
    }
}

TEST_F(InventoryRepositoryTest, WithoutASchoolNothingIsReadOrWritten)
{
    // An item is planted under the placeholder school, so a read that got past the guard would
    // return it instead of an empty list that looks harmless.
    putDoc(QStringLiteral("schools/SUPERADMIN_SCHOOL/inventory_items/x"), storedItem("x", 3));
    // An empty id and the two placeholder ids all count as no school, and get the same message.
    for (const QString &school : {QString(), QStringLiteral("SUPERADMIN_SCHOOL"), QStringLiteral("temp_school")}) {
        SCOPED_TRACE(school.toStdString());
        const auto items = run(repo->getInventoryItems(school));
        ASSERT_FALSE(items);
        EXPECT_EQ(items.error().message(), QStringLiteral("No school selected"));
        InventoryItem item = InventoryItem::fromJson(storedItem("y", 1));
        // addInventoryItem has no school parameter. The item's own schoolId decides where it goes,
        // so the guard must look at that.
        item.schoolId = school;
        EXPECT_EQ(run(repo->addInventoryItem(item)).error().message(), QStringLiteral("No school selected"));
        EXPECT_FALSE(run(repo->addNamedListEntry(school, QStringLiteral("units"), QStringLiteral("box"), {})));
        EXPECT_FALSE(run(workflow->sendLowStockAlerts(school)));
    }
    // The refusal has to come before the write: neither the item nor the unit may turn up, and no
    // notice may be sent.
    EXPECT_FALSE(doc(QStringLiteral("schools/SUPERADMIN_SCHOOL/inventory_items/y")));
    EXPECT_TRUE(docs(QStringLiteral("schools/temp_school/inventory_units")).empty());
    EXPECT_TRUE(notices->notices.empty());
}

TEST_F(InventoryRepositoryTest, UnitsAreOrderedCaseInsensitivelyAndBlankNamesRefused)
{
    // The names mix upper and lower case, and one has spaces around it, which are trimmed before
    // it is stored.
    for (const char *name : {"pcs", "box", " Kg ", "Dozen", "litre", "Bag"}) {
        ASSERT_TRUE(run(repo->addNamedListEntry(QStringLiteral("S1"), QStringLiteral("units"), QString::fromLatin1(name), {})));
    }
    // A name made only of spaces is refused instead of being stored as an empty one.
    EXPECT_FALSE(run(repo->addNamedListEntry(QStringLiteral("S1"), QStringLiteral("units"), QStringLiteral("   "), {})));
    const auto units = run(repo->getNamedList(QStringLiteral("S1"), QStringLiteral("units")));
    ASSERT_TRUE(units);
    QStringList names;
    for (const Json &unit : *units) {
        names << QString::fromStdString(unit.value("name", std::string()));
        EXPECT_EQ(QString::fromStdString(unit.value("id", std::string())).size(), 20);
    }
    // Plain character order would put Dozen and Kg before box, because capitals sort first.
    // Ignoring case gives Bag, box, Dozen, Kg.
    EXPECT_EQ(names, (QStringList {QStringLiteral("Bag"), QStringLiteral("box"), QStringLiteral("Dozen"), QStringLiteral("Kg"),
                                   QStringLiteral("litre"), QStringLiteral("pcs")}));
    EXPECT_EQ(repo->newId().size(), 20);
}

TEST_F(InventoryRepositoryTest, OfflineMovementsNeedAConnectionAndMasterDataIsQueued)
{
    putDoc(QStringLiteral("schools/S1/inventory_items/pen"), storedItem("pen", 10));
    setOnline(false);
    // A movement depends on the stock stored at that moment, so it is refused offline and not
    // queued. An item, by contrast, can be saved locally and uploaded later, as the second half
    // shows.
    const auto moved = run(workflow->moveStock(item("pen"), QStringLiteral("IN"), 4, std::nullopt));
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().message().contains(QStringLiteral("needs a connection")));
    EXPECT_EQ(stockOf("pen"), 10);

    InventoryItem chalk = InventoryItem::fromJson(storedItem("chalk", 6));
    ASSERT_TRUE(run(repo->addInventoryItem(chalk)));
    EXPECT_FALSE(doc(QStringLiteral("schools/S1/inventory_items/chalk")));
    // Offline, the list answers from the local copy. That holds only chalk, because pen was put
    // straight into the back end and this repository has not read it yet.
    const auto local = run(repo->getInventoryItems(QStringLiteral("S1")));
    ASSERT_TRUE(local);
    ASSERT_EQ(local->size(), 1U);
    EXPECT_EQ(local->front().id, QStringLiteral("chalk"));
    const auto queued = run(bootstrap->syncQueue()->allItems());
    ASSERT_EQ(queued.size(), 1U);
    EXPECT_EQ(queued.front().entityType, QStringLiteral("inventory_item"));

    // Back online, the upload writes the item under the school's document, and it reads back.
    setOnline(true);
    ASSERT_TRUE(uploadedTo(QStringLiteral("schools/S1/inventory_items/chalk")));
    // A new repository without a local copy has to ask the back end, so finding two items proves
    // that chalk really arrived next to pen.
    const auto fresh = run(InventoryRepositoryImpl(collaborators(false)).getInventoryItems(QStringLiteral("S1")));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->size(), 2U);
}

TEST_F(InventoryRepositoryTest, MovementAppliesToTheStoredStockAndAlertsWhenLow)
{
    putDoc(QStringLiteral("schools/S1/inventory_items/pen"), storedItem("pen", 3, 1));
    InventoryItem stale = item("pen");
    // The caller's copy claims 50, but the check uses the stored stock. Taking 5 is therefore
    // refused with 3 available, although the copy would allow it.
    stale.currentStock = 50;
    const auto refused = run(workflow->moveStock(stale, QStringLiteral("OUT"), 5, std::nullopt));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), QStringLiteral("Insufficient stock (3 available)"));

    // The workflow turns the type into upper case before it reaches the repository, which would
    // store "out" but move nothing.
    const auto first = run(workflow->moveStock(item("pen"), QStringLiteral("out"), 1, QStringLiteral("Class 5")));
    ASSERT_TRUE(first) << first.error().message().toStdString();
    EXPECT_EQ(first->transactionType, QStringLiteral("OUT"));
    EXPECT_EQ(stockOf("pen"), 2);
    // Notices may arrive after the movement has answered. Handling pending events first gives a
    // wrong one the chance to show: 3 - 1 = 2 is still above the minimum of 1.
    QCoreApplication::processEvents();
    EXPECT_TRUE(notices->notices.empty());

    // Puts the item back to 3, so that taking 2 ends exactly on the minimum of 1, the highest
    // stock that raises the alert.
    putDoc(QStringLiteral("schools/S1/inventory_items/pen"), storedItem("pen", 3, 1));
    const auto second = run(workflow->moveStock(item("pen"), QStringLiteral("OUT"), 2, std::nullopt));
    ASSERT_TRUE(second);
    EXPECT_EQ(stockOf("pen"), 1);
    ASSERT_TRUE(test::waitUntil([&] { return notices->notices.size() == 1; }));
    EXPECT_EQ(notices->notices[0].title, QStringLiteral("Low stock alert"));
    EXPECT_EQ(notices->notices[0].priority, QStringLiteral("High"));
    EXPECT_EQ(notices->notices[0].content, QStringLiteral("Item pen (C-pen) is low: 1 pcs (min 1)."));
    // The audit entry carries the transaction's id and the stock after the movement, 1, not the 3
    // from before.
    EXPECT_TRUE(audits().contains(QStringLiteral("inventory.move|") + second->id + QStringLiteral(" OUT qty=2 stock=1 item=pen")));
    // The adjustment sets the stock even on an inactive item.
    putDoc(QStringLiteral("schools/S1/inventory_items/old"), storedItem("old", 7, 0, "Inactive"));
    ASSERT_TRUE(run(workflow->moveStock(item("old"), QStringLiteral("ADJUSTMENT"), 40, std::nullopt)));
    // The quantity replaces the stock: 40, not 7 + 40.
    EXPECT_EQ(stockOf("old"), 40);
}

TEST_F(InventoryRepositoryTest, NoticeAndAuditFailuresNeverFailTheMovement)
{
    // The stock is below its minimum from the start, so the movement has a reason to send a
    // notice, and that sending is made to fail.
    putDoc(QStringLiteral("schools/S1/inventory_items/pen"), storedItem("pen", 3, 5));
    notices->failing = true;
    // With false, the side effects have no signed-in user, so the same movement meets a failing
    // notice and a missing user at once.
    InventoryWorkflowService anonymous(repo, sideEffects(false));
    ASSERT_TRUE(run(anonymous.moveStock(item("pen"), QStringLiteral("OUT"), 1, std::nullopt)));
    EXPECT_EQ(stockOf("pen"), 2);
    // Nobody signed in: no audit entry.
    EXPECT_TRUE(audits().isEmpty());
}

TEST_F(InventoryRepositoryTest, TwoDesktopsMovingOneItemNeverOverwriteEachOther)
{
    putDoc(QStringLiteral("schools/S1/inventory_items/pen"), storedItem("pen", 10));
    // A second program on the same back end file.
    auto backend = platform::EmbeddedBackend::open(platform->folder.filePath(QStringLiteral("cloud.sqlite")));
    auto otherStore = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
    campus::CampusListStore::Collaborators other;
    other.cloud = otherStore;
    // This repository has only the cloud store and shares no memory with the first. The two meet
    // only in the back end file.
    auto otherRepo = std::make_shared<InventoryRepositoryImpl>(other);
    InventoryWorkflowService otherWorkflow(otherRepo, {});
    // All three movements start from this copy, which says 10 throughout.
    const InventoryItem copy = item("pen");
    // The three calls are made before any is awaited, so they can overlap.
    auto a = workflow->moveStock(copy, QStringLiteral("OUT"), 2, std::nullopt);
    auto b = otherWorkflow.moveStock(copy, QStringLiteral("OUT"), 3, std::nullopt);
    auto c = workflow->moveStock(copy, QStringLiteral("IN"), 4, std::nullopt);
    EXPECT_TRUE(run(std::move(a)));
    EXPECT_TRUE(run(std::move(b)));
    EXPECT_TRUE(run(std::move(c)));
    // 10 - 2 - 3 + 4 = 9. If a movement wrote a stock computed from the copy, the last one would
    // win and, for example, 10 + 4 = 14 would remain.
    EXPECT_EQ(stockOf("pen"), 9);
    EXPECT_EQ(docs(QStringLiteral("schools/S1/inventory_transactions")).size(), 3U);
}

TEST_F(InventoryRepositoryTest, LowStockAlertsGoOutForTheFirstFifteen)
{
    // With no items, sending still succeeds with zero, and the audit entry is written for the run
    // itself.
    EXPECT_EQ(run(workflow->sendLowStockAlerts(QStringLiteral("S1"))), 0);
    EXPECT_TRUE(audits().contains(QStringLiteral("inventory.low_stock.alerts|count=0")));
    // Twenty items are low with 1 of 2, more than one run sends. The item stored after the loop
    // has 9 of 2 and must not be counted.
    for (int i = 0; i < 20; ++i) {
        const std::string id = "low" + std::to_string(i);
        putDoc(QStringLiteral("schools/S1/inventory_items/") + QString::fromStdString(id), storedItem(id.c_str(), 1, 2));
    }
    putDoc(QStringLiteral("schools/S1/inventory_items/fine"), storedItem("fine", 9, 2));
    EXPECT_EQ(run(workflow->sendLowStockAlerts(QStringLiteral("S1"))), 15);
    ASSERT_EQ(notices->notices.size(), 15U);
    EXPECT_EQ(notices->notices[0].title, QStringLiteral("Low stock"));
    // These notices have their own wording, "1/2 pcs" for stock and minimum, unlike the sentence a
    // movement sends.
    EXPECT_EQ(notices->notices[0].content, QStringLiteral("Item low0: 1/2 pcs"));
    EXPECT_TRUE(audits().contains(QStringLiteral("inventory.low_stock.alerts|count=15")));
}

TEST_F(InventoryRepositoryTest, AssetsAreListedUpToTwoHundredOfTheSchool)
{
    for (int i = 0; i < 205; ++i) {
        // Assets lie in one collection for all schools and belong to a school only through their
        // schoolId field. These documents hold little else, so reading them also relies on the
        // defaults of FixedAsset.
        putDoc(QStringLiteral("inventory_fixed_assets/a%1").arg(i, 3, 10, QLatin1Char('0')),
               Json {{"schoolId", "S1"}, {"name", "Desk"}, {"tagNumber", "T"}});
    }
    // The asset of another school must be filtered out, which the loop over the results checks.
    putDoc(QStringLiteral("inventory_fixed_assets/far"), Json {{"schoolId", "S2"}, {"name", "Bus"}});
    const auto assets = run(workflow->listAssets(QStringLiteral("S1")));
    ASSERT_TRUE(assets);
    // 205 are stored for the school, and the list stops at 200.
    EXPECT_EQ(assets->size(), 200U);
    for (const FixedAsset &asset : *assets) {
        EXPECT_EQ(asset.schoolId, QStringLiteral("S1"));
    }
    FixedAsset asset = FixedAsset::fromMap(Json {{"id", "new1"}, {"schoolId", "S1"}, {"name", "Printer"}, {"tagNumber", "TG-9"}});
    ASSERT_TRUE(run(workflow->saveAsset(asset)));
    // The asset's fields and the version the store gives it.
    EXPECT_EQ(doc(QStringLiteral("inventory_fixed_assets/new1"))->size(), 17U);
    EXPECT_TRUE(audits().contains(QStringLiteral("inventory.asset.save|new1 TG-9")));
}

} // namespace

namespace {

TEST_F(InventoryRepositoryTest, ACloudReadThatASaveOvertookReadsAgainAndNeverPutsTheOlderListBack)
{
    campus::CampusCollection vendors;
    vendors.collection = QStringLiteral("inventory_vendors");
    // Has to agree with the path used by putDoc below: the documents lie under the school, not in
    // a collection of their own.
    vendors.underSchool = true;
    vendors.entityType = QStringLiteral("inventory_vendor");
    putDoc(QStringLiteral("schools/S1/inventory_vendors/v0"), Json {{"name", "First"}, {"schoolId", "S1"}});

    struct Case
    {
        const char *name;
        // Whether the store keeps a local copy it can answer from.
        bool localFirst;
        // Reads overtaken by a save, one save each (the store reads at most four times).
        int overtaken;
        // What the read answers, and what the list then answers from its local copy.
        size_t answered;
        size_t local;
    };
    // v0 is always there. In the first row the first read misses the save of v1 and the second
    // finds both, so 2. In the second row each of the four reads is overtaken, so the local copy
    // answers with v0 and four saves, 5. In the third row there is no local copy, and the fourth
    // read has v0 and the three saves made before it, 4; the fourth save comes too late.
    const Case cases[] = {
        {"one read overtaken: the second read has the save", true, 1, 2, 2},
        {"every read overtaken: the local copy, which holds the saves, answers", true, 4, 5, 5},
        {"every read overtaken, no local copy: the last read answers", false, 4, 4, 0},
    };
    // Counts on across the cases, so no save reuses the id of an earlier one.
    int saved = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const Json &vendor : docs(QStringLiteral("schools/S1/inventory_vendors"))) {
            const QString id = QString::fromStdString(vendor.value("id", std::string()));
            // Removes what earlier cases saved and leaves v0, so that the expected sizes hold for
            // each case on its own.
            if (id != QLatin1String("v0")) {
                ASSERT_TRUE(run(faults->remove(QStringLiteral("schools/S1/inventory_vendors/") + id)).has_value());
            }
        }
        auto store = std::make_shared<campus::CampusListStore>(collaborators(c.localFirst));
        // This first read runs before the hook is armed. It fills the local copy with v0 where
        // there is one.
        ASSERT_TRUE(run(store->refresh(vendors, QStringLiteral("S1"))).has_value());
        // The hook runs after this many queries. With 1, only the first read is overtaken and the
        // next one goes through undisturbed.
        faults->afterQueries = c.overtaken;
        faults->afterQuery = [&]() -> QCoro::Task<> {
            const QString id = QStringLiteral("v%1").arg(++saved);
            Json vendor {{"name", "Later"}, {"schoolId", "S1"}};
            // The save goes through the same store that is reading, which is how the store can
            // tell that its read result is already out of date.
            const auto written = co_await store->save(vendors, QStringLiteral("S1"), id, std::move(vendor));
            EXPECT_TRUE(written.has_value());
        };
        const auto answered = run(store->refresh(vendors, QStringLiteral("S1")));
        // The hook refers to this pass's store, so it must not run again after the pass; the first
        // read of the next case would otherwise trigger it.
        faults->afterQueries = 0;
        ASSERT_TRUE(answered.has_value());
        EXPECT_EQ(answered->size(), c.answered);
        // Without a local copy there is nothing to compare, so the 0 in the third row is not used.
        if (c.localFirst) {
            const auto local = run(store->documents(vendors, QStringLiteral("S1")));
            ASSERT_TRUE(local.has_value());
            EXPECT_EQ(local->size(), c.local);
        }
    }
}

} // namespace
