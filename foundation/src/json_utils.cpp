/*
 * Reads typed members out of JSON objects without throwing on a missing key or a wrong type, and
 * converts between JSON, Qt strings and UTF-8 bytes. The getters look members up through one
 * helper and return the fallback, or an empty container, when the value does not fit.
 */
#include "veltra/foundation/json_utils.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace veltra::json {

namespace {

// Null means a missing key or a value that is not an object. The pointer leads into the object and
// holds only while that member stays in place.
const Json *find(const Json &object, const std::string &key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

QString getString(const Json &object, const std::string &key, const QString &fallback)
{
    const Json *value = find(object, key);
    return value ? toQString(*value, fallback) : fallback;
}

qint64 getInt(const Json &object, const std::string &key, qint64 fallback)
{
    const Json *value = find(object, key);
    if (!value) {
        return fallback;
    }
    // is_number_integer() is also true for unsigned values, which need the range check below. The
    // parser stores non-negative integers as unsigned, so a parsed 5 takes that second path.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        return value->get<qint64>();
    }
    if (value->is_number_unsigned()) {
        const auto u = value->get<quint64>();
        return u <= quint64(std::numeric_limits<qint64>::max()) ? qint64(u) : fallback;
    }
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // Accepts whole numbers only: 3.0 gives 3, 3.5 the fallback. The upper bound is exclusive
        // because 2^63 is exact as a double but one more than qint64 can hold.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0
            && d < 9223372036854775808.0) {
            return qint64(d);
        }
    }
    return fallback;
}

double getDouble(const Json &object, const std::string &key, double fallback)
{
    const Json *value = find(object, key);
    // Integers are accepted too, though beyond 2^53 they may be rounded.
    return value && value->is_number() ? value->get<double>() : fallback;
}

bool getBool(const Json &object, const std::string &key, bool fallback)
{
    const Json *value = find(object, key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

Json getObject(const Json &object, const std::string &key)
{
    const Json *value = find(object, key);
    // Returns a copy, so changing the result leaves the source as it was.
    return value && value->is_object() ? *value : Json::object();
}

Json getArray(const Json &object, const std::string &key)
{
    const Json *value = find(object, key);
    return value && value->is_array() ? *value : Json::array();
}

bool has(const Json &object, const std::string &key)
{
    // A key holding null counts as present, although the typed getters would still give their
    // fallback for it.
    return find(object, key) != nullptr;
}

Json fromQString(const QString &text)
{
    return Json(text.toStdString());
}

QString toQString(const Json &value, const QString &fallback)
{
    if (!value.is_string()) {
        return fallback;
    }
    return QString::fromStdString(value.get_ref<const std::string &>());
}

std::optional<Json> parse(const QByteArray &utf8)
{
    Json parsed = Json::parse(utf8.cbegin(), utf8.cend(), nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<Json> parse(const QString &text)
{
    return parse(text.toUtf8());
}

QByteArray dumpUtf8(const Json &value)
{
    // Invalid UTF-8 is written as the replacement character instead of throwing, which sets this
    // apart from dumpText.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString dump(const Json &value)
{
    return QString::fromUtf8(dumpUtf8(value));
}

} // namespace veltra::json
