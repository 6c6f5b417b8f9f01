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

// One thread's answers one after another, longer and shorter than the ones before (the pages of a download, a
// small answer between them): each reads as the whole tree reads it, and a cut answer after a longer one is
// refused rather than read with the longer one's end.
TEST(QueryAnswer, AnswersOfChangingLengthReadAlikeOneAfterAnother)
{
    const auto answerOf = [](int docs, int from) {
        std::string text = R"({"docs":[)";
        for (int i = 0; i < docs; ++i) {
            text += (i ? "," : "") + std::string(R"({"id":"s)") + std::to_string(from + i)
                + R"(","data":{"name":"Student )" + std::to_string(from + i) + R"(","roll":)"
                + std::to_string(i) + R"(,"tags":["a","b"]}})";
        }
        return text + "]}";
    };
    for (const auto &[docs, from] : std::vector<std::pair<int, int>> {
             {1, 0}, {2000, 0}, {2000, 100000}, {3, 7}, {5000, 0}, {0, 0}, {2100, 9}}) {
        const std::string text = answerOf(docs, from);
        const auto straight = platform::detail::querySnapshotFromTextFast(text);
        ASSERT_TRUE(straight.has_value()) << docs;
        ASSERT_EQ(straight->docs.size(), size_t(docs));
        Json read = Json::array();
        for (const auto &doc : straight->docs) {
            read.push_back(Json {{"id", doc.id.toStdString()}, {"data", doc.data}});
        }
        EXPECT_EQ(read.dump(), queryAnswerByTree(text)) << docs;
    }
    const std::string whole = answerOf(50, 0);
    ASSERT_TRUE(platform::detail::querySnapshotFromTextFast(whole).has_value());
    const std::string cut = whole.substr(0, whole.size() - 2);
    EXPECT_FALSE(platform::detail::querySnapshotFromTextFast(cut).has_value());
    EXPECT_FALSE(platform::detail::parseJsonFast(cut).has_value());
    EXPECT_EQ(platform::detail::parseJsonFast(R"({"a":1})"), (Json {{"a", 1}}));
}
