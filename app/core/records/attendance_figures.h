#pragma once

#include "veltra/foundation/json.h"

#include <QDate>
#include <QString>

namespace veltra::platform {
class Query;
}

// The one rule of the school's attendance figures, shared by every reader (the statistics' "Attendance
// Today", the executive dashboards, the reports and the assistant): the school's rate is its students' rate.
// Teachers and staff are marked in the same collection; their marks are a figure of their own and never
// enter the students' rate.
namespace veltra::attendance_figures {

// The statuses that count as attended.
const Json &attendedStatuses();

// The school's student attendance records.
platform::Query studentAttendance(const QString &schoolId);
// Those of the days `first` up to `end` (exclusive), bounds in the stored form of the date.
platform::Query studentAttendance(const QString &schoolId, const QDate &first, const QDate &end);
// The query restricted to the attended records.
platform::Query attendedOnly(const platform::Query &query);

} // namespace veltra::attendance_figures
