#pragma once

#include "veltra/foundation/json.h"
#include "veltra/platform/platform_error.h"

#include <QString>

#include <optional>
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

// Kept counts (cloud_counts): a set of equality-filtered fields of a collection is named by its field
// paths, sorted and joined by "\x1f"; a document counts under the keys of those fields (engineEqualityKey)
// joined the same way. The key of a stored document text: empty when one of the fields holds no value that
// equals a scalar (the document is not counted), none when the text does not parse or a value has no key
// (then the set cannot be kept).
std::optional<std::string> engineKeptCountKey(std::string_view text, const std::vector<std::vector<std::string>> &fields);
// The split paths of a set's name.
std::vector<std::vector<std::string>> engineKeptCountFields(const std::string &name);
// The value at the dotted path's segments; null when a segment is missing or crosses a non-object.
const Json *engineLookup(const Json &data, const std::vector<std::string> &segments);
// An object that is a plain map, not a tagged cloud value.
bool engineIsPlainMap(const Json &value);

// The key under which the equality index files a scalar, such that two values are equal for queries exactly
// when their keys are. None for values the index does not file (arrays, maps, cloud values: never equal to
// a scalar operand) and for NaN (equal to nothing).
enum class EngineKeyOutcome { Key, NeverEqualToScalar, Unkeyable };
EngineKeyOutcome engineEqualityKey(const Json &value, std::string &key);

} // namespace veltra::platform::detail

namespace veltra::platform {
struct WriteOperation;
}

namespace veltra::platform::documentsemantics {

struct WorkingDocument;
// As applyWrite, moving the operation's data into the document instead of copying it, for a commit of a
// batch that is its own: the operation keeps its path and kind, its data is left unspecified.
PlatformResult<void> applyWriteTaking(WorkingDocument &document, WriteOperation &operation, const Json &serverTime,
                                      const std::string &revision);

} // namespace veltra::platform::documentsemantics
