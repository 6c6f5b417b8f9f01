/*
 * Wires the facilities overview into the provider graph: the school id feeds the repository, and
 * the repository and the query feed three asynchronous lists. Each list watches what it uses, so a
 * changed school or Firestore instance makes a new repository and the lists load again. A failed
 * Result is thrown on the way out, which is how a screen comes to see it as the provider's error
 * state.
 */
#include "features/facilities/presentation/facility_providers.h"

#include "core/session/auth_providers.h"
#include "features/facilities/data/facility_repository_impl.h"
#include "features/people/presentation/record_access.h"
#include "core/cloud/cloud_instance_providers.h"


namespace veltra::facilities {

using providers::Ref;
using providers::valueOrThrow;

const providers::Provider<QString> facilitySchoolIdProvider {
    "facilitySchoolIdProvider", [](Ref &ref) {
        return people::recordSchoolId(ref, people::RecordSchool::effective, "FacilityProviders");
    }};

const providers::Provider<std::shared_ptr<FacilityRepository>> facilityRepositoryProvider {
    "facilityRepositoryProvider", [](Ref &ref) -> std::shared_ptr<FacilityRepository> {
        // Both are watched rather than read: a repository is bound to one school when it is built,
        // so another school must mean another repository.
        return std::make_shared<FacilityRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                        ref.watch(facilitySchoolIdProvider));
    }};

const providers::Provider<FacilityQueryParams> facilityQueryParamsProvider {
    "facilityQueryParamsProvider", [](Ref &) { return FacilityQueryParams {}; }};

const providers::FutureProvider<std::vector<TransportRoute>> transportRouteListProvider {
    "transportRouteListProvider", [](Ref ref) -> QCoro::Task<std::vector<TransportRoute>> {
        // Both watches come before the first co_await, so the list's dependencies are registered
        // before the coroutine can suspend.
        const auto repository = ref.watch(facilityRepositoryProvider);
        const FacilityQueryParams params = ref.watch(facilityQueryParamsProvider);
        co_return valueOrThrow(co_await repository->getTransportRoutes(params));
    }};

const providers::FutureProvider<std::vector<HostelRoom>> hostelRoomListProvider {
    "hostelRoomListProvider", [](Ref ref) -> QCoro::Task<std::vector<HostelRoom>> {
        const auto repository = ref.watch(facilityRepositoryProvider);
        const FacilityQueryParams params = ref.watch(facilityQueryParamsProvider);
        co_return valueOrThrow(co_await repository->getHostelRooms(params));
    }};

const providers::FutureProvider<std::vector<VisitorLog>> visitorLogListProvider {
    "visitorLogListProvider", [](Ref ref) -> QCoro::Task<std::vector<VisitorLog>> {
        const auto repository = ref.watch(facilityRepositoryProvider);
        const FacilityQueryParams params = ref.watch(facilityQueryParamsProvider);
        co_return valueOrThrow(co_await repository->getVisitorLogs(params));
    }};

} // namespace veltra::facilities
