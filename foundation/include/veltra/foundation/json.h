#pragma once

#include <nlohmann/json_fwd.hpp>

namespace veltra {

// Documents keep the order of their keys, as the stored files and cloud documents do.
using Json = nlohmann::ordered_json;

} // namespace veltra
