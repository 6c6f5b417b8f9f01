/*
 * Converts single fields of JSON records to Qt values and back, with one lookup and one error path
 * shared by the typed readers. The lookup treats an absent key, a null and a map that is no object
 * alike as missing; the reader then decides whether missing means none, a fallback or an
 * exception, while a present value of the wrong kind throws even from the optional readers.
 * Date-time fields go through one ISO parser that separates zoned texts from local ones. The two
 * display helpers at the end stand apart: they build text leniently and do not use the throwing
 * path.
 */
#include "core/services/hybrid/record_json.h"

#include "core/database/entity_json_codec.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace veltra::hybrid::record_json {

namespace {

// The pointer leads into `map`, so it is good only while the map lives and is not changed.
const Json *recordJsonField(const Json &map, const char *key)
{
    if (!map.is_object()) {
        return nullptr;
    }
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

// Being noreturn, it lets callers use the checked value right after the call without another
// branch.
[[noreturn]] void recordJsonBad(const char *key, const char *what)
{
    throw std::invalid_argument(std::string("\"") + key + "\" " + what);
}

} // namespace

QString isoText(const QDateTime &dateTime)
{
    database::DateTimeValue value {Timestamp::fromDateTime(dateTime), dateTime.timeSpec() == Qt::UTC};
    return value.toIso();
}

Json isoValue(const std::optional<QDateTime> &dateTime)
{
    return dateTime ? Json(isoText(*dateTime).toStdString()) : Json(nullptr);
}

std::optional<QDateTime> parseIso(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Ten characters are the shortest date, as in "2026-03-05".
    if (trimmed.size() < 10) {
        return std::nullopt;
    }
    // The hyphens of the date stand at positions 4 and 7, so only a sign after position 9 can be
    // an offset. "2026-03-05T09:30:00-05:00" has its last hyphen at 19 and is zoned;
    // "2026-03-05T09:30:00.000" has it at 7 and is local.
    const bool zoned = trimmed.endsWith(QLatin1Char('Z')) || trimmed.lastIndexOf(QLatin1Char('+')) > 9
        || (trimmed.size() > 19 && trimmed.lastIndexOf(QLatin1Char('-')) > 9);
    if (zoned) {
        QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
        if (!parsed.isValid()) {
            return std::nullopt;
        }
        // An offset is kept rather than converted, so that dateKey gives the day in the zone the
        // text names.
        return trimmed.endsWith(QLatin1Char('Z')) ? parsed.toUTC() : parsed;
    }
    // A local time: placed by its day and time, so that a summer-time day is read right.
    const auto day = parseDateKey(trimmed.left(10));
    if (!day) {
        return std::nullopt;
    }
    if (trimmed.size() == 10) {
        return localDateTime(*day, 0);
    }
    if (trimmed.at(10) != QLatin1Char('T') && trimmed.at(10) != QLatin1Char(' ')) {
        return std::nullopt;
    }
    // Twelve characters hold "09:30:00.123", so digits beyond the milliseconds are cut off. If
    // that slice does not parse, the first eight are tried alone and what follows the seconds is
    // ignored.
    QTime time = QTime::fromString(trimmed.mid(11, 12), Qt::ISODateWithMs);
    if (!time.isValid()) {
        time = QTime::fromString(trimmed.mid(11, 8), Qt::ISODate);
    }
    if (!time.isValid()) {
        return std::nullopt;
    }
    // 09:30 becomes 34,200,000 milliseconds of the day.
    return localDateTime(*day, time.msecsSinceStartOfDay());
}

QString dateKey(const QDateTime &dateTime)
{
    return toDateKey(dateTime.date());
}

QString requiredText(const Json &map, const char *key)
{
    const Json *value = recordJsonField(map, key);
    // An empty text passes; only a missing value or another kind is refused.
    if (!value || !value->is_string()) {
        recordJsonBad(key, "must be a text");
    }
    return QString::fromStdString(value->get<std::string>());
}

std::optional<QString> optionalText(const Json &map, const char *key)
{
    const Json *value = recordJsonField(map, key);
    // Missing gives none, whereas an empty text comes back as a present, empty value.
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        recordJsonBad(key, "must be a text");
    }
    return QString::fromStdString(value->get<std::string>());
}

QDateTime requiredDateTime(const Json &map, const char *key)
{
    const auto value = optionalDateTime(map, key);
    // A malformed text has already thrown in optionalDateTime, so this catches only the missing
    // value.
    if (!value) {
        recordJsonBad(key, "must be an ISO-8601 date-time");
    }
    return *value;
}

std::optional<QDateTime> optionalDateTime(const Json &map, const char *key)
{
    const Json *value = recordJsonField(map, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        recordJsonBad(key, "must be an ISO-8601 date-time");
    }
    const auto parsed = parseIso(QString::fromStdString(value->get<std::string>()));
    if (!parsed) {
        recordJsonBad(key, "must be an ISO-8601 date-time");
    }
    return parsed;
}

qint64 requiredInt(const Json &map, const char *key)
{
    const Json *value = recordJsonField(map, key);
    if (!value || !value->is_number()) {
        recordJsonBad(key, "must be a number");
    }
    if (value->is_number_float()) {
        // 2.7 gives 2 and -2.7 gives -2.
        return qint64(std::trunc(value->get<double>()));
    }
    return value->get<qint64>();
}

qint64 optionalInt(const Json &map, const char *key, qint64 fallback)
{
    // The fallback stands in for a missing value only; a text under the key still throws from
    // requiredInt.
    return recordJsonField(map, key) ? requiredInt(map, key) : fallback;
}

bool optionalBool(const Json &map, const char *key, bool fallback)
{
    const Json *value = recordJsonField(map, key);
    if (!value) {
        return fallback;
    }
    // The number 1 and the text "true" are refused, not converted.
    if (!value->is_boolean()) {
        recordJsonBad(key, "must be true or false");
    }
    return value->get<bool>();
}

QStringList textList(const Json &map, const char *key)
{
    const Json *value = recordJsonField(map, key);
    QStringList list;
    if (!value) {
        return list;
    }
    if (!value->is_array()) {
        recordJsonBad(key, "must be a list of texts");
    }
    for (const Json &item : *value) {
        // One item of another kind, a null included, fails the whole list instead of being
        // skipped.
        if (!item.is_string()) {
            recordJsonBad(key, "must be a list of texts");
        }
        list.push_back(QString::fromStdString(item.get<std::string>()));
    }
    return list;
}

Json textListValue(const QStringList &list)
{
    // Starting from an array makes an empty list come out as [] and not as null.
    Json out = Json::array();
    for (const QString &item : list) {
        out.push_back(item.toStdString());
    }
    return out;
}

Json textValue(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

QString personName(const Json &map)
{
    QStringList parts;
    for (const char *key : {"firstName", "middleName", "lastName"}) {
        // Trimming comes before the empty test, so a name of spaces leaves no double gap: "Asha",
        // " " and "Rao" give "Asha Rao".
        if (const QString part = json::getString(map, key).trimmed(); !part.isEmpty()) {
            parts << part;
        }
    }
    return parts.join(QLatin1Char(' '));
}

QString fieldText(const Json &map, const char *key)
{
    if (!map.is_object()) {
        return {};
    }
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return {};
    }
    if (it->is_string()) {
        return QString::fromStdString(it->get<std::string>());
    }
    // The number 7 becomes "7" and true becomes "true"; texts were returned above because dump
    // would put quotes around them.
    return QString::fromStdString(it->dump());
}

} // namespace veltra::hybrid::record_json
