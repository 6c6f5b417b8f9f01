// The transport screens offscreen over the embedded back end: tiles and counts, the registers with their
// dialogs (the seat limit on a new assignment included) and the workflow's results.
#include "campus_screens_fixture.h"

#include "core/presentation/action_list.h"
#include "core/presentation/form_view.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_text_field.h"
#include "features/transport/presentation/transport_providers.h"
#include "features/transport/presentation/transport_screens.h"

#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>

#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::transport;
using presentation::FormDialog;

namespace {

// Adds helpers that seed a student and drive a register's dialog to the inherited screen fixture.
// Stored records reach the screens asynchronously, so tests wait with `until` before they read a
// list or open a form that depends on it.
class TransportScreensTest : public test::CampusScreensTest
{
protected:
    // A student of class "Class 5", section "A", as the student form stores it.
    void putStudent(const char *id, const char *first, const char *last, const char *admission)
    {
        // The student record holds only the ids `c5` and `c5A`. These two documents supply the
        // names behind them, which a new assignment is later expected to carry as "Class 5" and
        // "A".
        putDoc("classes/c5", Json {{"schoolId", "S1"}, {"name", "Class 5"}});
        putDoc("sections/c5A", Json {{"schoolId", "S1"}, {"classId", "c5"}, {"name", "A"}});
        putDoc(QStringLiteral("students/") + QString::fromLatin1(id), Json {{"schoolId", "S1"}, {"firstName", first}, {"lastName", last},
                                                    {"admissionNumber", admission}, {"classId", "c5"}, {"sectionId", "c5A"}});
    }
    // Sets only the fields named in `values` and leaves the others as they are, so a test can
    // correct one refused field and submit again. Each key must name an existing text field,
    // because the result is dereferenced unchecked.
    static void fill(FormDialog *dialog, std::initializer_list<std::pair<const char *, const char *>> values)
    {
        for (const auto &[key, value] : values) {
            dialog->form()->textField(QString::fromLatin1(key))->setText(QString::fromUtf8(value));
        }
    }
    // Submits the open dialog and waits for the save's answer; true when it closed.
    static bool submitted(TransportRegisterScreen &screen)
    {
        // A closed dialog may be destroyed while the wait below runs the event loop. QPointer then
        // turns null, where a raw pointer would dangle. A dialog must already be open when this
        // helper is called.
        QPointer<FormDialog> dialog = screen.openDialog();
        // Taken before the submit, so that a message set during `submit()` itself still counts as
        // a change.
        const QString before = screen.lastMessage();
        dialog->form()->submit();
        // A refusal shows as a new message and a success as a closed dialog, so either one ends
        // the wait. The return value then looks at the dialog alone: a changed message with the
        // dialog still visible gives false.
        until([&] { return screen.lastMessage() != before || !dialog || !dialog->isVisible(); });
        return !dialog || !dialog->isVisible();
    }
};

TEST_F(TransportScreensTest, DashboardTilesOpenTheirScreensAndCountTheLists)
{
    // One vehicle, two routes and no drivers give each tile a different count, so a tile wired to
    // the wrong list would show.
    putDoc("transport_vehicles/v1", vehicle("v1", 40));
    putDoc("transport_routes/r1", route("r1", 5, "v1"));
    putDoc("transport_routes/r2", route("r2", 8, nullptr));
    auto c = container();
    QStringList opened;
    // The callback stands in for navigation and records each path in the order the tiles are
    // opened.
    TransportDashboardScreen screen(*c, [&](const QString &to) { opened << to; });
    ASSERT_TRUE(until([&] { return screen.countText("Active Routes") == "2"; }));
    EXPECT_EQ(screen.countText("Total Vehicles"), "1");
    EXPECT_EQ(screen.countText("Total Drivers"), "0");
    const QStringList tiles {"vehicles", "drivers", "routes", "assignments", "workflow", "reports"};
    for (int i = 0; i < tiles.size(); ++i) {
        screen.openTile(i);
        // `value(i)` yields an empty string past the end of the list, so a tile that opens nothing
        // fails the comparison instead of stopping the run on a bad index.
        EXPECT_EQ(opened.value(i), "/dashboard/facilities/transport/" + tiles[i]);
    }
}

TEST_F(TransportScreensTest, VehicleFormRefusesAFractionalCapacityAndAnEditKeepsTheStoredExpiry)
{
    // The stored expiry has a time of day, which the form's dd/MM/yyyy text cannot hold. If an
    // edit rebuilt the date from that text, 10:30 would be lost, and the last checks of this test
    // would catch it.
    Json stored = vehicle("v1", 40);
    stored["insuranceExpiry"] = "2025-07-15T10:30:00.000";
    stored["permitNumber"] = "P-1";
    putDoc("transport_vehicles/v1", stored);
    putDoc("transport_drivers/d1", Json {{"id", "d1"}, {"schoolId", "S1"}, {"name", "Raju"}, {"mobile", "9000"},
                                         {"licenseNumber", "L-1"}});
    auto c = container();
    TransportVehiclesScreen screen(*c);
    ASSERT_TRUE(until([&] { return screen.list()->rowCount() == 1; }));
    // The form's driver list is filled when it opens: the drivers must have arrived by then.
    ASSERT_TRUE(until([&] {
        const auto drivers = c->read(driversProvider).valueOrPrevious();
        return drivers && drivers->size() == 1U;
    }));
    // The list shows the day only: 2025-07-15T10:30 becomes 15/07/2025.
    EXPECT_EQ(screen.list()->model()->row(0).value(4).toString(), "15/07/2025");

    screen.openForm();
    FormDialog *dialog = screen.openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Add Vehicle");
    // A fraction and a word get the same message. The refused dialog stays open, so the same
    // pointer serves for the second value and for the steps after the loop.
    for (const char *bad : {"40.5", "forty"}) {
        fill(dialog, {{"number", "KA-02"}, {"name", "Van"}, {"capacity", bad}});
        dialog->form()->submit();
        EXPECT_EQ(dialog->form()->textField("capacity")->errorText(), "Capacity must be a whole number");
    }
    // The capacity is now valid and the fitness date has the accepted form, which leaves the
    // ISO-style insurance date as the one wrong value.
    fill(dialog, {{"capacity", "12"}, {"fitnessExpiry", "31/12/2025"}, {"insuranceExpiry", "2025-12-31"}});
    dialog->form()->submit();
    EXPECT_EQ(dialog->form()->textField("insuranceExpiry")->errorText(), "Enter the date as dd/MM/yyyy");
    // Still only the seeded v1: none of the three refused submits wrote a record.
    EXPECT_EQ(docs("transport_vehicles").size(), 1U);
    // An emptied expiry is accepted, so the date is optional while a badly written one is refused.
    fill(dialog, {{"insuranceExpiry", ""}});
    auto *driver = dialog->findChild<QComboBox *>("transportVehicleDriver");
    // Selects by the driver's id, not by the label. `findData` gives -1 for an unknown id, which
    // would clear the selection, so the driver must already be in the box.
    driver->setCurrentIndex(driver->findData("d1"));
    EXPECT_TRUE(submitted(screen));
    ASSERT_TRUE(until([&] { return docs("transport_vehicles").size() == 2U; }));
    // The new record's id is not known here, so it is found by its name. Only the first ten
    // characters of the date are compared, because the stored text may go on with a time.
    for (const Json &v : docs("transport_vehicles")) {
        if (v.value("vehicleName", std::string()) == "Van") {
            EXPECT_EQ(v.value("capacity", 0), 12);
            EXPECT_EQ(v.value("driverId", std::string()), "d1");
            EXPECT_EQ(v.value("fitnessExpiry", std::string()).substr(0, 10), "2025-12-31");
        }
    }

    // The saved vehicle has to reach the list before `rowOf` is asked for a position, since a
    // later refresh could move the rows.
    ASSERT_TRUE(until([&] { return screen.list()->rowCount() == 2; }));
    screen.openForm(screen.list()->rowOf("v1"));
    dialog = screen.openDialog();
    EXPECT_EQ(dialog->windowTitle(), "Edit Vehicle");
    // Only the name is touched. The expiry and permit number must come through the save exactly as
    // they were stored.
    fill(dialog, {{"name", "Bus One"}});
    EXPECT_TRUE(submitted(screen));
    const auto edited = doc("transport_vehicles/v1");
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->value("vehicleName", std::string()), "Bus One");
    EXPECT_EQ(edited->value("insuranceExpiry", std::string()), "2025-07-15T10:30:00.000");
    EXPECT_EQ(edited->value("permitNumber", std::string()), "P-1");
}

