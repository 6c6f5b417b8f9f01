#pragma once

#include <memory>

namespace veltra::database {
class LocalDatabase;
}
namespace veltra::reporting {
class ReportDataSource;
}

namespace veltra::attendance {

// Serves the report source "attendance" from the local attendance rows: per record its id, school,
// "dateKey", "studentId", "classId" and the status of its payload.
void registerAttendanceReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db);

} // namespace veltra::attendance
