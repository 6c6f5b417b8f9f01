#pragma once

#include "features/inventory/domain/inventory_records.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace veltra::inventory {

// The new stock of a movement from the item as stored at that moment, or the refusal text.
using StockDecision = std::function<std::expected<int, QString>(const InventoryItem &stored)>;

// A school's inventory: items, categories, vendors, units and warehouses ("named lists"), stock
// transactions, purchase entries and fixed assets. Every call answers a Failure instead of throwing; without
// a usable school id nothing is read or written ("No school selected").
class InventoryRepository
{
public:
    virtual ~InventoryRepository() = default;

    virtual QCoro::Task<Result<std::vector<InventoryItem>>> getInventoryItems(QString schoolId) = 0;
    virtual QCoro::Task<Result<void>> addInventoryItem(InventoryItem item) = 0;
    // An edit of a stored item made from `opened` (as it was read), as editCategory; fails when the item does not
    // exist. Its stock moves only by transactions and purchase entries.
    virtual QCoro::Task<Result<void>> updateInventoryItem(InventoryItem opened, InventoryItem edited) = 0;
    virtual QCoro::Task<Result<void>> deleteInventoryItem(QString schoolId, QString itemId) = 0;

    virtual QCoro::Task<Result<std::vector<InventoryCategory>>> getCategories(QString schoolId) = 0;
    virtual QCoro::Task<Result<void>> addCategory(InventoryCategory category) = 0;
    virtual QCoro::Task<Result<void>> updateCategory(InventoryCategory category) = 0;
    // An edit of a stored category or vendor made from `opened` (as it was read): the fields it changed go with their
    // base values; a field another desk changed since is kept, the same field changed there too refuses the save.
    virtual QCoro::Task<Result<void>> editCategory(InventoryCategory opened, InventoryCategory edited) = 0;
    virtual QCoro::Task<Result<void>> deleteCategory(QString schoolId, QString categoryId) = 0;

    virtual QCoro::Task<Result<std::vector<InventoryVendor>>> getVendors(QString schoolId) = 0;
    virtual QCoro::Task<Result<void>> addVendor(InventoryVendor vendor) = 0;
    virtual QCoro::Task<Result<void>> updateVendor(InventoryVendor vendor) = 0;
    virtual QCoro::Task<Result<void>> editVendor(InventoryVendor opened, InventoryVendor edited) = 0;
    virtual QCoro::Task<Result<void>> deleteVendor(QString schoolId, QString vendorId) = 0;

    virtual QCoro::Task<Result<std::vector<InventoryTransaction>>> getInventoryTransactions(QString schoolId) = 0;
    // Stores the transaction and moves the item's stock by the type's increment ("IN", "RETURN": +,
    // "OUT": −, any other: 0) in one store transaction that reads the stock; a missing item fails both.
    // Online only.
    virtual QCoro::Task<Result<void>> addInventoryTransaction(InventoryTransaction transaction) = 0;
    // Stores the transaction and sets the item's stock to what `decide` answers for the stored item, in
    // one store transaction: a refusal or a failed write leaves neither. Answers the item as updated.
    // Online only.
    virtual QCoro::Task<Result<InventoryItem>> moveStock(InventoryTransaction transaction, StockDecision decide) = 0;

    virtual QCoro::Task<Result<std::vector<PurchaseEntry>>> getPurchaseEntries(QString schoolId) = 0;
    // The entry, its incoming transactions and their items' stock moved up in one store transaction that reads
    // the items: all or nothing (a missing item fails the whole entry). Online only.
    virtual QCoro::Task<Result<void>> addPurchaseEntry(PurchaseEntry entry, std::vector<InventoryTransaction> incoming) = 0;

    // Units ("units") and warehouses ("warehouses"): maps of name, description and id, ordered by name
    // case-insensitively.
    virtual QCoro::Task<Result<std::vector<Json>>> getNamedList(QString schoolId, QString kind) = 0;
    // A blank name is refused ("Name is required").
    virtual QCoro::Task<Result<void>> addNamedListEntry(QString schoolId, QString kind, QString name, QString description) = 0;
    virtual QCoro::Task<Result<void>> removeNamedListEntry(QString schoolId, QString kind, QString id) = 0;

    // At most 200 fixed assets of the school.
    virtual QCoro::Task<Result<std::vector<FixedAsset>>> listAssets(QString schoolId) = 0;
    // Registers a new asset: an asset already stored under its id is never replaced.
    virtual QCoro::Task<Result<void>> saveAsset(FixedAsset asset) = 0;

    // A fresh 20-character document id.
    virtual QString newId() = 0;
    // How many documents the last list read skipped as unreadable.
    virtual int lastSkipped() const = 0;
};

} // namespace veltra::inventory
