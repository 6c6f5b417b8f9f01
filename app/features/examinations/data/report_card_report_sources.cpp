#include "features/examinations/data/report_card_report_sources.h"

#include "core/database/local_database.h"
#include "core/reporting/local_report_rows.h"
#include "core/reporting/report_data_source.h"

#include <nlohmann/json.hpp>

namespace veltra::examinations {

namespace {

QCoro::Task<std::vector<Json>> reportCardReportRows(std::shared_ptr<database::LocalDatabase> db, QString schoolId)
{
    // Report cards are the rows of the results table without a "kind" (examinations and marks carry one).
    return reporting::localReportRows(
        std::move(db), database::LocalEntityType::result, std::move(schoolId), [](const Json &row) -> std::optional<Json> {
            const auto payload = row.find("payload");
            if (row.contains("kind") || payload == row.end() || !payload->is_object()) {
                return std::nullopt;
            }
            Json out = Json::object();
            out["id"] = row.value("id", Json());
            out["schoolId"] = row.value("schoolId", Json());
            for (const char *key : {"examId", "studentId", "classId", "sectionId", "totalMarksObtained", "marks",
                                    "percentage", "finalGrade", "grade", "rank", "passFailStatus", "promotionStatus"}) {
                out[key] = payload->value(key, Json());
            }
            return out;
        });
}

} // namespace

void registerReportCardReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db)
{
    source.registerSource(QStringLiteral("results"),
                          [db](QString schoolId) { return reportCardReportRows(db, std::move(schoolId)); });
}

} // namespace veltra::examinations
