#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/money.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Strict and lenient field readers shared by the campus records (inventory, transport). Strict readers
// throw std::runtime_error naming the field when it is missing or of another type.
namespace veltra::campus {

QString requiredText(const Json &map, const char *key);
// Absent or null: nothing; another type than text: an error.
std::optional<QString> optionalText(const Json &map, const char *key);
// Absent or null: `fallback`; another type than text: an error.
QString textOr(const Json &map, const char *key, const QString &fallback);
// Any stored number, fraction dropped (2.9 reads 2).
qint64 requiredInt(const Json &map, const char *key);
double requiredNumber(const Json &map, const char *key);
std::optional<double> optionalNumber(const Json &map, const char *key);
// A rupee number read exactly into paise.
Money requiredMoney(const Json &map, const char *key);
// ISO-8601 text (or the store's time stamp); a text that does not parse is an error.
QDateTime requiredDateTime(const Json &map, const char *key);
std::optional<QDateTime> optionalDateTime(const Json &map, const char *key);
// Lenient: nothing when absent or not parseable.
std::optional<QDateTime> lenientDateTime(const Json &map, const char *key);
bool boolOr(const Json &map, const char *key, bool fallback);

// Local ISO-8601 text without zone, milliseconds kept.
Json dateTimeJson(const QDateTime &at);
Json optionalDateTimeJson(const std::optional<QDateTime> &at);
Json textJson(const QString &text);
Json optionalTextJson(const std::optional<QString> &text);
// The rupee number of an amount ("40" is written 40.0).
Json moneyJson(Money amount);

} // namespace veltra::campus
