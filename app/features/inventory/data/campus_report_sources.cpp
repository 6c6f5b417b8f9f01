/*
 * Builds the rows of the inventory and transport reports from the local database, without reading
 * the cloud. A registered source receives a school id, fetches that school's records of one kind,
 * parses each into its domain record and flattens it into a plain JSON row. Both builders share
 * one fetch, which restores the document ids and drops records of other schools, so they only have
 * to choose the columns.
 */
#include "features/inventory/data/campus_report_sources.h"

#include "core/database/entity_json_codec.h"
#include "core/database/local_database.h"
#include "core/reporting/report_data_source.h"
#include "features/inventory/domain/inventory_records.h"
#include "features/transport/domain/transport_records.h"
#include "veltra/platform/record_catalogue.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace veltra::campus {

namespace {

// The parameters are taken by value because the coroutine can be suspended in the query after the
// caller's own variables are gone.
QCoro::Task<std::vector<Json>> campusReportRecords(std::shared_ptr<database::LocalDatabase> db,
                                                   database::LocalEntityType table, QString kind, QString rowPrefix,
                                                   QString schoolId)
{
    std::vector<Json> docs;
    // A blank school id answers an empty report without querying. Only the test trims: the query
    // and the comparison below use the id as given.
    if (schoolId.trimmed().isEmpty()) {
        co_return docs;
    }
    database::LocalQuery query;
    query.schoolId = schoolId;
    query.filters.emplace_back(QStringLiteral("kind"), Json(kind.toStdString()));
    const std::vector<Json> rows = co_await db->query(table, query);
    for (const Json &row : rows) {
        Json doc = database::EntityJsonCodec::domainMap(row);
        // Cuts the row prefix off the local id to get the document id back: with the prefix "ab_",
        // the row "ab_42" becomes "42". An empty prefix leaves the id whole.
        doc["id"] = database::EntityJsonCodec::asString(row.value("id", Json())).mid(rowPrefix.size()).toStdString();
        // A record stored under another school never reaches this school's report.
        if (doc.value("schoolId", std::string()) != schoolId.toStdString()) {
            // A record without a school id reads as an empty string here, which can't match the
            // requested school, so it is left out as well.
            continue;
        }
        docs.push_back(std::move(doc));
    }
    co_return docs;
}

QCoro::Task<std::vector<Json>> campusInventoryRows(std::shared_ptr<database::LocalDatabase> db, QString schoolId)
{
    std::vector<Json> rows;
    // Stock items are stored without a row prefix, so the empty one keeps their ids unchanged.
    const std::vector<Json> docs = co_await campusReportRecords(db, database::LocalEntityType::inventoryItem,
                                                                QStringLiteral("inventory_item"), QString(), schoolId);
    for (const Json &doc : docs) {
        // The try stands inside the loop so that an unreadable record costs its own row and a
        // warning, not the whole report.
        try {
            const inventory::InventoryItem item = inventory::InventoryItem::fromJson(doc);
            Json row = Json::object();
            row["id"] = item.id.toStdString();
            row["schoolId"] = item.schoolId.toStdString();
            row["name"] = item.name.toStdString();
            row["quantity"] = item.currentStock;
            row["status"] = item.status.toStdString();
            row["code"] = item.code.toStdString();
            row["category"] = item.category.toStdString();
            row["unit"] = item.unit.toStdString();
            row["minStock"] = item.minStock;
            row["purchasePrice"] = item.purchasePrice.rupees();
            rows.push_back(std::move(row));
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[InventoryReport] skipped a stock item: ") + QString::fromUtf8(error.what());
        }
    }
    co_return rows;
}

QCoro::Task<std::vector<Json>> campusTransportRows(std::shared_ptr<database::LocalDatabase> db, QString schoolId)
{
    std::vector<Json> rows;
    // The routes' rows among the transport rows, by the catalogue's kind and prefix.
    const platform::CatalogueEntry &routes = platform::RecordCatalogue::standard().at(QStringLiteral("transport_routes"));
    const std::vector<Json> docs = co_await campusReportRecords(db, database::LocalEntityType::transportRecord,
                                                                routes.rowKind, routes.idPrefix, schoolId);
    for (const Json &doc : docs) {
        try {
            const transport::TransportRoute route = transport::TransportRoute::fromJson(doc);
            Json row = Json::object();
            row["id"] = route.id.toStdString();
            row["schoolId"] = route.schoolId.toStdString();
            row["name"] = route.routeName.toStdString();
            row["routeId"] = route.id.toStdString();
            // The same for each route: it is a fixed column value and is not read from the record.
            row["status"] = "active";
            row["source"] = route.source.toStdString();
            row["destination"] = route.destination.toStdString();
            row["distance"] = route.distance;
            // The number of stops, not the stops themselves; a route without any gives 0.
            row["stops"] = int(route.stops.size());
            rows.push_back(std::move(row));
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[TransportReport] skipped a route: ") + QString::fromUtf8(error.what());
        }
    }
    co_return rows;
}

} // namespace

// Each source holds its own shared pointer to the database, which therefore stays alive for as
// long as the sources are registered. The query runs when a report asks for its rows, not here.
void registerCampusReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db)
{
    source.registerSource(QStringLiteral("inventory"),
                          [db](QString schoolId) { return campusInventoryRows(db, std::move(schoolId)); });
    source.registerSource(QStringLiteral("transport"),
                          [db](QString schoolId) { return campusTransportRows(db, std::move(schoolId)); });
}

} // namespace veltra::campus
