/*
 * Turns the two stored forms of a time into one Timestamp, and writes a Timestamp back in the
 * zoned or local form of an existing text.
 */
#include "core/sync/cloud_time.h"

#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

namespace veltra::sync::detail {

std::optional<Timestamp> readCloudTime(const Json &value)
{
    if (value.is_string()) {
        return Timestamp::parseIso(QString::fromStdString(value.get<std::string>()));
    }
    return platform::cloud::asTimestamp(value);
}

bool hasTimePart(const QString &text)
{
    static const QRegularExpression timeOfDay(QStringLiteral(R"(^\s*\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2})"));
    return timeOfDay.match(text).hasMatch();
}

QString isoTextLike(const QString &original, const Timestamp &time)
{
    // Matched at the end of the text, with the colon of an offset optional: "Z", "+02:00" and
    // "+0200" all count as a zone.
    static const QRegularExpression zone(QStringLiteral(R"((Z|[+-]\d{2}:?\d{2})\s*$)"));
    const QString trimmed = original.trimmed();
    // A date alone ("2024-03-05") also ends in "-dd"; only a time part can carry a zone.
    if (hasTimePart(trimmed) && zone.match(trimmed).hasMatch()) {
        return time.toIsoUtc();
    }
    return time.toLocalIso();
}

} // namespace veltra::sync::detail