// The drivers list may still be loading when the vehicle form opens: drivers that arrive later are offered by
// name, and the choice made meanwhile (here the stored driver, shown by id until it is known) stays.
TEST_F(TransportScreensTest, TheVehicleFormOffersDriversThatArriveWhileItIsOpen)
{
    Json stored = vehicle("v1", 40);
    stored["driverId"] = "d1";
    putDoc("transport_vehicles/v1", stored);
    auto c = container();
    TransportVehiclesScreen screen(*c);
    // Waits for the driver list to load while it is still empty. The form therefore opens with no
    // known drivers, and d1 exists only as an id on the vehicle.
    ASSERT_TRUE(until([&] { return screen.list()->rowCount() == 1 && c->read(driversProvider).isData(); }));
    screen.openForm(0);
    QPointer<FormDialog> dialog = screen.openDialog();
    ASSERT_TRUE(dialog);
    auto *driver = dialog->findChild<QComboBox *>("transportVehicleDriver");
    ASSERT_NE(driver, nullptr);
    // One entry that is not a driver, plus the stored d1 under its bare id.
    EXPECT_EQ(driver->count(), 2);
    EXPECT_EQ(driver->currentText(), "d1");

    putDoc("transport_drivers/d1", Json {{"id", "d1"}, {"schoolId", "S1"}, {"name", "Raju"}, {"mobile", "9000"},
                                         {"licenseNumber", "L-1"}});
    putDoc("transport_drivers/d2", Json {{"id", "d2"}, {"schoolId", "S1"}, {"name", "Meena"}, {"mobile", "9001"},
                                         {"licenseNumber", "L-2"}});
    // Makes the provider read again while the dialog is open. The box is not touched by the test,
    // so it has to follow the provider by itself.
    c->invalidate(driversProvider);
    ASSERT_TRUE(until([&] { return driver->findText("Meena (9001)") >= 0; }));
    // Three entries, not four: the bare d1 entry is replaced by "Raju (9000)" instead of staying
    // beside it.
    EXPECT_EQ(driver->count(), 3);
    // The selection is held by id, so its label can change from "d1" to the name without changing
    // what will be saved.
    EXPECT_EQ(driver->currentData().toString(), "d1");
    EXPECT_EQ(driver->currentText(), "Raju (9000)");
    fill(dialog, {{"name", "Bus One"}});
    EXPECT_TRUE(submitted(screen));
    EXPECT_EQ(doc("transport_vehicles/v1")->value("driverId", std::string()), "d1");
}

