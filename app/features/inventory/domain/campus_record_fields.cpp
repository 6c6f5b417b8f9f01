/*
 * Reads typed values out of Json records and writes them back in the matching form. The readers go
 * through one lookup that treats an absent key, a null value and a map that is not an object
 * alike; they differ in whether that case throws, answers nothing or takes a fallback. Dates share
 * one parser that reports failure as an empty optional, leaving the strict or lenient choice to
 * the caller. The writers at the end turn empty optionals into null, which the optional readers
 * take as absent.
 */
#include "features/inventory/domain/campus_record_fields.h"

#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::campus {

namespace {

// The pointer leads into `map` itself, so it is valid only while that Json lives unchanged.
const Json *campusFieldOf(const Json &map, const char *key)
{
    if (!map.is_object()) {
        return nullptr;
    }
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

// Marked noreturn because callers dereference the value right after the check. The message reads
// like "Missing required field: name".
[[noreturn]] void campusFieldFails(const char *key, const char *what)
{
    throw std::runtime_error(std::string(what) + ": " + key);
}

// Values that are neither text nor a time stamp answer nothing rather than throw; the strict
// readers turn that into their own error.
std::optional<QDateTime> campusDateOf(const Json &value)
{
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        if (const auto at = Timestamp::parseIso(text)) {
            // A text written in UTC stays in UTC.
            return text.endsWith(QLatin1Char('Z')) ? at->toUtcDateTime() : at->toDateTime();
        }
        return std::nullopt;
    }
    if (const auto at = platform::cloud::asTimestamp(value)) {
        return at->toDateTime();
    }
    return std::nullopt;
}

} // namespace

QString requiredText(const Json &map, const char *key)
{
    const Json *value = campusFieldOf(map, key);
    if (!value) {
        campusFieldFails(key, "Missing required field");
    }
    if (!value->is_string()) {
        campusFieldFails(key, "Expected text in field");
    }
    return QString::fromStdString(value->get<std::string>());
}

std::optional<QString> optionalText(const Json &map, const char *key)
{
    const Json *value = campusFieldOf(map, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        campusFieldFails(key, "Expected text in field");
    }
    return QString::fromStdString(value->get<std::string>());
}

// An empty text counts as a value and is returned as it is; the fallback does not replace it.
QString textOr(const Json &map, const char *key, const QString &fallback)
{
    return optionalText(map, key).value_or(fallback);
}

double requiredNumber(const Json &map, const char *key)
{
    const Json *value = campusFieldOf(map, key);
    if (!value) {
        campusFieldFails(key, "Missing required field");
    }
    if (!value->is_number()) {
        campusFieldFails(key, "Expected a number in field");
    }
    return value->get<double>();
}

std::optional<double> optionalNumber(const Json &map, const char *key)
{
    const Json *value = campusFieldOf(map, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_number()) {
        campusFieldFails(key, "Expected a number in field");
    }
    return value->get<double>();
}

qint64 requiredInt(const Json &map, const char *key)
{
    const Json *value = campusFieldOf(map, key);
    if (!value) {
        campusFieldFails(key, "Missing required field");
    }
    // Integers are read directly, because a detour through double would lose digits beyond 2^53.
    // Fractions are cut toward zero in the last step, so -2.9 reads -2.
    if (value->is_number_integer()) {
        return value->get<qint64>();
    }
    if (!value->is_number()) {
        campusFieldFails(key, "Expected a number in field");
    }
    return qint64(value->get<double>());
}

Money requiredMoney(const Json &map, const char *key)
{
    const Json *value = campusFieldOf(map, key);
    // Whole rupees are multiplied as integers: 40 becomes 4000 paise with no floating point
    // involved. A stored 40.0 is not an integer to the Json library and takes the path below, as
    // do missing and mistyped values, which throw there.
    if (value && value->is_number_integer()) {
        return Money::fromPaise(value->get<qint64>() * 100);
    }
    return Money::fromRupees(requiredNumber(map, key));
}

QDateTime requiredDateTime(const Json &map, const char *key)
{
    const Json *value = campusFieldOf(map, key);
    if (!value) {
        campusFieldFails(key, "Missing required field");
    }
    const auto at = campusDateOf(*value);
    if (!at) {
        campusFieldFails(key, "Invalid date in field");
    }
    return *at;
}

// Only absence is forgiven: a value that is present but does not parse still throws, unlike in
// lenientDateTime().
std::optional<QDateTime> optionalDateTime(const Json &map, const char *key)
{
    if (!campusFieldOf(map, key)) {
        return std::nullopt;
    }
    return requiredDateTime(map, key);
}

std::optional<QDateTime> lenientDateTime(const Json &map, const char *key)
{
    const Json *value = campusFieldOf(map, key);
    return value ? campusDateOf(*value) : std::nullopt;
}

// Strict about the type: 0, 1 or the text "true" throw instead of being converted.
bool boolOr(const Json &map, const char *key, bool fallback)
{
    const Json *value = campusFieldOf(map, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_boolean()) {
        campusFieldFails(key, "Expected true or false in field");
    }
    return value->get<bool>();
}

Json dateTimeJson(const QDateTime &at)
{
    // Converted to local time first because the written text has no zone to recover the offset
    // from. At +05:30, 10:00 UTC is written as 15:30.
    return Json(toLocalIsoString(at.toLocalTime()).toStdString());
}

Json optionalDateTimeJson(const std::optional<QDateTime> &at)
{
    return at ? dateTimeJson(*at) : Json(nullptr);
}

Json textJson(const QString &text)
{
    return Json(text.toStdString());
}

Json optionalTextJson(const std::optional<QString> &text)
{
    return text ? textJson(*text) : Json(nullptr);
}

Json moneyJson(Money amount)
{
    return Json(amount.rupees());
}

} // namespace veltra::campus
