#pragma once

#include "veltra/foundation/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace veltra::database {

enum class LocalSearchMode { contains };

// What `query` of the local store keeps, in which order, and how many.
struct LocalQuery
{
    // Keep only rows whose "schoolId" equals it.
    std::optional<QString> schoolId;
    // Case-insensitive substring search over `searchFields`; ignored when absent or blank.
    std::optional<QString> search;
    QStringList searchFields;
    LocalSearchMode searchMode = LocalSearchMode::contains;
    // Rows skipped after sorting, and the most rows returned.
    int offset = 0;
    int limit = 100000;
    // Equality filters on top-level fields, all of which must hold; a missing field equals only null.
    std::vector<std::pair<QString, Json>> filters;
};

} // namespace veltra::database