// Runs the same question through two registers, first answered no and then yes, and judges the
// outcome by the stored documents.
TEST_F(TransportScreensTest, DeletesAskFirstAndCancelKeepsTheRecord)
{
    putDoc("transport_vehicles/v1", vehicle("v1", 40));
    putDoc("transport_assignments/a1", assignment("a1", "s1", "r1"));
    auto c = container();
    TransportVehiclesScreen vehicles(*c);
    TransportAssignmentScreen assignments(*c);
    ASSERT_TRUE(until([&] { return vehicles.list()->rowCount() == 1 && assignments.list()->rowCount() == 1; }));
    QStringList asked;
    bool answer = false;
    // Captures by reference, so setting `answer` to true later changes the reply of the confirmer
    // that both screens already hold.
    const auto confirmer = [&](const QString &title, const QString &message) {
        asked << title + "|" + message;
        return answer;
    };
    vehicles.setConfirmer(confirmer);
    assignments.setConfirmer(confirmer);
    vehicles.deleteRow(0);
    assignments.deleteRow(0);
    EXPECT_EQ(asked, (QStringList {"Delete vehicle?|Remove Bus 1 (KA-01)?", "Delete assignment?|Remove the route assignment of s1?"}));
    // The predicate never holds, so this waits the full 200 ms. Without it a delete sent in spite
    // of the "no" could land after the checks below and go unnoticed.
    test::waitUntil([] { return false; }, 200);
    EXPECT_TRUE(doc("transport_vehicles/v1"));
    EXPECT_TRUE(doc("transport_assignments/a1"));
    answer = true;
    vehicles.deleteRow(0);
    assignments.deleteRow(0);
    // Deletes are asynchronous, so the test waits until both records are gone from the store.
    ASSERT_TRUE(until([&] { return !doc("transport_vehicles/v1") && !doc("transport_assignments/a1"); }));
}

