/*
 * Reads the rows for a source key and drops those the filters reject. fetch asks rowsFor, which
 * tries the registered sources first, then the built-in tables, then the keys with rules of their
 * own; table reads go through readTable, which puts the rows oldest first. HR and finance records
 * with a nested payload are flattened before they are filtered, so the filters and status rules
 * see their fields at the top level. Calls share only the database handle and the registered
 * sources.
 */
#include "core/reporting/report_data_source.h"

#include "core/database/local_database.h"
#include "veltra/foundation/json_utils.h"

#include <algorithm>
#include <limits>

namespace veltra::reporting {

namespace {

using database::LocalEntityType;

bool sourceHasValue(const Json &row, const char *key)
{
    return !reportField(row, key).is_null();
}

// A copy of the payload with the listed keys taken from the row where it has them, else from the payload.
Json sourceFlatten(const Json &row, const std::function<Json(const Json &payload)> &name,
                   std::initializer_list<const char *> keys)
{
    const Json &payload = reportField(row, "payload");
    // Without an object payload the row is passed on as it is, with no name added.
    if (!payload.is_object()) {
        return row;
    }
    Json flat = payload;
    // The payload copy is the base and a non-null row value overrides it: status "void" on the row
    // beats "paid" in the payload, while a null status on the row leaves "paid".
    for (const char *key : keys) {
        if (sourceHasValue(row, key)) {
            flat[key] = row[key];
        } else if (payload.contains(key)) {
            flat[key] = payload[key];
        }
    }
    if (sourceHasValue(row, "name")) {
        flat["name"] = row["name"];
    } else {
        flat["name"] = name(payload);
    }
    return flat;
}

Json sourceHrName(const Json &payload)
{
    if (sourceHasValue(payload, "name")) {
        return payload["name"];
    }
    const QString joined = reportValueText(reportField(payload, "firstName")) + QLatin1Char(' ')
        + reportValueText(reportField(payload, "lastName"));
    return json::fromQString(joined.trimmed());
}

Json sourceFinanceName(const Json &payload)
{
    if (sourceHasValue(payload, "name")) {
        return payload["name"];
    }
    return reportField(payload, "entryNo");
}

} // namespace

ReportDataSource::ReportDataSource(std::shared_ptr<database::LocalDatabase> db)
    : m_db(std::move(db))
{
}

void ReportDataSource::registerSource(const QString &key, ReportRowSource source)
{
    m_sources.insert(key, std::move(source));
}

Json ReportDataSource::flattenHrRow(const Json &row)
{
    Json flat = sourceFlatten(row, sourceHrName, {"id", "schoolId", "status"});
    if (!reportField(row, "payload").is_object()) {
        return flat;
    }
    const Json &payload = row["payload"];
    // The row's own amount wins, then the payload's net, then its amount: with no row amount, net
    // 900 and amount 1000 give 900. The key is set even when all three are missing, to null.
    if (sourceHasValue(row, "amount")) {
        flat["amount"] = row["amount"];
    } else if (sourceHasValue(payload, "net")) {
        flat["amount"] = payload["net"];
    } else {
        flat["amount"] = reportField(payload, "amount");
    }
    return flat;
}

Json ReportDataSource::flattenFinanceRow(const Json &row)
{
    return sourceFlatten(row, sourceFinanceName, {"id", "schoolId", "code", "status"});
}

QCoro::Task<std::vector<Json>> ReportDataSource::readTable(int type, QString schoolId)
{
    database::LocalQuery query;
    query.schoolId = std::move(schoolId);
    query.limit = std::numeric_limits<int>::max();
    std::vector<Json> rows = co_await m_db->query(LocalEntityType(type), std::move(query));
    // The store answers newest first; reports list the oldest first, rows of the same time in store order.
    std::vector<std::pair<std::string, size_t>> order;
    // Only the stamps and their positions are sorted, so whole rows are moved just once. A missing
    // or non-string stamp becomes empty text and sorts first.
    order.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Json &stamp = reportField(rows[i], "updatedAt");
        order.emplace_back(stamp.is_string() ? stamp.get<std::string>() : std::string(), i);
    }
    // Stamps compare as text, which follows time only when they share one sortable format. Stamps
    // 2024-03, 2024-01, 2024-03 at positions 0, 1, 2 come out in the order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Json> sorted;
    sorted.reserve(rows.size());
    for (const auto &[stamp, index] : order) {
        sorted.push_back(std::move(rows[index]));
    }
    co_return sorted;
}

