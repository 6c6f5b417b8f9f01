#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"

#include <QString>

#include <optional>

namespace veltra::sync::detail {

// Reads a time kept in a document field: ISO-8601 text or a cloud time stamp value. Anything else, and
// text that does not parse, is none.
std::optional<Timestamp> readCloudTime(const Json &value);

// The ISO text of `time` in the same form as `original`: UTC with "Z" when the original carried a zone,
// local wall-clock time otherwise.
QString isoTextLike(const QString &original, const Timestamp &time);

} // namespace veltra::sync::detail
