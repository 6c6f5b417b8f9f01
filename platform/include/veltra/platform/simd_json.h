#pragma once

// For the sources that parse stored texts with simdjson (they include <simdjson.h> themselves).
#include "veltra/foundation/json.h"

namespace simdjson::dom {
class element;
} // namespace simdjson::dom

namespace veltra::platform {

// The same document nlohmann's parser would build from the text: non-negative integers become unsigned
// numbers, object keys keep their order (a repeated key keeps its first place and its last value).
Json jsonFromSimdElement(simdjson::dom::element element);

} // namespace veltra::platform
