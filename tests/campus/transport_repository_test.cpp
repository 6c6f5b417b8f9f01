// The transport repository and workflow on the embedded back end: readers, the one-commit assignment and its
// last seat, reminders, trip logs, the school guard and offline master data.
#include "campus_fixture.h"

#include "core/sync/sync_queue_store.h"
#include "features/transport/data/transport_repository_impl.h"
#include "features/transport/data/transport_workflow_service.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

using namespace veltra;
using namespace veltra::transport;

namespace {

// Each route carries the one stop "gate", the stop that the fixture's assign() asks for. Passing
// nullptr as the vehicle stores a JSON null, which gives a route without a bus.
Json storedRoute(const char *id, double km, const char *vehicle = "v1")
{
    return Json {{"id", id},         {"schoolId", "S1"}, {"routeName", std::string("Route ") + id},
                 {"source", "Depot"}, {"destination", "School"},
                 {"stops", Json::array({Json {{"id", "gate"}, {"schoolId", "S1"}, {"stopName", "Gate"}, {"pickupTime", "07:30"},
                                              {"dropTime", "14:00"}, {"sequence", 1}, {"latitude", nullptr}, {"longitude", nullptr}}})},
                 {"distance", km},   {"vehicleId", vehicle ? Json(vehicle) : Json(nullptr)}, {"driverId", nullptr}};
}

// Status and both expiry dates are left out, so the reader fills in Active and the vehicle raises
// no reminder until a test adds a date.
Json storedVehicle(const char *id, int capacity)
{
    return Json {{"id", id}, {"schoolId", "S1"}, {"vehicleNumber", "KA-01"}, {"vehicleName", "Bus 1"}, {"vehicleType", "Bus"},
                 {"capacity", capacity}};
}

// Gives each test a repository and a workflow service over it. Both are built from the
// collaborators, side effects and clock of the base fixture, so a test can seed documents, go
// offline or make a write fail and then look at the stored result, the audits and the notices.
class TransportRepositoryTest : public test::CampusTest
{
protected:
    void SetUp() override
    {
        // The base must be set up first: the collaborators, side effects and clock used in the
        // next two lines come from it.
        test::CampusTest::SetUp();
        repo = std::make_shared<TransportRepositoryImpl>(collaborators());
        workflow = std::make_unique<TransportWorkflowService>(repo, sideEffects(), *clock);
    }

    // Runs one assignment to its end for class 5, section A, with the stop "gate". The service is
    // a parameter, so a test can pass one other than the fixture's own. The name is always Asha,
    // whichever student id is given; notices show the name, audits the id.
    Result<StudentTransportAssignment> assign(TransportWorkflowService &service, const char *student, const char *route = "r1")
    {
        return run(service.assignStudent(QStringLiteral("5"), QString::fromLatin1(route), QStringLiteral("S1"),
                                         QStringLiteral("A"), QStringLiteral("gate"), QString::fromLatin1(student),
                                         QStringLiteral("Asha")));
    }

