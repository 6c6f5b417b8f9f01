#include "features/examinations/data/report_card_report_sources.h"

#include "core/database/local_database.h"
#include "core/reporting/local_report_rows.h"
#include "core/reporting/report_data_source.h"
#include "veltra/platform/record_catalogue.h"

#include <nlohmann/json.hpp>

namespace veltra::examinations {

namespace {

QCoro::Task<std::vector<Json>> reportCardReportRows(std::shared_ptr<database::LocalDatabase> db, QString schoolId)
{
    // Report cards are the rows of the results table of the card kind, written by result processing here or
    // downloaded; an older version wrote them without a "kind" (examinations and marks carry theirs).
    const std::string cardKind
        = platform::RecordCatalogue::standard().at(QStringLiteral("report_cards")).rowKind.toStdString();
    return reporting::localReportRows(
        std::move(db), database::LocalEntityType::result, std::move(schoolId),
        [cardKind](const Json &row) -> std::optional<Json> {
            const auto payload = row.find("payload");
            const auto kind = row.find("kind");
            if ((kind != row.end() && *kind != Json(cardKind)) || payload == row.end() || !payload->is_object()) {
                return std::nullopt;
            }
            Json out = Json::object();
            out["id"] = payload->value("id", row.value("id", Json()));
            out["schoolId"] = row.value("schoolId", Json());
            for (const char *key : {"examId", "studentId", "classId", "sectionId", "totalMarksObtained", "marks",
                                    "percentage", "finalGrade", "grade", "rank", "passFailStatus", "promotionStatus"}) {
                out[key] = payload->value(key, Json());
            }
            // The card as stored in the cloud names its total and grade only once.
            if (out["marks"].is_null()) {
                out["marks"] = out["totalMarksObtained"];
            }
            if (out["grade"].is_null()) {
                out["grade"] = out["finalGrade"];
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
