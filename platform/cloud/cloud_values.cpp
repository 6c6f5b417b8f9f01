/*
 * Gives the JSON values of the document store their extra types, their order and their equality. A
 * value beyond plain JSON is an object whose kCloudTypeKey member holds a tag: the builder
 * functions write that shape, kindOf() reads the tag back, and the "as" readers return the
 * content, or nothing when the shape does not fit. compareValues() orders values by typeOrder()
 * first and by content second, and valuesEqual() rests on it. The functions share no state, only
 * the tags and the ranks, so one of these changed in one place has to be changed in the others
 * too.
 */
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace veltra::platform::cloud {

namespace {

// The returned view points into the value's own string and must not outlive the value. Without a
// text tag the view is empty, which kindOf() takes to mean a plain map.
std::string_view tagOf(const Json &value)
{
    if (!value.is_object()) {
        return {};
    }
    // Every object value is asked this (rows, documents, merges): the members are compared by length
    // first, which rules out nearly all of them without comparing characters.
    constexpr std::string_view typeKey(kCloudTypeKey);
    for (const auto &[key, member] : value.get_ref<const Json::object_t &>()) {
        if (key.size() == typeKey.size() && std::string_view(key) == typeKey) {
            return member.is_string() ? std::string_view(member.get_ref<const std::string &>()) : std::string_view();
        }
    }
    return {};
}

Json tagged(const char *tag)
{
    Json value = Json::object();
    value[kCloudTypeKey] = tag;
    return value;
}

// Equal infinities subtract to NaN, which is neither below nor above zero, so they come out as 0,
// equal.
int sign(long double difference)
{
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

// Integers and floats share one number line: 2 and 2.0 give 0. Two signed integers are compared
// directly and not by subtraction, which could overflow at the ends of the range.
int compareNumbers(const Json &a, const Json &b)
{
    const bool aFloat = a.is_number_float();
    const bool bFloat = b.is_number_float();
    if (!aFloat && !bFloat) {
        if (a.is_number_unsigned() || b.is_number_unsigned()) {
            // Unsigned values only come from parsed text; compare through long double, exact for 64 bits.
            return sign(a.get<long double>() - b.get<long double>());
        }
        const auto x = a.get<qint64>();
        const auto y = b.get<qint64>();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const long double x = a.get<long double>();
    const long double y = b.get<long double>();
    const bool xNan = std::isnan(x);
    const bool yNan = std::isnan(y);
    // Through sign() a NaN would be equal to every number, which no sort can work with. It goes
    // below all numbers instead, level with another NaN.
    if (xNan || yNan) {
        return xNan && yNan ? 0 : (xNan ? -1 : 1);
    }
    return sign(x - y);
}

int compareDoubles(double x, double y)
{
    return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace

ValueKind kindOf(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return ValueKind::Null;
    case Json::value_t::boolean:
        return ValueKind::Boolean;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return ValueKind::Integer;
    case Json::value_t::number_float:
        return ValueKind::Double;
    case Json::value_t::string:
        return ValueKind::String;
    case Json::value_t::array:
    case Json::value_t::binary:
        return ValueKind::Array;
    case Json::value_t::object:
        break;
    }
    const auto tag = tagOf(value);
    if (tag.empty()) {
        return ValueKind::Map;
    }
    if (tag == "timestamp") {
        return ValueKind::Timestamp;
    }
    if (tag == "geopoint") {
        return ValueKind::GeoPoint;
    }
    if (tag == "reference") {
        return ValueKind::Reference;
    }
    if (tag == "serverTimestamp") {
        return ValueKind::ServerTimestamp;
    }
    if (tag == "deleteField") {
        return ValueKind::DeleteField;
    }
    if (tag == "increment") {
        return ValueKind::Increment;
    }
    if (tag == "arrayUnion") {
        return ValueKind::ArrayUnion;
    }
    if (tag == "arrayRemove") {
        return ValueKind::ArrayRemove;
    }
    // An unknown tag is no error: the object counts as a plain map, its tag member included.
    return ValueKind::Map;
}

bool isTransformKind(ValueKind kind)
{
    switch (kind) {
    case ValueKind::ServerTimestamp:
    case ValueKind::DeleteField:
    case ValueKind::Increment:
    case ValueKind::ArrayUnion:
    case ValueKind::ArrayRemove:
        return true;
    default:
        return false;
    }
}

bool isTransform(const Json &value)
{
    return isTransformKind(kindOf(value));
}

bool containsTransform(const Json &value)
{
    if (isTransform(value)) {
        return true;
    }
    // Timestamps, geo points and references are not searched, since their members are the content
    // of one value and not fields.
    if (value.is_array() || (value.is_object() && kindOf(value) == ValueKind::Map)) {
        return std::any_of(value.begin(), value.end(), [](const Json &v) { return containsTransform(v); });
    }
    return false;
}

Json timestampValue(const Timestamp &timestamp)
{
    Json value = tagged("timestamp");
    value["seconds"] = timestamp.seconds();
    value["nanos"] = timestamp.nanoseconds();
    return value;
}

Json geoPointValue(const GeoPoint &point)
{
    Json value = tagged("geopoint");
    value["latitude"] = point.latitude;
    value["longitude"] = point.longitude;
    return value;
}

Json referenceValue(const QString &documentPath)
{
    Json value = tagged("reference");
    value["path"] = documentPath.toStdString();
    return value;
}

Json serverTimestamp()
{
    return tagged("serverTimestamp");
}

Json deleteField()
{
    return tagged("deleteField");
}

// The overload fixes the JSON type of the number, which matters later: an integer added to an
// integer stays an integer, while a double on either side makes the sum a double.
Json increment(qint64 by)
{
    Json value = tagged("increment");
    value["by"] = by;
    return value;
}

Json increment(double by)
{
    Json value = tagged("increment");
    value["by"] = by;
    return value;
}

Json arrayUnion(const Json &elements)
{
    Json value = tagged("arrayUnion");
    // A single value is wrapped, so 5 is held as [5], while an array is taken as the list of
    // elements itself.
    value["elements"] = elements.is_array() ? elements : Json::array({elements});
    return value;
}

Json arrayRemove(const Json &elements)
{
    Json value = tagged("arrayRemove");
    value["elements"] = elements.is_array() ? elements : Json::array({elements});
    return value;
}

// The tag alone does not prove the content, so the members are checked too. Seconds are required;
// nanoseconds fall back to 0 when missing or not an integer.
std::optional<Timestamp> asTimestamp(const Json &value)
{
    if (kindOf(value) != ValueKind::Timestamp) {
        return std::nullopt;
    }
    const auto seconds = value.find("seconds");
    const auto nanos = value.find("nanos");
    if (seconds == value.end() || !seconds->is_number_integer()) {
        return std::nullopt;
    }
    const qint32 n = (nanos != value.end() && nanos->is_number_integer()) ? nanos->get<qint32>() : 0;
    return Timestamp(seconds->get<qint64>(), n);
}

std::optional<GeoPoint> asGeoPoint(const Json &value)
{
    if (kindOf(value) != ValueKind::GeoPoint) {
        return std::nullopt;
    }
    const auto lat = value.find("latitude");
    const auto lng = value.find("longitude");
    if (lat == value.end() || lng == value.end() || !lat->is_number() || !lng->is_number()) {
        return std::nullopt;
    }
    return GeoPoint {lat->get<double>(), lng->get<double>()};
}

std::optional<QString> asReferencePath(const Json &value)
{
    if (kindOf(value) != ValueKind::Reference) {
        return std::nullopt;
    }
    const auto path = value.find("path");
    if (path == value.end() || !path->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(path->get<std::string>());
}

// compareValues() switches on these ranks, and other code tests for 2 (numbers) and 3 (timestamps)
// directly, so they can only be renumbered together. Transforms share the last rank.
int typeOrder(const Json &value)
{
    switch (kindOf(value)) {
    case ValueKind::Null:
        return 0;
    case ValueKind::Boolean:
        return 1;
    case ValueKind::Integer:
    case ValueKind::Double:
        return 2;
    case ValueKind::Timestamp:
        return 3;
    case ValueKind::String:
        return 4;
    case ValueKind::Reference:
        return 5;
    case ValueKind::GeoPoint:
        return 6;
    case ValueKind::Array:
        return 7;
    case ValueKind::Map:
        return 8;
    default:
        return 9;
    }
}

// Returns -1, 0 or 1. The rank decides first, so the number 100 (rank 2) comes before the text "1"
// (rank 4). Past that test both sides have the same rank, and each case may read them alike.
int compareValues(const Json &a, const Json &b)
{
    const int ta = typeOrder(a);
    const int tb = typeOrder(b);
    if (ta != tb) {
        return ta < tb ? -1 : 1;
    }
    switch (ta) {
    case 0:
        return 0;
    case 1: {
        const bool x = a.get<bool>();
        const bool y = b.get<bool>();
        return x == y ? 0 : (x ? 1 : -1);
    }
    case 2:
        return compareNumbers(a, b);
    case 3: {
        // A missing or non-integer part counts as 0 instead of failing, because kindOf() knows a
        // timestamp by its tag only.
        const auto part = [](const Json &v, const char *key) {
            const auto it = v.find(key);
            return it != v.end() && it->is_number_integer() ? it->get<qint64>() : qint64(0);
        };
        const qint64 sa = part(a, "seconds");
        const qint64 sb = part(b, "seconds");
        if (sa != sb) {
            return sa < sb ? -1 : 1;
        }
        // Whole microseconds count: 1500 and 1999 nanoseconds both become 1 and compare equal,
        // while 2000 becomes 2.
        const qint64 na = part(a, "nanos") / 1000;
        const qint64 nb = part(b, "nanos") / 1000;
        return na < nb ? -1 : (na > nb ? 1 : 0);
    }
    case 4: {
        // The order is that of the UTF-8 bytes, not of a language: "Z" comes before "a".
        const int c = a.get_ref<const std::string &>().compare(b.get_ref<const std::string &>());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 5: {
        const int c = asReferencePath(a).value_or(QString()).compare(asReferencePath(b).value_or(QString()));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 6: {
        const auto x = asGeoPoint(a).value_or(GeoPoint());
        const auto y = asGeoPoint(b).value_or(GeoPoint());
        const int c = compareDoubles(x.latitude, y.latitude);
        return c != 0 ? c : compareDoubles(x.longitude, y.longitude);
    }
    case 7: {
        const size_t n = std::min(a.size(), b.size());
        // The first differing element decides. If one array is the start of the other, the shorter
        // comes first: [1, 2] before [1, 2, 0], and both before [1, 3].
        for (size_t i = 0; i < n; ++i) {
            const int c = compareValues(a[i], b[i]);
            if (c != 0) {
                return c;
            }
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    case 8: {
        // Members are compared in name order and not in stored order, so {"b": 1, "a": 2} equals
        // {"a": 2, "b": 1}.
        std::vector<const std::string *> ka;
        std::vector<const std::string *> kb;
        for (auto it = a.begin(); it != a.end(); ++it) {
            ka.push_back(&it.key());
        }
        for (auto it = b.begin(); it != b.end(); ++it) {
            kb.push_back(&it.key());
        }
        const auto byText = [](const std::string *x, const std::string *y) { return *x < *y; };
        std::sort(ka.begin(), ka.end(), byText);
        std::sort(kb.begin(), kb.end(), byText);
        const size_t n = std::min(ka.size(), kb.size());
        for (size_t i = 0; i < n; ++i) {
            // The name counts before the value: {"a": 9} comes before {"b": 1} without a look at
            // the 9.
            const int k = ka[i]->compare(*kb[i]);
            if (k != 0) {
                return k < 0 ? -1 : 1;
            }
            const int c = compareValues(a.at(*ka[i]), b.at(*kb[i]));
            if (c != 0) {
                return c;
            }
        }
        return ka.size() == kb.size() ? 0 : (ka.size() < kb.size() ? -1 : 1);
    }
    default:
        return a == b ? 0 : (a < b ? -1 : 1);
    }
}

bool valuesEqual(const Json &a, const Json &b)
{
    // compareValues() calls two NaN equal because sorting needs that, so they have to be caught
    // before it is asked.
    if (typeOrder(a) == 2 && typeOrder(b) == 2) {
        // NaN equals nothing, as in queries.
        if ((a.is_number_float() && std::isnan(a.get<double>()))
            || (b.is_number_float() && std::isnan(b.get<double>()))) {
            return false;
        }
    }
    return compareValues(a, b) == 0;
}

} // namespace veltra::platform::cloud
