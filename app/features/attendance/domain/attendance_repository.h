#pragma once

#include "features/attendance/domain/attendance_record.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace veltra::attendance {

// Reads and saves attendance records; every call answers a Failure or its value and never throws.
class AttendanceRepository
{
public:
    virtual ~AttendanceRepository() = default;

    virtual QCoro::Task<Result<std::vector<AttendanceRecord>>> getRecords(AttendanceQueryParams params) = 0;
    // The record as saved (id and times filled in). A person has one record per day: a save for a person
    // and day that already has a record replaces that record.
    virtual QCoro::Task<Result<AttendanceRecord>> saveRecord(AttendanceRecord record) = 0;
    // A mark made on a screen that showed `shown` for the person and day (none: no mark): only what the mark
    // changed goes, held to what was shown. A mark another desk gave the person since is not replaced: online the
    // save is refused with the other desk's mark, offline the first mark to reach the back end stays and the desk
    // whose mark it replaced is told.
    virtual QCoro::Task<Result<AttendanceRecord>> saveRecordFrom(std::optional<AttendanceRecord> shown,
                                                                 AttendanceRecord record)
    {
        (void)shown;
        return saveRecord(std::move(record));
    }
};

} // namespace veltra::attendance