    std::shared_ptr<TransportRepositoryImpl> repo;
    std::unique_ptr<TransportWorkflowService> workflow;
};

TEST_F(TransportRepositoryTest, ListsReadWithTheDocumentIdAndSkipAMalformedDocument)
{
    Json route = storedRoute("r1", 5);
    // The id field inside the document disagrees with its path on purpose of the check below: the
    // list must return r1, the document's own id, or later saves would go to another document.
    route["id"] = "stale-id";
    putDoc(QStringLiteral("transport_routes/r1"), route);
    putDoc(QStringLiteral("transport_vehicles/v1"), storedVehicle("v1", 40));
    Json broken = storedVehicle("v2", 40);
    broken.erase("vehicleNumber");
    putDoc(QStringLiteral("transport_vehicles/v2"), broken);
    Json far = storedVehicle("v3", 40);
    // A vehicle of another school is filtered out, not skipped, so it must not raise the skipped
    // count: of v1, v2 and v3, one is listed and one is counted.
    far["schoolId"] = "S2";
    putDoc(QStringLiteral("transport_vehicles/v3"), far);
    const auto routes = run(repo->getRoutes(QStringLiteral("S1")));
    ASSERT_TRUE(routes);
    ASSERT_EQ(routes->size(), 1U);
    EXPECT_EQ(routes->front().id, QStringLiteral("r1"));
    // The capture has to exist before the read, since the line about the skipped document is
    // logged during it.
    test::LogCapture log;
    const auto vehicles = run(repo->getVehicles(QStringLiteral("S1")));
    ASSERT_TRUE(vehicles);
    ASSERT_EQ(vehicles->size(), 1U);
    EXPECT_EQ(vehicles->front().id, QStringLiteral("v1"));
    EXPECT_EQ(repo->lastSkipped(), 1);
    EXPECT_EQ(log.count(QStringLiteral("skipped transport_vehicles/v2")), 1);
    // The route saved with its stop reads back equal.
    TransportRoute saved = routes->front();
    saved.id = QStringLiteral("r9");
    ASSERT_TRUE(run(repo->saveRoute(saved)));
    EXPECT_EQ(TransportRoute::fromJson(*doc(QStringLiteral("transport_routes/r9"))), saved);
}

TEST_F(TransportRepositoryTest, AssignmentWritesHistoryAuditAndNotice)
{
    putDoc(QStringLiteral("transport_routes/r1"), storedRoute("r1", 12));
    putDoc(QStringLiteral("transport_vehicles/v1"), storedVehicle("v1", 40));
    const auto assigned = assign(*workflow, "kid1");
    ASSERT_TRUE(assigned) << assigned.error().message().toStdString();
    // Route r1 is 12 km long, so the fee is 500 + 12 * 20 = 740 rupees, or 74000 paise. The
    // document holds it in rupees as a double, which is why the stored value is compared with
    // 740.0.
    EXPECT_EQ(assigned->monthlyFee.paise(), 74000);
    EXPECT_EQ(assigned->status, QStringLiteral("Active"));
    const Json stored = *doc(QStringLiteral("transport_assignments/") + assigned->id);
    EXPECT_DOUBLE_EQ(stored["monthlyFee"].get<double>(), 740.0);
    const auto history = docs(QStringLiteral("transport_assignment_history"));
    ASSERT_EQ(history.size(), 1U);
    const Json &record = history.front();
    // A first assignment has no earlier route, and the history shows that as an empty string, not
    // as null or a missing field.
    EXPECT_EQ(record["fromRouteId"], "");
    EXPECT_EQ(record["toRouteId"], "r1");
    EXPECT_EQ(record["toStopId"], "gate");
    EXPECT_EQ(record["reason"], "assign");
    EXPECT_EQ(record["performedBy"], "u1");
    EXPECT_DOUBLE_EQ(record["monthlyFee"].get<double>(), 740.0);
    EXPECT_TRUE(audits().contains(QStringLiteral("transport.assign|") + assigned->id
                                  + QStringLiteral(" student=kid1 route=r1 fee=740.0")));
    ASSERT_EQ(notices->notices.size(), 1U);
    EXPECT_EQ(notices->notices[0].title, QStringLiteral("Transport assigned"));
    EXPECT_EQ(notices->notices[0].priority, QStringLiteral("Normal"));
    // The notice drops the decimals of a whole amount, ₹740, while the audit line above keeps
    // 740.0. The two texts are formatted differently, so a change to one should not be carried
    // over to the other.
    EXPECT_EQ(notices->notices[0].content, QStringLiteral("Asha assigned to Route r1. Monthly fee ₹740."));
    // The same student again on that route is refused; nothing is posted anywhere else.
    const auto again = assign(*workflow, "kid1");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), QStringLiteral("Student already assigned to this route"));
    EXPECT_EQ(docs(QStringLiteral("transport_assignments")).size(), 1U);
    EXPECT_TRUE(docs(QStringLiteral("fee_ledgers")).empty());
    const auto missing = assign(*workflow, "kid2", "nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), QStringLiteral("Route not found"));
}

