/*
 * Converts records holding cloud values (time stamps, references, geo points) into plain JSON, and
 * reads dates, booleans, integers and texts out of loosely typed values. normalize,
 * fromFirestoreData and domainMap end in the recursive normalizeValue; normalizeInPlace makes the
 * same conversions inside its argument. isNormal mirrors those cases, so that domainView can point
 * into a row where domainMap would build a copy. Dates from ISO texts pass through IsoParts,
 * filled by a quick reader or, failing that, by a pattern. State kept between calls is limited to
 * a per-thread cache of the last formatted second and the compiled pattern.
 */
#include "core/database/entity_json_codec.h"

#include "core/database/detail/cloud_value_reader.h"
#include "core/database/detail/value_text.h"
#include "veltra/foundation/date_utils.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace veltra::database {

namespace {

// The widest range of instants the codec accepts: 100,000,000 days either side of the epoch.
constexpr qint64 kMaxEpochMillis = 8640000000000000LL;

// A cloud time stamp's local ISO text, as Timestamp::toLocalIso writes it. The text up to the fraction is
// kept for the last second asked about (and the TZ it was made under, re-read at least once a second):
// the time stamps of one download mostly share a few seconds, and the fraction is cheap to write.
std::string codecLocalIsoText(const Timestamp &stamp)
{
    // One cache per thread, so no lock is needed. The minimum value marks it as empty.
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local qint64 cachedAt = 0;
    thread_local std::string cachedZone;
    thread_local std::string cachedPrefix; // "yyyy-MM-ddTHH:mm:ss."
    const char *zoneVariable = std::getenv("TZ");
    // The line break stands for an unset TZ, which keeps it distinct from a TZ that is set but
    // empty.
    const std::string_view zone = zoneVariable ? std::string_view(zoneVariable) : std::string_view("\n");
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    // The age counts from the last rebuild, not the last use, so even a steadily used prefix is
    // rebuilt after 1000 ms.
    if (stamp.seconds() != cachedSecond || zone != cachedZone || now - cachedAt >= 1000) {
        std::string text = stamp.toLocalIso().toStdString();
        const size_t dot = text.rfind('.');
        // Without a fraction the text cannot be split into prefix and digits: it is returned whole
        // and the cache is marked empty.
        if (dot == std::string::npos) {
            cachedSecond = std::numeric_limits<qint64>::min();
            return text;
        }
        // The point stays in the prefix because appendIsoFraction writes digits only.
        cachedPrefix.assign(text, 0, dot + 1);
        cachedSecond = stamp.seconds();
        cachedAt = now;
        cachedZone.assign(zone);
    }
    std::string text;
    text.reserve(cachedPrefix.size() + 6);
    text.append(cachedPrefix);
    detail::appendIsoFraction(text, stamp.nanoseconds());
    return text;
}

// Null is not included; callers that pass null through test for it themselves.
bool isPrimitive(const Json &value)
{
    return value.is_string() || value.is_number() || value.is_boolean();
}

std::optional<DateTimeValue> utcFromMillis(qint64 millis)
{
    if (millis > kMaxEpochMillis || millis < -kMaxEpochMillis) {
        return std::nullopt;
    }
    return DateTimeValue {Timestamp::fromMillis(millis), true};
}

// Reads a number as a whole one, dropping the fraction towards zero: -1.9 gives -1. An unsigned
// value above the qint64 maximum is held at that maximum, while a float that is not finite or is
// beyond 9.0e18 gives no result, as does anything that is not a number.
std::optional<qint64> truncatedNumber(const Json &value)
{
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<quint64>();
            return u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                   : qint64(u);
        }
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The limit lies below 2^63 (about 9.22e18), so the cast further down stays within qint64.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18) {
            return std::nullopt;
        }
        return qint64(std::trunc(d));
    }
    return std::nullopt;
}

