#include "features/attendance/data/attendance_report_sources.h"

#include "core/database/local_database.h"
#include "core/reporting/local_report_rows.h"
#include "core/reporting/report_data_source.h"

#include <nlohmann/json.hpp>

namespace veltra::attendance {

namespace {

QCoro::Task<std::vector<Json>> attendanceReportRows(std::shared_ptr<database::LocalDatabase> db, QString schoolId)
{
    return reporting::localReportRows(std::move(db), database::LocalEntityType::attendance, std::move(schoolId),
                                      [](const Json &row) -> std::optional<Json> {
                                          const Json payload = row.value("payload", Json::object());
                                          Json out = Json::object();
                                          out["id"] = row.value("id", Json());
                                          out["schoolId"] = row.value("schoolId", Json());
                                          out["dateKey"] = row.value("dateKey", Json());
                                          out["studentId"] = row.value("studentId", Json());
                                          out["classId"] = row.value("classId", Json());
                                          out["status"] = payload.is_object() ? payload.value("status", Json()) : Json();
                                          return out;
                                      });
}

} // namespace

void registerAttendanceReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db)
{
    source.registerSource(QStringLiteral("attendance"),
                          [db](QString schoolId) { return attendanceReportRows(db, std::move(schoolId)); });
}

} // namespace veltra::attendance
