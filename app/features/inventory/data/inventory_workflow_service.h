#pragma once

#include "features/inventory/domain/campus_workflow_support.h"
#include "features/inventory/domain/inventory_repository.h"

#include <memory>

namespace veltra::inventory {

// The inventory actions with side effects: a validated stock movement, low-stock notices and the fixed
// assets. Audit entries (module "inventory") and notices never fail an operation.
class InventoryWorkflowService
{
public:
    InventoryWorkflowService(std::shared_ptr<InventoryRepository> repository, campus::CampusSideEffects effects);

    // Validates and applies one movement to the item as stored when it is applied (the caller's copy only
    // names it): the transaction and the new stock are one commit. Online only.
    QCoro::Task<Result<InventoryTransaction>> moveStock(InventoryItem item, QString type, int quantity,
                                                        std::optional<QString> party);
    QCoro::Task<Result<std::vector<InventoryItem>>> lowStock(QString schoolId);
    // One "Low stock" notice for each of the first 15 low items; answers how many were taken.
    QCoro::Task<Result<int>> sendLowStockAlerts(QString schoolId);
    QCoro::Task<Result<std::vector<FixedAsset>>> listAssets(QString schoolId);
    QCoro::Task<Result<FixedAsset>> saveAsset(FixedAsset asset);

    static constexpr int kAlertsPerRun = 15;

private:
    std::shared_ptr<InventoryRepository> m_repository;
    campus::CampusSideEffects m_effects;
};

} // namespace veltra::inventory
