#include "veltra/foundation/json_text.h"

#include <nlohmann/json.hpp>

namespace veltra::json {

std::optional<Json> parseText(std::string_view utf8)
{
    Json parsed = Json::parse(utf8, nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

Json parseTextOrThrow(std::string_view utf8)
{
    return Json::parse(utf8);
}

std::string dumpText(const Json &value, int indent)
{
    return value.dump(indent);
}

} // namespace veltra::json