TEST_F(TransportScreensTest, DriverAndRouteFormsCarryTheirDatesAndLinks)
{
    putDoc("transport_vehicles/v1", vehicle("v1", 40));
    auto c = container();
    TransportDriversScreen drivers(*c);
    drivers.openForm();
    fill(drivers.openDialog(), {{"name", "Raju"}, {"mobile", "9000"}, {"license", "L-9"}, {"licenseExpiry", "20/06/2025"}});
    EXPECT_TRUE(submitted(drivers));
    const auto stored = docs("transport_drivers");
    ASSERT_EQ(stored.size(), 1U);
    // The typed 20/06/2025 is stored year first, and only its date part is compared.
    EXPECT_EQ(stored[0].value("licenseExpiry", std::string()).substr(0, 10), "2025-06-20");
    // A field left blank is written as an explicit null. The key itself must be present, because
    // `operator[]` on a const Json does not add a missing one.
    EXPECT_TRUE(stored[0]["address"].is_null());
    // Its public projection, which every member reads, goes with it: no licence, address or emergency contact.
    const auto profiles = docs("transport_driver_profiles");
    ASSERT_EQ(profiles.size(), 1U);
    EXPECT_EQ(profiles[0].value("name", std::string()), "Raju");
    EXPECT_EQ(profiles[0].value("mobile", std::string()), "9000");
    for (const char *key : {"licenseNumber", "licenseExpiry", "address", "emergencyContact"}) {
        EXPECT_FALSE(profiles[0].contains(key)) << key;
    }

    TransportRoutesScreen routes(*c);
    // The route form offers vehicles and drivers, so both lists must have loaded before it opens.
    // The extra 100 ms lets pending events run as well.
    ASSERT_TRUE(until([&] { return c->read(vehiclesProvider).isData() && c->read(driversProvider).isData(); }));
    test::waitUntil([] { return false; }, 100);
    routes.openForm();
    FormDialog *dialog = routes.openDialog();
    // A decimal comma is refused, not read as 12 or 125.
    fill(dialog, {{"routeName", "North"}, {"source", "Depot"}, {"destination", "School"}, {"distance", "12,5"}});
    dialog->form()->submit();
    EXPECT_EQ(dialog->form()->textField("distance")->errorText(), "Distance must be a number");
    // The spaces around the stop name are deliberate: " Gate " must be stored as "Gate" in the
    // first stop.
    fill(dialog, {{"distance", "12.5"}, {"firstStop", " Gate "}});
    auto *vehicleBox = dialog->findChild<QComboBox *>("transportRouteVehicle");
    vehicleBox->setCurrentIndex(vehicleBox->findData("v1"));
    EXPECT_TRUE(submitted(routes));
    const auto saved = docs("transport_routes");
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(saved[0].value("vehicleId", std::string()), "v1");
    EXPECT_EQ(saved[0].value("distance", 0.0), 12.5);
    EXPECT_EQ(saved[0]["stops"][0].value("stopName", std::string()), "Gate");
    // The form was given no school, so the id has to come from the container's scope.
    EXPECT_EQ(saved[0]["schoolId"], "S1");

    // With no school in scope the form does not open at all. The screen gives the reason in its
    // message, and `openDialog()` stays null.
    auto none = container(std::nullopt);
    TransportRoutesScreen unscoped(*none);
    unscoped.openForm();
    EXPECT_EQ(unscoped.openDialog(), nullptr);
    EXPECT_EQ(unscoped.lastMessage(), "No school selected");
}

