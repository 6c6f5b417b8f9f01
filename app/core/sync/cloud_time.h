#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"

#include <QString>

#include <optional>

namespace veltra::sync::detail {

// Reads a time kept in a document field: ISO-8601 text or a cloud time stamp value. Anything else, and
// text that does not parse, is none.
std::optional<Timestamp> readCloudTime(const Json &value);

// Whether an ISO-8601 text carries a time of day after its date ("2025-04-01T09:30", "2025-04-01 09:30"),
// as opposed to a date alone.
bool hasTimePart(const QString &text);

// The ISO text of `time` in the same form as `original`: UTC with "Z" when the original carried a zone,
// local wall-clock time otherwise.
QString isoTextLike(const QString &original, const Timestamp &time);

} // namespace veltra::sync::detail
