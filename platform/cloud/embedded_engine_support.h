#pragma once

#include "veltra/foundation/json.h"
#include "veltra/platform/platform_error.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

// Helpers that the parts of the embedded document engine share (embedded_document_engine.cpp, its writes and
// its queries).
namespace veltra::platform::detail {

PlatformError engineInvalid(const QString &message);
PlatformError engineUnavailable(const QString &message);
// A stored row is decoded without exceptions: a corrupt one is named in a "data-loss" error.
PlatformResult<Json> engineDecodeStored(std::string_view text, std::string_view collection, std::string_view id);
std::string engineUtf8(const QString &text);
std::vector<std::string> engineSplitFieldPath(const QString &path);
// The value at the dotted path's segments; null when a segment is missing or crosses a non-object.
const Json *engineLookup(const Json &data, const std::vector<std::string> &segments);
// An object that is a plain map, not a tagged cloud value.
bool engineIsPlainMap(const Json &value);

} // namespace veltra::platform::detail
