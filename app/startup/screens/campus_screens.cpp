#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/inventory/presentation/inventory_screens.h"
#include "features/inventory/presentation/inventory_stock_screens.h"
#include "features/transport/presentation/transport_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerCampusScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    registry.add(QStringLiteral("InventoryDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryDashboardScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("InventoryItemsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryItemsScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("InventoryItemFormScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryItemFormScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("InventoryCategoriesScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryCategoriesScreen(r.container);
    });
    registry.add(QStringLiteral("InventoryUnitsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryUnitsScreen(r.container);
    });
    registry.add(QStringLiteral("InventoryWarehousesScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryWarehousesScreen(r.container);
    });
    registry.add(QStringLiteral("InventoryVendorsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryVendorsScreen(r.container);
    });
    registry.add(QStringLiteral("PurchaseEntriesScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::PurchaseEntriesScreen(r.container);
    });
    registry.add(QStringLiteral("InventoryStockEntryScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryStockEntryScreen(r.container);
    });
    registry.add(QStringLiteral("InventoryGoodsReceiveScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryGoodsReceiveScreen(r.container);
    });
    registry.add(QStringLiteral("InventoryIssueStockScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryIssueStockScreen(r.container);
    });
    registry.add(QStringLiteral("InventoryStockTransferScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryStockTransferScreen(r.container);
    });
    registry.add(QStringLiteral("InventoryStockAdjustmentScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryStockAdjustmentScreen(r.container);
    });
    registry.add(QStringLiteral("InventoryTransactionsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryTransactionsScreen(r.container);
    });
    registry.add(QStringLiteral("InventoryLowStockScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryLowStockScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("InventoryReportsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryReportsScreen(r.container);
    });
    registry.add(QStringLiteral("InventoryWorkflowScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryWorkflowScreen(r.container);
    });
    registry.add(QStringLiteral("TransportDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new transport::TransportDashboardScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("TransportVehiclesScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new transport::TransportVehiclesScreen(r.container);
    });
    registry.add(QStringLiteral("TransportDriversScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new transport::TransportDriversScreen(r.container);
    });
    registry.add(QStringLiteral("TransportRoutesScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new transport::TransportRoutesScreen(r.container);
    });
    registry.add(QStringLiteral("TransportAssignmentScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new transport::TransportAssignmentScreen(r.container);
    });
    registry.add(QStringLiteral("TransportWorkflowScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new transport::TransportWorkflowScreen(r.container);
    });
    registry.add(QStringLiteral("TransportReportsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new transport::TransportReportsScreen(r.container);
    });
}

} // namespace veltra::startup
