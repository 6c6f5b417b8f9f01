/*
 * Parses JSON text, optionally with a nesting limit, and writes values back as text. Compact
 * output goes through a recursive writer that appends to a single string and hands the less common
 * cases to the library's dump(), so both routes must give identical text. Parsing reports bad
 * input as an empty optional, except in the throwing variant; writing can throw, because dump()
 * rejects strings that are not valid UTF-8.
 */
#include "veltra/foundation/json_text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstring>
#include <cstdint>

namespace veltra::json {

namespace {

// Text that JSON writes as it is: printable ASCII other than the quote and the backslash.
bool jsonTextVerbatim(std::string_view text)
{
    for (const char c : text) {
        // Compared as unsigned, since a plain char may be signed and bytes from 0x80 up would then
        // look negative.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

// Appends `lead`, the text between quotes, then `tail` (`lead` and `tail` one character or none), in one step.
void jsonTextAppendQuoted(std::string &out, char lead, std::string_view text, char tail)
{
    // The length must match exactly what the lambda writes: lead ',', text "id" and tail ':' give
    // 2 + 2 + 1 + 1 = 6 characters. The text must not point into out, whose buffer may move as it
    // grows.
    const size_t at = out.size();
    const size_t length = text.size() + 2 + (lead != 0 ? 1 : 0) + (tail != 0 ? 1 : 0);
    out.resize_and_overwrite(at + length, [&](char *buffer, size_t) {
        char *p = buffer + at;
        if (lead != 0) {
            *p++ = lead;
        }
        *p++ = '"';
        std::memcpy(p, text.data(), text.size());
        p += text.size();
        *p++ = '"';
        if (tail != 0) {
            *p = tail;
        }
        return at + length;
    });
}

// Appends what value.dump() gives (compact, non-ASCII as it is), writing the common values (objects,
// arrays, integers, texts of printable ASCII) directly and leaving the others to dump().
void jsonTextAppend(std::string &out, const Json &value)
{
    // Calls itself once for each nested value, so a throw from dump() deep inside leaves a partial
    // value in out; appendText undoes that.
    switch (value.type()) {
    case Json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            const char lead = first ? 0 : ',';
            first = false;
            if (jsonTextVerbatim(it.key())) {
                jsonTextAppendQuoted(out, lead, it.key(), ':');
            } else {
                if (lead != 0) {
                    out.push_back(lead);
                }
                // Wrapping the key in a Json string lets dump() do the escaping and the UTF-8
                // check.
                out += Json(it.key()).dump();
                out.push_back(':');
            }
            jsonTextAppend(out, it.value());
        }
        out.push_back('}');
        return;
    }
    case Json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const Json &element : value) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            jsonTextAppend(out, element);
        }
        out.push_back(']');
        return;
    }
    case Json::value_t::string: {
        const auto &text = value.get_ref<const std::string &>();
        if (jsonTextVerbatim(text)) {
            jsonTextAppendQuoted(out, 0, text, 0);
        } else {
            // Quotes, backslashes, control characters and non-ASCII text come here; invalid UTF-8
            // makes dump() throw.
            out += value.dump();
        }
        return;
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
        // The longest values, the smallest signed and the largest unsigned 64-bit integers, take
        // 20 characters, so to_chars cannot run out of room.
        char digits[24];
        // Unsigned values are read as such, because those above the signed maximum would otherwise
        // turn negative.
        const auto end = value.is_number_unsigned()
            ? std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>()).ptr
            : std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr;
        out.append(digits, size_t(end - digits));
        return;
    }
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::null:
        out += "null";
        return;
    // Floating-point numbers end up here, so their formatting stays the library's own.
    default:
        out += value.dump();
        return;
    }
}

// Builds the value as the plain parser does, and stops at the first object or array nested deeper than the
// limit: nothing deeper is ever built.
class JsonTextBoundedSax : public nlohmann::detail::json_sax_dom_parser<Json>
{
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

public:
    JsonTextBoundedSax(Json &root, int maxDepth)
        : Base(root, false)
        , m_maxDepth(maxDepth)
    {
    }

    // Objects and arrays share one depth count, and returning false ends the parse. With a limit
    // of 2, [[1]] passes and [[[1]]] stops at the third bracket; with 0 only a bare scalar passes.
    // These methods hide the base's rather than override them, so the parser must be given this
    // type and not a pointer to Base.
    bool start_object(std::size_t elements) { return ++m_depth <= m_maxDepth && Base::start_object(elements); }
    bool end_object()
    {
        --m_depth;
        return Base::end_object();
    }
    bool start_array(std::size_t elements) { return ++m_depth <= m_maxDepth && Base::start_array(elements); }
    bool end_array()
    {
        --m_depth;
        return Base::end_array();
    }

private:
    int m_maxDepth;
    int m_depth = 0;
};

} // namespace


std::optional<Json> parseTextWithin(std::string_view utf8, int maxDepth)
{
    Json parsed;
    JsonTextBoundedSax sax(parsed, maxDepth);
    // Too much depth and malformed text both end as nullopt, so the caller cannot tell them apart.
    if (!Json::sax_parse(utf8, &sax) || sax.is_errored() || parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<Json> parseText(std::string_view utf8)
{
    // The arguments mean no callback and no exceptions; an error then shows as a discarded value.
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
    // Zero also counts as indented: dump(0) puts line breaks between elements but no leading
    // spaces.
    if (indent >= 0) {
        return value.dump(indent);
    }
    std::string out;
    jsonTextAppend(out, value);
    return out;
}

void appendText(std::string &out, const Json &value)
{
    const size_t start = out.size();
    try {
        jsonTextAppend(out, value);
    } catch (...) {
        // Cuts off the partial value, so that out holds its earlier text again when the exception
        // leaves.
        out.resize(start);
        throw;
    }
}

} // namespace veltra::json