// Every writer of a stored route, assignment or driver projection writes what it changed from the copy it opened: a
// change another desk saved since is kept.
TEST_F(TransportRepositoryTest, EveryWriterFromAnOlderCopyKeepsAnotherDesksEdit)
{
    putDoc(QStringLiteral("transport_routes/r1"), storedRoute("r1", 12));
    putDoc(QStringLiteral("transport_vehicles/v1"), storedVehicle("v1", 40));
    const auto assigned = assign(*workflow, "kid1");
    ASSERT_TRUE(assigned) << assigned.error().message().toStdString();
    Driver driver;
    driver.id = QStringLiteral("d1");
    driver.schoolId = QStringLiteral("S1");
    driver.name = QStringLiteral("Ravi");
    driver.mobile = QStringLiteral("9876500001");
    driver.licenseNumber = QStringLiteral("DL-1");
    ASSERT_TRUE(run(repo->saveDriver(driver)));
    // Reads a list through the given member function and returns the record with the wanted id.
    // The lambda returns a value, so it cannot use a fatal ASSERT; a missing id is reported with
    // ADD_FAILURE and an empty record of the same type is returned. Both returns must have that
    // one type for the return type to be deduced.
    const auto listed = [this](auto read, const QString &id) {
        auto records = run(((*repo).*read)(QStringLiteral("S1")));
        EXPECT_TRUE(records);
        for (const auto &record : *records) {
            if (record.id == id) {
                return record;
            }
        }
        ADD_FAILURE() << "not listed: " << id.toStdString();
        return typename std::decay_t<decltype(*records)>::value_type {};
    };

    // A route: another desk moves its destination, this one renames it from the copy it opened before.
    {
        const TransportRoute opened = listed(&TransportRepositoryImpl::getRoutes, QStringLiteral("r1"));
        TransportRoute elsewhere = opened;
        elsewhere.destination = QStringLiteral("New Campus");
        // Both edits start from the same opened copy. The second one still carries the old
        // destination, but since that equals its opened value it does not count as a change.
        // Saving the whole record instead would bring "School" back.
        ASSERT_TRUE(run(repo->editRoute(opened, elsewhere)));
        TransportRoute renamed = opened;
        renamed.routeName = QStringLiteral("North Loop");
        const auto saved = run(repo->editRoute(opened, renamed));
        ASSERT_TRUE(saved) << saved.error().message().toStdString();
        const Json stored = *doc(QStringLiteral("transport_routes/r1"));
        EXPECT_EQ(stored["routeName"], "North Loop");
        EXPECT_EQ(stored["destination"], "New Campus");
    }
    // An assignment, by its form and by Archive: another desk changes the fee meanwhile.
    struct Writer
    {
        const char *name;
        std::function<StudentTransportAssignment(StudentTransportAssignment)> edit;
        const char *status;
        const char *stop;
    };
    // The order matters: the archive writer does not touch the stop, yet it expects "depot",
    // because the form writer stored that in the round before.
    const std::vector<Writer> writers {
        {"form", [](StudentTransportAssignment a) { a.stopId = QStringLiteral("depot"); return a; }, "Active", "depot"},
        {"archive", [](StudentTransportAssignment a) { a.status = QStringLiteral("Archived"); return a; }, "Archived", "depot"},
    };
    // Each round saves a new fee, 801 and then 802, so the value checked at the end can only come
    // from the other desk's edit of that same round and not from the original 740 or an earlier
    // round.
    int fee = 800;
    for (const Writer &writer : writers) {
        // The copy is read again in each round, so it includes what the previous writer saved. It
        // is then out of date by just the one fee change made below.
        const StudentTransportAssignment opened = listed(&TransportRepositoryImpl::getAssignments, assigned->id);
        StudentTransportAssignment elsewhere = opened;
        elsewhere.monthlyFee = Money::fromRupees(++fee);
        ASSERT_TRUE(run(repo->editAssignment(opened, elsewhere))) << writer.name;
        const auto saved = run(repo->editAssignment(opened, writer.edit(opened)));
        ASSERT_TRUE(saved) << writer.name << ": " << saved.error().message().toStdString();
        const Json stored = *doc(QStringLiteral("transport_assignments/") + assigned->id);
        EXPECT_DOUBLE_EQ(stored["monthlyFee"].get<double>(), double(fee)) << writer.name;
        EXPECT_EQ(stored["status"], writer.status) << writer.name;
        EXPECT_EQ(stored["stopId"], writer.stop) << writer.name;
    }
    // A driver: another desk changes the mobile, this one the status; the school's projection shows both.
    {
        const Driver opened = listed(&TransportRepositoryImpl::getDrivers, QStringLiteral("d1"));
        Driver elsewhere = opened;
        elsewhere.mobile = QStringLiteral("9876500002");
        ASSERT_TRUE(run(repo->editDriver(opened, elsewhere)));
        Driver inactive = opened;
        inactive.status = QStringLiteral("Inactive");
        const auto saved = run(repo->editDriver(opened, inactive));
        ASSERT_TRUE(saved) << saved.error().message().toStdString();
        // The profile is a second document kept beside the driver record, and it must follow both
        // edits. It leaves out the license number, so a field added to Driver should not land here
        // without thought.
        const Json profile = *doc(QStringLiteral("transport_driver_profiles/d1"));
        EXPECT_EQ(profile["mobile"], "9876500002");
        EXPECT_EQ(profile["status"], "Inactive");
        EXPECT_FALSE(profile.contains("licenseNumber"));
    }
}

