#pragma once

#include "veltra/foundation/json.h"

#include <nlohmann/json.hpp>

namespace veltra::saas {

// A map of fields answered by the tenancy services (counts, a summary, a bootstrap document). A struct
// rather than a bare Json, so that a task answering it can be awaited (a Json compares with anything,
// which breaks the awaiter's own checks).
struct SaasMap
{
    // Null when there is nothing (a missing document).
    Json fields;

    bool operator==(const SaasMap &) const = default;
};

} // namespace veltra::saas
