#pragma once

#include "features/inventory/data/campus_list_store.h"
#include "features/transport/domain/transport_repository.h"

#include <memory>

namespace veltra::transport {

// The transport records over the cloud documents, local-first through a CampusListStore (one local table
// for routes, vehicles, drivers and assignments); master data saved offline is queued for upload. A
// driver's full record is the transport keepers'; its public projection goes with it.
class TransportRepositoryImpl : public TransportRepository
{
public:
    explicit TransportRepositoryImpl(campus::CampusListStore::Collaborators collaborators);

    QCoro::Task<Result<std::vector<TransportRoute>>> getRoutes(QString schoolId) override;
    QCoro::Task<Result<void>> saveRoute(TransportRoute route) override;
    QCoro::Task<Result<void>> editRoute(TransportRoute opened, TransportRoute edited) override;
    QCoro::Task<Result<std::vector<Vehicle>>> getVehicles(QString schoolId) override;
    QCoro::Task<Result<void>> saveVehicle(Vehicle vehicle) override;
    QCoro::Task<Result<void>> editVehicle(Vehicle opened, Vehicle edited) override;
    QCoro::Task<Result<void>> deleteVehicle(QString schoolId, QString vehicleId) override;
    QCoro::Task<Result<std::vector<Driver>>> getDrivers(QString schoolId) override;
    QCoro::Task<Result<void>> saveDriver(Driver driver) override;
    QCoro::Task<Result<void>> editDriver(Driver opened, Driver edited) override;
    QCoro::Task<Result<void>> deleteDriver(QString schoolId, QString driverId) override;
    QCoro::Task<Result<std::vector<StudentTransportAssignment>>> getAssignments(QString schoolId) override;
    QCoro::Task<Result<void>> saveAssignment(StudentTransportAssignment assignment) override;
    QCoro::Task<Result<void>> editAssignment(StudentTransportAssignment opened, StudentTransportAssignment edited) override;
    QCoro::Task<Result<void>> deleteAssignment(QString schoolId, QString assignmentId) override;
    QCoro::Task<Result<StudentTransportAssignment>> assign(QString schoolId, QString routeId,
                                                           AssignmentDecision decide) override;
    QCoro::Task<Result<void>> saveTripLog(TransportTripLog log) override;
    int lastSkipped() const override { return m_skipped; }

    static campus::CampusCollection list(const char *collection);
    // The drivers' public projection ("transport_driver_profiles", same ids): what every member of the school
    // reads of a driver (name, mobile, photo, status). Written and removed with the driver.
    static campus::CampusCollection driverProfiles();
    static Json driverProfile(const Driver &driver);

private:
    template<typename Record>
    QCoro::Task<Result<std::vector<Record>>> readList(campus::CampusCollection list, QString schoolId);

    std::shared_ptr<campus::CampusListStore> m_store;
    int m_skipped = 0;
};

} // namespace veltra::transport
