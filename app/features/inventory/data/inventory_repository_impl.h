/*
 * Puts the inventory behind coroutine calls that answer a Result, so a caller has to co_await and
 * test the outcome before reading a value. Arguments are passed by value, which lets a coroutine
 * frame own its copies while it is suspended. The calls share one list store and one skip counter
 * held by the object, while the two collection descriptions are static and need no instance.
 */
#pragma once

#include "features/inventory/data/campus_list_store.h"
#include "features/inventory/domain/inventory_repository.h"

#include <memory>

namespace veltra::inventory {

// The inventory over the cloud documents ("schools/<school>/inventory_*", "schools/<school>/purchase_entries",
// "inventory_fixed_assets"), local-first for the lists through a CampusListStore: items and transactions
// are kept in local tables, the other lists in the app cache. Master data (items, categories, vendors)
// saved offline is queued for upload; stock movements and purchases need a connection.
class InventoryRepositoryImpl : public InventoryRepository
{
public:
    // Explicit, so a Collaborators value does not turn into a repository by silent conversion.
    explicit InventoryRepositoryImpl(campus::CampusListStore::Collaborators collaborators);

    QCoro::Task<Result<std::vector<InventoryItem>>> getInventoryItems(QString schoolId) override;
    QCoro::Task<Result<void>> addInventoryItem(InventoryItem item) override;
    QCoro::Task<Result<void>> updateInventoryItem(InventoryItem opened, InventoryItem edited) override;
    QCoro::Task<Result<void>> deleteInventoryItem(QString schoolId, QString itemId) override;
    QCoro::Task<Result<std::vector<InventoryCategory>>> getCategories(QString schoolId) override;
    QCoro::Task<Result<void>> addCategory(InventoryCategory category) override;
    QCoro::Task<Result<void>> updateCategory(InventoryCategory category) override;
    QCoro::Task<Result<void>> editCategory(InventoryCategory opened, InventoryCategory edited) override;
    QCoro::Task<Result<void>> deleteCategory(QString schoolId, QString categoryId) override;
    QCoro::Task<Result<std::vector<InventoryVendor>>> getVendors(QString schoolId) override;
    QCoro::Task<Result<void>> addVendor(InventoryVendor vendor) override;
    QCoro::Task<Result<void>> updateVendor(InventoryVendor vendor) override;
    QCoro::Task<Result<void>> editVendor(InventoryVendor opened, InventoryVendor edited) override;
    QCoro::Task<Result<void>> deleteVendor(QString schoolId, QString vendorId) override;
    QCoro::Task<Result<std::vector<InventoryTransaction>>> getInventoryTransactions(QString schoolId) override;
    QCoro::Task<Result<void>> addInventoryTransaction(InventoryTransaction transaction) override;
    // The caller decides the new stock through the callback, which is given an item and answers
    // either the new stock number or a refusal text. The item in the result is where the workflow
    // service reads the stock after the movement.
    QCoro::Task<Result<InventoryItem>> moveStock(InventoryTransaction transaction, StockDecision decide) override;
    QCoro::Task<Result<std::vector<PurchaseEntry>>> getPurchaseEntries(QString schoolId) override;
    QCoro::Task<Result<void>> addPurchaseEntry(PurchaseEntry entry, std::vector<InventoryTransaction> incoming) override;
    // Entries come back as raw Json rather than typed records, so the caller has to check the
    // fields itself.
    QCoro::Task<Result<std::vector<Json>>> getNamedList(QString schoolId, QString kind) override;
    QCoro::Task<Result<void>> addNamedListEntry(QString schoolId, QString kind, QString name, QString description) override;
    QCoro::Task<Result<void>> removeNamedListEntry(QString schoolId, QString kind, QString id) override;
    QCoro::Task<Result<std::vector<FixedAsset>>> listAssets(QString schoolId) override;
    QCoro::Task<Result<void>> saveAsset(FixedAsset asset) override;
    QString newId() override;
    // Answers at once, without co_await; 0 on a fresh object.
    int lastSkipped() const override { return m_skipped; }

    static campus::CampusCollection itemsList();
    static campus::CampusCollection transactionsList();

private:
    // Record appears only in the return type and cannot be deduced, so a call has to name it, as
    // in readList<InventoryItem>(itemsList(), schoolId).
    template<typename Record>
    QCoro::Task<Result<std::vector<Record>>> readList(campus::CampusCollection list, QString schoolId);

    // Shared ownership: a copy of this pointer held in a coroutine keeps the store alive across a
    // suspension.
    std::shared_ptr<campus::CampusListStore> m_store;
    int m_skipped = 0;
};

} // namespace veltra::inventory
