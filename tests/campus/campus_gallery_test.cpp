// The inventory and transport screens rendered in both themes, for looking at them: only when
// VELTRA_GALLERY_DIR names a folder.
#include "campus_screens_fixture.h"

#include "core/presentation/form_view.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "features/inventory/presentation/inventory_screens.h"
#include "features/inventory/presentation/inventory_stock_screens.h"
#include "features/transport/presentation/transport_screens.h"
#include "support/gallery_themes.h"

#include <QComboBox>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace veltra;

namespace {

// Adds nothing to the screens fixture; the separate type gives the gallery its own suite name, so
// a test filter can pick it or leave it out.
class CampusGalleryTest : public test::CampusScreensTest
{
};

TEST_F(CampusGalleryTest, ScreensInBothThemes)
{
    // An unset variable reads as an empty string, so unset and empty both skip. The skip leaves
    // the test body before any document is stored or any widget is built.
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    // The name and category arrays are read side by side by index, and the loop below runs to a
    // literal 8. Another item therefore needs an entry in both arrays and a higher bound.
    const char *names[] = {"Whiteboard marker", "A4 paper ream", "Football", "Chemistry beaker", "Floor cleaner",
                           "Register notebook", "Chalk box", "Cricket bat"};
    const char *categories[] = {"Stationery", "Stationery", "Sports", "Laboratory", "Cleaning", "Stationery", "Stationery", "Sports"};
    for (int i = 0; i < 8; ++i) {
        // Indexes 0, 3 and 6 get a stock of 2 against a minimum of 5, so the marker, the beaker
        // and the chalk box are below their minimum. The others get 40 + 7i, from 47 for the paper
        // to 89 for the bat. Prices rise from 12.5 to 222.5. The temporary Latin-1 id lives until
        // the end of the statement, which is long enough because item() copies it into the
        // document.
        Json it = item(QStringLiteral("i%1").arg(i).toLatin1().constData(), i % 3 == 0 ? 2 : 40 + i * 7, 5, 12.5 + i * 30);
        // Replaces the generated "Item i0" and "C-i0" style values of the helper, and its single
        // category, so that the rows look like a real list.
        it["name"] = names[i];
        it["category"] = categories[i];
        it["code"] = QStringLiteral("INV-%1").arg(101 + i).toStdString();
        putDoc(QStringLiteral("schools/S1/inventory_items/i%1").arg(i), it);
    }
    // Only two of the four categories named by the items get a document of their own; Laboratory
    // and Cleaning exist just as text on the items. The second one below has an empty description,
    // so the list is drawn with and without one.
    putDoc("schools/S1/inventory_categories/c1", Json {{"id", "c1"}, {"name", "Stationery"}, {"description", "Paper, pens and registers"},
                                                       {"schoolId", "S1"}, {"isActive", true}, {"createdAt", "2025-05-01T10:00:00.000"},
                                                       {"updatedAt", "2025-05-01T10:00:00.000"}});
    putDoc("schools/S1/inventory_categories/c2", Json {{"id", "c2"}, {"name", "Sports"}, {"description", ""}, {"schoolId", "S1"},
                                                       {"isActive", true}, {"createdAt", "2025-05-01T10:00:00.000"},
                                                       {"updatedAt", "2025-05-01T10:00:00.000"}});
    putDoc("schools/S1/inventory_vendors/v1", Json {{"id", "v1"}, {"name", "Sharma Traders"}, {"contactPerson", "Ravi Sharma"},
                                                    {"phone", "98450 12345"}, {"email", "ravi@sharma.in"}, {"address", "MG Road, Pune"},
                                                    {"schoolId", "S1"}, {"isActive", true}, {"createdAt", "2025-05-01T10:00:00.000"},
                                                    {"updatedAt", "2025-05-01T10:00:00.000"}});
    // Units and warehouses hold just a name and a description. Their id is found in the document
    // path alone, unlike the categories and vendors, which repeat it as a field.
    putDoc("schools/S1/inventory_units/u1", Json {{"name", "pcs"}, {"description", ""}});
    putDoc("schools/S1/inventory_units/u2", Json {{"name", "box"}, {"description", ""}});
    putDoc("schools/S1/inventory_warehouses/w1", Json {{"name", "Main store"}, {"description", "Ground floor, block A"}});
    putDoc("schools/S1/inventory_transactions/t1",
           Json {{"id", "t1"}, {"schoolId", "S1"}, {"itemId", "i0"}, {"itemName", "Whiteboard marker"}, {"transactionType", "OUT"},
                 {"quantity", 12}, {"transactionDate", "2025-05-30T10:15:00.000"}, {"associatedParty", "Class 7B"},
                 {"referenceNumber", "REQ-14"}, {"remarks", "Issue Stock (OUT)"}, {"condition", nullptr},
                 {"createdAt", "2025-05-30T10:15:00.000"}});
    // The history is sample data set beside the items, not the source of their stock: i1 both
    // opens and stands at 47 although this entry brings in 50. Do not derive expected stock
    // figures from it.
    putDoc("schools/S1/inventory_transactions/t2",
           Json {{"id", "t2"}, {"schoolId", "S1"}, {"itemId", "i1"}, {"itemName", "A4 paper ream"}, {"transactionType", "IN"},
                 {"quantity", 50}, {"transactionDate", "2025-05-28T09:00:00.000"}, {"associatedParty", "Sharma Traders"},
                 {"referenceNumber", "INV-2231"}, {"remarks", "Purchase entry"}, {"condition", nullptr},
                 {"createdAt", "2025-05-28T09:00:00.000"}});
    // The purchase behind t2: same vendor, invoice number, item and date. The total must stay
    // equal to the line, 50 x 245.5 = 12275.
    putDoc("schools/S1/purchase_entries/p1",
           Json {{"id", "p1"}, {"schoolId", "S1"}, {"vendorId", "v1"}, {"invoiceNumber", "INV-2231"},
                 {"purchaseDate", "2025-05-28T09:00:00.000"},
                 {"items", Json::array({Json {{"itemId", "i1"}, {"itemName", "A4 paper ream"}, {"quantity", 50}, {"unitPrice", 245.5}}})},
                 {"totalAmount", 12275.0}, {"remarks", "Purchase from Sharma Traders"}, {"status", "Completed"},
                 {"createdAt", "2025-05-28T09:00:00.000"}});
    // vehicle() gives each vehicle the same name and number and no status or expiry dates. The bus
    // gets two expiry dates and the van a Maintenance status, so the two rows differ in more than
    // their names.
    Json bus = vehicle("v1", 40);
    bus["vehicleName"] = "School Bus 1";
    bus["vehicleNumber"] = "MH12 AB 1024";
    bus["insuranceExpiry"] = "2025-06-20T00:00:00.000";
    bus["fitnessExpiry"] = "2026-01-31T00:00:00.000";
    putDoc("transport_vehicles/v1", bus);
    Json van = vehicle("v2", 14);
    van["vehicleName"] = "Staff Van";
    van["vehicleNumber"] = "MH12 CD 88";
    van["status"] = "Maintenance";
    putDoc("transport_vehicles/v2", van);
    putDoc("transport_drivers/d1", Json {{"id", "d1"}, {"schoolId", "S1"}, {"name", "Raju Patil"}, {"mobile", "98220 11111"},
                                         {"licenseNumber", "MH1220110012345"}, {"licenseExpiry", "2027-03-01T00:00:00.000"}});
    // The north route runs with vehicle v1, the bus with 40 seats. The driver d1 above stays
    // unassigned, because route() leaves the driver null.
    Json north = route("r1", 12.5, "v1");
    north["routeName"] = "North Loop";
    north["source"] = "Aundh";
    north["destination"] = "School";
    putDoc("transport_routes/r1", north);
    const char *students[] = {"Aarav Sharma", "Diya Kulkarni", "Ishaan Rao"};
    // Three students on r1, each at the stop "gate" that route() creates. The fee of 750 replaces
    // the 600 of the helper, so the route brings in 3 x 750 = 2250 a month.
    for (int i = 0; i < 3; ++i) {
        Json a = assignment(QStringLiteral("a%1").arg(i).toLatin1().constData(), QStringLiteral("ST-%1").arg(100 + i).toLatin1().constData(), "r1");
        a["studentName"] = students[i];
        a["monthlyFee"] = 750.0;
        putDoc(QStringLiteral("transport_assignments/a%1").arg(i), a);
    }
    // Built after the seeding and outside the callback, so one container serves both themes and
    // outlives the screens, which are locals of the callback.
    auto c = container();
    // The screens are built anew inside the callback rather than reused, so each picture comes
    // from a widget created for that pass. The suffix keeps the two sets of files from overwriting
    // each other.
    test::inBothThemes(dir, {QSize(1200, 760), 900}, [&](const test::GallerySaver &save) {
        const QString suffix = save.suffix();
        inventory::InventoryDashboardScreen dashboard(*c, {});
        save(&dashboard, "inventory_dashboard");
        inventory::InventoryItemsScreen items(*c, {});
        save(&items, "inventory_items");
        inventory::InventoryItemFormScreen form(*c, {});
        // A filled name and a stock that is not a number, followed by a validation run by hand, so
        // that the picture shows the form after checking instead of untouched.
        form.form()->textField("name")->setText("Chalk box");
        form.form()->textField("openingStock")->setText("12a");
        form.form()->validate();
        save(&form, "inventory_item_form");
        inventory::InventoryCategoriesScreen categories(*c);
        save(&categories, "inventory_categories");
        inventory::InventoryUnitsScreen units(*c);
        save(&units, "inventory_units");
        inventory::InventoryWarehousesScreen warehouses(*c);
        save(&warehouses, "inventory_warehouses");
        inventory::InventoryVendorsScreen vendors(*c);
        save(&vendors, "inventory_vendors");
        inventory::PurchaseEntriesScreen purchases(*c);
        save(&purchases, "inventory_purchases");
        // The saver takes the screen, not a dialog opened from it, so the dialog is grabbed by
        // hand. The screen is shown first and the event loop runs for 300 ms, which gives the list
        // time to load before the dialog is asked for.
        purchases.show();
        QTest::qWait(300);
        purchases.openAdd();
        if (auto *dialog = purchases.openDialog()) {
            dialog->resize(520, 420);
            // Lets the pending layout and paint events of the resize run before the grab.
            QTest::qWait(400);
            // Saving answers false when the folder does not exist or cannot be written. As an
            // expectation and not an assertion, it still lets the dialog be rejected and the
            // screen closed afterwards.
            EXPECT_TRUE(dialog->grab().save(dir + QStringLiteral("/inventory_purchase_dialog_") + suffix + QStringLiteral(".png")));
            dialog->reject();
        }
        purchases.close();
        inventory::InventoryIssueStockScreen issue(*c);
        save(&issue, "inventory_issue_stock");
        inventory::InventoryStockAdjustmentScreen adjust(*c);
        save(&adjust, "inventory_stock_adjustment");
        inventory::InventoryTransactionsScreen transactions(*c);
        save(&transactions, "inventory_transactions");
        inventory::InventoryLowStockScreen low(*c, {});
        save(&low, "inventory_low_stock");
        inventory::InventoryReportsScreen reports(*c);
        save(&reports, "inventory_reports");
        inventory::InventoryWorkflowScreen workflow(*c);
        // Has to come before the save, which captures the state the screen is in at that moment.
        workflow.showSummary();
        save(&workflow, "inventory_workflow");

        transport::TransportDashboardScreen transportHome(*c, {});
        save(&transportHome, "transport_dashboard");
        transport::TransportVehiclesScreen vehicles(*c);
        save(&vehicles, "transport_vehicles");
        // The same sequence as for the purchase dialog: show, wait, open, resize, wait, grab. The
        // dialog is dismissed and the screen closed before the next screen is built.
        vehicles.show();
        QTest::qWait(300);
        vehicles.openForm(0);
        if (auto *dialog = vehicles.openDialog()) {
            dialog->resize(620, 620);
            QTest::qWait(400);
            EXPECT_TRUE(dialog->grab().save(dir + QStringLiteral("/transport_vehicle_dialog_") + suffix + QStringLiteral(".png")));
            dialog->reject();
        }
        vehicles.close();
        transport::TransportDriversScreen drivers(*c);
        save(&drivers, "transport_drivers");
        transport::TransportRoutesScreen routes(*c);
        save(&routes, "transport_routes");
        transport::TransportAssignmentScreen assignments(*c);
        save(&assignments, "transport_assignments");
        transport::TransportWorkflowScreen flow(*c);
        save(&flow, "transport_workflow");
        transport::TransportReportsScreen transportReports(*c);
        save(&transportReports, "transport_reports");
    });
}

} // namespace
