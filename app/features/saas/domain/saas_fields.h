#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltra::platform {
struct DocumentSnapshot;
}

namespace veltra::saas::detail {

// Readers of tenancy documents: a missing key, or a value of another type, reads as the default.
const Json &documentData(const platform::DocumentSnapshot &snapshot);
QString text(const Json &data, const char *key, const QString &fallback = {});
std::optional<QString> optionalText(const Json &data, const char *key);
bool flag(const Json &data, const char *key, bool fallback);
double number(const Json &data, const char *key, double fallback = 0);
// Any stored number, truncated towards zero.
qint64 wholeNumber(const Json &data, const char *key);
// A cloud time stamp as local date-time; nothing when absent or not a time stamp.
std::optional<QDateTime> dateTime(const Json &data, const char *key);
// A copy of the stored map, or an empty map.
Json map(const Json &data, const char *key);

// Writers: the key only when the value is set.
void putOptional(Json &data, const char *key, const std::optional<QString> &value);
void putOptional(Json &data, const char *key, const std::optional<QDateTime> &value);

} // namespace veltra::saas::detail
