/*
 * Reads and writes a school's inventory, choosing for each kind of data how it reaches the cloud.
 * Items, categories and vendors go through the shared list store, which handles local copies and
 * queued writes. Stock movements and purchases need a connection: they run as one cloud
 * transaction, and the local copies are brought up to date only after it has committed. Fixed
 * assets are read and written in the cloud directly and get no local copy here. Reads that parse
 * records share one counter of skipped records, which holds the count of the latest parse.
 */
#include "features/inventory/data/inventory_repository_impl.h"

#include "core/records/campus_record_fields.h"
#include "features/inventory/domain/inventory_engine.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace veltra::inventory {

using campus::CampusCollection;
using campus::isUsableSchoolId;
using campus::kNeedsConnection;
using campus::kNoSchoolSelected;

namespace {

// Without an entity type the list can't queue offline writes, as for the purchase entries. No
// table is set here, so a list is cached per school unless its caller adds one.
CampusCollection inventoryList(const char *collection, const char *entityType = "")
{
    CampusCollection list;
    list.collection = QString::fromLatin1(collection);
    list.underSchool = true;
    list.entityType = QString::fromLatin1(entityType);
    return list;
}

// Joins the kind into the collection name, "units" giving "inventory_units". The kind is not
// checked here, so callers must pass it through inventoryKindUsable first.
CampusCollection inventoryNamedList(const QString &kind)
{
    CampusCollection list;
    list.collection = QStringLiteral("inventory_") + kind;
    list.underSchool = true;
    return list;
}

// The match is exact and case-sensitive. Without it a kind such as "items" would name
// "inventory_items" and let the named-list methods work on stock items.
bool inventoryKindUsable(const QString &kind)
{
    return kind == QLatin1String("units") || kind == QLatin1String("warehouses");
}

// Gives for example "schools/s1/inventory_items/i9". The ids are joined as they come, so the
// school id has to be checked before.
QString inventoryPath(const QString &schoolId, const char *collection, const QString &id)
{
    return QStringLiteral("schools/") + schoolId + QLatin1Char('/') + QLatin1String(collection) + QLatin1Char('/') + id;
}

// Gives readList a plain function to pass as the reader for whichever record type it is used with.
template<typename Record> Record inventoryRead(const Json &doc)
{
    return Record::fromJson(doc);
}

} // namespace

// The store derives from enable_shared_from_this, which works only on an object owned by a shared
// pointer, hence make_shared and not a plain member.
InventoryRepositoryImpl::InventoryRepositoryImpl(campus::CampusListStore::Collaborators collaborators)
    : m_store(std::make_shared<campus::CampusListStore>(std::move(collaborators)))
{
}

// Every use of the item list has to come from here: a list built without the table would look for
// its local copy in the app cache instead.
CampusCollection InventoryRepositoryImpl::itemsList()
{
    CampusCollection list = inventoryList("inventory_items", "inventory_item");
    list.table = database::LocalEntityType::inventoryItem;
    return list;
}

CampusCollection InventoryRepositoryImpl::transactionsList()
{
    CampusCollection list = inventoryList("inventory_transactions", "inventory_transaction");
    list.table = database::LocalEntityType::inventoryTransaction;
    return list;
}

// Loads the list's documents and parses them one by one. An unreadable document is skipped and
// counted, so a success can hold fewer records than the list has documents.
template<typename Record>
QCoro::Task<Result<std::vector<Record>>> InventoryRepositoryImpl::readList(CampusCollection list, QString schoolId)
{
    auto docs = co_await m_store->documents(list, schoolId);
    // Returns before the parse, so m_skipped keeps the count of an earlier read.
    if (!docs) {
        co_return fail(docs.error());
    }
    co_return campus::readCampusRecords<Record>(*docs, &inventoryRead<Record>, QStringLiteral("Inventory"),
                                                list.collection, &m_skipped);
}

