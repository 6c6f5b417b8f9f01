/*
 * Checks the fee, seat, occupancy and expiry rules of TransportEngine on records built in memory,
 * then the JSON readers of the transport records and the expiry text used in reminders. Three
 * small builders make a route, an assignment and a vehicle; an assignment points at the builder's
 * route r1 unless told otherwise, so a case sets just the fields it is about. Nothing is stored
 * and no case leaves state for another, so they can run in any order. Dates are fixed values,
 * which keeps the expiry windows the same whatever day the tests run.
 */
#include "features/transport/data/transport_workflow_service.h"
#include "features/transport/domain/transport_engine.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/number_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltra::transport {
namespace {

TransportRoute engineRoute(double km, std::vector<TransportStop> stops = {})
{
    TransportRoute route;
    route.id = QStringLiteral("r1");
    route.schoolId = QStringLiteral("S1");
    route.routeName = QStringLiteral("Route A");
    route.distance = km;
    route.stops = std::move(stops);
    return route;
}

// The id joins student and route, as in k1r1, so one student can hold seats on two routes without
// the ids clashing.
StudentTransportAssignment seat(const QString &student, const QString &status = QStringLiteral("Active"),
                                const QString &route = QStringLiteral("r1"))
{
    StudentTransportAssignment a;
    a.id = student + route;
    a.studentId = student;
    a.routeId = route;
    a.status = status;
    return a;
}

Vehicle bus(int capacity)
{
    Vehicle v;
    v.id = QStringLiteral("v1");
    v.capacity = capacity;
    return v;
}

TEST(TransportEngine, FeesAreExactPaise)
{
    struct Case
    {
        double km;
        qint64 paise;
        const char *text;
    };
    // The expected values follow 500 rupees plus 20 per km: 12.5 km gives 500 + 250 = 750, and
    // 3.333 km gives 500 + 66.66 = 566.66. That case fails if the fee is rounded to whole rupees.
    for (const Case &c : {Case {12.5, 75000, "750.0"}, Case {0, 50000, "500.0"}, Case {3.333, 56666, "566.66"},
                          Case {12, 74000, "740.0"}}) {
        const Money fee = TransportEngine::suggestMonthlyFee(engineRoute(c.km));
        EXPECT_EQ(fee.paise(), c.paise) << c.km;
        EXPECT_EQ(doubleToText(fee.rupees()), QString::fromLatin1(c.text));
    }
}

TEST(TransportEngine, AssignmentRefusalsInOrder)
{
    const TransportStop stop {QStringLiteral("s1"), QStringLiteral("S1"), QStringLiteral("Gate"), QStringLiteral("07:30"),
                              QStringLiteral("14:00"), 1, std::nullopt, std::nullopt};
    const TransportRoute withStops = engineRoute(5, {stop});
    // An id of blanks counts as no student at all.
    EXPECT_EQ(TransportEngine::validateAssignment({}, withStops, {}, QStringLiteral("  "), std::nullopt),
              QStringLiteral("Student required"));
    EXPECT_EQ(TransportEngine::validateAssignment({}, TransportRoute {}, {}, QStringLiteral("k1"), std::nullopt),
              QStringLiteral("Route required"));
    // "active" in any case and with blanks takes the seat and blocks a second assignment.
    for (const char *status : {"Active", "active", " ACTIVE "}) {
        EXPECT_EQ(TransportEngine::validateAssignment({seat(QStringLiteral("k1"), QString::fromLatin1(status))}, withStops, {},
                                                      QStringLiteral("k1"), std::nullopt),
                  QStringLiteral("Student already assigned to this route"))
            << status;
    }
    // An inactive seat does not block a new one. The returned std::nullopt means no refusal, while
    // std::nullopt as the last argument means no vehicle, and then no capacity limit applies.
    EXPECT_EQ(TransportEngine::validateAssignment({seat(QStringLiteral("k1"), QStringLiteral("Inactive"))}, withStops, {},
                                                  QStringLiteral("k1"), std::nullopt),
              std::nullopt);
    EXPECT_EQ(TransportEngine::validateAssignment({}, withStops, QStringLiteral("elsewhere"), QStringLiteral("k1"), std::nullopt),
              QStringLiteral("Stop does not belong to route"));
    // A route without stops accepts whatever stop id is given; the check needs a list of stops to
    // compare with.
    EXPECT_EQ(TransportEngine::validateAssignment({}, engineRoute(5), QStringLiteral("anything"), QStringLiteral("k1"), std::nullopt),
              std::nullopt);
    // A route is full once its active seats reach the capacity, so 0 of 0 is refused. In the next
    // case k2 holds the only seat.
    EXPECT_EQ(TransportEngine::validateAssignment({}, withStops, {}, QStringLiteral("k1"), bus(0)),
              QStringLiteral("Route vehicle at capacity (0)"));
    EXPECT_EQ(TransportEngine::validateAssignment({seat(QStringLiteral("k2"), QStringLiteral("active"))}, withStops, {},
                                                  QStringLiteral("k1"), bus(1)),
              QStringLiteral("Route vehicle at capacity (1)"));
}

TEST(TransportEngine, Occupancy)
{
    // Three of these five count for r1: d is inactive and e rides on r2.
    const std::vector<StudentTransportAssignment> three {seat(QStringLiteral("a")), seat(QStringLiteral("b")),
                                                         seat(QStringLiteral("c")), seat(QStringLiteral("d"), QStringLiteral("Inactive")),
                                                         seat(QStringLiteral("e"), QStringLiteral("Active"), QStringLiteral("r2"))};
    const RouteOccupancy forty = TransportEngine::routeOccupancy(three, engineRoute(5), bus(40));
    EXPECT_EQ(forty.assigned, 3);
    EXPECT_EQ(forty.available, 37);
    EXPECT_DOUBLE_EQ(forty.utilizationPct, 7.5);
    EXPECT_EQ(forty.toJson().size(), 6U);
    // Without a vehicle the capacity is 0, and the percentage must come out as 0 instead of
    // dividing by it.
    const RouteOccupancy none = TransportEngine::routeOccupancy(three, engineRoute(5), std::nullopt);
    EXPECT_EQ(none.capacity, 0);
    EXPECT_EQ(none.available, 0);
    EXPECT_DOUBLE_EQ(none.utilizationPct, 0.0);
    // Three riders on two seats: available stops at 0 instead of going to -1, while the percentage
    // is not capped, 3 / 2 = 150.
    const RouteOccupancy over = TransportEngine::routeOccupancy(three, engineRoute(5), bus(2));
    EXPECT_EQ(over.available, 0);
    EXPECT_DOUBLE_EQ(over.utilizationPct, 150.0);
}

TEST(TransportEngine, ComplianceWindows)
{
    const QDateTime now(QDate(2025, 6, 1), QTime(9, 0));
    FakeClock clock(now);
    const TransportEngine engine(clock);
    Vehicle expired = bus(40);
    expired.insuranceExpiry = now.addDays(-1);
    Vehicle fitnessGone = bus(40);
    fitnessGone.fitnessExpiry = now.addDays(-1);
    fitnessGone.insuranceExpiry = now.addDays(365);
    Vehicle repair = bus(40);
    repair.status = QStringLiteral("Maintenance");
    Vehicle soon = bus(40);
    soon.fitnessExpiry = now.addDays(29);
    Vehicle later = bus(40);
    later.insuranceExpiry = now.addDays(31);
    Vehicle atNow = bus(40);
    atNow.insuranceExpiry = now;
    // The result keeps the input order, and the builder gives all six the id v1, so dates and
    // status must tell them apart. A date 29 days ahead is inside the window and one 31 days ahead
    // is outside. fitnessGone is not expected in the list either.
    const auto due = engine.complianceAlerts({expired, fitnessGone, repair, soon, later, atNow});
    ASSERT_EQ(due.size(), 4U);
    EXPECT_EQ(due[0], expired);
    EXPECT_EQ(due[1], repair);
    EXPECT_EQ(due[2], soon);
    EXPECT_EQ(due[3], atNow);
    // The boundary is strict: a policy that ends exactly now has not expired yet, but it already
    // counts as expiring.
    EXPECT_FALSE(engine.isInsuranceExpired(atNow));
    EXPECT_TRUE(engine.isInsuranceExpiring(atNow));
}

TEST(TransportRecords, ReadersConvertAndDefault)
{
    // A null list of stops reads as an empty one, and the whole number 4 is accepted for a
    // distance held as a double.
    const Json route {{"id", "r1"}, {"schoolId", "S1"}, {"routeName", "A"}, {"source", "Depot"}, {"destination", "School"},
                      {"distance", 4}, {"stops", nullptr}};
    EXPECT_TRUE(TransportRoute::fromJson(route).stops.empty());
    EXPECT_DOUBLE_EQ(TransportRoute::fromJson(route).distance, 4.0);
    Json withStop = route;
    withStop["stops"] = Json::array({Json {{"id", "s1"}, {"schoolId", "S1"}, {"stopName", "Gate"}, {"pickupTime", "07:30"},
                                           {"dropTime", "14:00"}, {"sequence", 2.9}}});
    const TransportRoute read = TransportRoute::fromJson(withStop);
    // A fractional sequence is cut, not rounded: 2.9 becomes 2.
    EXPECT_EQ(read.stops.at(0).sequence, 2);
    // Six fields went in and eight come out, because the unset latitude and longitude are written
    // too.
    EXPECT_EQ(read.toJson()["stops"][0].size(), 8U);
    EXPECT_EQ(TransportRoute::fromJson(read.toJson()), read);
    const Json vehicle {{"id", "v"}, {"schoolId", "S1"}, {"vehicleNumber", "KA-1"}, {"vehicleName", "Bus 1"},
                        {"vehicleType", "Bus"}, {"capacity", 40.0}};
    const Vehicle v = Vehicle::fromJson(vehicle);
    EXPECT_EQ(v.capacity, 40);
    EXPECT_EQ(v.status, QStringLiteral("Active"));
    // A missing required field and an unreadable date both throw, which is different from an
    // absent status, where the reader fills in Active.
    Json bad = vehicle;
    bad.erase("vehicleNumber");
    EXPECT_THROW(Vehicle::fromJson(bad), std::runtime_error);
    bad = vehicle;
    bad["insuranceExpiry"] = "not a date";
    EXPECT_THROW(Vehicle::fromJson(bad), std::runtime_error);
}

TEST(TransportRecords, ExpiryTextOfReminders)
{
    EXPECT_EQ(TransportWorkflowService::expiryText(std::nullopt), QStringLiteral("null"));
    EXPECT_EQ(TransportWorkflowService::expiryText(QDateTime(QDate(2025, 3, 5), QTime(10, 15, 30, 123))),
              QStringLiteral("2025-03-05 10:15:30.123"));
    EXPECT_EQ(TransportWorkflowService::expiryText(QDateTime(QDate(2025, 3, 5), QTime(10, 15, 30, 123), Qt::UTC)),
              QStringLiteral("2025-03-05 10:15:30.123Z"));
}

} // namespace
} // namespace veltra::transport
