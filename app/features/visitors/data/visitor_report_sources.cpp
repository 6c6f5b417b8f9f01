/*
 * Feeds the report engine with visitor data by reading three local tables one after the other and
 * flattening them into a single list of rows, visitors first, then gate passes, then staff exits.
 */
#include "features/visitors/data/visitor_report_sources.h"

#include "core/database/entity_json_codec.h"
#include "core/database/local_database.h"
#include "core/reporting/report_data_source.h"

#include <nlohmann/json.hpp>

namespace veltra::visitors {

namespace {

// Pairs a local table with the tag its rows carry and the key that holds the person's name.
struct VisitorReportTable
{
    database::LocalEntityType table;
    const char *record;
    const char *nameField;
};

QCoro::Task<std::vector<Json>> visitorReportRows(std::shared_ptr<database::LocalDatabase> db, QString schoolId)
{
    std::vector<Json> rows;
    // A blank school gets an empty report without a query.
    if (schoolId.trimmed().isEmpty()) {
        co_return rows;
    }
    const VisitorReportTable tables[] = {{database::LocalEntityType::visitorEntry, "visitor", "name"},
                                         {database::LocalEntityType::gatePass, "gatePass", "studentName"},
                                         {database::LocalEntityType::staffExit, "staffExit", "staffName"}};
    for (const VisitorReportTable &table : tables) {
        database::LocalQuery query;
        query.schoolId = schoolId;
        for (const Json &stored : co_await db->query(table.table, query)) {
            Json row = database::EntityJsonCodec::domainMap(stored);
            row["record"] = table.record;
            // Gives the three kinds one common name column: a gate pass with studentName "Asha"
            // gets name "Asha" and keeps studentName; a missing key gives null.
            row["name"] = row.value(table.nameField, Json(nullptr));
            rows.push_back(std::move(row));
        }
    }
    co_return rows;
}

} // namespace

void registerVisitorReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db)
{
    source.registerSource(QStringLiteral("visitors"),
                          [db](QString schoolId) { return visitorReportRows(db, std::move(schoolId)); });
}

} // namespace veltra::visitors