// Asks the cloud store for a new document path and keeps only the id at its end. The collection
// "tmp" is there just to form a path and is no part of the answer.
QString InventoryRepositoryImpl::newId()
{
    return platform::documentpath::documentId(m_store->cloud().newDocumentPath(QStringLiteral("tmp")));
}

// ---- items, categories, vendors ----

QCoro::Task<Result<std::vector<InventoryItem>>> InventoryRepositoryImpl::getInventoryItems(QString schoolId)
{
    // Not a coroutine itself: it hands back the task of readList, whose by-value parameters keep
    // the list and the school id alive after this method has returned.
    return readList<InventoryItem>(itemsList(), std::move(schoolId));
}

QCoro::Task<Result<void>> InventoryRepositoryImpl::addInventoryItem(InventoryItem item)
{
    // For new items only; a stored item is changed by updateInventoryItem, which can tell what the
    // edit touched.
    return m_store->save(itemsList(), item.schoolId, item.id, item.toJson());
}

QCoro::Task<Result<void>> InventoryRepositoryImpl::updateInventoryItem(InventoryItem opened, InventoryItem edited)
{
    // Both versions are turned into JSON by the same method, so a field the form left alone
    // compares equal and is not written. The record is addressed by the school and id of the
    // edited version.
    return m_store->edit(itemsList(), edited.schoolId, edited.id, opened.toJson(), edited.toJson(), QStringLiteral("item"));
}

QCoro::Task<Result<void>> InventoryRepositoryImpl::deleteInventoryItem(QString schoolId, QString itemId)
{
    return m_store->remove(itemsList(), std::move(schoolId), std::move(itemId));
}

QCoro::Task<Result<std::vector<InventoryCategory>>> InventoryRepositoryImpl::getCategories(QString schoolId)
{
    return readList<InventoryCategory>(inventoryList("inventory_categories", "inventory_category"), std::move(schoolId));
}

QCoro::Task<Result<void>> InventoryRepositoryImpl::addCategory(InventoryCategory category)
{
    return m_store->save(inventoryList("inventory_categories", "inventory_category"), category.schoolId, category.id,
                         category.toJson());
}

// For callers that don't have the category as the form opened it. With no opened version the store
// takes the copy held here, or online the stored one, as the base of the comparison.
QCoro::Task<Result<void>> InventoryRepositoryImpl::updateCategory(InventoryCategory category)
{
    return m_store->edit(inventoryList("inventory_categories", "inventory_category"), category.schoolId,
                         category.id, std::nullopt, category.toJson(), QStringLiteral("category"));
}

// As updateCategory, but weighed against the category the form opened, so a field that another
// desk has changed since then is noticed when this edit changes it too.
QCoro::Task<Result<void>> InventoryRepositoryImpl::editCategory(InventoryCategory opened, InventoryCategory category)
{
    return m_store->edit(inventoryList("inventory_categories", "inventory_category"), category.schoolId,
                         category.id, opened.toJson(), category.toJson(), QStringLiteral("category"));
}

QCoro::Task<Result<void>> InventoryRepositoryImpl::deleteCategory(QString schoolId, QString categoryId)
{
    return m_store->remove(inventoryList("inventory_categories", "inventory_category"), std::move(schoolId),
                           std::move(categoryId));
}

QCoro::Task<Result<std::vector<InventoryVendor>>> InventoryRepositoryImpl::getVendors(QString schoolId)
{
    return readList<InventoryVendor>(inventoryList("inventory_vendors", "inventory_vendor"), std::move(schoolId));
}

QCoro::Task<Result<void>> InventoryRepositoryImpl::addVendor(InventoryVendor vendor)
{
    return m_store->save(inventoryList("inventory_vendors", "inventory_vendor"), vendor.schoolId, vendor.id,
                         vendor.toJson());
}

// Passes no opened version, so the base of the comparison is found by the store; editVendor is the
// one to use when the form's copy is at hand.
QCoro::Task<Result<void>> InventoryRepositoryImpl::updateVendor(InventoryVendor vendor)
{
    return m_store->edit(inventoryList("inventory_vendors", "inventory_vendor"), vendor.schoolId, vendor.id,
                         std::nullopt, vendor.toJson(), QStringLiteral("vendor"));
}

