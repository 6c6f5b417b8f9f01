/*
 * Turns stored JSON fields into typed values and back. Reads go through one lookup that treats an
 * absent field, a null and a map that is no object alike; the strict readers then check the type
 * and throw what the caller's fault function makes, while the optional ones return nothing or a
 * fallback for such a field. FieldReader and FieldWriter offer the same calls over these
 * functions, so a single field list serves both directions. Both hold references to the caller's
 * map and own nothing.
 */
#include "core/records/campus_record_fields.h"

#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace veltra::campus {

namespace {

// The pointer refers into `map`, so it is valid only while the map lives unchanged.
const Json *campusFieldOf(const Json &map, const char *key)
{
    if (!map.is_object()) {
        return nullptr;
    }
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

// Never returns, which is why callers may dereference their pointer right after the check.
// `faults` must return a non-null exception, since rethrowing a null one is undefined.
[[noreturn]] void campusFieldFails(FieldFaults faults, const char *key, FieldFault fault)
{
    std::rethrow_exception(faults(key, fault));
}

std::optional<QDateTime> campusDateOf(const Json &value)
{
    // A text is decided here alone: if it does not parse, the time stamp form below is not tried.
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

std::exception_ptr campusFieldFault(const char *key, FieldFault fault)
{
    // Serves as the text for FieldFault::missing; the other faults replace it. For notNumber on
    // "qty" the message reads "Expected a number in field: qty".
    const char *what = "Missing required field";
    switch (fault) {
    case FieldFault::missing:
        break;
    case FieldFault::notText:
        what = "Expected text in field";
        break;
    case FieldFault::notNumber:
        what = "Expected a number in field";
        break;
    case FieldFault::notDate:
        what = "Invalid date in field";
        break;
    case FieldFault::notBool:
        what = "Expected true or false in field";
        break;
    case FieldFault::notMap:
        what = "Expected a map for record";
        break;
    }
    return std::make_exception_ptr(std::runtime_error(std::string(what) + ": " + key));
}

QString requiredText(const Json &map, const char *key, FieldFaults faults)
{
    const Json *value = campusFieldOf(map, key);
    if (!value) {
        campusFieldFails(faults, key, FieldFault::missing);
    }
    if (!value->is_string()) {
        campusFieldFails(faults, key, FieldFault::notText);
    }
    return QString::fromStdString(value->get<std::string>());
}

std::optional<QString> optionalText(const Json &map, const char *key, FieldFaults faults)
{
    // Absent and null end here, so the strict reader below can only fail on a wrong type. The
    // other optional readers work the same way.
    if (!campusFieldOf(map, key)) {
        return std::nullopt;
    }
    return requiredText(map, key, faults);
}

QString textOr(const Json &map, const char *key, const QString &fallback, FieldFaults faults)
{
    return optionalText(map, key, faults).value_or(fallback);
}

double requiredNumber(const Json &map, const char *key, FieldFaults faults)
{
    const Json *value = campusFieldOf(map, key);
    if (!value) {
        campusFieldFails(faults, key, FieldFault::missing);
    }
    // An integer passes too and is widened to double; text such as "12" is refused, not converted.
    if (!value->is_number() || !std::isfinite(value->get<double>())) {
        campusFieldFails(faults, key, FieldFault::notNumber);
    }
    return value->get<double>();
}

std::optional<double> optionalNumber(const Json &map, const char *key, FieldFaults faults)
{
    if (!campusFieldOf(map, key)) {
        return std::nullopt;
    }
    return requiredNumber(map, key, faults);
}

qint64 requiredInt(const Json &map, const char *key, FieldFaults faults)
{
    const Json *value = campusFieldOf(map, key);
    if (!value) {
        campusFieldFails(faults, key, FieldFault::missing);
    }
    // Integers are taken directly, because a detour through double would lose digits beyond 2^53.
    if (value->is_number_integer()) {
        return value->get<qint64>();
    }
    // Truncation goes toward zero, so -2.9 gives -2. Text and non-finite numbers raise notNumber
    // inside requiredNumber.
    return qint64(std::trunc(requiredNumber(map, key, faults)));
}

Money requiredMoney(const Json &map, const char *key, FieldFaults faults)
{
    const Json *value = campusFieldOf(map, key);
    // Whole rupees are scaled in integers, so 40 becomes 4000 paise with no floating point. A
    // fraction such as 40.5, or a missing or mistyped field, goes on to requiredNumber, which
    // converts or raises.
    if (value && value->is_number_integer()) {
        return Money::fromPaise(value->get<qint64>() * 100);
    }
    return Money::fromRupees(requiredNumber(map, key, faults));
}

QDateTime requiredDateTime(const Json &map, const char *key, FieldFaults faults)
{
    const Json *value = campusFieldOf(map, key);
    if (!value) {
        campusFieldFails(faults, key, FieldFault::missing);
    }
    const auto at = campusDateOf(*value);
    if (!at) {
        campusFieldFails(faults, key, FieldFault::notDate);
    }
    return *at;
}

std::optional<QDateTime> optionalDateTime(const Json &map, const char *key, FieldFaults faults)
{
    // Only absence is forgiven: a field that is present but unreadable still raises notDate,
    // unlike in lenientDateTime.
    if (!campusFieldOf(map, key)) {
        return std::nullopt;
    }
    return requiredDateTime(map, key, faults);
}

std::optional<QDateTime> lenientDateTime(const Json &map, const char *key)
{
    const Json *value = campusFieldOf(map, key);
    return value ? campusDateOf(*value) : std::nullopt;
}

bool boolOr(const Json &map, const char *key, bool fallback, FieldFaults faults)
{
    const Json *value = campusFieldOf(map, key);
    if (!value) {
        return fallback;
    }
    // Numbers and texts are not coerced: a stored 1 or "true" raises notBool instead of falling
    // back.
    if (!value->is_boolean()) {
        campusFieldFails(faults, key, FieldFault::notBool);
    }
    return value->get<bool>();
}

Json dateTimeJson(const QDateTime &at)
{
    // Converting to local time comes first because the text carries no zone. On a machine at
    // UTC+5:30, 10:00 UTC is written as 15:30, and the mark that it was UTC is gone.
    return Json(toLocalIsoString(at.toLocalTime()).toStdString());
}

Json optionalDateTimeJson(const std::optional<QDateTime> &at)
{
    // An empty value is written as null, not left out; the optional readers take null as absent,
    // so it reads back empty.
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
    // The amount leaves as a rupee number with a fraction part, so 4000 paise is stored as 40.0
    // and requiredMoney reads it back through its fractional branch.
    return Json(amount.rupees());
}

QString keyedRecordId(const Json &map, const QString &id, FieldFaults faults)
{
    // Checked even when `id` is given, since otherwise a record that is no map would go unnoticed
    // here. The key is empty because no single field is at fault.
    if (!map.is_object()) {
        campusFieldFails(faults, "", FieldFault::notMap);
    }
    return id.isEmpty() ? requiredText(map, "id", faults) : id;
}

// Keeps a reference, so the map must outlive the reader; do not pass a temporary that ends before
// the reads.
FieldReader::FieldReader(const Json &map, FieldFaults faults)
    : m_map(map)
    , m_faults(faults)
{
}

void FieldReader::text(const char *key, QString &to) const
{
    // The target is assigned only after the read succeeds, so a throw leaves it as it was. This
    // holds for the other reads too.
    to = requiredText(m_map, key, m_faults);
}

void FieldReader::text(const char *key, std::optional<QString> &to) const
{
    to = optionalText(m_map, key, m_faults);
}

void FieldReader::textOr(const char *key, QString &to, const QString &fallback) const
{
    // The qualification is needed: inside the class, plain textOr finds this member, not the free
    // function.
    to = campus::textOr(m_map, key, fallback, m_faults);
}

void FieldReader::count(const char *key, int &to) const
{
    to = int(requiredInt(m_map, key, m_faults));
}

void FieldReader::number(const char *key, double &to) const
{
    to = requiredNumber(m_map, key, m_faults);
}

void FieldReader::number(const char *key, std::optional<double> &to) const
{
    to = optionalNumber(m_map, key, m_faults);
}

void FieldReader::money(const char *key, Money &to) const
{
    to = requiredMoney(m_map, key, m_faults);
}

void FieldReader::dateTime(const char *key, QDateTime &to) const
{
    to = requiredDateTime(m_map, key, m_faults);
}

void FieldReader::dateTime(const char *key, std::optional<QDateTime> &to) const
{
    to = optionalDateTime(m_map, key, m_faults);
}

void FieldReader::flag(const char *key, bool &to, bool fallback) const
{
    to = boolOr(m_map, key, fallback, m_faults);
}

FieldWriter::FieldWriter(Json &map)
    : m_map(map)
{
}

void FieldWriter::text(const char *key, const QString &value)
{
    // Creates the key or overwrites it, so a field list that names a key twice keeps the later
    // value.
    m_map[key] = textJson(value);
}

void FieldWriter::text(const char *key, const std::optional<QString> &value)
{
    m_map[key] = optionalTextJson(value);
}

// The fallback is ignored and the value written even when it equals it. The parameter exists so
// that the same field list call compiles for reader and writer.
void FieldWriter::textOr(const char *key, const QString &value, const QString &)
{
    m_map[key] = textJson(value);
}

void FieldWriter::count(const char *key, int value)
{
    m_map[key] = value;
}

void FieldWriter::number(const char *key, double value)
{
    m_map[key] = value;
}

void FieldWriter::number(const char *key, const std::optional<double> &value)
{
    m_map[key] = value ? Json(*value) : Json(nullptr);
}

void FieldWriter::money(const char *key, Money value)
{
    m_map[key] = moneyJson(value);
}

void FieldWriter::dateTime(const char *key, const QDateTime &value)
{
    m_map[key] = dateTimeJson(value);
}

void FieldWriter::dateTime(const char *key, const std::optional<QDateTime> &value)
{
    m_map[key] = optionalDateTimeJson(value);
}

// As in textOr, the last parameter only mirrors the reader; a false flag is written explicitly.
void FieldWriter::flag(const char *key, bool value, bool)
{
    m_map[key] = value;
}

} // namespace veltra::campus
