#include "features/examinations/data/report_card_report_sources.h"

#include "core/database/local_database.h"
#include "core/reporting/report_data_source.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace veltra::examinations {

namespace {

QCoro::Task<std::vector<Json>> reportCardReportRows(std::shared_ptr<database::LocalDatabase> db, QString schoolId)
{
    database::LocalQuery query;
    query.schoolId = schoolId;
    query.limit = std::numeric_limits<int>::max();
    std::vector<Json> rows;
    Json scratch;
    const auto stored = db->store().queryRowsNow(database::LocalEntityType::result, query);
    rows.reserve(stored.size());
    // The store answers newest first; reports list the oldest first.
    for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
        const Json &row = (*it)->jsonView(scratch);
        if (row.contains("kind")) {
            continue;
        }
        const auto payload = row.find("payload");
        if (payload == row.end() || !payload->is_object()) {
            continue;
        }
        Json out = Json::object();
        out["id"] = row.value("id", Json());
        out["schoolId"] = row.value("schoolId", Json());
        for (const char *key : {"examId", "studentId", "classId", "sectionId", "totalMarksObtained", "marks",
                                "percentage", "finalGrade", "grade", "rank", "passFailStatus", "promotionStatus"}) {
            out[key] = payload->value(key, Json());
        }
        rows.push_back(std::move(out));
    }
    co_return rows;
}

} // namespace

void registerReportCardReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db)
{
    source.registerSource(QStringLiteral("results"),
                          [db](QString schoolId) { return reportCardReportRows(db, std::move(schoolId)); });
}

} // namespace veltra::examinations