// Finds a member and treats null like a missing one, which lets callers fall back to another name
// or source. The pointer leads into `object` and holds only while that is unchanged.
const Json *member(const Json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// The fields of an ISO-8601 text, as the pattern of isoPartsOfPattern captures them.
struct IsoParts
{
    // Fields the text leaves out stay 0, so a bare date means midnight; with `utc` false the clock
    // time is local.
    int year = 0;
    int month = 0;
    int day = 0;
    qint64 hours = 0;
    qint64 minutes = 0;
    qint64 seconds = 0;
    qint64 micros = 0; // the first six digits of the fraction
    bool utc = false;  // a zone is given: "Z" or an offset
    qint64 offsetSign = 0; // 0 without an offset
    // The size of the offset without its sign: "-05:30" gives 330 here and -1 in offsetSign.
    qint64 offsetMinutes = 0;
};

// Reads the wider set of ISO forms, such as "20240305T1407", years of up to six digits with a
// sign, or an offset without minutes. The pattern is anchored at both ends, so extra characters
// refuse the whole text. It checks digits, not ranges: month 13 passes and is resolved by
// dateTimeOfIsoParts.
std::optional<IsoParts> isoPartsOfPattern(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[Tt ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
        R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    const auto m = re.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    IsoParts parts;
    parts.year = m.captured(1).toInt();
    parts.month = m.captured(2).toInt();
    parts.day = m.captured(3).toInt();
    // An optional group that took no part is captured as empty and converts to 0.
    parts.hours = m.captured(4).toLongLong();
    parts.minutes = m.captured(5).toLongLong();
    parts.seconds = m.captured(6).toLongLong();
    // Cut, not rounded, to six digits and then padded on the right: "5" becomes 500000 and
    // "1234567" becomes 123456.
    QString fraction = m.captured(7).left(6);
    while (fraction.size() < 6) {
        fraction.append(QLatin1Char('0'));
    }
    parts.micros = fraction.toLongLong();
    parts.utc = !m.captured(8).isEmpty();
    // "Z" fills group 8 but not the sign in group 9, so the offset stays 0.
    if (!m.captured(9).isEmpty()) {
        parts.offsetMinutes = m.captured(10).toLongLong() * 60 + m.captured(11).toLongLong();
        parts.offsetSign = m.captured(9) == QLatin1String("-") ? -1 : 1;
    }
    return parts;
}

// The usual forms, read without the pattern: "YYYY-MM-DD", optionally followed by "THH:MM" (or a space or
// "t" for the "T"), ":SS", a fraction and "Z" or "+HH:MM" / "-HH:MM". The pattern captures the same fields
// from these texts; any other text is left to it.
std::optional<IsoParts> isoPartsOfUsualForm(std::string_view text)
{
    // The reading position shared by `digits` and `literal`; both move it only when they succeed.
    // An empty result from this function means "not a usual form", not "not a date": parseIsoText
    // then tries the pattern.
    size_t at = 0;
    const auto digits = [&](size_t count) -> std::optional<qint64> {
        if (at + count > text.size()) {
            return std::nullopt;
        }
        qint64 value = 0;
        for (size_t i = 0; i < count; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        at += count;
        return value;
    };
    const auto literal = [&](char expected) {
        if (at < text.size() && text[at] == expected) {
            ++at;
            return true;
        }
        return false;
    };
    IsoParts parts;
    const auto year = digits(4);
    if (!year || !literal('-')) {
        return std::nullopt;
    }
    const auto month = digits(2);
    if (!month || !literal('-')) {
        return std::nullopt;
    }
    const auto day = digits(2);
    if (!day) {
        return std::nullopt;
    }
    parts.year = int(*year);
    parts.month = int(*month);
    parts.day = int(*day);
    if (at == text.size()) {
        return parts;
    }
    if (!literal('T') && !literal('t') && !literal(' ')) {
        return std::nullopt;
    }
    const auto hours = digits(2);
    if (!hours || !literal(':')) {
        return std::nullopt;
    }
    const auto minutes = digits(2);
    if (!minutes) {
        return std::nullopt;
    }
    parts.hours = *hours;
    parts.minutes = *minutes;
    if (literal(':')) {
        const auto seconds = digits(2);
        if (!seconds) {
            return std::nullopt;
        }
        parts.seconds = *seconds;
        if (literal('.') || literal(',')) {
            const size_t first = at;
            qint64 micros = 0;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                // Digits after the sixth are passed over without being counted, and the loop below
                // scales shorter fractions up: ".5" reads 5, which five steps turn into 500000.
                if (at - first < 6) {
                    micros = micros * 10 + (text[at] - '0');
                }
                ++at;
            }
            if (at == first) {
                return std::nullopt;
            }
            for (size_t kept = std::min<size_t>(at - first, 6); kept < 6; ++kept) {
                micros *= 10;
            }
            parts.micros = micros;
        }
    }
    // Ending here also guarantees that text[at] below has a character to look at.
    if (at == text.size()) {
        return parts;
    }
    if (literal('Z') || literal('z')) {
        parts.utc = true;
    } else if (text[at] == '+' || text[at] == '-') {
        const qint64 sign = text[at] == '-' ? -1 : 1;
        ++at;
        const auto offsetHours = digits(2);
        // "+05" and "+0530" leave here and are read by the pattern instead.
        if (!offsetHours || !literal(':')) {
            return std::nullopt;
        }
        const auto offsetMinutes = digits(2);
        if (!offsetMinutes) {
            return std::nullopt;
        }
        parts.utc = true;
        parts.offsetSign = sign;
        parts.offsetMinutes = *offsetHours * 60 + *offsetMinutes;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    return parts;
}

// ISO-8601 calendar date with an optional time; out-of-range fields roll over into the next unit, as the
// stored texts of the system were read.
std::optional<DateTimeValue> dateTimeOfIsoParts(const IsoParts &parts)
{
    // Counting on from 1 January is what lets fields roll over: "2023-02-30" is 1 February plus 29
    // days, so 2 March, and month 13 is January of the next year. A year QDate does not know, such
    // as 0, gives no result.
    const QDate firstOfYear(parts.year, 1, 1);
    if (!firstOfYear.isValid()) {
        return std::nullopt;
    }
    const QDate date = firstOfYear.addMonths(parts.month - 1).addDays(parts.day - 1);
    if (!date.isValid()) {
        return std::nullopt;
    }
    // Hours may exceed 23: with a zone given, 25:00 is simply added to midnight and lands at 01:00
    // on the next day.
    const qint64 timeMicros = ((parts.hours * 60 + parts.minutes) * 60 + parts.seconds) * 1000000 + parts.micros;
    qint64 epochMicros = 0;
    // Instants far outside the accepted range are refused before they are scaled to microseconds.
    const auto outOfRange = [](qint64 millis) { return millis > kMaxEpochMillis || millis < -kMaxEpochMillis; };
    if (parts.utc) {
        const qint64 dayMillis = QDateTime(date, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        if (outOfRange(dayMillis)) {
            return std::nullopt;
        }
        // A positive offset means a clock ahead of UTC, so it is subtracted: 12:00+02:00 is 10:00
        // UTC.
        epochMicros = dayMillis * 1000 + timeMicros - parts.offsetSign * parts.offsetMinutes * 60 * 1000000;
    } else {
        const qint64 ms = timeMicros / 1000;
        const auto local = localEpochMs(date, ms);
        if (!local || outOfRange(*local)) {
            return std::nullopt;
        }
        // localEpochMs works in milliseconds, so the rest is added back: a fraction of 123456
        // microseconds goes in as 123 ms and regains its 456.
        epochMicros = *local * 1000 + (timeMicros - ms * 1000);
    }
    // Time and offset can carry a day that was just inside the range past its edge, so the final
    // instant is tested again.
    if (epochMicros / 1000 > kMaxEpochMillis || epochMicros / 1000 < -kMaxEpochMillis) {
        return std::nullopt;
    }
    return DateTimeValue {Timestamp::fromMicros(epochMicros), parts.utc};
}

// The quick reader goes first. When it succeeds but the date is impossible, the pattern is not
// tried, since it would capture the same fields.
std::optional<DateTimeValue> parseIsoText(const std::string &text)
{
    if (const auto parts = isoPartsOfUsualForm(text)) {
        return dateTimeOfIsoParts(*parts);
    }
    const auto parts = isoPartsOfPattern(QString::fromStdString(text));
    return parts ? dateTimeOfIsoParts(*parts) : std::nullopt;
}

// Reads a time stamp given as an object with seconds and optional nanoseconds; the names without
// underscore win, and a null member counts as missing. The result is cut to milliseconds:
// 1700000000 s and 123456789 ns give 1700000000123. Nanoseconds that are present but not a number
// refuse the whole value.
std::optional<DateTimeValue> parseSecondsObject(const Json &object)
{
    const Json *seconds = member(object, "seconds");
    if (!seconds) {
        seconds = member(object, "_seconds");
    }
    if (!seconds || !seconds->is_number()) {
        return std::nullopt;
    }
    const Json *nanos = member(object, "nanoseconds");
    if (!nanos) {
        nanos = member(object, "_nanoseconds");
    }
    qint64 nanoValue = 0;
    if (nanos) {
        const auto n = truncatedNumber(*nanos);
        if (!n) {
            return std::nullopt;
        }
        nanoValue = *n;
    }
    const auto s = truncatedNumber(*seconds);
    // Tested in seconds, before the multiplication by 1000, which could otherwise overflow.
    if (!s || *s > kMaxEpochMillis / 1000 || *s < -kMaxEpochMillis / 1000) {
        return std::nullopt;
    }
    return utcFromMillis(*s * 1000 + nanoValue / 1000000);
}

// Reads an optional sign, an optional "0x" and digits, with blanks allowed only around the whole:
// "-0x1F" gives -31. A fraction, a lone sign or a number that does not fit gives no result.
std::optional<qint64> parseIntText(const QString &raw)
{
    QString text = raw.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    bool negative = false;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) {
        negative = text.startsWith(QLatin1Char('-'));
        text.remove(0, 1);
    }
    int base = 10;
    if (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X"))) {
        base = 16;
        text.remove(0, 2);
    }
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // toULongLong would itself put up with some signs and blanks, so a second sign or a blank
    // after the first is refused here. isDigit also accepts digits of other scripts, which the
    // test against 127 turns away.
    for (const QChar c : text) {
        const bool ok = base == 10 ? (c >= QLatin1Char('0') && c <= QLatin1Char('9')) : c.isDigit()
                || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
        if (!ok || c.unicode() > 127) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qulonglong magnitude = text.toULongLong(&ok, base);
    if (!ok) {
        return std::nullopt;
    }
    if (negative) {
        // The negative side reaches one further than the positive: 9223372036854775808 is allowed
        // here and, negated as unsigned, becomes the qint64 minimum.
        if (magnitude > qulonglong(std::numeric_limits<qint64>::max()) + 1) {
            return std::nullopt;
        }
        return qint64(0 - magnitude);
    }
    // Only decimal texts are held to the signed range. A hexadecimal one may use all 64 bits and
    // keeps its bit pattern: 0xFFFFFFFFFFFFFFFF reads as -1.
    if (base == 10 && magnitude > qulonglong(std::numeric_limits<qint64>::max())) {
        return std::nullopt;
    }
    return qint64(magnitude);
}

} // namespace

QString DateTimeValue::toIso() const
{
    return isUtc ? instant.toIsoUtc() : instant.toLocalIso();
}

QDateTime DateTimeValue::toDateTime() const
{
    return isUtc ? instant.toUtcDateTime() : instant.toDateTime();
}

Json EntityJsonCodec::normalize(const Json &map)
{
    // A record is read member by member: the record itself is never taken for a value, whatever members
    // it happens to have.
    if (!map.is_object()) {
        return normalizeValue(map);
    }
    Json out = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        out[it.key()] = normalizeValue(it.value());
    }
    return out;
}

// Returns a converted copy, at any depth. The cloud forms are tried before plain objects, because
// an object that represents one must be replaced as a whole, not walked member by member. Time
// stamps become local ISO texts, references their id, and geo points an object with just latitude
// and longitude.
Json EntityJsonCodec::normalizeValue(const Json &value)
{
    if (value.is_null() || isPrimitive(value)) {
        return value;
    }
    if (const auto stamp = detail::cloudTimestamp(value)) {
        return Json(codecLocalIsoText(*stamp));
    }
    if (const auto id = detail::cloudReferenceId(value)) {
        return Json(id->toStdString());
    }
    if (const auto point = detail::cloudGeoPoint(value)) {
        Json out = Json::object();
        out["latitude"] = point->first;
        out["longitude"] = point->second;
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            out[it.key()] = normalizeValue(it.value());
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto &element : value) {
            out.push_back(normalizeValue(element));
        }
        return out;
    }
    return value;
}

// The conversions of normalizeValue without copying what is already plain. Unlike normalize, it
// tests the outermost value too, so a whole record that has the form of a cloud value is replaced
// by the converted value.
void EntityJsonCodec::normalizeInPlace(Json &value)
{
    if (value.is_null() || isPrimitive(value)) {
        return;
    }
    if (const auto stamp = detail::cloudTimestamp(value)) {
        value = Json(codecLocalIsoText(*stamp));
        return;
    }
    if (const auto id = detail::cloudReferenceId(value)) {
        value = Json(id->toStdString());
        return;
    }
    if (const auto point = detail::cloudGeoPoint(value)) {
        Json out = Json::object();
        out["latitude"] = point->first;
        out["longitude"] = point->second;
        value = std::move(out);
        return;
    }
    if (value.is_object()) {
        // Values are replaced during the walk, but no member is added or removed, so the iterator
        // stays valid.
        for (auto it = value.begin(); it != value.end(); ++it) {
            normalizeInPlace(it.value());
        }
        return;
    }
    if (value.is_array()) {
        for (auto &element : value) {
            normalizeInPlace(element);
        }
    }
}

std::optional<DateTimeValue> EntityJsonCodec::tryParseDateTime(const Json &value)
{
    if (value.is_null()) {
        return std::nullopt;
    }
    if (const auto stamp = detail::cloudTimestamp(value)) {
        // Marked as not UTC so that toIso writes local time, the same form normalizeValue gives a
        // time stamp.
        return DateTimeValue {*stamp, false};
    }
    if (value.is_string()) {
        return parseIsoText(value.get_ref<const std::string &>());
    }
    if (value.is_number()) {
        const auto n = truncatedNumber(value);
        if (!n) {
            return std::nullopt;
        }
        // The size decides the unit: 1700000000000 is taken as milliseconds, 1700000000 as
        // seconds. Numbers up to and including 1000000000, negative ones among them, are not taken
        // as dates.
        if (*n > 1000000000000LL) {
            return utcFromMillis(*n);
        }
        if (*n > 1000000000LL) {
            return utcFromMillis(*n * 1000);
        }
        return std::nullopt;
    }
    if (value.is_object()) {
        return parseSecondsObject(value);
    }
    return std::nullopt;
}

// Never fails: whatever cannot be read becomes a default Timestamp marked UTC. Callers that must
// tell a missing date from a real one need tryParseDateTime.
DateTimeValue EntityJsonCodec::asDateTime(const Json &value)
{
    if (auto parsed = tryParseDateTime(value)) {
        return *parsed;
    }
    return DateTimeValue {Timestamp(), true};
}

// Leans towards true: only false, zero and the texts "false", "0" and "no" (in any case, blanks
// around them ignored) are false. Null, objects and lists are true, and so is a text such as
// "off".
bool EntityJsonCodec::asBool(const Json &value)
{
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() != 0.0;
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
        return !(text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no"));
    }
    return true;
}

// Always answers a number, with 0 for what cannot be read. Floats too large are held at the ends
// of the range here, whereas truncatedNumber refuses them. Texts must be whole numbers: "12.5"
// gives 0, not 12.
qint64 EntityJsonCodec::asInt(const Json &value)
{
    if (value.is_number_integer()) {
        return truncatedNumber(value).value_or(0);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) {
            return 0;
        }
        if (d >= 9.2e18) {
            return std::numeric_limits<qint64>::max();
        }
        if (d <= -9.2e18) {
            return std::numeric_limits<qint64>::min();
        }
        return qint64(std::trunc(d));
    }
    if (value.is_string()) {
        return parseIntText(QString::fromStdString(value.get<std::string>())).value_or(0);
    }
    return 0;
}

