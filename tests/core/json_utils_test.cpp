/*
 * Pins how the json helpers answer absent, mistyped or malformed input: getters return a fallback,
 * parse returns an empty result and dumpUtf8 replaces bad bytes. The first test reads one shared
 * document through the getters, the second covers parsing, dumping and string conversion.
 */
#include "veltra/foundation/json_utils.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace veltra;

TEST(JsonUtils, GettersAnswerTheFallbackForMissingKeysAndWrongTypes)
{
    const Json doc = Json::parse(R"({"name":"Asha","count":3,"big":18446744073709551615,"ratio":2.5,
        "whole":4.0,"flag":true,"nested":{"a":1},"list":[1,2],"nothing":null,"numText":"7"})");

    EXPECT_EQ(json::getString(doc, "name"), QStringLiteral("Asha"));
    EXPECT_EQ(json::getString(doc, "count", QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(json::getString(doc, "missing", QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(json::getString(doc, "nothing", QStringLiteral("x")), QStringLiteral("x"));

    EXPECT_EQ(json::getInt(doc, "count"), 3);
    // A double without a fraction counts as an integer, so 4.0 gives 4, while 2.5 below is refused
    // and not rounded.
    EXPECT_EQ(json::getInt(doc, "whole"), 4);
    EXPECT_EQ(json::getInt(doc, "ratio", -1), -1);
    EXPECT_EQ(json::getInt(doc, "big", -1), -1);
    EXPECT_EQ(json::getInt(doc, "numText", -1), -1);
    EXPECT_EQ(json::getInt(doc, "flag", -1), -1);

    EXPECT_EQ(json::getDouble(doc, "ratio"), 2.5);
    EXPECT_EQ(json::getDouble(doc, "count"), 3.0);
    EXPECT_EQ(json::getDouble(doc, "name", -1), -1.0);

    EXPECT_TRUE(json::getBool(doc, "flag"));
    EXPECT_TRUE(json::getBool(doc, "count", true));
    // Without a fallback argument, a wrong type gives false.
    EXPECT_FALSE(json::getBool(doc, "name"));

    EXPECT_EQ(json::getObject(doc, "nested"), Json::parse(R"({"a":1})"));
    // A list is not taken for an object or the reverse. The answer is an empty container of the
    // requested kind, so a caller can iterate over it unchecked.
    EXPECT_EQ(json::getObject(doc, "list"), Json::object());
    EXPECT_EQ(json::getArray(doc, "list"), Json::parse("[1,2]"));
    EXPECT_EQ(json::getArray(doc, "nested"), Json::array());

    // has() asks whether the key is there, not whether its value is usable: null counts, although
    // getString gives the fallback for it.
    EXPECT_TRUE(json::has(doc, "nothing"));
    EXPECT_FALSE(json::has(doc, "missing"));

    // Not an object at all.
    for (const Json &notObject : {Json(), Json(5), Json("text"), Json::array({1})}) {
        EXPECT_EQ(json::getString(notObject, "name", QStringLiteral("x")), QStringLiteral("x"));
        EXPECT_EQ(json::getInt(notObject, "count", 9), 9);
        EXPECT_FALSE(json::has(notObject, "name"));
    }
}

TEST(JsonUtils, ParsesWithoutThrowingAndDumpsCompactlyInKeyOrder)
{
    // The three refused inputs are a text cut short, an empty one and a complete document with
    // more text after it.
    EXPECT_FALSE(json::parse(QStringLiteral("{\"a\":")).has_value());
    EXPECT_FALSE(json::parse(QByteArray()).has_value());
    EXPECT_FALSE(json::parse(QStringLiteral("{} trailing")).has_value());

    const auto parsed = json::parse(QStringLiteral(R"({ "z": 1, "a": [true, null], "t": "₹ 500" })"));
    ASSERT_TRUE(parsed.has_value());
    // "z" stays ahead of "a": keys keep the order of the input and are not sorted.
    EXPECT_EQ(json::dump(*parsed), QStringLiteral(R"({"z":1,"a":[true,null],"t":"₹ 500"})"));
    EXPECT_EQ(json::getString(*parsed, "t"), QStringLiteral("₹ 500"));

    const Json text = json::fromQString(QStringLiteral("नमस्ते"));
    EXPECT_TRUE(text.is_string());
    EXPECT_EQ(json::toQString(text), QStringLiteral("नमस्ते"));
    // A number is not turned into its text "3"; the fallback comes back.
    EXPECT_EQ(json::toQString(Json(3), QStringLiteral("x")), QStringLiteral("x"));

    // A string holding invalid UTF-8 is dumped with a replacement character instead of throwing.
    const Json broken = std::string("a\xff");
    EXPECT_EQ(json::dumpUtf8(broken), QByteArray("\"a\xef\xbf\xbd\""));
}