TEST_F(TransportRepositoryTest, AFailedHistoryWriteLeavesNoAssignment)
{
    putDoc(QStringLiteral("transport_routes/r1"), storedRoute("r1", 12));
    putDoc(QStringLiteral("transport_vehicles/v1"), storedVehicle("v1", 40));
    // Fails writes to the history collection alone. The assignment itself could have been written,
    // so finding none shows that the two are committed together. Audit and notice are empty as
    // well: neither may go out for an assignment that was not saved.
    faults->failing = QStringLiteral("transport_assignment_history");
    ASSERT_FALSE(assign(*workflow, "kid1"));
    EXPECT_TRUE(docs(QStringLiteral("transport_assignments")).empty());
    EXPECT_TRUE(audits().isEmpty());
    EXPECT_TRUE(notices->notices.empty());
}

TEST_F(TransportRepositoryTest, TheLastSeatIsTakenOnce)
{
    putDoc(QStringLiteral("transport_routes/r1"), storedRoute("r1", 12));
    // Two seats, one of them taken by the stored assignment below. Its status " active " has
    // blanks and lower case and must still count, or two of the three students would get in.
    putDoc(QStringLiteral("transport_vehicles/v1"), storedVehicle("v1", 2));
    putDoc(QStringLiteral("transport_assignments/old"),
           Json {{"id", "old"}, {"schoolId", "S1"}, {"studentId", "kid0"}, {"studentName", "Old"}, {"className", "5"},
                 {"section", "A"}, {"routeId", "r1"}, {"stopId", ""}, {"monthlyFee", 740.0}, {"status", " active "}});
    // A second program on the same back end.
    auto backend = platform::EmbeddedBackend::open(platform->folder.filePath(QStringLiteral("cloud.sqlite")));
    campus::CampusListStore::Collaborators other;
    other.cloud = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
    TransportWorkflowService otherWorkflow(std::make_shared<TransportRepositoryImpl>(other), {}, *clock);
    // All three requests are created before the first is run to its end, so they compete for the
    // seat. The test does not say which student wins, just that one does and that the other two
    // get the capacity message, not some conflict error.
    auto a = workflow->assignStudent(QStringLiteral("5"), QStringLiteral("r1"), QStringLiteral("S1"), QStringLiteral("A"),
                                     {}, QStringLiteral("kid1"), QStringLiteral("One"));
    auto b = otherWorkflow.assignStudent(QStringLiteral("5"), QStringLiteral("r1"), QStringLiteral("S1"), QStringLiteral("A"),
                                         {}, QStringLiteral("kid2"), QStringLiteral("Two"));
    auto c = workflow->assignStudent(QStringLiteral("5"), QStringLiteral("r1"), QStringLiteral("S1"), QStringLiteral("A"),
                                     {}, QStringLiteral("kid3"), QStringLiteral("Three"));
    const auto results = {run(std::move(a)), run(std::move(b)), run(std::move(c))};
    int successes = 0;
    for (const auto &result : results) {
        if (result) {
            ++successes;
        } else {
            EXPECT_EQ(result.error().message(), QStringLiteral("Route vehicle at capacity (2)"));
        }
    }
    EXPECT_EQ(successes, 1);
    // Two assignments are the old one and the winner. The old one was put in directly, without
    // history, so the single history record belongs to the winner and the refused requests left
    // none.
    EXPECT_EQ(docs(QStringLiteral("transport_assignments")).size(), 2U);
    EXPECT_EQ(docs(QStringLiteral("transport_assignment_history")).size(), 1U);
}