// Gives a reference or an object as its id, so a field may hold either the id or the thing it
// names. Lists come out as compact JSON.
QString EntityJsonCodec::asString(const Json &value)
{
    if (value.is_null()) {
        return QString();
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_number() || value.is_boolean()) {
        return detail::scalarText(value);
    }
    if (const auto id = detail::cloudReferenceId(value)) {
        return *id;
    }
    if (value.is_object()) {
        const Json *id = member(value, "id");
        // An id that is not a text, such as a number, is not converted; the object then gives an
        // empty text.
        if (id && id->is_string()) {
            return QString::fromStdString(id->get<std::string>());
        }
        return QString();
    }
    return detail::valueText(value);
}

Json EntityJsonCodec::fromFirestoreData(const Json &data, const QString &id)
{
    Json out = Json::object();
    if (data.is_object()) {
        for (auto it = data.begin(); it != data.end(); ++it) {
            out[it.key()] = it.value();
        }
    }
    // Written after the members are copied, so the given id replaces an "id" inside the data. Data
    // that is not an object yields a record with the id alone.
    out["id"] = id.toStdString();
    return normalize(out);
}

// Unwraps a row that keeps its record under "payload", letting the row's id win:
// {"id":"a","payload":{"id":"b","n":1}} becomes {"id":"a","n":1}. That branch always sets "id", to
// null if neither side has one. Any other row is normalized as it stands, and no id is added.
Json EntityJsonCodec::domainMap(const Json &row)
{
    if (row.is_object()) {
        const auto payload = row.find("payload");
        if (payload != row.end() && payload->is_object()) {
            Json out = normalize(*payload);
            const Json *rowId = member(row, "id");
            if (rowId) {
                out["id"] = *rowId;
            } else {
                const Json *ownId = member(*payload, "id");
                out["id"] = ownId ? normalizeValue(*ownId) : Json(nullptr);
            }
            return out;
        }
    }
    return normalize(row);
}

