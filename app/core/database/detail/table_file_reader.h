#pragma once

#include "veltra/foundation/json.h"

#include <QString>

#include <string>
#include <utility>
#include <vector>

namespace veltra::database::detail {

// What a table file holds.
struct TableFileContent
{
    bool exists = false;
    // The top-level value is an object; otherwise the table stays as it is.
    bool isObject = false;
    // The entries whose value is an object, in file order; a later duplicate id replaces an earlier one
    // when applied.
    std::vector<std::pair<std::string, Json>> rows;
    // Why the file could not be read or parsed; empty when it could.
    QString error;
};

// Reads and parses a table file without building the top-level object (which would be slow for large
// tables). Throws std::runtime_error when the file cannot be read or is not valid JSON. Safe on any thread.
TableFileContent readTableFile(const QString &path);

} // namespace veltra::database::detail