TEST_F(TransportScreensTest, ANewAssignmentIsRefusedAtTheSeatLimitWhileAnEditIsAPlainSave)
{
    // One seat, already taken by a1: the vehicle on route r1 is full before the form opens.
    putDoc("transport_vehicles/v1", vehicle("v1", 1));
    putDoc("transport_routes/r1", route("r1", 5, "v1"));
    putDoc("transport_assignments/a1", assignment("a1", "s1", "r1"));
    auto c = container();
    TransportAssignmentScreen screen(*c);
    ASSERT_TRUE(until([&] { return screen.list()->rowCount() == 1 && c->read(routesProvider).isData(); }));
    test::waitUntil([] { return false; }, 100);
    screen.openForm();
    QPointer<FormDialog> dialog = screen.openDialog();
    ASSERT_TRUE(dialog);
    putStudent("s2", "Meera", "Nair", "A-2");
    fill(dialog, {{"student", "Meera Nair"}, {"fee", "600"}});
    // A refused save leaves the dialog open with the typed name intact and writes nothing, so the
    // store still holds only a1.
    EXPECT_FALSE(submitted(screen));
    EXPECT_EQ(screen.lastMessage(), "Route vehicle at capacity (1)");
    EXPECT_EQ(dialog->form()->textField("student")->text(), "Meera Nair");
    EXPECT_EQ(docs("transport_assignments").size(), 1U);
    // Closes the refused dialog without saving, so that the next `openForm` starts with none open.
    dialog->reject();

    screen.openForm(0);
    dialog = screen.openDialog();
    EXPECT_EQ(dialog->windowTitle(), "Edit Assignment");
    // The vehicle is still full at 1 of 1, yet this save passes: an edit takes no further seat.
    fill(dialog, {{"fee", "650.50"}});
    EXPECT_TRUE(submitted(screen));
    EXPECT_EQ(doc("transport_assignments/a1")->value("monthlyFee", 0.0), 650.5);
    // The row names the stop and shows the fee as money.
    ASSERT_TRUE(until([&] { return screen.list()->model()->row(0).value(4).toString() == QStringLiteral("₹650.50"); }))
        << screen.list()->model()->row(0).value(4).toString().toStdString();
    EXPECT_EQ(screen.list()->model()->row(0).value(3).toString(), QStringLiteral("Gate"));

    // Raises the capacity from 1 to 2, which leaves one seat beside a1. The test invalidates
    // nothing, so the new limit must be picked up without help.
    putDoc("transport_vehicles/v1", vehicle("v1", 2));
    screen.openForm();
    dialog = screen.openDialog();
    // The student is picked by name or admission number, never typed as an id; the stop from the route's.
    const auto *stop = dialog->findChild<QComboBox *>("transportAssignmentStop");
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->currentText(), "Gate");
    // This is the student's real id, and it is still refused: the field resolves names and
    // admission numbers only.
    fill(dialog, {{"student", "s2"}});
    EXPECT_FALSE(submitted(screen));
    EXPECT_EQ(screen.lastMessage(), "No student named \"s2\": pick one from the list");
    EXPECT_EQ(docs("transport_assignments").size(), 1U);
    // Matches the admission number "A-2", so case does not matter.
    fill(dialog, {{"student", "a-2"}});
    EXPECT_TRUE(submitted(screen));
    ASSERT_TRUE(until([&] { return screen.list()->rowCount() == 2; }));
    // Looks up the new assignment by student, as its own id is not known. With no match the result
    // is a null Json, and `value()` on that throws, so the test still fails.
    const auto made = [&] {
        for (const Json &a : docs("transport_assignments")) {
            if (a.value("studentId", std::string()) == "s2") {
                return a;
            }
        }
        return Json();
    }();
    // The form received only "a-2". The name, class and section are all resolved from the
    // student's record and the ids it holds.
    EXPECT_EQ(made.value("studentName", std::string()), "Meera Nair");
    EXPECT_EQ(made.value("className", std::string()), "Class 5");
    EXPECT_EQ(made.value("section", std::string()), "A");
    EXPECT_EQ(made.value("stopId", std::string()), "gate");
}

