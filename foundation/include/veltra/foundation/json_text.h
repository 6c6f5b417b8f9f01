#pragma once

#include "veltra/foundation/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace veltra::json {

// JSON text in and out, compiled once here: a file that calls these instead of `Json::parse` and
// `Json::dump` does not instantiate the parser and the serializer again. Same results as those calls.

// The value of UTF-8 JSON text; nothing when the text is malformed.
std::optional<Json> parseText(std::string_view utf8);
// The same for text from outside (a request, a message): nothing also when objects and arrays are nested
// deeper than `maxDepth` (the outermost is at depth 1); nothing deeper than that is built.
std::optional<Json> parseTextWithin(std::string_view utf8, int maxDepth);
// The nesting that text from outside may have.
inline constexpr int kMaxOutsideTextDepth = 64;
// The value of UTF-8 JSON text; throws the parse error of `Json::parse` when the text is malformed.
Json parseTextOrThrow(std::string_view utf8);
// The text of `Json::dump(indent)`: compact for a negative indent; throws the type error of `Json::dump` when
// a string is not valid UTF-8.
std::string dumpText(const Json &value, int indent = -1);
// Appends the compact text of `dumpText(value)` to `out`; when it throws (a string that is not valid UTF-8),
// `out` is left as it was.
void appendText(std::string &out, const Json &value);

} // namespace veltra::json
