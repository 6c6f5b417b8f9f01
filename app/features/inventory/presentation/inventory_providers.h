#pragma once

#include "core/providers/async_notifier_provider.h"
#include "core/providers/provider.h"
#include "features/inventory/domain/inventory_repository.h"
#include "features/inventory/presentation/campus_list_notifier.h"

#include <memory>
#include <optional>

namespace veltra::enterprise {
class CampusNoticePublisher;
}

namespace veltra::inventory {

class InventoryWorkflowService;

// Where campus operations publish notices: the school's notice board through the notice service.
extern const providers::Provider<std::shared_ptr<enterprise::CampusNoticePublisher>> campusNoticePublisherProvider;

// The school whose inventory the screens show and edit: the effective school (a previewed one), else the
// signed-in user's own; nothing without one (an operator outside a preview included).
extern const providers::Provider<std::optional<QString>> inventorySchoolIdProvider;
// The local-first repository once the local-first layer runs, else over the cloud alone.
extern const providers::Provider<std::shared_ptr<InventoryRepository>> inventoryRepositoryProvider;
extern const providers::Provider<std::shared_ptr<InventoryWorkflowService>> inventoryWorkflowServiceProvider;

// The list holders. Without a school in scope a list is empty and every write answers "No school selected".
class InventoryItemsNotifier : public campus::CampusListNotifier<InventoryItem>
{
public:
    QCoro::Task<std::vector<InventoryItem>> build(providers::Ref ref) override;
    // Creates the item (under a new id when it has none): a stored item is edited through the repository's
    // updateInventoryItem from the copy the edit opened.
    QCoro::Task<Result<void>> saveItem(InventoryItem item);
    QCoro::Task<Result<void>> deleteItem(QString itemId);

protected:
    QCoro::Task<std::vector<InventoryItem>> load() override;

private:
    std::shared_ptr<InventoryRepository> m_repository;
    QString m_school;
};
extern const providers::AsyncNotifierProvider<InventoryItemsNotifier, std::vector<InventoryItem>> inventoryItemsProvider;

class InventoryTransactionsNotifier : public campus::CampusListNotifier<InventoryTransaction>
{
public:
    QCoro::Task<std::vector<InventoryTransaction>> build(providers::Ref ref) override;
    // Records the transaction and its stock increment (online only); the items are read again.
    QCoro::Task<Result<void>> addTransaction(InventoryTransaction transaction);

protected:
    QCoro::Task<std::vector<InventoryTransaction>> load() override;

private:
    std::shared_ptr<InventoryRepository> m_repository;
    QString m_school;
};
extern const providers::AsyncNotifierProvider<InventoryTransactionsNotifier, std::vector<InventoryTransaction>>
    inventoryTransactionsProvider;

class InventoryCategoriesNotifier : public campus::CampusListNotifier<InventoryCategory>
{
public:
    QCoro::Task<std::vector<InventoryCategory>> build(providers::Ref ref) override;
    QCoro::Task<Result<void>> save(InventoryCategory category);
    QCoro::Task<Result<void>> remove(QString categoryId);

protected:
    QCoro::Task<std::vector<InventoryCategory>> load() override;

private:
    std::shared_ptr<InventoryRepository> m_repository;
    QString m_school;
};
extern const providers::AsyncNotifierProvider<InventoryCategoriesNotifier, std::vector<InventoryCategory>>
    inventoryCategoriesProvider;

class InventoryVendorsNotifier : public campus::CampusListNotifier<InventoryVendor>
{
public:
    QCoro::Task<std::vector<InventoryVendor>> build(providers::Ref ref) override;
    QCoro::Task<Result<void>> save(InventoryVendor vendor);
    QCoro::Task<Result<void>> remove(QString vendorId);

protected:
    QCoro::Task<std::vector<InventoryVendor>> load() override;

private:
    std::shared_ptr<InventoryRepository> m_repository;
    QString m_school;
};
extern const providers::AsyncNotifierProvider<InventoryVendorsNotifier, std::vector<InventoryVendor>>
    inventoryVendorsProvider;

class PurchaseEntriesNotifier : public campus::CampusListNotifier<PurchaseEntry>
{
public:
    QCoro::Task<std::vector<PurchaseEntry>> build(providers::Ref ref) override;
    // Stores the entry with one incoming ("IN") transaction per line, remarks "Purchase entry", in one
    // batch with the stock increments; the items and transactions are read again.
    QCoro::Task<Result<void>> save(PurchaseEntry entry);

protected:
    QCoro::Task<std::vector<PurchaseEntry>> load() override;

private:
    std::shared_ptr<InventoryRepository> m_repository;
    QString m_school;
};
extern const providers::AsyncNotifierProvider<PurchaseEntriesNotifier, std::vector<PurchaseEntry>> purchaseEntriesProvider;

// Units ("units") or warehouses ("warehouses"): maps of id, name and description, by name.
class InventoryNamedListNotifier : public campus::CampusListNotifier<Json>
{
public:
    explicit InventoryNamedListNotifier(QString kind)
        : m_kind(std::move(kind))
    {
    }
    QCoro::Task<std::vector<Json>> build(providers::Ref ref) override;
    // A blank name is refused ("Name is required").
    QCoro::Task<Result<void>> add(QString name, QString description = {});
    QCoro::Task<Result<void>> remove(QString id);

protected:
    QCoro::Task<std::vector<Json>> load() override;

private:
    QString m_kind;
    std::shared_ptr<InventoryRepository> m_repository;
    QString m_school;
};
extern const providers::ProviderFamily<providers::AsyncNotifierProvider<InventoryNamedListNotifier, std::vector<Json>>, QString>
    inventoryNamedListProvider;

} // namespace veltra::inventory
