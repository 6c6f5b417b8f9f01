#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "features/facilities/domain/facility_repository.h"

#include <memory>
#include <vector>

namespace veltra::facilities {

// The overview's school: the effective school (an operator's preview included), else the signed-in user's
// own, else "".
extern const providers::Provider<QString> facilitySchoolIdProvider;
extern const providers::Provider<std::shared_ptr<FacilityRepository>> facilityRepositoryProvider;
// The lists' query: always the defaults (the repository does not apply it).
extern const providers::Provider<FacilityQueryParams> facilityQueryParamsProvider;
// The three lists; a failure is the error.
extern const providers::FutureProvider<std::vector<TransportRoute>> transportRouteListProvider;
extern const providers::FutureProvider<std::vector<HostelRoom>> hostelRoomListProvider;
extern const providers::FutureProvider<std::vector<VisitorLog>> visitorLogListProvider;

} // namespace veltra::facilities
