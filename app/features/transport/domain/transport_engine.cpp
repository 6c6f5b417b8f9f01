/*
 * Holds the transport rules as calculations over records handed in: whether a student may be
 * assigned, what the fee is, how full a route is and which vehicles need attention. The assignment
 * and seat rules are static and need no time; the expiry checks are const members that ask the
 * clock. validateAssignment and routeOccupancy both count through seatsUsed, so a refusal and a
 * reported seat count follow the same rule.
 */
#include "features/transport/domain/transport_engine.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/number_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::transport {

namespace {

// The first factor is 64-bit so that the whole product is: 30 days are 2,592,000,000 ms, more than
// a 32-bit int can hold.
constexpr qint64 kTransportWindowMs = qint64(30) * 24 * 60 * 60 * 1000;

} // namespace

Json RouteOccupancy::toJson() const
{
    Json map = Json::object();
    map["routeId"] = routeId.toStdString();
    map["routeName"] = routeName.toStdString();
    map["capacity"] = capacity;
    map["assigned"] = assigned;
    map["available"] = available;
    map["utilizationPct"] = utilizationPct;
    return map;
}

TransportEngine::TransportEngine(const Clock &clock)
    : m_clock(clock)
{
}

bool TransportEngine::isActiveStatus(const QString &status)
{
    return status.trimmed().compare(QLatin1String("active"), Qt::CaseInsensitive) == 0;
}

// Counts active records of this route only, so the school's whole list can be passed in and an
// inactive assignment frees its seat.
int TransportEngine::seatsUsed(const std::vector<StudentTransportAssignment> &assignments, const QString &routeId)
{
    return int(std::count_if(assignments.begin(), assignments.end(), [&routeId](const StudentTransportAssignment &a) {
        return a.routeId == routeId && isActiveStatus(a.status);
    }));
}

// The checks run in order and the first refusal wins, so a student already on a full route is told
// of the duplicate, not of the capacity.
std::optional<QString> TransportEngine::validateAssignment(const std::vector<StudentTransportAssignment> &existing,
                                                           const TransportRoute &route, const QString &stopId,
                                                           const QString &studentId, const std::optional<Vehicle> &vehicle)
{
    if (studentId.trimmed().isEmpty()) {
        return QStringLiteral("Student required");
    }
    if (route.id.isEmpty()) {
        return QStringLiteral("Route required");
    }
    for (const StudentTransportAssignment &assignment : existing) {
        if (assignment.studentId == studentId && assignment.routeId == route.id && isActiveStatus(assignment.status)) {
            return QStringLiteral("Student already assigned to this route");
        }
    }
    // An empty stop id, or a route without stops, skips this check and is accepted.
    if (!stopId.isEmpty() && !route.stops.empty()
        && std::none_of(route.stops.begin(), route.stops.end(),
                        [&stopId](const TransportStop &stop) { return stop.id == stopId; })) {
        return QStringLiteral("Stop does not belong to route");
    }
    // No vehicle means no seat limit. With capacity 40, 39 active assignments let one more in and
    // 40 refuse it; a capacity of 0 refuses everyone.
    if (vehicle && seatsUsed(existing, route.id) >= vehicle->capacity) {
        return QStringLiteral("Route vehicle at capacity (") + QString::number(vehicle->capacity) + QLatin1Char(')');
    }
    return std::nullopt;
}

Money TransportEngine::suggestMonthlyFee(const TransportRoute &route)
{
    // Works in paise: 12.5 km gives 50000 + 25000 = 75000 paise, or 750 rupees.
    return Money::fromPaise(roundToInt(50000.0 + 2000.0 * route.distance));
}

RouteOccupancy TransportEngine::routeOccupancy(const std::vector<StudentTransportAssignment> &assignments,
                                               const TransportRoute &route, const std::optional<Vehicle> &vehicle)
{
    RouteOccupancy occupancy;
    occupancy.routeId = route.id;
    occupancy.routeName = route.routeName;
    occupancy.capacity = vehicle ? vehicle->capacity : 0;
    occupancy.assigned = seatsUsed(assignments, route.id);
    if (occupancy.capacity > 0) {
        // Clamped so that overbooking shows no negative seats: 42 assigned of 40 gives 0 available
        // and 105.0 per cent. The enclosing check also keeps the division away from a zero
        // capacity.
        occupancy.available = std::max(0, std::min(occupancy.capacity - occupancy.assigned, occupancy.capacity));
        occupancy.utilizationPct = roundToDecimals(double(occupancy.assigned) / double(occupancy.capacity) * 100.0, 1);
    }
    return occupancy;
}

bool TransportEngine::isInsuranceExpired(const Vehicle &vehicle) const
{
    return vehicle.insuranceExpiry && *vehicle.insuranceExpiry < m_clock.now();
}

bool TransportEngine::expiresSoon(const std::optional<QDateTime> &expiry) const
{
    if (!expiry) {
        return false;
    }
    const QDateTime now = m_clock.now();
    // The far end is excluded: an expiry exactly 30 days ahead is not yet due. One equal to now
    // counts here and not in isInsuranceExpired, so the two never overlap for the same moment.
    return *expiry >= now && *expiry < now.addMSecs(kTransportWindowMs);
}

bool TransportEngine::isInsuranceExpiring(const Vehicle &vehicle) const
{
    return expiresSoon(vehicle.insuranceExpiry);
}

bool TransportEngine::isFitnessExpiring(const Vehicle &vehicle) const
{
    return expiresSoon(vehicle.fitnessExpiry);
}

std::vector<Vehicle> TransportEngine::complianceAlerts(const std::vector<Vehicle> &vehicles) const
{
    std::vector<Vehicle> due;
    for (const Vehicle &vehicle : vehicles) {
        // One condition is enough and the vehicle is added once, however many apply; input order
        // is kept.
        if (isInsuranceExpired(vehicle) || isInsuranceExpiring(vehicle) || isFitnessExpiring(vehicle)
            || vehicle.status.trimmed().compare(QLatin1String("maintenance"), Qt::CaseInsensitive) == 0) {
            due.push_back(vehicle);
        }
    }
    return due;
}

} // namespace veltra::transport
