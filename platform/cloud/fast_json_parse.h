#pragma once

#include "veltra/foundation/json.h"

#include <optional>
#include <string_view>

namespace veltra::platform::detail {

// A JSON text parsed with simdjson (several times faster than the foundation's parser), the foundation's parser
// deciding where simdjson refuses the text or would read a value differently ("-0", numbers beyond 64 bits):
// the same value as json::parseText, none where that gives none.
std::optional<Json> parseJsonFast(std::string_view text);

} // namespace veltra::platform::detail
