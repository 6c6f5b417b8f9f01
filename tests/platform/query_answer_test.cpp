// A query's answer read straight into its snapshot gives the documents that parsing the whole answer gives,
// and leaves every answer it cannot decide alike to that way.
#include "../../platform/cloud/fast_json_parse.h"
#include "veltra/platform/document_wire.h"

#include <gtest/gtest.h>

using namespace veltra;
using namespace veltra::platform;

namespace {

// The documents of an answer by the whole tree, or the error's message.
std::string queryAnswerByTree(const std::string &text)
{
    std::optional<Json> parsed = platform::detail::parseJsonFast(text);
    if (!parsed) {
        return "not JSON";
    }
    const auto snapshot = wire::querySnapshotFromJson(std::move(*parsed));
    if (!snapshot) {
        return "error: " + snapshot.error().message.toStdString();
    }
    Json docs = Json::array();
    for (const auto &doc : snapshot->docs) {
        docs.push_back(Json {{"id", doc.id.toStdString()}, {"data", doc.data}});
    }
    return docs.dump();
}

} // namespace

TEST(QueryAnswer, ReadStraightIntoTheSnapshotOrLeftToTheWholeTree)
{
    struct Case
    {
        const char *answer;
        bool readStraight;
    };
    const Case cases[] = {
        {R"({"docs":[]})", true},
        {R"({"docs":[{"id":"s1","data":{"name":"Asha","roll":4,"fee":2400.5,"paid":true,"note":null}},
                     {"id":"s\u00e9","data":{"nested":{"list":[1,"two",{"three":3}]},"big":18446744073709551615}}]})",
         true},
        {R"({"docs":[{"data":{"a":1},"id":"late-id","extra":"ignored"}]})", true},
        {R"({"docs":[{"id":"d","data":{"quote":"say \"hi\"\n","dup":1,"dup":2}}]})", true},
        // simdjson reads these otherwise (a "-0" integer, a number beyond 64 bits): the whole tree decides.
        {R"({"docs":[{"id":"z","data":{"zero":-0}}]})", false},
        {R"({"docs":[{"id":"b","data":{"huge":123456789012345678901234567890}}]})", false},
        // Malformed answers: the whole tree's errors.
        {R"({"docs":[{"id":7,"data":{}}]})", false},
        {R"({"docs":[{"id":"x"}]})", false},
        {R"({"docs":{"id":"x"}})", false},
        {R"({"docs":[],"docs":[{"id":"x","data":{}}]})", false},
        {"[1,2]", false},
        {R"({"docs":[{"id":"x","data":{}})", false},
    };
    for (const Case &c : cases) {
        const std::string text = c.answer;
        const auto straight = platform::detail::querySnapshotFromTextFast(text);
        EXPECT_EQ(straight.has_value(), c.readStraight) << text;
        if (straight) {
            Json docs = Json::array();
            for (const auto &doc : straight->docs) {
                EXPECT_TRUE(doc.exists);
                docs.push_back(Json {{"id", doc.id.toStdString()}, {"data", doc.data}});
            }
            EXPECT_EQ(docs.dump(), queryAnswerByTree(text)) << text;
        }
    }
}
