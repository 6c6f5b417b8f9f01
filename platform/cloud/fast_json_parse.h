#pragma once

#include "veltra/foundation/json.h"
#include "veltra/platform/document_store.h"

#include <optional>
#include <string_view>
#include <vector>

namespace veltra::platform::detail {

// A JSON text parsed with simdjson (several times faster than the foundation's parser), the foundation's parser
// deciding where simdjson refuses the text or would read a value differently ("-0", numbers beyond 64 bits):
// the same value as json::parseText, none where that gives none.
std::optional<Json> parseJsonFast(std::string_view text);

// A query's answer ({"docs": [{"id": ..., "data": ...}, ...]}) read straight into its snapshot, without the
// tree of the whole answer: the same documents as wire::querySnapshotFromJson(parseJsonFast(text)). None
// where that way is needed to decide (a text simdjson refuses or reads differently, a malformed answer).
std::optional<QuerySnapshot> querySnapshotFromTextFast(std::string_view text);

// The documents of an answer in the one form the server writes, {"docs":[{...},...]} with nothing else but
// white space: each document's text, as it stands in the answer (whether it is JSON is the parser's to
// decide). None for any other text (another member, a name written with escapes, a document that is not an
// object, nesting near the parser's limit): such an answer is read whole.
std::optional<std::vector<std::string_view>> queryAnswerDocumentTexts(std::string_view text);

} // namespace veltra::platform::detail
