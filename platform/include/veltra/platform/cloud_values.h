#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"

#include <QString>

#include <optional>

// The cloud's own value types inside `veltra::Json`. Plain JSON (null, booleans, 64-bit integers,
// floating-point numbers, texts, arrays, objects) is itself; every other cloud value travels as an object
// tagged with the key kCloudTypeKey, made and read only through the helpers below:
//
//   time stamp          {"__cloudType": "timestamp", "seconds": S, "nanos": N}    (microsecond precision)
//   geographic point    {"__cloudType": "geopoint", "latitude": D, "longitude": D}
//   document reference  {"__cloudType": "reference", "path": "collection/doc"}
//
// Field transforms are tagged the same way; they may appear only in values handed to a write, and the
// store resolves them when the write commits:
//
//   server time         {"__cloudType": "serverTimestamp"}       one time per commit
//   delete field        {"__cloudType": "deleteField"}           removes the field (merge/update only)
//   increment           {"__cloudType": "increment", "by": N}    integer stays integer, otherwise double
//   array union         {"__cloudType": "arrayUnion", "elements": [...]}   appends those not present
//   array remove        {"__cloudType": "arrayRemove", "elements": [...]}  removes every equal element
//
// Integers and floating-point numbers are distinct: 1 and 1.0 are stored and read back as what they were,
// although they compare equal in queries, as numbers do.
namespace veltra::platform::cloud {

inline constexpr const char *kCloudTypeKey = "__cloudType";

enum class ValueKind {
    Null,
    Boolean,
    Integer,
    Double,
    String,
    Array,
    Map,
    Timestamp,
    GeoPoint,
    Reference,
    // Transforms
    ServerTimestamp,
    DeleteField,
    Increment,
    ArrayUnion,
    ArrayRemove,
};

struct GeoPoint
{
    double latitude = 0;
    double longitude = 0;
    bool operator==(const GeoPoint &) const = default;
};

ValueKind kindOf(const Json &value);
// A value the back end turns into something else when it commits (a server time, a field removal, ...).
bool isTransformKind(ValueKind kind);
bool isTransform(const Json &value);
// True when the value or anything nested in it is a transform.
bool containsTransform(const Json &value);

// Makers.
Json timestampValue(const Timestamp &timestamp);
Json geoPointValue(const GeoPoint &point);
Json referenceValue(const QString &documentPath);
Json serverTimestamp();
Json deleteField();
Json increment(qint64 by);
Json increment(double by);
Json arrayUnion(const Json &elements); // elements: an array
Json arrayRemove(const Json &elements); // elements: an array

// Readers: the value when it is of that kind, otherwise none.
std::optional<Timestamp> asTimestamp(const Json &value);
std::optional<GeoPoint> asGeoPoint(const Json &value);
std::optional<QString> asReferencePath(const Json &value);

// The fixed order of values of different kinds, then within a kind: null < booleans < numbers (integers
// and doubles compared as numbers; NaN first) < time stamps < texts (by UTF-8 bytes) < references (by
// path) < geographic points (latitude, then longitude) < arrays (element by element) < maps (key by key,
// keys sorted). Answers <0, 0, >0.
int compareValues(const Json &a, const Json &b);
// Equality as queries see it (so 1 == 1.0).
bool valuesEqual(const Json &a, const Json &b);
// The kind's rank in the order above; range filters only match values of the same rank.
int typeOrder(const Json &value);

} // namespace veltra::platform::cloud
