#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltra::database {

// A date-time as the codec reads it: an instant, microsecond precision, and whether it is UTC.
struct DateTimeValue
{
    Timestamp instant;
    bool isUtc = false;

    // "2025-04-01T09:30:00.000" for a local instant, "2025-04-01T04:00:00.000Z" for a UTC one; three
    // further digits when the microseconds are not zero.
    QString toIso() const;
    QDateTime toDateTime() const;

    bool operator==(const DateTimeValue &) const = default;
};

// Turns cloud values into plain JSON and reads loosely typed stored values back. Pure functions.
// Normalising is for what crosses from the back end (downloaded documents) and for stored rows read back
// (an older version may have stored tagged values); a typed record's toJson is plain already and is stored
// as it is (LocalDatabase::putNormalized).
class EntityJsonCodec
{
public:
    EntityJsonCodec() = delete;

    // Every member of the record normalised, the record itself never taken for a value: cloud time stamps
    // (only the platform layer's tagged form) become local ISO text, references their document id,
    // geographic points {"latitude", "longitude"}; objects and lists are walked. Any other object, one with
    // members named "seconds" included, is data and stays an object. A value that is not an object is
    // normalised as a single value.
    static Json normalize(const Json &map);
    static Json normalizeValue(const Json &value);
    // normalizeValue without copying: only the values that change are replaced.
    static void normalizeInPlace(Json &value);

    // Reads ISO-8601 text, epoch seconds or milliseconds, {"seconds", "nanoseconds"} objects and cloud
    // time stamps; none for anything else. Only a field that the caller reads as a date-time is read so.
    static std::optional<DateTimeValue> tryParseDateTime(const Json &value);
    // tryParseDateTime, else 1970-01-01T00:00:00.000Z.
    static DateTimeValue asDateTime(const Json &value);

    // Null and unrecognised texts read true; "false", "0", "no" (any case, blanks around) and 0 read false.
    static bool asBool(const Json &value);
    // Integers as they are, floating-point numbers truncated, decimal or 0x-hexadecimal text; else 0.
    static qint64 asInt(const Json &value);
    // Texts as they are, numbers and booleans in their text form, references and objects with a text
    // "id" as that id; null and other objects give the empty text.
    static QString asString(const Json &value);

    // A cloud document's data as a plain record whose "id" is the document id.
    static Json fromFirestoreData(const Json &data, const QString &id);
    // A local row turned back into its record: the normalised payload with the row's id, or the whole
    // row normalised when it has no payload object.
    static Json domainMap(const Json &row);

    // domainMap without the copy, for a row that is plain JSON already (normalize would change nothing):
    // `map` is the object to read and `id` the value that domainMap gives its "id" (null: none). For any
    // other row, none: call domainMap.
    struct DomainView
    {
        const Json *map = nullptr;
        const Json *id = nullptr;
    };
    static std::optional<DomainView> domainView(const Json &row);
    // Whether normalizeValue gives the value back unchanged.
    static bool isNormal(const Json &value);
};

} // namespace veltra::database