QCoro::Task<Result<void>> InventoryRepositoryImpl::editVendor(InventoryVendor opened, InventoryVendor vendor)
{
    return m_store->edit(inventoryList("inventory_vendors", "inventory_vendor"), vendor.schoolId, vendor.id,
                         opened.toJson(), vendor.toJson(), QStringLiteral("vendor"));
}

QCoro::Task<Result<void>> InventoryRepositoryImpl::deleteVendor(QString schoolId, QString vendorId)
{
    return m_store->remove(inventoryList("inventory_vendors", "inventory_vendor"), std::move(schoolId),
                           std::move(vendorId));
}

// ---- stock ----

QCoro::Task<Result<std::vector<InventoryTransaction>>> InventoryRepositoryImpl::getInventoryTransactions(QString schoolId)
{
    return readList<InventoryTransaction>(transactionsList(), std::move(schoolId));
}

// Records a movement whose effect on stock follows from its type and quantity alone. A stored
// stock of 40 and an increment of -5 give 35. The decision itself refuses nothing; a failure comes
// from moveStock.
QCoro::Task<Result<void>> InventoryRepositoryImpl::addInventoryTransaction(InventoryTransaction transaction)
{
    // Copied out first because the decision runs later, when the transaction has already been
    // moved into moveStock.
    const QString type = transaction.transactionType;
    const int quantity = transaction.quantity;
    const StockDecision decide = [type, quantity](const InventoryItem &stored) {
        return std::expected<int, QString>(stored.currentStock + InventoryEngine::recordedIncrement(type, quantity));
    };
    auto moved = co_await moveStock(std::move(transaction), decide);
    if (!moved) {
        co_return fail(moved.error());
    }
    co_return Result<void> {};
}

