/*
 * Wires the transport feature into the provider system: the school scope, the repository, the
 * workflow service and one list notifier for each of four record types. TransportListNotifier is
 * written once as a template and reaches the matching repository call through four families of
 * overloads, transportList, transportSave, transportEdit and transportRemove. build must run
 * first, because it sets the school and repository that the other methods use. Without a school,
 * loading gives an empty list while save, edit and remove are refused.
 */
#include "features/transport/presentation/transport_providers.h"

#include "core/enterprise/audit_logger_providers.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/session/auth_providers.h"
#include "features/inventory/data/campus_list_store.h"
#include "features/inventory/presentation/campus_provider_parts.h"
#include "features/inventory/presentation/inventory_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/transport/data/transport_repository_impl.h"
#include "features/transport/data/transport_workflow_service.h"
#include "veltra/foundation/clock.h"

#include <QDebug>

namespace veltra::transport {

using providers::Ref;
using providers::valueOrThrow;

namespace {

std::optional<QString> transportScopeOf(Ref &ref)
{
    return campus::campusSchoolScope(ref, "[TransportProviders]");
}

// The unnamed pointer is a tag: callers pass a null T * so that overload resolution finds the
// function for T, which the return type alone could not do. It is never dereferenced. These
// functions are not coroutines themselves; they hand on the repository's task.
QCoro::Task<Result<std::vector<TransportRoute>>> transportList(TransportRepository &repository, QString school, TransportRoute *)
{
    return repository.getRoutes(std::move(school));
}
QCoro::Task<Result<std::vector<Vehicle>>> transportList(TransportRepository &repository, QString school, Vehicle *)
{
    return repository.getVehicles(std::move(school));
}
QCoro::Task<Result<std::vector<Driver>>> transportList(TransportRepository &repository, QString school, Driver *)
{
    return repository.getDrivers(std::move(school));
}
QCoro::Task<Result<std::vector<StudentTransportAssignment>>> transportList(TransportRepository &repository, QString school,
                                                                           StudentTransportAssignment *)
{
    return repository.getAssignments(std::move(school));
}

// No tag is needed for saving or editing, since the record argument already selects the overload.
QCoro::Task<Result<void>> transportSave(TransportRepository &repository, TransportRoute record)
{
    return repository.saveRoute(std::move(record));
}
QCoro::Task<Result<void>> transportSave(TransportRepository &repository, Vehicle record)
{
    return repository.saveVehicle(std::move(record));
}
QCoro::Task<Result<void>> transportSave(TransportRepository &repository, Driver record)
{
    return repository.saveDriver(std::move(record));
}
QCoro::Task<Result<void>> transportSave(TransportRepository &repository, StudentTransportAssignment record)
{
    return repository.saveAssignment(std::move(record));
}

QCoro::Task<Result<void>> transportEdit(TransportRepository &repository, TransportRoute opened, TransportRoute edited)
{
    return repository.editRoute(std::move(opened), std::move(edited));
}
QCoro::Task<Result<void>> transportEdit(TransportRepository &repository, Vehicle opened, Vehicle edited)
{
    return repository.editVehicle(std::move(opened), std::move(edited));
}
QCoro::Task<Result<void>> transportEdit(TransportRepository &repository, Driver opened, Driver edited)
{
    return repository.editDriver(std::move(opened), std::move(edited));
}
QCoro::Task<Result<void>> transportEdit(TransportRepository &repository, StudentTransportAssignment opened,
                                        StudentTransportAssignment edited)
{
    return repository.editAssignment(std::move(opened), std::move(edited));
}

// The notifier template calls transportRemove for each record type, so routes need an overload
// too; this one answers with a failure and touches no store. It is a coroutine because it has no
// repository task to pass on.
QCoro::Task<Result<void>> transportRemove(TransportRepository &, QString, QString, TransportRoute *)
{
    co_return fail(ServerFailure(QStringLiteral("Routes are not deleted")));
}
QCoro::Task<Result<void>> transportRemove(TransportRepository &repository, QString school, QString id, Vehicle *)
{
    return repository.deleteVehicle(std::move(school), std::move(id));
}
QCoro::Task<Result<void>> transportRemove(TransportRepository &repository, QString school, QString id, Driver *)
{
    return repository.deleteDriver(std::move(school), std::move(id));
}
QCoro::Task<Result<void>> transportRemove(TransportRepository &repository, QString school, QString id,
                                          StudentTransportAssignment *)
{
    return repository.deleteAssignment(std::move(school), std::move(id));
}

} // namespace

const providers::Provider<std::optional<QString>> transportSchoolIdProvider {"transportSchoolIdProvider", &transportScopeOf};

// The return type is spelled out because make_shared yields a pointer to the implementation, while
// the provider holds the interface.
const providers::Provider<std::shared_ptr<TransportRepository>> transportRepositoryProvider {
    "transportRepositoryProvider", [](Ref &ref) -> std::shared_ptr<TransportRepository> {
        return std::make_shared<TransportRepositoryImpl>(campus::campusStoreCollaborators(ref));
    }};

// The service keeps the clock by reference, so the instance passed here has to live at least as
// long as the service.
const providers::Provider<std::shared_ptr<TransportWorkflowService>> transportWorkflowServiceProvider {
    "transportWorkflowServiceProvider", [](Ref &ref) {
        return std::make_shared<TransportWorkflowService>(
            ref.watch(transportRepositoryProvider), campus::campusSideEffects(ref, "[TransportProviders]"),
            Clock::instance());
    }};

template<typename T> QCoro::Task<std::vector<T>> TransportListNotifier<T>::build(Ref ref)
{
    // An absent school becomes an empty string, the single mark that load, save, edit and remove
    // test for. Both members have to be set before load runs, as it reads them straight away.
    m_school = ref.watch(transportSchoolIdProvider).value_or(QString());
    m_repository = ref.watch(transportRepositoryProvider);
    return load();
}

template<typename T> QCoro::Task<std::vector<T>> TransportListNotifier<T>::load()
{
    if (m_school.isEmpty()) {
        co_return std::vector<T> {};
    }
    // The local copy keeps the repository alive until the awaited read is done, even if another
    // build replaces the member meanwhile.
    auto repository = m_repository;
    // The task yields a bare vector with no room for a Failure, so a failed read leaves as an
    // exception.
    co_return valueOrThrow(co_await transportList(*repository, m_school, static_cast<T *>(nullptr)));
}

template<typename T> QCoro::Task<Result<void>> TransportListNotifier<T>::save(T record)
{
    if (m_school.isEmpty()) {
        return campus::campusRefused();
    }
    // Overwrites whatever school the caller put in the record, so a save goes to the school in
    // scope.
    record.schoolId = m_school;
    return this->writeThenReload(transportSave(*m_repository, std::move(record)));
}

template<typename T> QCoro::Task<Result<void>> TransportListNotifier<T>::edit(T opened, T edited)
{
    if (m_school.isEmpty()) {
        return campus::campusRefused();
    }
    // Only the edited record is stamped; `opened` goes on as it came, being the base the
    // repository compares against to find the changed fields.
    edited.schoolId = m_school;
    return this->writeThenReload(transportEdit(*m_repository, std::move(opened), std::move(edited)));
}

template<typename T> QCoro::Task<Result<void>> TransportListNotifier<T>::remove(QString id)
{
    if (m_school.isEmpty()) {
        return campus::campusRefused();
    }
    // For a route this ends in the "Routes are not deleted" failure, reported the same way as a
    // failed delete of another record.
    return this->writeThenReload(transportRemove(*m_repository, m_school, std::move(id), static_cast<T *>(nullptr)));
}

// The template bodies live in this source file, so other files can link only against the types
// instantiated here. A further record type needs a line here and an overload in each of the four
// families above.
template class TransportListNotifier<TransportRoute>;
template class TransportListNotifier<Vehicle>;
template class TransportListNotifier<Driver>;
template class TransportListNotifier<StudentTransportAssignment>;

// The factories ignore their Ref: a notifier picks up its dependencies in build, not when it is
// constructed.
const providers::AsyncNotifierProvider<RoutesNotifier, std::vector<TransportRoute>> routesProvider {
    "routesProvider", [](Ref &) { return std::make_unique<RoutesNotifier>(); }};
const providers::AsyncNotifierProvider<VehiclesNotifier, std::vector<Vehicle>> vehiclesProvider {
    "vehiclesProvider", [](Ref &) { return std::make_unique<VehiclesNotifier>(); }};
const providers::AsyncNotifierProvider<DriversNotifier, std::vector<Driver>> driversProvider {
    "driversProvider", [](Ref &) { return std::make_unique<DriversNotifier>(); }};
const providers::AsyncNotifierProvider<AssignmentsNotifier, std::vector<StudentTransportAssignment>> assignmentsProvider {
    "assignmentsProvider", [](Ref &) { return std::make_unique<AssignmentsNotifier>(); }};

} // namespace veltra::transport