// Archive writes the status from the row's copy: a change another desk made since the list was read is kept.
TEST_F(TransportScreensTest, ArchiveFromTheListKeepsAnotherDesksChange)
{
    putDoc("transport_routes/r1", route("r1", 5, "v1"));
    putDoc("transport_assignments/a1", assignment("a1", "s1", "r1"));
    auto c = container();
    TransportAssignmentScreen screen(*c);
    ASSERT_TRUE(until([&] { return screen.list()->rowCount() == 1; }));
    // Changes the stored record behind the screen's back: the list is not refreshed, so its row
    // still holds the old fee.
    Json elsewhere = *doc("transport_assignments/a1");
    elsewhere["monthlyFee"] = 975.0;
    putDoc("transport_assignments/a1", elsewhere);
    screen.archiveRow(0);
    ASSERT_TRUE(until([&] { return doc("transport_assignments/a1")->value("status", std::string()) == "Archived"; }))
        << screen.lastMessage().toStdString();
    // Writing the whole row back would have restored the old fee. 975 survives only if the archive
    // leaves the fee alone.
    EXPECT_EQ(doc("transport_assignments/a1")->value("monthlyFee", 0.0), 975.0);
    EXPECT_TRUE(until([&] { return screen.lastMessage() == QStringLiteral("Archived"); })) << screen.lastMessage().toStdString();
}