// Must be kept in step with normalizeValue: a conversion added there but not here would let
// domainView hand out values that are still unconverted.
bool EntityJsonCodec::isNormal(const Json &value)
{
    // The cases of normalizeValue that build something new; every other value comes back as it was.
    if (value.is_null() || isPrimitive(value)) {
        return true;
    }
    if (value.is_object()) {
        if (detail::cloudTimestamp(value) || detail::cloudReferenceId(value) || detail::cloudGeoPoint(value)) {
            return false;
        }
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!isNormal(it.value())) {
                return false;
            }
        }
        return true;
    }
    if (value.is_array()) {
        for (const auto &element : value) {
            if (!isNormal(element)) {
                return false;
            }
        }
        return true;
    }
    // Binary values end here. normalizeValue would return them unchanged, but answering false
    // merely denies the caller the view.
    return false;
}

namespace {

// Whether normalize gives the record back unchanged: it reads a record member by member.
bool codecRecordIsNormal(const Json &record)
{
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (!EntityJsonCodec::isNormal(it.value())) {
            return false;
        }
    }
    return true;
}

} // namespace

// The counterpart of domainMap that copies nothing: both pointers lead into `row` and hold only
// while it lives unchanged. No result means that the row is not an object or that something in it
// needs converting, which takes domainMap.
std::optional<EntityJsonCodec::DomainView> EntityJsonCodec::domainView(const Json &row)
{
    if (!row.is_object()) {
        return std::nullopt;
    }
    const auto payload = row.find("payload");
    if (payload != row.end() && payload->is_object()) {
        if (!codecRecordIsNormal(*payload)) {
            return std::nullopt;
        }
        const Json *rowId = member(row, "id");
        // The id is handed out separately because the payload is not altered and may still carry
        // another one. The row's own id is not checked for being normal, just as domainMap copies
        // it as it is. The pointer is null when neither side has an id.
        return DomainView {&*payload, rowId ? rowId : member(*payload, "id")};
    }
    if (!codecRecordIsNormal(row)) {
        return std::nullopt;
    }
    return DomainView {&row, member(row, "id")};
}

} // namespace veltra::database
