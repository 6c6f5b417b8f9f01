#include "features/homework/data/homework_report_sources.h"

#include "core/database/local_database.h"
#include "core/reporting/local_report_rows.h"
#include "core/reporting/report_data_source.h"

#include <nlohmann/json.hpp>

namespace veltra::homework {

namespace {

QCoro::Task<std::vector<Json>> homeworkReportRows(std::shared_ptr<database::LocalDatabase> db, QString schoolId)
{
    return reporting::localReportRows(std::move(db), database::LocalEntityType::homework, std::move(schoolId),
                                      [](const Json &row) -> std::optional<Json> {
                                          const Json payload = row.value("payload", Json::object());
                                          Json out = Json::object();
                                          out["id"] = row.value("id", Json());
                                          out["schoolId"] = row.value("schoolId", Json());
                                          for (const char *key : {"title", "classId", "subject", "dueDate"}) {
                                              out[key] = payload.is_object() ? payload.value(key, Json()) : Json();
                                          }
                                          return out;
                                      });
}

} // namespace

void registerHomeworkReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db)
{
    source.registerSource(QStringLiteral("homework"),
                          [db](QString schoolId) { return homeworkReportRows(db, std::move(schoolId)); });
}

} // namespace veltra::homework
