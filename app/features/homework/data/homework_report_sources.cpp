#include "features/homework/data/homework_report_sources.h"

#include "core/database/local_database.h"
#include "core/reporting/report_data_source.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace veltra::homework {

namespace {

QCoro::Task<std::vector<Json>> homeworkReportRows(std::shared_ptr<database::LocalDatabase> db, QString schoolId)
{
    database::LocalQuery query;
    query.schoolId = schoolId;
    query.limit = std::numeric_limits<int>::max();
    std::vector<Json> rows;
    Json scratch;
    const auto stored = db->store().queryRowsNow(database::LocalEntityType::homework, query);
    rows.reserve(stored.size());
    for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
        const Json &row = (*it)->jsonView(scratch);
        const Json payload = row.value("payload", Json::object());
        Json out = Json::object();
        out["id"] = row.value("id", Json());
        out["schoolId"] = row.value("schoolId", Json());
        for (const char *key : {"title", "classId", "subject", "dueDate"}) {
            out[key] = payload.is_object() ? payload.value(key, Json()) : Json();
        }
        rows.push_back(std::move(out));
    }
    co_return rows;
}

} // namespace

void registerHomeworkReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db)
{
    source.registerSource(QStringLiteral("homework"),
                          [db](QString schoolId) { return homeworkReportRows(db, std::move(schoolId)); });
}

} // namespace veltra::homework
