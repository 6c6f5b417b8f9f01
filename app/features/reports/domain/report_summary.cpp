/*
 * Turns a stored report summary from a Json map into a typed value and back. Reading checks the
 * fields one after another and stops at the first that is absent or of the wrong type, so a caller
 * gets either a complete summary or a failure that says what was wrong. Writing gives the date as
 * text, which the reading side accepts as well as a cloud time stamp.
 */
#include "features/reports/domain/report_summary.h"

#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

namespace veltra::reports {

namespace {

Result<QString> summaryText(const Json &map, const char *key)
{
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) {
        return std::unexpected(
            ServerFailure(QStringLiteral("Report summary field \"%1\" is missing or not text")
                              .arg(QString::fromLatin1(key))));
    }
    return json::toQString(*it);
}

} // namespace

Result<ReportSummaryDto> ReportSummaryDto::fromJson(const Json &map)
{
    if (!map.is_object()) {
        return std::unexpected(ServerFailure(QStringLiteral("Report summary is not a map")));
    }
    ReportSummaryDto dto;
    // The pairs carry the address of each member of dto, so one loop fills the five text fields in
    // turn; the first failure leaves with summaryText's message and the half-filled dto is
    // dropped.
    for (const auto &[key, target] : {std::pair {"id", &dto.value.id},
                                      {"title", &dto.value.title},
                                      {"category", &dto.value.category},
                                      {"description", &dto.value.description},
                                      {"generatedBy", &dto.value.generatedBy}}) {
        auto text = summaryText(map, key);
        if (!text) {
            return std::unexpected(text.error());
        }
        *target = *text;
    }
    const auto at = map.find("generatedAt");
    std::optional<Timestamp> stamp;
    if (at != map.end() && at->is_string()) {
        stamp = Timestamp::parseIso(json::toQString(*at));
    } else if (at != map.end()) {
        stamp = platform::cloud::asTimestamp(*at);
    }
    // Both ways of reading leave stamp empty when they cannot make a date, so an absent field, a
    // text such as "soon" and a value of another type end in the same failure.
    if (!stamp) {
        return std::unexpected(
            ServerFailure(QStringLiteral("Report summary field \"generatedAt\" is missing or not a date")));
    }
    dto.value.generatedAt = stamp->toDateTime();
    const auto charts = map.find("hasCharts");
    if (charts == map.end() || !charts->is_boolean()) {
        return std::unexpected(
            ServerFailure(QStringLiteral("Report summary field \"hasCharts\" is missing or not a flag")));
    }
    dto.value.hasCharts = charts->get<bool>();
    return dto;
}

Json ReportSummaryDto::toJson() const
{
    Json map = Json::object();
    map["id"] = json::fromQString(value.id);
    map["title"] = json::fromQString(value.title);
    map["category"] = json::fromQString(value.category);
    map["description"] = json::fromQString(value.description);
    map["generatedAt"] = json::fromQString(toLocalIsoString(value.generatedAt));
    map["generatedBy"] = json::fromQString(value.generatedBy);
    map["hasCharts"] = value.hasCharts;
    return map;
}

} // namespace veltra::reports
