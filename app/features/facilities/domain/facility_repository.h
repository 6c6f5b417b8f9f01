#pragma once

#include "features/facilities/domain/facility_records.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <vector>

namespace veltra::facilities {

// The facilities overview of one school: its routes, hostel rooms and visitor log, in the store's order.
// Any store error or unreadable document fails the whole list with its text.
class FacilityRepository
{
public:
    virtual ~FacilityRepository() = default;

    // Each list receives the overview's query and does not apply it.
    virtual QCoro::Task<Result<std::vector<TransportRoute>>> getTransportRoutes(FacilityQueryParams params) = 0;
    virtual QCoro::Task<Result<std::vector<HostelRoom>>> getHostelRooms(FacilityQueryParams params) = 0;
    virtual QCoro::Task<Result<std::vector<VisitorLog>>> getVisitorLogs(FacilityQueryParams params) = 0;
    // Records the visitor's exit time on the school's visitor log entry ("Document not found" when there
    // is none).
    virtual QCoro::Task<Result<void>> markVisitorExited(QString id, QDateTime exitTime) = 0;
};

} // namespace veltra::facilities
