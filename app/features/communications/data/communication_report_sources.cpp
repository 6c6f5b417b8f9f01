/*
 * Supplies the "messages" report with one flat list for a school, built from three collections
 * read in turn: notices, their lifecycles and the delivery logs. Notice rows come first and
 * delivery rows after them, told apart by "kind". If one query fails, the whole report fails and
 * no partial list is returned.
 */
#include "features/communications/data/communication_report_sources.h"

#include "core/reporting/report_data_source.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>

namespace veltra::communications {

namespace {

// The fallback covers a key that is missing or holds something other than a string. A stored empty
// string is kept as it is.
Json messagesReportText(const Json &data, const char *key, const char *fallback = "")
{
    const auto it = data.find(key);
    return it != data.end() && it->is_string() ? *it : Json(fallback);
}

// A cloud timestamp becomes local ISO text, a string passes through unparsed, and other values
// give an empty text.
Json messagesReportTime(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end()) {
        return Json("");
    }
    if (const auto stamp = platform::cloud::asTimestamp(*it)) {
        return Json(stamp->toLocalIso().toStdString());
    }
    return it->is_string() ? *it : Json("");
}

QCoro::Task<std::vector<Json>> messagesReportRows(std::shared_ptr<platform::DocumentStore> documents, QString schoolId)
{
    const Json school(schoolId.toStdString());
    const auto notices = co_await documents->runQuery(
        platform::Query(QStringLiteral("notices")).whereEqualTo(QStringLiteral("schoolId"), school));
    if (!notices) {
        // The rows are returned without a Result around them, so a failed query can only be
        // reported by throwing.
        throw std::runtime_error(notices.error().toString().toStdString());
    }
    const auto lifecycles = co_await documents->runQuery(
        platform::Query(QStringLiteral("notice_lifecycle")).whereEqualTo(QStringLiteral("schoolId"), school));
    if (!lifecycles) {
        throw std::runtime_error(lifecycles.error().toString().toStdString());
    }
    std::map<QString, Json> statusOf;
    for (const auto &lifecycle : lifecycles->docs) {
        // "published" is assumed here for a lifecycle without a status text, and again below for a
        // notice that has no lifecycle.
        statusOf[lifecycle.id] = messagesReportText(lifecycle.data, "status", "published");
    }
    std::vector<Json> rows;
    for (const auto &notice : notices->docs) {
        Json row = Json::object();
        row["id"] = notice.id.toStdString();
        row["schoolId"] = school;
        row["kind"] = "notice";
        row["title"] = messagesReportText(notice.data, "title");
        row["subject"] = row["title"];
        row["type"] = messagesReportText(notice.data, "type", "Notice");
        row["priority"] = messagesReportText(notice.data, "priority");
        row["audience"] = messagesReportText(notice.data, "audience");
        row["status"] = statusOf.contains(notice.id) ? statusOf[notice.id] : Json("published");
        const auto receipts = notice.data.find("readReceipts");
        // Counts the entries of the receipts array, so three receipts give 3; a missing or
        // differently shaped field gives 0.
        row["reads"] = receipts != notice.data.end() && receipts->is_array() ? qint64(receipts->size()) : qint64(0);
        row["updatedAt"] = messagesReportTime(notice.data, "date");
        rows.push_back(std::move(row));
    }
    const auto logs = co_await documents->runQuery(
        platform::Query(QStringLiteral("communication_logs")).whereEqualTo(QStringLiteral("schoolId"), school));
    if (!logs) {
        throw std::runtime_error(logs.error().toString().toStdString());
    }
    for (const auto &log : logs->docs) {
        Json row = Json::object();
        row["id"] = log.id.toStdString();
        row["schoolId"] = school;
        row["kind"] = "delivery";
        row["channel"] = messagesReportText(log.data, "channel");
        row["status"] = messagesReportText(log.data, "status");
        row["subject"] = messagesReportText(log.data, "title");
        // Each log stands for one delivery, so summing this column counts deliveries.
        row["count"] = 1;
        row["updatedAt"] = messagesReportTime(log.data, "createdAt");
        rows.push_back(std::move(row));
    }
    co_return rows;
}

} // namespace

void registerCommunicationReportSources(reporting::ReportDataSource &source,
                                        std::shared_ptr<platform::DocumentStore> documents)
{
    // The lambda holds a share of the store for as long as it stays registered. It is no coroutine
    // itself: it hands copies to messagesReportRows, whose frame then owns them and does not
    // depend on the lambda.
    source.registerSource(QStringLiteral("messages"), [documents](QString schoolId) {
        return messagesReportRows(documents, std::move(schoolId));
    });
}

} // namespace veltra::communications
