/*
 * Registers the builders for the library, visitor, facilities, inventory and transport screens.
 * Each lambda receives a ScreenRequest and creates one widget, passing on what that constructor
 * takes: the container, a navigation callback, both or nothing. One builder also looks at the
 * request's matched location, because its screen is reached through two route trees. The lambdas
 * capture nothing, so a run depends on its request alone and gives a new widget.
 */
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/facilities/presentation/facility_screens.h"
#include "features/library/presentation/library_screens.h"
#include "features/visitors/presentation/visitor_screens.h"
#include "features/inventory/presentation/inventory_screens.h"
#include "features/inventory/presentation/inventory_stock_screens.h"
#include "features/transport/presentation/transport_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

// The key given to add is plain text that the compiler does not tie to the class built below it. A
// misspelt key still compiles, and the screen is then not found under the name the route table
// uses, so keys and route table have to change together.
void registerCampusScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    registry.add(QStringLiteral("LibraryDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new library::LibraryDashboardScreen(r.container, r.go);
    });
    // The book list gets push where the library dashboard and the book form get go. Both callbacks
    // sit in the same argument position, so check which one the constructor expects before copying
    // a neighbouring builder.
    registry.add(QStringLiteral("LibraryBooksScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new library::LibraryBooksScreen(r.container, r.push);
    });
    // The builder reads no id from the route, so the request tells the form nothing about a
    // particular book.
    registry.add(QStringLiteral("LibraryBookFormScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new library::LibraryBookFormScreen(r.container, r.go);
    });
    // This screen and the two after it take the container alone and so receive no callback for
    // moving to another location.
    registry.add(QStringLiteral("LibraryIssueReturnScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new library::LibraryIssueReturnScreen(r.container);
    });
    registry.add(QStringLiteral("LibraryWorkflowScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new library::LibraryWorkflowScreen(r.container);
    });
    registry.add(QStringLiteral("LibraryReportsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new library::LibraryReportsScreen(r.container);
    });
    registry.add(QStringLiteral("VisitorsDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new visitors::VisitorsDashboardScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("VisitorRegisterScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new visitors::VisitorRegisterScreen(r.container);
    });
    registry.add(QStringLiteral("GatePassScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new visitors::GatePassScreen(r.container);
    });
    registry.add(QStringLiteral("StaffExitScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new visitors::StaffExitScreen(r.container);
    });
    // The request parameter has no name because nothing in it is used: the screen is built without
    // a container or callbacks. The lambda must still accept it to be callable in the same way as
    // the other builders.
    registry.add(QStringLiteral("VisitorReportsScreen"),
                 [](const ScreenRequest &) -> QWidget * { return new visitors::VisitorReportsScreen(); });
    // The overview answers under "/dashboard/facilities" and the shell's "/facilities"; its cards open the
    // children of the tree it was reached through.
    registry.add(QStringLiteral("FacilitiesDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        // For "/dashboard/facilities" the prefix matches and shell is false; for "/facilities" it
        // does not match and shell is true. This is a plain, case-sensitive prefix test, so an
        // empty location or one outside both trees also counts as the shell's.
        const bool shell = !r.state.matchedLocation.startsWith(QLatin1String("/dashboard"));
        // The tree is settled once, when the widget is built. The screen receives a fixed base
        // path and not the request, so showing cards for the other tree takes a newly built
        // widget.
        return new facilities::FacilitiesDashboardScreen(
            r.go, shell ? QStringLiteral("/facilities") : QStringLiteral("/dashboard/facilities"));
    });
    // This list and the next two come from the facilities namespace, although transport and
    // visitors have screens of their own in this function. The keys keep them apart:
    // TransportListScreen is the facilities list, while TransportVehiclesScreen belongs to
    // transport.
    registry.add(QStringLiteral("TransportListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new facilities::TransportListScreen(r.container);
    });
    registry.add(QStringLiteral("HostelListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new facilities::HostelListScreen(r.container);
    });
    registry.add(QStringLiteral("VisitorListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new facilities::VisitorListScreen(r.container);
    });
    registry.add(QStringLiteral("InventoryDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryDashboardScreen(r.container, r.go);
    });
    // The item list and the item form both navigate through go, unlike the library, where the list
    // uses push and only the form uses go.
    registry.add(QStringLiteral("InventoryItemsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryItemsScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("InventoryItemFormScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryItemFormScreen(r.container, r.go);
    });
    // From here down to the transactions screen the builders pass the container alone, so these
    // pages get no way to navigate from the request.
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
    // The key has no Inventory prefix, just as the class has none. Adding one to match its
    // neighbours would make the screen unreachable under its present name.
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
    // Low stock gets go as well, which the other stock pages around it do not, so it can lead on
    // to another location.
    registry.add(QStringLiteral("InventoryLowStockScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryLowStockScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("InventoryReportsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryReportsScreen(r.container);
    });
    registry.add(QStringLiteral("InventoryWorkflowScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new inventory::InventoryWorkflowScreen(r.container);
    });
    // Of the screens in the transport namespace only the dashboard gets go; the others work from
    // the container alone.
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
