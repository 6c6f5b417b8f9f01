#pragma once

#include "veltra/foundation/json.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

namespace veltra::json {

// Small, forgiving helpers over Json. Getters read one key of an object and answer the fallback when
// the value is not an object, the key is missing, or the value has another type; they never throw.

QString getString(const Json &object, const std::string &key, const QString &fallback = {});
// Integers; a floating-point value counts only when it is whole and in range.
qint64 getInt(const Json &object, const std::string &key, qint64 fallback = 0);
// Any number.
double getDouble(const Json &object, const std::string &key, double fallback = 0);
bool getBool(const Json &object, const std::string &key, bool fallback = false);
// A copy of the nested object or array; an empty object or array otherwise.
Json getObject(const Json &object, const std::string &key);
Json getArray(const Json &object, const std::string &key);
bool has(const Json &object, const std::string &key);

// A Json string holding `text`, and the text of a Json string (the fallback for any other value).
Json fromQString(const QString &text);
QString toQString(const Json &value, const QString &fallback = {});

// Parses JSON text; nothing on malformed input.
std::optional<Json> parse(const QByteArray &utf8);
std::optional<Json> parse(const QString &text);

// Compact text (no blanks), UTF-8; invalid UTF-8 inside strings is replaced rather than thrown.
QByteArray dumpUtf8(const Json &value);
QString dump(const Json &value);

} // namespace veltra::json
