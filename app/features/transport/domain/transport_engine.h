#pragma once

#include "features/transport/domain/transport_records.h"

#include <optional>
#include <vector>

namespace veltra {
class Clock;
}

namespace veltra::transport {

// A route's seats.
struct RouteOccupancy
{
    QString routeId;
    QString routeName;
    int capacity = 0;
    int assigned = 0;
    int available = 0;
    // Assigned of capacity in per cent, one decimal; 0.0 without seats; above 100 when overbooked.
    double utilizationPct = 0;

    Json toJson() const;
    bool operator==(const RouteOccupancy &) const = default;
};

// The transport rules; pure: "now" comes from the clock given. Statuses compare trimmed and
// case-insensitively ("active" is "Active").
class TransportEngine
{
public:
    explicit TransportEngine(const Clock &clock);

    static bool isActiveStatus(const QString &status);
    // The refusal text, or nothing when the assignment is allowed.
    static std::optional<QString> validateAssignment(const std::vector<StudentTransportAssignment> &existing,
                                                     const TransportRoute &route, const QString &stopId,
                                                     const QString &studentId, const std::optional<Vehicle> &vehicle);
    static int seatsUsed(const std::vector<StudentTransportAssignment> &assignments, const QString &routeId);
    // 500 + 20 rupees per kilometre, rounded once to the paisa, halves away from zero.
    static Money suggestMonthlyFee(const TransportRoute &route);
    static RouteOccupancy routeOccupancy(const std::vector<StudentTransportAssignment> &assignments,
                                         const TransportRoute &route, const std::optional<Vehicle> &vehicle);

    std::vector<Vehicle> complianceAlerts(const std::vector<Vehicle> &vehicles) const;
    bool isInsuranceExpired(const Vehicle &vehicle) const;
    bool isInsuranceExpiring(const Vehicle &vehicle) const;
    bool isFitnessExpiring(const Vehicle &vehicle) const;
    // Within the next 30 days (now included), not before now.
    bool expiresSoon(const std::optional<QDateTime> &expiry) const;

private:
    const Clock &m_clock;
};

} // namespace veltra::transport
