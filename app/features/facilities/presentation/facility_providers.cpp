#include "features/facilities/presentation/facility_providers.h"

#include "core/session/auth_providers.h"
#include "features/facilities/data/facility_repository_impl.h"
#include "core/cloud/cloud_instance_providers.h"

#include <QDebug>

namespace veltra::facilities {

using providers::Ref;
using providers::valueOrThrow;

const providers::Provider<QString> facilitySchoolIdProvider {
    "facilitySchoolIdProvider", [](Ref &ref) -> QString {
        try {
            const auto school = ref.watch(auth::effectiveSchoolIdProvider);
            if (school && !school->trimmed().isEmpty()) {
                return school->trimmed();
            }
            const auto state = ref.watch(auth::authProvider);
            if (const auth::AppUser *user = state.userOrNull(); user && user->schoolId) {
                return user->schoolId->trimmed();
            }
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[FacilityProviders] school unreadable: ")
                    + QString::fromUtf8(error.what());
        }
        return {};
    }};

const providers::Provider<std::shared_ptr<FacilityRepository>> facilityRepositoryProvider {
    "facilityRepositoryProvider", [](Ref &ref) -> std::shared_ptr<FacilityRepository> {
        return std::make_shared<FacilityRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                        ref.watch(facilitySchoolIdProvider));
    }};

const providers::Provider<FacilityQueryParams> facilityQueryParamsProvider {
    "facilityQueryParamsProvider", [](Ref &) { return FacilityQueryParams {}; }};

const providers::FutureProvider<std::vector<TransportRoute>> transportRouteListProvider {
    "transportRouteListProvider", [](Ref ref) -> QCoro::Task<std::vector<TransportRoute>> {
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
