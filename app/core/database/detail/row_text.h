#pragma once

#include "veltra/foundation/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra::database::detail {

struct StoredRow;

// Rows held as JSON text (see StoredRow). Every text passed here is followed by at least simdjson's padding
// of readable bytes, as the bytes of a RowSource are.

// The readable bytes that a buffer keeps after a row text it holds (simdjson's padding).
inline constexpr size_t kRowTextPadding = 64;

// What checking one value of a table file found.
struct RowTextCheck
{
    std::string error; // empty when the text is one valid JSON value
    bool isObject = false;
    bool deleted = false; // an object with a non-null "deletedAt"
};
RowTextCheck checkRowText(std::string_view text);

// The value as JSON; throws std::runtime_error when the text is not valid JSON.
Json rowTextToJson(std::string_view text);

// The fields of a row that a reader needs, for reading a row held as text without building the rest.
struct RowFields
{
    // The top-level fields kept: every one when `allFields`, else those named in `fields`.
    bool allFields = false;
    std::vector<std::string> fields;
    // A kept "payload" that is an object keeps only these of its fields (an empty list: none of them); one
    // that is not an object stays as it is.
    std::vector<std::string> payloadFields;
    // For a reader that takes the record from "payload" when that is an object, and from the row itself
    // otherwise: a row whose "payload" is an object keeps no other field.
    bool payloadElseRow = false;
};
// The row (an object) with only the selected fields, each exactly as rowTextToJson gives it (a repeated key
// keeps its first place and its last value). A value that is not an object comes back whole. Throws
// std::runtime_error when the text is not valid JSON.
Json rowTextProjection(std::string_view text, const RowFields &selection);

// A query over a table's rows, prepared once: the school filter, the equality filters and the lower-cased
// search text with its fields (see LocalDatabaseBase::query).
struct RowQuery
{
    std::optional<std::string> school;
    std::vector<std::pair<std::string, const Json *>> filters;
    std::optional<std::string> needle;
    std::vector<std::string> searchFields;
};

// Whether a row that is not deleted matches the query; when it does, `updatedAt` receives the text that
// the rows are sorted by (empty when the row has none).
bool rowMatches(const StoredRow &row, const RowQuery &query, std::string &updatedAt);
// The same, and for a matching row held as text, its projection on `fields` (rowTextProjection) from the
// same reading of the text into `projection` (which a row held as an object leaves as it is); a `projection`
// that is already an object is refilled in place, so one value serves row after row without new storage.
bool rowMatches(const StoredRow &row, const RowQuery &query, std::string &updatedAt, const RowFields &fields,
                Json &projection);

} // namespace veltra::database::detail