// Reads the item inside a cloud transaction, lets `decide` name the new stock or refuse with a
// message, then writes the movement and the stock together and answers the updated item. The
// handler can run more than once, so `decide` should depend only on the item it is given and have
// no side effects.
QCoro::Task<Result<InventoryItem>> InventoryRepositoryImpl::moveStock(InventoryTransaction transaction, StockDecision decide)
{
    const QString school = transaction.schoolId;
    if (!isUsableSchoolId(school)) {
        co_return fail(ServerFailure(kNoSchoolSelected));
    }
    // A movement is not queued offline, because the new stock has to be worked out from the figure
    // stored at the time of the commit.
    if (!m_store->online()) {
        co_return fail(ServerFailure(kNeedsConnection));
    }
    try {
        const QString itemPath = inventoryPath(school, "inventory_items", transaction.itemId);
        const QString txPath = inventoryPath(school, "inventory_transactions", transaction.id);
        const Json txDoc = transaction.toJson();
        // The handler reports back through these two shared objects, as its own result carries
        // only success or a platform error. After a rerun they hold what the last attempt put
        // there.
        auto refusal = std::make_shared<std::optional<QString>>();
        auto updated = std::make_shared<InventoryItem>();
        const platform::TransactionHandler handler = [itemPath, txPath, txDoc, decide, refusal, updated](platform::Transaction &tx)
            -> QCoro::Task<platform::PlatformResult<void>> {
            // Clears the refusal of an earlier attempt. Otherwise a rerun that committed would
            // still be answered as refused below.
            refusal->reset();
            const auto snapshot = co_await tx.get(itemPath);
            if (!snapshot) {
                co_return std::unexpected(snapshot.error());
            }
            if (!snapshot->exists) {
                co_return platform::platformError(QStringLiteral("not-found"),
                                                  QStringLiteral("Item not found: ") + snapshot->id);
            }
            Json data = snapshot->data;
            // The id comes from the snapshot and replaces any "id" field in the stored data.
            data["id"] = snapshot->id.toStdString();
            InventoryItem item;
            try {
                // A stored item that can't be parsed ends the attempt with an error before
                // anything is written, as its stock can't be known.
                item = InventoryItem::fromJson(data);
            } catch (const std::exception &error) {
                co_return platform::platformError(QStringLiteral("invalid-argument"), QString::fromUtf8(error.what()));
            }
            const auto next = decide(item);
            if (!next) {
                *refusal = next.error();
                co_return platform::platformError(QStringLiteral("failed-precondition"), next.error());
            }
            item.currentStock = *next;
            item.updatedAt = Clock::instance().now();
            *updated = item;
            // Only the stock and the time are updated, so a name or price that another desk
            // changed is left as it is.
            Json fields = Json::object();
            fields["currentStock"] = item.currentStock;
            fields["updatedAt"] = campus::dateTimeJson(item.updatedAt);
            // The movement and the new stock belong to the same transaction: neither is stored
            // without the other.
            tx.set(txPath, txDoc);
            tx.update(itemPath, fields);
            co_return platform::PlatformResult<void> {};
        };
        const auto committed = co_await m_store->cloud().runTransaction(handler);
        // Looked at before the commit's own error, so that the caller gets the plain words of
        // `decide` and not the platform error wrapped around them.
        if (*refusal) {
            co_return fail(ServerFailure(**refusal));
        }
        if (!committed) {
            co_return fail(ServerFailure(committed.error().toString()));
        }
        // Reached only after the commit, so the local copies never show a movement that the cloud
        // turned down.
        std::vector<Json> items {updated->toJson()};
        co_await m_store->remember(itemsList(), school, std::move(items));
        std::vector<Json> transactions {txDoc};
        co_await m_store->remember(transactionsList(), school, std::move(transactions));
        co_return *updated;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// ---- purchases ----

QCoro::Task<Result<std::vector<PurchaseEntry>>> InventoryRepositoryImpl::getPurchaseEntries(QString schoolId)
{
    return readList<PurchaseEntry>(inventoryList("purchase_entries"), std::move(schoolId));
}

// Stores a purchase, one movement per line and the raised stock of the items in a single
// transaction, so a failure leaves none of them behind. `incoming` holds the movements, and
// several of them may name the same item.
QCoro::Task<Result<void>> InventoryRepositoryImpl::addPurchaseEntry(PurchaseEntry entry,
                                                                   std::vector<InventoryTransaction> incoming)
{
    const QString school = entry.schoolId;
    if (!isUsableSchoolId(school)) {
        co_return fail(ServerFailure(kNoSchoolSelected));
    }
    if (!m_store->online()) {
        co_return fail(ServerFailure(kNeedsConnection));
    }
    try {
        std::vector<Json> txDocs;
        for (const InventoryTransaction &transaction : incoming) {
            // All paths below are built with the entry's school, so a line of another school would
            // be filed under the wrong one. One such line refuses the whole purchase before the
            // cloud is touched.
            if (transaction.schoolId != school) {
                co_return fail(ServerFailure(QStringLiteral("A purchase line belongs to another school")));
            }
            txDocs.push_back(transaction.toJson());
        }
        // The items are read in the transaction and their stock written from what it read: a stock another desk
        // moved meanwhile makes the transaction run again, and an item's other fields are never written.
        const QString entryPath = inventoryPath(school, "purchase_entries", entry.id);
        const Json entryDoc = entry.toJson();
        // Everything is captured by copy, so a rerun starts from the same input and txDocs can be
        // moved away after the commit.
        const platform::TransactionHandler handler = [school, entryPath, entryDoc, incoming, txDocs](platform::Transaction &tx)
            -> QCoro::Task<platform::PlatformResult<void>> {
            // Keeps one running stock per item. An item on two lines is read once and updated
            // once: a stock of 10 with increments of 5 and 3 ends as a single update to 18.
            std::map<QString, qint64> stock;
            for (const InventoryTransaction &transaction : incoming) {
                if (stock.contains(transaction.itemId)) {
                    continue;
                }
                const QString itemPath = inventoryPath(school, "inventory_items", transaction.itemId);
                const auto snapshot = co_await tx.get(itemPath);
                if (!snapshot) {
                    co_return std::unexpected(snapshot.error());
                }
                if (!snapshot->exists) {
                    // One unknown item fails the whole purchase, including the lines whose items
                    // exist.
                    co_return platform::platformError(QStringLiteral("not-found"), QStringLiteral("No document to update: ") + itemPath);
                }
                const auto current = snapshot->data.find("currentStock");
                // A stock that is missing or not a number counts as 0, so the purchase sets it
                // from there.
                stock[transaction.itemId] = current != snapshot->data.end() && current->is_number() ? current->get<qint64>() : 0;
            }
            for (const InventoryTransaction &transaction : incoming) {
                // Runs after all the reads, when each item already has its entry in the map; the
                // second line of an item adds to the result of the first.
                stock[transaction.itemId] += InventoryEngine::recordedIncrement(transaction.transactionType, transaction.quantity);
            }
            tx.set(entryPath, entryDoc);
            // txDocs was filled in the order of `incoming`, so the same index gives a line's id
            // and its document.
            for (size_t line = 0; line < incoming.size(); ++line) {
                tx.set(inventoryPath(school, "inventory_transactions", incoming[line].id), txDocs[line]);
            }
            // Taken once per attempt, so all items of the purchase carry the same update time.
            const Json now = campus::dateTimeJson(Clock::instance().now());
            for (const auto &[itemId, currentStock] : stock) {
                Json fields = Json::object();
                fields["currentStock"] = currentStock;
                fields["updatedAt"] = now;
                tx.update(inventoryPath(school, "inventory_items", itemId), fields);
            }
            co_return platform::PlatformResult<void> {};
        };
        const auto committed = co_await m_store->cloud().runTransaction(handler);
        if (!committed) {
            co_return fail(ServerFailure(committed.error().toString()));
        }
        std::vector<Json> entries {entry.toJson()};
        co_await m_store->remember(inventoryList("purchase_entries"), school, std::move(entries));
        co_await m_store->remember(transactionsList(), school, std::move(txDocs));
        // The items' stock moved: read them again.
        co_await m_store->refresh(itemsList(), school);
        // The result of the refresh is not looked at: the purchase is committed by then, and a
        // failure here would tell the caller that a stored purchase was lost.
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// ---- units and warehouses ----

QCoro::Task<Result<std::vector<Json>>> InventoryRepositoryImpl::getNamedList(QString schoolId, QString kind)
{
    if (!inventoryKindUsable(kind)) {
        co_return fail(ServerFailure(QStringLiteral("Unknown list: ") + kind));
    }
    auto docs = co_await m_store->documents(inventoryNamedList(kind), schoolId);
    if (!docs) {
        co_return fail(docs.error());
    }
    std::vector<Json> entries = std::move(*docs);
    // The sort key is the name in lower case, so "annex" comes before "Block". An entry whose name
    // is missing or not a string gets an empty key and sorts first.
    const auto nameOf = [](const Json &entry) {
        const auto it = entry.find("name");
        return it != entry.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).toLower()
                                                   : QString();
    };
    // Stable, so entries with equal keys keep the order in which the store gave them.
    std::stable_sort(entries.begin(), entries.end(),
                     [&nameOf](const Json &a, const Json &b) { return nameOf(a) < nameOf(b); });
    co_return entries;
}

QCoro::Task<Result<void>> InventoryRepositoryImpl::addNamedListEntry(QString schoolId, QString kind, QString name,
                                                                    QString description)
{
    if (!isUsableSchoolId(schoolId)) {
        co_return fail(ServerFailure(kNoSchoolSelected));
    }
    if (!inventoryKindUsable(kind)) {
        co_return fail(ServerFailure(QStringLiteral("Unknown list: ") + kind));
    }
    if (name.trimmed().isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("Name is required")));
    }
    // These lists have no entity type and so can't be queued; the entry is refused offline
    // instead.
    if (!m_store->online()) {
        co_return fail(ServerFailure(kNeedsConnection));
    }
    Json doc = Json::object();
    // Stored trimmed, like the description. The description may be empty, the name not.
    doc["name"] = name.trimmed().toStdString();
    doc["description"] = description.trimmed().toStdString();
    doc["createdAt"] = platform::cloud::serverTimestamp();
    const auto added = co_await m_store->cloud().add(inventoryNamedList(kind).collectionPath(schoolId), doc);
    if (!added) {
        co_return fail(ServerFailure(added.error().toString()));
    }
    // The new entry was written past the list store, so the local copy learns of it, with the id
    // it got in the cloud, only by reading the list again.
    co_await m_store->refresh(inventoryNamedList(kind), schoolId);
    co_return Result<void> {};
}

QCoro::Task<Result<void>> InventoryRepositoryImpl::removeNamedListEntry(QString schoolId, QString kind, QString id)
{
    // Keeps a kind such as "items" from turning this into the removal of a stock item.
    if (!inventoryKindUsable(kind)) {
        co_return fail(ServerFailure(QStringLiteral("Unknown list: ") + kind));
    }
    co_return co_await m_store->remove(inventoryNamedList(kind), schoolId, id);
}

// ---- fixed assets ----

QCoro::Task<Result<std::vector<FixedAsset>>> InventoryRepositoryImpl::listAssets(QString schoolId)
{
    if (!isUsableSchoolId(schoolId)) {
        co_return fail(ServerFailure(kNoSchoolSelected));
    }
    // The assets of all schools share one top-level collection, so this filter is what limits the
    // answer to the school. At most 200 assets come back.
    const auto query = platform::Query(QStringLiteral("inventory_fixed_assets"))
                           .whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString()))
                           .limit(200);
    const auto snapshot = co_await m_store->cloud().runQuery(query);
    if (!snapshot) {
        co_return fail(ServerFailure(snapshot.error().toString()));
    }
    std::vector<Json> docs;
    for (const platform::DocumentSnapshot &document : snapshot->docs) {
        // Data that is not an object is replaced by an empty one, because setting "id" on a JSON
        // array or string would throw. What remains is then left to the reader to accept or skip.
        Json doc = document.data.is_object() ? document.data : Json::object();
        doc["id"] = document.id.toStdString();
        docs.push_back(std::move(doc));
    }
    co_return campus::readCampusRecords<FixedAsset>(docs, &FixedAsset::fromMap, QStringLiteral("Inventory"),
                                                    QStringLiteral("inventory_fixed_assets"), &m_skipped);
}

QCoro::Task<Result<void>> InventoryRepositoryImpl::saveAsset(FixedAsset asset)
{
    if (!isUsableSchoolId(asset.schoolId)) {
        co_return fail(ServerFailure(kNoSchoolSelected));
    }
    // A creation: held to the asset not being there, so that a registration never replaces a stored asset.
    platform::WriteOperation write;
    write.kind = platform::WriteOperation::Kind::Set;
    // The school is not part of the path, only of the data, so an id used by one school is taken
    // for the others too.
    write.path = QStringLiteral("inventory_fixed_assets/") + asset.id;
    write.data = asset.toMap();
    // The false means that the document must not exist; the commit fails with
    // "failed-precondition" when it does.
    write.precondition = platform::WritePrecondition {false};
    platform::WriteBatch batch;
    batch.write(std::move(write));
    const auto written = co_await m_store->cloud().commit(std::move(batch));
    if (!written) {
        // Only that code is reworded for the user. Other errors, such as a lost connection, keep
        // their own text.
        co_return fail(ServerFailure(written.error().is("failed-precondition")
                                         ? QStringLiteral("An asset is already registered under this id")
                                         : written.error().toString()));
    }
    co_return Result<void> {};
}

} // namespace veltra::inventory
