#pragma once

#include "features/attendance/domain/attendance_record.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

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
};

} // namespace veltra::attendance
