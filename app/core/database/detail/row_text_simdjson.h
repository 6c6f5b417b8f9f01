#pragma once

// For the sources that parse table files and journals with simdjson (a large header: include it only there).
#include "veltra/foundation/json.h"

#include <simdjson.h>

namespace veltra::database::detail {

// The same document nlohmann's parser would build from the text: non-negative integers become unsigned
// numbers, object keys keep their order (a repeated key keeps its first place and its last value).
Json jsonFromElement(simdjson::dom::element element);

} // namespace veltra::database::detail
