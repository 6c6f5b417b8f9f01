#pragma once

#include "features/transport/domain/transport_records.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace veltra::transport {

// What an assignment writes: the assignment and its history record.
struct AssignmentWrite
{
    StudentTransportAssignment assignment;
    Json history;
};

// Decides an assignment from the route, its vehicle and the school's assignments as stored at that moment:
// what to write, or the refusal text.
using AssignmentDecision = std::function<std::expected<AssignmentWrite, QString>(
    const TransportRoute &route, const std::optional<Vehicle> &vehicle,
    const std::vector<StudentTransportAssignment> &assignments)>;

// A school's transport records ("transport_routes", "transport_vehicles", "transport_drivers",
// "transport_assignments", "transport_assignment_history", "transport_trip_logs"). Every call answers a
// Failure instead of throwing; without a usable school id nothing is read or written.
class TransportRepository
{
public:
    virtual ~TransportRepository() = default;

    virtual QCoro::Task<Result<std::vector<TransportRoute>>> getRoutes(QString schoolId) = 0;
    // A new route (a fresh id: a stored route is changed by editRoute).
    virtual QCoro::Task<Result<void>> saveRoute(TransportRoute route) = 0;
    // An edit of a stored route, as editVehicle.
    virtual QCoro::Task<Result<void>> editRoute(TransportRoute opened, TransportRoute edited) = 0;
    virtual QCoro::Task<Result<std::vector<Vehicle>>> getVehicles(QString schoolId) = 0;
    virtual QCoro::Task<Result<void>> saveVehicle(Vehicle vehicle) = 0;
    // An edit of a stored vehicle: the fields changed since `opened` (as the form opened it) go, with their base
    // values; a field another desk changed since is kept, the same field changed there too refuses the save.
    virtual QCoro::Task<Result<void>> editVehicle(Vehicle opened, Vehicle edited) = 0;
    virtual QCoro::Task<Result<void>> deleteVehicle(QString schoolId, QString vehicleId) = 0;
    virtual QCoro::Task<Result<std::vector<Driver>>> getDrivers(QString schoolId) = 0;
    virtual QCoro::Task<Result<void>> saveDriver(Driver driver) = 0;
    // An edit of a stored driver, as editVehicle.
    virtual QCoro::Task<Result<void>> editDriver(Driver opened, Driver edited) = 0;
    virtual QCoro::Task<Result<void>> deleteDriver(QString schoolId, QString driverId) = 0;
    virtual QCoro::Task<Result<std::vector<StudentTransportAssignment>>> getAssignments(QString schoolId) = 0;
    // A new assignment written as given (a fresh id: a stored one is changed by editAssignment).
    virtual QCoro::Task<Result<void>> saveAssignment(StudentTransportAssignment assignment) = 0;
    // An edit of a stored assignment (its form, Archive), as editVehicle.
    virtual QCoro::Task<Result<void>> editAssignment(StudentTransportAssignment opened,
                                                     StudentTransportAssignment edited) = 0;
    virtual QCoro::Task<Result<void>> deleteAssignment(QString schoolId, QString assignmentId) = 0;

    // One store transaction: reads the route, its vehicle and the school's assignments, asks `decide`, and
    // writes the assignment and its history record together (a refusal or a failed write leaves neither).
    // Two assignments to one route never both count the same free seat. Online only. "Route not found"
    // when the school has no such route.
    virtual QCoro::Task<Result<StudentTransportAssignment>> assign(QString schoolId, QString routeId,
                                                                   AssignmentDecision decide) = 0;
    virtual QCoro::Task<Result<void>> saveTripLog(TransportTripLog log) = 0;

    virtual int lastSkipped() const = 0;
};

} // namespace veltra::transport
