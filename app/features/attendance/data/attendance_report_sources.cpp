#include "features/attendance/data/attendance_report_sources.h"

#include "core/database/local_database.h"
#include "core/reporting/report_data_source.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace veltra::attendance {

namespace {

QCoro::Task<std::vector<Json>> attendanceReportRows(std::shared_ptr<database::LocalDatabase> db, QString schoolId)
{
    database::LocalQuery query;
    query.schoolId = schoolId;
    query.limit = std::numeric_limits<int>::max();
    std::vector<Json> rows;
    Json scratch;
    const auto stored = db->store().queryRowsNow(database::LocalEntityType::attendance, query);
    rows.reserve(stored.size());
    // Oldest first, as report rows are listed.
    for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
        const Json &row = (*it)->jsonView(scratch);
        const Json payload = row.value("payload", Json::object());
        Json out = Json::object();
        out["id"] = row.value("id", Json());
        out["schoolId"] = row.value("schoolId", Json());
        out["dateKey"] = row.value("dateKey", Json());
        out["studentId"] = row.value("studentId", Json());
        out["classId"] = row.value("classId", Json());
        out["status"] = payload.is_object() ? payload.value("status", Json()) : Json();
        rows.push_back(std::move(out));
    }
    co_return rows;
}

} // namespace

void registerAttendanceReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db)
{
    source.registerSource(QStringLiteral("attendance"),
                          [db](QString schoolId) { return attendanceReportRows(db, std::move(schoolId)); });
}

} // namespace veltra::attendance
