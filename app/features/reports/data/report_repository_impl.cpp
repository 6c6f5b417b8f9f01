#include "features/reports/data/report_repository_impl.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/money.h"
#include "veltra/foundation/number_text.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::reports {

namespace {

Failure reportsFailure(const platform::PlatformError &error)
{
    return ServerFailure(error.toString());
}

// A value as plain text: texts as they are, whole numbers without decimals, time stamps as ISO text, maps
// and lists as "{key: value, ...}" and "[a, b]".
QString reportsValueText(const Json &value)
{
    if (value.is_string()) {
        return json::toQString(value);
    }
    if (value.is_null()) {
        return QStringLiteral("null");
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (value.is_number_integer()) {
        return QString::number(value.get<qint64>());
    }
    if (value.is_number()) {
        return doubleToText(value.get<double>());
    }
    if (const auto stamp = platform::cloud::asTimestamp(value)) {
        return stamp->toLocalIso();
    }
    QStringList parts;
    if (value.is_array()) {
        for (const Json &item : value) {
            parts.push_back(reportsValueText(item));
        }
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        parts.push_back(QString::fromStdString(it.key()) + QStringLiteral(": ")
                        + reportsValueText(it.value()));
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

Money reportsAmount(const Json &data)
{
    const auto it = data.find("amount");
    if (it == data.end()) {
        return {};
    }
    if (it->is_number()) {
        return Money::fromRupees(it->get<double>());
    }
    bool ok = false;
    const double amount = json::toQString(*it).trimmed().toDouble(&ok);
    return ok ? Money::fromRupees(amount) : Money();
}

} // namespace

ReportRepositoryImpl::ReportRepositoryImpl(std::shared_ptr<platform::DocumentStore> store, QString schoolId)
    : m_store(std::move(store))
    , m_schoolId(std::move(schoolId))
{
}

QCoro::Task<Result<std::vector<ReportSummary>>> ReportRepositoryImpl::getReports(ReportQueryParams)
{
    if (m_schoolId.isEmpty()) {
        co_return std::unexpected(ServerFailure(QStringLiteral("No school selected")));
    }
    const auto query = platform::Query(QString::fromLatin1(kCollection))
                           .whereEqualTo(QStringLiteral("schoolId"), m_schoolId.toStdString());
    const auto snapshot = co_await m_store->runQuery(query);
    if (!snapshot) {
        co_return std::unexpected(reportsFailure(snapshot.error()));
    }
    std::vector<ReportSummary> summaries;
    for (const auto &doc : snapshot->docs) {
        Json map = doc.data.is_object() ? doc.data : Json::object();
        map["id"] = json::fromQString(doc.id);
        auto dto = ReportSummaryDto::fromJson(map);
        if (!dto) {
            co_return std::unexpected(dto.error());
        }
        summaries.push_back(dto->toDomain());
    }
    std::stable_sort(summaries.begin(), summaries.end(), [](const ReportSummary &a, const ReportSummary &b) {
        return a.generatedAt > b.generatedAt;
    });
    co_return summaries;
}

QCoro::Task<Result<ReportsAnalytics>> loadReportsAnalytics(std::shared_ptr<platform::DocumentStore> store,
                                                           QString schoolId)
{
    ReportsAnalytics figures;
    if (schoolId.isEmpty()) {
        co_return figures;
    }
    const auto attendance = platform::Query(QStringLiteral("attendance"))
                                .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
    const auto all = co_await store->count(attendance);
    if (!all) {
        co_return std::unexpected(reportsFailure(all.error()));
    }
    if (*all > 0) {
        const auto presentQuery = attendance.whereEqualTo(QStringLiteral("status"), std::string("present"));
        const auto present = co_await store->count(presentQuery);
        if (!present) {
            co_return std::unexpected(reportsFailure(present.error()));
        }
        figures.attendanceRate = double(*present) / double(*all) * 100.0;
    }
    const auto payments = platform::Query(QStringLiteral("fee_payments"))
                              .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
    const auto paid = co_await store->runQuery(payments);
    if (!paid) {
        co_return std::unexpected(reportsFailure(paid.error()));
    }
    Money total;
    for (const auto &doc : paid->docs) {
        total += reportsAmount(doc.data);
    }
    figures.totalFees = total.rupees();
    co_return figures;
}

QCoro::Task<Result<std::vector<QStringList>>>
loadReportsExportRows(std::shared_ptr<platform::DocumentStore> store, QString collection, QString schoolId)
{
    if (schoolId.isEmpty()) {
        co_return std::unexpected(ServerFailure(QStringLiteral("No school selected")));
    }
    const auto query = platform::Query(collection)
                           .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
                           .limit(50);
    const auto snapshot = co_await store->runQuery(query);
    if (!snapshot) {
        co_return std::unexpected(reportsFailure(snapshot.error()));
    }
    std::vector<QStringList> rows;
    for (const auto &doc : snapshot->docs) {
        const QString now = Clock::instance().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        rows.push_back({doc.id, now, reportsValueText(doc.data.is_object() ? doc.data : Json::object())});
    }
    if (rows.empty()) {
        rows.push_back({QStringLiteral("No Data"), QStringLiteral("-"),
                        QStringLiteral("No records found in Firestore for ") + collection});
    }
    co_return rows;
}

} // namespace veltra::reports
