#pragma once

// For the sources that parse table files and journals with simdjson (a large header: include it only there).
#include "veltra/foundation/json.h"
#include "veltra/platform/simd_json.h"

#include <simdjson.h>

namespace veltra::database::detail {

// The same document nlohmann's parser would build from the text (the platform's reading of it).
inline Json jsonFromElement(simdjson::dom::element element)
{
    return platform::jsonFromSimdElement(element);
}

} // namespace veltra::database::detail