TEST_F(TransportScreensTest, WorkflowAssignsWithTheSuggestedFeeAndReportsOccupancyTripsAndReminders)
{
    putDoc("transport_vehicles/v1", vehicle("v1", 40));
    // A second vehicle that is out of service. No route uses it, so it plays no part in the seat
    // counts below.
    Json maintenance = vehicle("v2", 20);
    maintenance["status"] = "Maintenance";
    putDoc("transport_vehicles/v2", maintenance);
    Json r = route("r1", 12.5, "v1");
    r["routeName"] = "R";
    r["driverId"] = "d1";
    putDoc("transport_routes/r1", r);
    putDoc("transport_assignments/a1", assignment("a1", "s1", "r1"));
    putDoc("transport_assignments/a2", assignment("a2", "s2", "r1"));
    auto c = container();
    TransportWorkflowScreen screen(*c);
    ASSERT_TRUE(until([&] { return screen.routeBox()->count() == 1 && screen.activeList()->rowCount() == 2; }));
    EXPECT_EQ(screen.routeBox()->currentText(), "R (12.5 km)");
    // Stored after the screen has loaded its lists, so `assign` must be able to find a student who
    // was not there when it was built.
    putStudent("s3", "Asha", "Rao", "A-3");
    EXPECT_EQ(screen.stopBox()->currentText(), "Gate");
    // The text has the picker's full form, with admission number, class and section. It must
    // resolve to the student, and the result then gives the name alone.
    screen.field("student")->setText("Asha Rao (A-3) · Class 5 - A");
    screen.assign();
    ASSERT_TRUE(until([&] { return !screen.isBusy(); }));
    // No fee was entered, so the 750.00 is the one the workflow suggests for this 12.5 km route.
    EXPECT_EQ(screen.result(), "Assigned Asha Rao · fee ₹750.00/mo");
    ASSERT_TRUE(until([&] { return screen.activeList()->rowCount() == 3; }));
    // The rows name the route and the stop, and show the fee as money.
    QStringList active;
    for (int row = 0; row < screen.activeList()->rowCount(); ++row) {
        active << screen.activeList()->model()->row(row).value(0).toString();
    }
    EXPECT_TRUE(active.contains(QStringLiteral("s1 · R · stop Gate · ₹600.00/mo"))) << active.join(u'\n').toStdString();
    // The student field is not refilled, so this submits the same student for the same route and
    // must be refused as a duplicate.
    screen.assign();
    ASSERT_TRUE(until([&] { return !screen.isBusy(); }));
    EXPECT_EQ(screen.result(), "Student already assigned to this route");

    // Logged before any occupancy has been shown, so this trip records 0 students present.
    screen.logTrip();
    ASSERT_TRUE(until([&] { return screen.result() == "Trip logged"; }));
    screen.showOccupancy();
    // a1, a2 and the new assignment make 3 of 40 seats, which is 7.5%.
    ASSERT_TRUE(until([&] { return screen.result() == "Route R: 3/40 (7.5%)"; }));
    // The occupancy of this route is now known, so the second trip records 3.
    screen.logTrip();
    ASSERT_TRUE(until([&] { return !screen.isBusy() && screen.result() == "Trip logged"; }));
    std::vector<int> present;
    for (const Json &log : docs("transport_trip_logs")) {
        EXPECT_EQ(log.value("driverId", std::string()), "d1");
        present.push_back(log.value("studentsPresent", -1));
    }
    // The order in which the logs are read back is not relied on, so the counts are sorted before
    // comparing. A log without the field would show up as -1.
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, (std::vector<int> {0, 3}));
    screen.sendReminders();
    ASSERT_TRUE(until([&] { return screen.result() == "Sent 1 compliance notices"; }));
}

// The occupancy shown for one route is not logged as the students present on another.
TEST_F(TransportScreensTest, ATripLogTakesOnlyTheOccupancyOfItsOwnRoute)
{
    putDoc("transport_vehicles/v1", vehicle("v1", 40));
    Json a = route("rA", 5, "v1");
    a["routeName"] = "A";
    putDoc("transport_routes/rA", a);
    Json b = route("rB", 7, "v1");
    b["routeName"] = "B";
    putDoc("transport_routes/rB", b);
    // Three students on route A and none on B. Both routes use the same vehicle, so a count kept
    // per vehicle would be exposed too.
    for (const char *id : {"x1", "x2", "x3"}) {
        putDoc(QStringLiteral("transport_assignments/") + QLatin1String(id), assignment(id, id, "rA"));
    }
    auto c = container();
    TransportWorkflowScreen screen(*c);
    ASSERT_TRUE(until([&] { return screen.routeBox()->count() == 2; }));
    // The label goes on with the distance, so the route is found by its name and the opening
    // bracket.
    screen.routeBox()->setCurrentIndex(screen.routeBox()->findText("A (", Qt::MatchStartsWith));
    screen.showOccupancy();
    ASSERT_TRUE(until([&] { return screen.result().startsWith("Route A: 3/"); })) << screen.result().toStdString();
    // Switches route while the screen still shows the 3 counted for A, then logs a trip without
    // asking for B's occupancy.
    screen.routeBox()->setCurrentIndex(screen.routeBox()->findText("B (", Qt::MatchStartsWith));
    screen.logTrip();
    ASSERT_TRUE(until([&] { return !screen.isBusy() && screen.result() == "Trip logged"; }));
    const auto logs = docs("transport_trip_logs");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].value("routeId", std::string()), "rB");
    // 0 and not 3. The default of -1 tells a missing field apart from a recorded zero.
    EXPECT_EQ(logs[0].value("studentsPresent", -1), 0);
}