TEST_F(TransportRepositoryTest, OccupancyRemindersAndTripLog)
{
    putDoc(QStringLiteral("transport_routes/r1"), storedRoute("r1", 12));
    putDoc(QStringLiteral("transport_routes/r2"), storedRoute("r2", 12, nullptr));
    Json bus = storedVehicle("v1", 40);
    bus["insuranceExpiry"] = clock->now().addDays(-1).toString(Qt::ISODateWithMs).toStdString();
    putDoc(QStringLiteral("transport_vehicles/v1"), bus);
    Json fine = storedVehicle("v2", 40);
    fine["insuranceExpiry"] = clock->now().addDays(300).toString(Qt::ISODateWithMs).toStdString();
    putDoc(QStringLiteral("transport_vehicles/v2"), fine);
    // The three licenses lie on either side of the reminder window: 29 days ahead is inside, 31
    // days is beyond it, and one that ended yesterday brings no notice.
    for (const auto &[id, days] : {std::pair {"d1", 29}, std::pair {"d2", 31}, std::pair {"d3", -1}}) {
        putDoc(QStringLiteral("transport_drivers/") + QLatin1String(id),
               Json {{"id", id}, {"schoolId", "S1"}, {"name", std::string("Driver ") + id}, {"mobile", "9"},
                     {"licenseNumber", "L"},
                     {"licenseExpiry", clock->now().addDays(days).toString(Qt::ISODateWithMs).toStdString()}});
    }
    for (const char *kid : {"k1", "k2", "k3"}) {
        ASSERT_TRUE(assign(*workflow, kid));
    }
    const auto occupancy = run(workflow->occupancy(QStringLiteral("r1"), QStringLiteral("S1")));
    ASSERT_TRUE(occupancy);
    EXPECT_EQ(occupancy->available, 37);
    EXPECT_DOUBLE_EQ(occupancy->utilizationPct, 7.5);
    // r2 has no vehicle, which is a valid result with capacity 0. An unknown route is an error
    // instead, so callers can tell the two apart.
    EXPECT_EQ(run(workflow->occupancy(QStringLiteral("r2"), QStringLiteral("S1")))->capacity, 0);
    EXPECT_EQ(run(workflow->occupancy(QStringLiteral("zz"), QStringLiteral("S1"))).error().message(),
              QStringLiteral("Route not found"));

    // The three assignments above have posted notices of their own; without this the count and the
    // positions below would be off.
    notices->notices.clear();
    // Two reminders: vehicle v1, whose insurance ended yesterday, and driver d1. Vehicles come
    // first, which the indexes below rely on. The clock stands at 2025-06-01 09:00, so one day
    // back is 2025-05-31 and 29 days on is 2025-06-30. A missing fitness date appears as the word
    // null.
    EXPECT_EQ(run(workflow->sendComplianceReminders(QStringLiteral("S1"))), 2);
    ASSERT_EQ(notices->notices.size(), 2U);
    EXPECT_EQ(notices->notices[0].title, QStringLiteral("Transport vehicle compliance"));
    EXPECT_EQ(notices->notices[0].content,
              QStringLiteral("Bus 1 (KA-01) needs attention: status=Active, insurance=2025-05-31 09:00:00.000, fitness=null."));
    EXPECT_EQ(notices->notices[1].content, QStringLiteral("Driver d1 license expires 2025-06-30 09:00:00.000."));
    EXPECT_TRUE(audits().contains(QStringLiteral("transport.compliance.reminders|count=2")));

    TransportTripLog trip {QStringLiteral("t1"), QStringLiteral("S1"), QStringLiteral("r1"), QStringLiteral("v1"),
                           clock->now(), QStringLiteral("pickup"), std::nullopt, std::nullopt, 3};
    ASSERT_TRUE(run(workflow->logTrip(trip)));
    // Nine fields for nine members: the two left unset are stored as well, not dropped.
    EXPECT_EQ(doc(QStringLiteral("transport_trip_logs/t1"))->size(), 9U);
    EXPECT_TRUE(audits().contains(QStringLiteral("transport.trip|r1 pickup")));
}

