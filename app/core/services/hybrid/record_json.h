#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Reading and writing the JSON form of school records. A reader throws std::invalid_argument naming the
// key when a required value is missing or of the wrong kind, so that one bad record fails its whole read.
namespace veltra::hybrid::record_json {

// ISO-8601 text: a local time without zone ("2026-03-05T09:30:00.000"), a UTC time ending in "Z".
QString isoText(const QDateTime &dateTime);
Json isoValue(const std::optional<QDateTime> &dateTime);
// The ISO-8601 text as a date-time in the zone it names (local when it names none).
std::optional<QDateTime> parseIso(const QString &text);
// "yyyy-MM-dd" of the date-time in the zone it carries.
QString dateKey(const QDateTime &dateTime);

QString requiredText(const Json &map, const char *key);
std::optional<QString> optionalText(const Json &map, const char *key);
QDateTime requiredDateTime(const Json &map, const char *key);
std::optional<QDateTime> optionalDateTime(const Json &map, const char *key);
// A number, a fraction truncated toward zero.
qint64 requiredInt(const Json &map, const char *key);
qint64 optionalInt(const Json &map, const char *key, qint64 fallback);
bool optionalBool(const Json &map, const char *key, bool fallback);
// A list of texts; missing or null: empty.
QStringList textList(const Json &map, const char *key);
Json textListValue(const QStringList &list);
Json textValue(const std::optional<QString> &text);

// A person's name from a student, teacher or staff document: first, middle and last name, empty ones left out.
QString personName(const Json &map);
// The text form of a field: a text as it is, another value as its JSON; absent, null or no map: empty.
QString fieldText(const Json &map, const char *key);

} // namespace veltra::hybrid::record_json
