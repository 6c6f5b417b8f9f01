/*
 * Registers a report source that reads books and then loans of one school from the local database
 * and returns them as one flat list, with the fields "record" and "name" added for telling rows
 * apart.
 */
#include "features/library/data/library_report_sources.h"

#include "core/database/entity_json_codec.h"
#include "core/database/local_database.h"
#include "core/reporting/report_data_source.h"

#include <nlohmann/json.hpp>

namespace veltra::library {

namespace {

// Parameters are taken by value so that they live in the coroutine's frame across the awaits.
QCoro::Task<std::vector<Json>> libraryReportRows(std::shared_ptr<database::LocalDatabase> db, QString schoolId)
{
    std::vector<Json> rows;
    if (schoolId.trimmed().isEmpty()) {
        co_return rows;
    }
    const std::pair<database::LocalEntityType, const char *> tables[] = {
        {database::LocalEntityType::libraryBook, "book"}, {database::LocalEntityType::libraryLoan, "loan"}};
    for (const auto &[table, record] : tables) {
        database::LocalQuery query;
        query.schoolId = schoolId;
        for (const Json &stored : co_await db->query(table, query)) {
            Json row = database::EntityJsonCodec::domainMap(stored);
            row["record"] = record;
            // A row without a title still gets "name", as null.
            row["name"] = row.value(table == database::LocalEntityType::libraryBook ? "title" : "bookTitle", Json(nullptr));
            rows.push_back(std::move(row));
        }
    }
    co_return rows;
}

} // namespace

void registerLibraryReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db)
{
    // The lambda holds its own shared pointer, so the database lives as long as the registration.
    source.registerSource(QStringLiteral("library"),
                          [db](QString schoolId) { return libraryReportRows(db, std::move(schoolId)); });
}

} // namespace veltra::library