QCoro::Task<std::vector<Json>> ReportDataSource::rowsFor(QString sourceKey, QString schoolId)
{
    if (const auto it = m_sources.constFind(sourceKey); it != m_sources.constEnd()) {
        // A copy in this coroutine's frame keeps the callable alive across the await, even if
        // registerSource replaces the entry meanwhile.
        const ReportRowSource source = *it;
        co_return co_await source(std::move(schoolId));
    }
    // A plain lambda, not a coroutine: readTable takes its own copy of schoolId, so the captured
    // reference is used only during the call.
    const auto table = [this, &schoolId](LocalEntityType type) { return readTable(int(type), schoolId); };
    const auto flattened = [](std::vector<Json> rows, Json (*flatten)(const Json &)) {
        for (auto &row : rows) {
            row = flatten(row);
        }
        return rows;
    };
    static const QHash<QString, LocalEntityType> plain {{QStringLiteral("students"), LocalEntityType::student},
        {QStringLiteral("teachers"), LocalEntityType::teacher}, {QStringLiteral("attendance"), LocalEntityType::attendance},
        {QStringLiteral("fees"), LocalEntityType::fee}, {QStringLiteral("results"), LocalEntityType::result},
        {QStringLiteral("homework"), LocalEntityType::homework}, {QStringLiteral("messages"), LocalEntityType::message},
        {QStringLiteral("settings"), LocalEntityType::settings}};
    static const QHash<QString, LocalEntityType> hr {{QStringLiteral("hr_employees"), LocalEntityType::hrEmployee},
        {QStringLiteral("hr_departments"), LocalEntityType::hrDepartment},
        {QStringLiteral("hr_designations"), LocalEntityType::hrDesignation},
        {QStringLiteral("hr_leave"), LocalEntityType::hrLeave}};
    // student_lifecycle takes the finance flattening too, so its code is lifted from the row and a
    // missing name falls back to entryNo.
    static const QHash<QString, LocalEntityType> finance {{QStringLiteral("fin_accounts"), LocalEntityType::finAccount},
        {QStringLiteral("fin_journals"), LocalEntityType::finJournal},
        {QStringLiteral("student_lifecycle"), LocalEntityType::studentLifecycle}};

    if (const auto it = plain.constFind(sourceKey); it != plain.constEnd()) {
        co_return co_await table(*it);
    }
    if (const auto it = hr.constFind(sourceKey); it != hr.constEnd()) {
        co_return flattened(co_await table(*it), &ReportDataSource::flattenHrRow);
    }
    if (const auto it = finance.constFind(sourceKey); it != finance.constEnd()) {
        co_return flattened(co_await table(*it), &ReportDataSource::flattenFinanceRow);
    }
    if (sourceKey == QLatin1String("fees_pending")) {
        std::vector<Json> rows = co_await table(LocalEntityType::fee);
        std::erase_if(rows, [](const Json &row) {
            const QString status = reportValueText(reportField(row, "status")).toLower();
            // A row without a status does not count as pending. "Due" and "PENDING" are kept,
            // since the text was lowered above; "paid" goes.
            return reportField(row, "status").is_null() || (status != QLatin1String("pending") && status != QLatin1String("due"));
        });
        co_return rows;
    }
    if (sourceKey == QLatin1String("payroll")) {
        // A payslip run again voids the earlier slip; only the live one counts.
        std::vector<Json> rows = flattened(co_await table(LocalEntityType::hrPayslip), &ReportDataSource::flattenHrRow);
        // Runs after flattening, because the status may sit only in the payload.
        std::erase_if(rows, [](const Json &row) {
            return reportValueText(reportField(row, "status")).trimmed().toLower() == QLatin1String("void");
        });
        co_return rows;
    }
    if (sourceKey == QLatin1String("audit")) {
        std::vector<Json> rows = flattened(co_await table(LocalEntityType::syncMeta), &ReportDataSource::flattenHrRow);
        std::erase_if(rows, [](const Json &row) {
            // A row goes only when it fails both tests: an action keeps it whatever its module,
            // and module hr keeps it even without an action.
            return !sourceHasValue(row, "action") && reportValueText(reportField(row, "module")) != QLatin1String("hr");
        });
        co_return rows;
    }
    if (sourceKey == QLatin1String("system")) {
        const bool ready = m_db->isReady();
        // These two rows are built here, one metric each with its value as text, and still pass
        // through the filters in fetch.
        Json readiness = Json::object();
        readiness["metric"] = "local_db_ready";
        readiness["value"] = ready ? "yes" : "no";
        readiness["status"] = ready ? "ok" : "warn";
        Json students = Json::object();
        students["metric"] = "school_records";
        students["value"] = QString::number(m_db->count(LocalEntityType::student)).toStdString();
        students["status"] = "ok";
        co_return std::vector<Json> {std::move(readiness), std::move(students)};
    }
    // Keys whose records the store does not hold, and unknown keys: no rows until a module plugs a source in.
    co_return std::vector<Json> {};
}

QCoro::Task<std::vector<Json>> ReportDataSource::fetch(QString sourceKey, ReportFilterSet filters, QString schoolId)
{
    std::vector<Json> rows = co_await rowsFor(std::move(sourceKey), std::move(schoolId));
    // Filters run last, on rows in their final shape, and erase_if keeps the order of those that
    // stay.
    std::erase_if(rows, [&filters](const Json &row) { return !filters.matches(row); });
    co_return rows;
}

} // namespace veltra::reporting
