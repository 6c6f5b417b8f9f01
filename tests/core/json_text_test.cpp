/*
 * Compares json::dumpText and json::appendText with the library's own dump() over a table of
 * values, then gives both of them malformed UTF-8.
 */
#include "veltra/foundation/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <vector>

using namespace veltra;

namespace {

// The compact text is the library's own, byte for byte, whatever the value holds; a text that is not UTF-8
// throws the library's error and adds nothing to what was there.
TEST(JsonText, CompactTextIsTheLibrarysBytes)
{
    // The table gathers values that are easy to write differently: the ends of the 64-bit ranges,
    // 4.0 (which keeps its ".0"), -0.0, control characters, an empty key and empty containers at
    // several depths.
    const std::vector<Json> values = {
        Json {{"id", "a"}, {"name", "Asha"}, {"n", -42}, {"u", std::numeric_limits<std::uint64_t>::max()},
              {"f", 2.5}, {"yes", true}, {"no", false}, {"none", nullptr}, {"empty", Json::object()},
              {"list", Json::array()}},
        Json {{"quote \" and \\", "tab\tnew\nline\u0001\u007f\u001f"}, {"name", "Ānanya ✓"}, {"ключ", "😀"},
              {"said", "she said \"hi\" / ok"}, {"", ""},
              {"nested", Json {{"deep", Json::array({1, "two", Json {{"x", -0.0}}, nullptr, Json::array()})}}}},
        Json {{"big", std::numeric_limits<std::int64_t>::min()}, {"small", 1e-300}, {"zero", 0}, {"third", 1.0 / 3},
              {"whole", 4.0}, {"huge", 1e300}},
        Json(std::numeric_limits<std::int64_t>::max()), Json(-1), Json(0.1), Json("plain"), Json("é"), Json(nullptr),
        Json(true), Json::array({Json::object(), "a\\b", 7}), Json::object(), Json::array(),
    };
    for (const Json &value : values) {
        const std::string expected = value.dump();
        EXPECT_EQ(json::dumpText(value), expected);
        EXPECT_EQ(json::dumpText(value, 2), value.dump(2));
        // Starting from "x" shows that appendText adds to the string instead of replacing it.
        std::string out = "x";
        json::appendText(out, value);
        EXPECT_EQ(out, "x" + expected);
    }

    // The bad bytes come last, after "d" and "ok", so text already written before the error must
    // not stay in the output.
    const Json broken {{"id", "d"}, {"list", Json::array({"ok", std::string("\xff\xfe")})}};
    EXPECT_THROW(json::dumpText(broken), nlohmann::json::type_error);
    std::string out = "kept";
    EXPECT_THROW(json::appendText(out, broken), nlohmann::json::type_error);
    EXPECT_EQ(out, "kept");
    // 0xC3 opens a two-byte sequence that the key never completes.
    const Json badKey {{std::string("k\xc3"), 1}};
    EXPECT_THROW(json::dumpText(badKey), nlohmann::json::type_error);
}

} // namespace
