#pragma once

#include "core/providers/async_notifier_provider.h"
#include "core/providers/provider.h"
#include "features/inventory/presentation/campus_list_notifier.h"
#include "features/transport/domain/transport_repository.h"

#include <memory>
#include <optional>

namespace veltra::transport {

class TransportWorkflowService;

// The school whose transport data is shown: the effective school, else the signed-in user's own; nothing
// without one (no list is read and every write answers "No school selected").
extern const providers::Provider<std::optional<QString>> transportSchoolIdProvider;
extern const providers::Provider<std::shared_ptr<TransportRepository>> transportRepositoryProvider;
extern const providers::Provider<std::shared_ptr<TransportWorkflowService>> transportWorkflowServiceProvider;

// One list holder per kind of record; writes answer their outcome and reload the list after a success.
template<typename T> class TransportListNotifier : public campus::CampusListNotifier<T>
{
public:
    QCoro::Task<std::vector<T>> build(providers::Ref ref) override;
    QCoro::Task<Result<void>> save(T record);
    // An edit of a stored record: the fields changed since the form opened `opened`.
    QCoro::Task<Result<void>> edit(T opened, T edited);
    QCoro::Task<Result<void>> remove(QString id);

protected:
    QCoro::Task<std::vector<T>> load() override;

private:
    std::shared_ptr<TransportRepository> m_repository;
    QString m_school;
};

class RoutesNotifier : public TransportListNotifier<TransportRoute>
{
public:
    QCoro::Task<Result<void>> saveRoute(TransportRoute route) { return save(std::move(route)); }
};
class VehiclesNotifier : public TransportListNotifier<Vehicle>
{
public:
    QCoro::Task<Result<void>> saveVehicle(Vehicle vehicle) { return save(std::move(vehicle)); }
    QCoro::Task<Result<void>> editVehicle(Vehicle opened, Vehicle edited) { return edit(std::move(opened), std::move(edited)); }
    QCoro::Task<Result<void>> deleteVehicle(QString id) { return remove(std::move(id)); }
};
class DriversNotifier : public TransportListNotifier<Driver>
{
public:
    QCoro::Task<Result<void>> saveDriver(Driver driver) { return save(std::move(driver)); }
    QCoro::Task<Result<void>> editDriver(Driver opened, Driver edited) { return edit(std::move(opened), std::move(edited)); }
    QCoro::Task<Result<void>> deleteDriver(QString id) { return remove(std::move(id)); }
};
class AssignmentsNotifier : public TransportListNotifier<StudentTransportAssignment>
{
public:
    QCoro::Task<Result<void>> saveAssignment(StudentTransportAssignment assignment) { return save(std::move(assignment)); }
    QCoro::Task<Result<void>> editAssignment(StudentTransportAssignment opened, StudentTransportAssignment edited)
    {
        return edit(std::move(opened), std::move(edited));
    }
    QCoro::Task<Result<void>> deleteAssignment(QString id) { return remove(std::move(id)); }
};

extern const providers::AsyncNotifierProvider<RoutesNotifier, std::vector<TransportRoute>> routesProvider;
extern const providers::AsyncNotifierProvider<VehiclesNotifier, std::vector<Vehicle>> vehiclesProvider;
extern const providers::AsyncNotifierProvider<DriversNotifier, std::vector<Driver>> driversProvider;
extern const providers::AsyncNotifierProvider<AssignmentsNotifier, std::vector<StudentTransportAssignment>>
    assignmentsProvider;

} // namespace veltra::transport