TEST_F(TransportRepositoryTest, WithoutASchoolNothingIsReadOrWritten)
{
    putDoc(QStringLiteral("transport_routes/r1"), storedRoute("r1", 12));
    // An empty school and two placeholder names are all treated as no school. The route stored
    // above belongs to S1, so the refusal does not come from an empty database.
    for (const QString &school : {QString(), QStringLiteral("SUPERADMIN_SCHOOL"), QStringLiteral("temp_school")}) {
        EXPECT_EQ(run(repo->getRoutes(school)).error().message(), QStringLiteral("No school selected"));
        EXPECT_FALSE(run(workflow->assignStudent(QStringLiteral("5"), QStringLiteral("r1"), school, {}, {},
                                                 QStringLiteral("k1"), QStringLiteral("K"))));
        // The vehicle is built as a valid record first and then loses its school, so the school is
        // the one reason left for the save to fail.
        Vehicle vehicle = Vehicle::fromJson(storedVehicle("vx", 10));
        vehicle.schoolId = school;
        EXPECT_FALSE(run(repo->saveVehicle(vehicle)));
    }
    EXPECT_TRUE(docs(QStringLiteral("transport_assignments")).empty());
    EXPECT_TRUE(docs(QStringLiteral("transport_vehicles")).empty());
}

TEST_F(TransportRepositoryTest, OfflineAssignmentsNeedAConnectionAndMasterDataIsQueued)
{
    // The route is stored while still online, so the refusal further down is about the connection
    // and not about a missing route.
    putDoc(QStringLiteral("transport_routes/r1"), storedRoute("r1", 12));
    setOnline(false);
    const auto assigned = assign(*workflow, "kid1");
    ASSERT_FALSE(assigned);
    EXPECT_TRUE(assigned.error().message().contains(QStringLiteral("needs a connection")));
    // Saving a vehicle offline succeeds, unlike an assignment, whose seat check has to be settled
    // against the shared data. The vehicle is not in the cloud yet, but the list already shows it
    // on this machine, and it is uploaded once the connection is back.
    ASSERT_TRUE(run(repo->saveVehicle(Vehicle::fromJson(storedVehicle("v7", 30)))));
    EXPECT_FALSE(doc(QStringLiteral("transport_vehicles/v7")));
    const auto local = run(repo->getVehicles(QStringLiteral("S1")));
    ASSERT_TRUE(local);
    ASSERT_EQ(local->size(), 1U);
    setOnline(true);
    ASSERT_TRUE(uploadedTo(QStringLiteral("transport_vehicles/v7")));
}

} // namespace
