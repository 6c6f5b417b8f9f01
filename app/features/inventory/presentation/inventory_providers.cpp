#include "features/inventory/presentation/inventory_providers.h"

#include "core/enterprise/audit_logger_providers.h"
#include "core/enterprise/campus_notice_publisher.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/session/auth_providers.h"
#include "features/communications/presentation/communication_providers.h"
#include "features/inventory/data/campus_list_store.h"
#include "features/inventory/data/campus_notice_adapter.h"
#include "features/inventory/data/inventory_repository_impl.h"
#include "features/inventory/data/inventory_workflow_service.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/inventory/presentation/campus_provider_parts.h"
#include "veltra/foundation/clock.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace veltra::inventory {

using providers::Ref;
using providers::valueOrThrow;

namespace {

std::optional<QString> inventoryScopeOf(Ref &ref)
{
    return campus::campusSchoolScope(ref, "[InventoryProviders]");
}

Result<void> inventoryNoSchool()
{
    return fail(ServerFailure(campus::kNoSchoolSelected));
}

QCoro::Task<Result<void>> inventoryRefused()
{
    return campus::campusRefused();
}

} // namespace

} // namespace veltra::inventory

namespace veltra::campus {

CampusListStore::Collaborators campusStoreCollaborators(providers::Ref &ref)
{
    CampusListStore::Collaborators c;
    c.cloud = ref.watch(saas::firebaseFirestoreInstanceProvider);
    hybrid::HybridOfflineBootstrap &bootstrap = hybrid::HybridOfflineBootstrap::instance();
    if (bootstrap.isInitialized()) {
        c.localDb = bootstrap.localDb();
        c.connectivity = bootstrap.connectivity();
        c.queue = bootstrap.syncQueue();
        c.cache = bootstrap.cache();
    }
    return c;
}

CampusSideEffects campusSideEffects(providers::Ref &ref, const char *logTag)
{
    CampusSideEffects effects;
    try {
        effects.audit = ref.watch(enterprise::auditLoggerProvider);
    } catch (const std::exception &error) {
        qWarning().noquote() << QString::fromUtf8(logTag) + QStringLiteral(" no audit trail: ")
                + QString::fromUtf8(error.what());
    }
    effects.notices = ref.watch(inventory::campusNoticePublisherProvider);
    std::optional<QString> uid;
    const auto state = ref.watch(auth::authProvider);
    if (const auth::AppUser *user = state.userOrNull()) {
        uid = user->uid;
    }
    effects.actingUserId = [uid] { return uid; };
    return effects;
}

std::optional<QString> campusSchoolScope(providers::Ref &ref, const char *logTag)
{
    try {
        if (auto school = ref.watch(auth::effectiveSchoolIdProvider); school && isUsableSchoolId(*school)) {
            return school->trimmed();
        }
        const auto state = ref.watch(auth::authProvider);
        if (const auth::AppUser *user = state.userOrNull(); user && user->schoolId && isUsableSchoolId(*user->schoolId)) {
            return user->schoolId->trimmed();
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QString::fromUtf8(logTag) + QStringLiteral(" school unreadable: ")
                + QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

QCoro::Task<Result<void>> campusRefused()
{
    co_return fail(ServerFailure(kNoSchoolSelected));
}

} // namespace veltra::campus

namespace veltra::inventory {

const providers::Provider<std::shared_ptr<enterprise::CampusNoticePublisher>> campusNoticePublisherProvider {
    "campusNoticePublisherProvider", [](Ref &ref) -> std::shared_ptr<enterprise::CampusNoticePublisher> {
        // The notice service follows the signed-in user: read when a notice goes out, not watched.
        const Ref reader = ref;
        return std::make_shared<CampusNoticeAdapter>(
            [reader] { return reader.read(communications::communicationPlatformServiceProvider); });
    }};

const providers::Provider<std::optional<QString>> inventorySchoolIdProvider {"inventorySchoolIdProvider", &inventoryScopeOf};

const providers::Provider<std::shared_ptr<InventoryRepository>> inventoryRepositoryProvider {
    "inventoryRepositoryProvider", [](Ref &ref) -> std::shared_ptr<InventoryRepository> {
        return std::make_shared<InventoryRepositoryImpl>(campus::campusStoreCollaborators(ref));
    }};

const providers::Provider<std::shared_ptr<InventoryWorkflowService>> inventoryWorkflowServiceProvider {
    "inventoryWorkflowServiceProvider", [](Ref &ref) {
        return std::make_shared<InventoryWorkflowService>(
            ref.watch(inventoryRepositoryProvider), campus::campusSideEffects(ref, "[InventoryProviders]"));
    }};

// ---- items ----

QCoro::Task<std::vector<InventoryItem>> InventoryItemsNotifier::build(Ref ref)
{
    m_school = ref.watch(inventorySchoolIdProvider).value_or(QString());
    m_repository = ref.watch(inventoryRepositoryProvider);
    return load();
}

QCoro::Task<std::vector<InventoryItem>> InventoryItemsNotifier::load()
{
    if (m_school.isEmpty()) {
        co_return std::vector<InventoryItem> {};
    }
    auto repository = m_repository;
    co_return valueOrThrow(co_await repository->getInventoryItems(m_school));
}

QCoro::Task<Result<void>> InventoryItemsNotifier::saveItem(InventoryItem item)
{
    if (m_school.isEmpty()) {
        return inventoryRefused();
    }
    item.schoolId = m_school;
    item.updatedAt = Clock::instance().now();
    if (item.id.isEmpty()) {
        item.id = m_repository->newId();
        item.createdAt = item.updatedAt;
    }
    return writeThenReload(m_repository->addInventoryItem(std::move(item)));
}

QCoro::Task<Result<void>> InventoryItemsNotifier::deleteItem(QString itemId)
{
    if (m_school.isEmpty()) {
        return inventoryRefused();
    }
    return writeThenReload(m_repository->deleteInventoryItem(m_school, std::move(itemId)));
}

const providers::AsyncNotifierProvider<InventoryItemsNotifier, std::vector<InventoryItem>> inventoryItemsProvider {
    "inventoryItemsProvider", [](Ref &) { return std::make_unique<InventoryItemsNotifier>(); }};

// ---- transactions ----

QCoro::Task<std::vector<InventoryTransaction>> InventoryTransactionsNotifier::build(Ref ref)
{
    m_school = ref.watch(inventorySchoolIdProvider).value_or(QString());
    m_repository = ref.watch(inventoryRepositoryProvider);
    return load();
}

QCoro::Task<std::vector<InventoryTransaction>> InventoryTransactionsNotifier::load()
{
    if (m_school.isEmpty()) {
        co_return std::vector<InventoryTransaction> {};
    }
    auto repository = m_repository;
    co_return valueOrThrow(co_await repository->getInventoryTransactions(m_school));
}

QCoro::Task<Result<void>> InventoryTransactionsNotifier::addTransaction(InventoryTransaction transaction)
{
    if (m_school.isEmpty()) {
        co_return inventoryNoSchool();
    }
    QPointer<QObject> self(this);
    transaction.schoolId = m_school;
    if (transaction.id.isEmpty()) {
        transaction.id = m_repository->newId();
    }
    Result<void> outcome = co_await writeThenReload(m_repository->addInventoryTransaction(std::move(transaction)));
    if (outcome && self && mounted()) {
        ref().invalidate(inventoryItemsProvider);
    }
    co_return outcome;
}

const providers::AsyncNotifierProvider<InventoryTransactionsNotifier, std::vector<InventoryTransaction>>
    inventoryTransactionsProvider {"inventoryTransactionsProvider",
                                   [](Ref &) { return std::make_unique<InventoryTransactionsNotifier>(); }};

// ---- categories ----

QCoro::Task<std::vector<InventoryCategory>> InventoryCategoriesNotifier::build(Ref ref)
{
    m_school = ref.watch(inventorySchoolIdProvider).value_or(QString());
    m_repository = ref.watch(inventoryRepositoryProvider);
    return load();
}

QCoro::Task<std::vector<InventoryCategory>> InventoryCategoriesNotifier::load()
{
    if (m_school.isEmpty()) {
        co_return std::vector<InventoryCategory> {};
    }
    auto repository = m_repository;
    co_return valueOrThrow(co_await repository->getCategories(m_school));
}

QCoro::Task<Result<void>> InventoryCategoriesNotifier::save(InventoryCategory category)
{
    if (m_school.isEmpty()) {
        return inventoryRefused();
    }
    category.schoolId = m_school;
    category.updatedAt = Clock::instance().now();
    if (category.id.isEmpty()) {
        category.id = m_repository->newId();
        category.createdAt = category.updatedAt;
        return writeThenReload(m_repository->addCategory(std::move(category)));
    }
    return writeThenReload(m_repository->updateCategory(std::move(category)));
}

QCoro::Task<Result<void>> InventoryCategoriesNotifier::remove(QString categoryId)
{
    if (m_school.isEmpty()) {
        return inventoryRefused();
    }
    return writeThenReload(m_repository->deleteCategory(m_school, std::move(categoryId)));
}

const providers::AsyncNotifierProvider<InventoryCategoriesNotifier, std::vector<InventoryCategory>>
    inventoryCategoriesProvider {"inventoryCategoriesProvider",
                                 [](Ref &) { return std::make_unique<InventoryCategoriesNotifier>(); }};

// ---- vendors ----

QCoro::Task<std::vector<InventoryVendor>> InventoryVendorsNotifier::build(Ref ref)
{
    m_school = ref.watch(inventorySchoolIdProvider).value_or(QString());
    m_repository = ref.watch(inventoryRepositoryProvider);
    return load();
}

QCoro::Task<std::vector<InventoryVendor>> InventoryVendorsNotifier::load()
{
    if (m_school.isEmpty()) {
        co_return std::vector<InventoryVendor> {};
    }
    auto repository = m_repository;
    co_return valueOrThrow(co_await repository->getVendors(m_school));
}

QCoro::Task<Result<void>> InventoryVendorsNotifier::save(InventoryVendor vendor)
{
    if (m_school.isEmpty()) {
        return inventoryRefused();
    }
    vendor.schoolId = m_school;
    vendor.updatedAt = Clock::instance().now();
    if (vendor.id.isEmpty()) {
        vendor.id = m_repository->newId();
        vendor.createdAt = vendor.updatedAt;
        return writeThenReload(m_repository->addVendor(std::move(vendor)));
    }
    return writeThenReload(m_repository->updateVendor(std::move(vendor)));
}

QCoro::Task<Result<void>> InventoryVendorsNotifier::remove(QString vendorId)
{
    if (m_school.isEmpty()) {
        return inventoryRefused();
    }
    return writeThenReload(m_repository->deleteVendor(m_school, std::move(vendorId)));
}

const providers::AsyncNotifierProvider<InventoryVendorsNotifier, std::vector<InventoryVendor>> inventoryVendorsProvider {
    "inventoryVendorsProvider", [](Ref &) { return std::make_unique<InventoryVendorsNotifier>(); }};

// ---- purchase entries ----

QCoro::Task<std::vector<PurchaseEntry>> PurchaseEntriesNotifier::build(Ref ref)
{
    m_school = ref.watch(inventorySchoolIdProvider).value_or(QString());
    m_repository = ref.watch(inventoryRepositoryProvider);
    return load();
}

QCoro::Task<std::vector<PurchaseEntry>> PurchaseEntriesNotifier::load()
{
    if (m_school.isEmpty()) {
        co_return std::vector<PurchaseEntry> {};
    }
    auto repository = m_repository;
    co_return valueOrThrow(co_await repository->getPurchaseEntries(m_school));
}

QCoro::Task<Result<void>> PurchaseEntriesNotifier::save(PurchaseEntry entry)
{
    if (m_school.isEmpty()) {
        co_return inventoryNoSchool();
    }
    QPointer<QObject> self(this);
    entry.schoolId = m_school;
    if (entry.id.isEmpty()) {
        entry.id = m_repository->newId();
    }
    const QDateTime now = Clock::instance().now();
    std::vector<InventoryTransaction> incoming;
    for (const PurchaseItem &line : entry.items) {
        InventoryTransaction transaction;
        transaction.id = m_repository->newId();
        transaction.schoolId = entry.schoolId;
        transaction.itemId = line.itemId;
        transaction.itemName = line.itemName;
        transaction.transactionType = QStringLiteral("IN");
        transaction.quantity = line.quantity;
        transaction.transactionDate = entry.purchaseDate;
        transaction.associatedParty = entry.vendorId;
        transaction.referenceNumber = entry.invoiceNumber;
        transaction.remarks = QStringLiteral("Purchase entry");
        transaction.createdAt = now;
        incoming.push_back(std::move(transaction));
    }
    Result<void> outcome = co_await writeThenReload(m_repository->addPurchaseEntry(std::move(entry), std::move(incoming)));
    if (outcome && self && mounted()) {
        ref().invalidate(inventoryItemsProvider);
        ref().invalidate(inventoryTransactionsProvider);
    }
    co_return outcome;
}

const providers::AsyncNotifierProvider<PurchaseEntriesNotifier, std::vector<PurchaseEntry>> purchaseEntriesProvider {
    "purchaseEntriesProvider", [](Ref &) { return std::make_unique<PurchaseEntriesNotifier>(); }};

// ---- units and warehouses ----

QCoro::Task<std::vector<Json>> InventoryNamedListNotifier::build(Ref ref)
{
    m_school = ref.watch(inventorySchoolIdProvider).value_or(QString());
    m_repository = ref.watch(inventoryRepositoryProvider);
    return load();
}

QCoro::Task<std::vector<Json>> InventoryNamedListNotifier::load()
{
    if (m_school.isEmpty()) {
        co_return std::vector<Json> {};
    }
    auto repository = m_repository;
    co_return valueOrThrow(co_await repository->getNamedList(m_school, m_kind));
}

QCoro::Task<Result<void>> InventoryNamedListNotifier::add(QString name, QString description)
{
    if (m_school.isEmpty()) {
        return inventoryRefused();
    }
    return writeThenReload(m_repository->addNamedListEntry(m_school, m_kind, std::move(name), std::move(description)));
}

QCoro::Task<Result<void>> InventoryNamedListNotifier::remove(QString id)
{
    if (m_school.isEmpty()) {
        return inventoryRefused();
    }
    return writeThenReload(m_repository->removeNamedListEntry(m_school, m_kind, std::move(id)));
}

const providers::ProviderFamily<providers::AsyncNotifierProvider<InventoryNamedListNotifier, std::vector<Json>>, QString>
    inventoryNamedListProvider = providers::AsyncNotifierProvider<InventoryNamedListNotifier, std::vector<Json>>::family<QString>(
        "inventoryNamedListProvider",
        [](Ref &, const QString &kind) { return std::make_unique<InventoryNamedListNotifier>(kind); });

} // namespace veltra::inventory