TEST_F(TransportScreensTest, AFailedSaveKeepsTheDialogAndItsValues)
{
    auto c = container();
    // Set before the screen exists, so the save is certain to meet the failure.
    faults->failing = QStringLiteral("transport_vehicles");
    TransportVehiclesScreen screen(*c);
    screen.openForm();
    QPointer<FormDialog> dialog = screen.openDialog();
    fill(dialog, {{"number", "KA-05"}, {"name", "Van"}});
    EXPECT_FALSE(submitted(screen));
    // Through the QPointer this also proves that the dialog was not destroyed, which the read of
    // its field below depends on.
    ASSERT_TRUE(dialog);
    // The user must be told something, and it must not sound like success.
    EXPECT_FALSE(screen.lastMessage().contains("saved"));
    EXPECT_FALSE(screen.lastMessage().isEmpty());
    EXPECT_EQ(dialog->form()->textField("number")->text(), "KA-05");
    EXPECT_TRUE(docs("transport_vehicles").empty());
}

TEST_F(TransportScreensTest, AssignmentSearchMatchesStudentNameIdAndRoute)
{
    // The second argument is the student id and the third the route. The first two records are
    // given no separate name here, so "meera" matches the id.
    putDoc("transport_assignments/a1", assignment("a1", "Meera", "north"));
    putDoc("transport_assignments/a2", assignment("a2", "Kabir", "south"));
    // Has both a name and an id, so finding it by "st-77" shows that the id stays searchable when
    // a name is present.
    Json third = assignment("a3", "ST-77", "south");
    third["studentName"] = "Ravi";
    putDoc("transport_assignments/a3", third);
    auto c = container();
    TransportAssignmentScreen screen(*c);
    ASSERT_TRUE(until([&] { return screen.list()->rowCount() == 3; }));
    const struct
    {
        const char *typed;
        int rows;
    } cases[] = {{"meera", 1}, {"  SOUTH ", 2}, {"st-77", 1}, {"nobody", 0}, {"", 3}};
    for (const auto &search : cases) {
        screen.frame()->searchField()->setText(QString::fromLatin1(search.typed));
        // Read directly after the text is set, with no wait: the filter works on rows already
        // loaded.
        EXPECT_EQ(screen.list()->rowCount(), search.rows) << search.typed;
    }
    // "nobody" emptied the list earlier in the loop, so this checks that the rows panel returns
    // once there are matches again.
    EXPECT_EQ(screen.list()->visiblePanel(), "rows");
}

TEST_F(TransportScreensTest, ReportsAreInformationCards)
{
    auto c = container();
    TransportReportsScreen screen(*c);
    // Joins the text of all labels, with a line break after each so that a title cannot match
    // across two of them.
    const QString text = [&] {
        QString all;
        for (const QLabel *label : screen.findChildren<QLabel *>()) {
            all += label->text() + "\n";
        }
        return all;
    }();
    for (const char *title : {"Vehicle Report", "Driver Report", "Route Report", "Student Transport List", "Fee Summary",
                              "Status and fitness details", "Monthly fee collection metrics"}) {
        EXPECT_TRUE(text.contains(QString::fromLatin1(title))) << title;
    }
    // The cards offer no actions of their own; at most one button is allowed on the whole screen.
    EXPECT_TRUE(screen.findChildren<QPushButton *>().size() <= 1);
}

} // namespace
