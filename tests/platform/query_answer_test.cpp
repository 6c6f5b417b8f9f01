// A query's answer read straight into its snapshot gives the documents that parsing the whole answer gives,
// and leaves every answer it cannot decide alike to that way.
#include "../../platform/cloud/fast_json_parse.h"
#include "veltra/platform/document_wire.h"

#include <gtest/gtest.h>

#include <random>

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
        // Read one document at a time in the server's own form; any other form is read whole, as before.
        {" { \"docs\" :\n[ {\"id\":\"a\",\"data\":{}} ,\t{\"id\":\"b\",\"data\":[1]} ] }\r\n", true},
        {R"({"docs":[{"id":"q","data":{"t":"}]\"{[","u":"\\","v":"\\\"]"}},{"id":"r","data":{"w":"{"}}]})",
         true},
        {R"({"more":1,"docs":[{"id":"x","data":{}}]})", true},
        {R"({"d\u006fcs":[{"id":"x","data":{}}]})", true},
        {R"({"docs":[1]})", false},
        {R"({"docs":[]} x)", false},
        {R"({"docs":[{"id":"x","data":{}},]})", false},
        {R"({"docs":[{"id":"x","data":[}]}]})", false},
        {R"({"docs":[{"id":"x","data":{}}{"id":"y","data":{}}]})", false},
        {R"({"docs":[{"id":"x","data":"unclosed}]})", false},
    };
    // Nesting within the parser's depth and beyond it.
    const auto nestedAnswer = [](int depth) {
        return R"({"docs":[{"id":"n","data":)" + std::string(size_t(depth), '[')
            + std::string(size_t(depth), ']') + "}]}";
    };
    const std::string nested[] = {nestedAnswer(1000), nestedAnswer(1100)};
    // Documents longer than the runs the answer is read in, between short ones.
    const std::string large = R"({"docs":[{"id":"a","data":{}},{"id":"b","data":{"text":")"
        + std::string(70000, 'x') + R"("}},{"id":"c","data":[-1]},{"id":"d","data":")"
        + std::string(40000, 'y') + R"("}]})";
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({nested[0].c_str(), true});
    all.push_back({nested[1].c_str(), false});
    all.push_back({large.c_str(), true});
    for (const Case &c : all) {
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

// The server's form of an answer split into its documents' texts; every other form left to be read whole.
TEST(QueryAnswer, TheServersFormIsSplitIntoItsDocumentsAndNoOtherIs)
{
    using Texts = std::vector<std::string_view>;
    const auto nestedAnswer = [](int depth) {
        return R"({"docs":[{"id":"n","data":)" + std::string(size_t(depth), '[')
            + std::string(size_t(depth), ']') + "}]}";
    };
    const std::string within = nestedAnswer(1000);
    const std::string beyond = nestedAnswer(1100);
    const struct
    {
        std::string_view answer;
        std::optional<Texts> documents;
    } cases[] = {
        {R"({"docs":[]})", Texts {}},
        {" {\"docs\" :\n[ {\"id\":\"a\",\"data\":{}} ,\t{\"id\":\"b\",\"data\":[1]} ] }\r\n",
         Texts {R"({"id":"a","data":{}})", R"({"id":"b","data":[1]})"}},
        {R"({"docs":[{"id":"q","data":{"t":"}]\"{[","u":"\\","v":"\\\"]"}},{"id":"r","data":{"w":"{"}}]})",
         Texts {R"({"id":"q","data":{"t":"}]\"{[","u":"\\","v":"\\\"]"}})",
                R"({"id":"r","data":{"w":"{"}})"}},
        {R"({"docs":[{"id":"e","data":"ends in a backslash \\"}]})",
         Texts {R"({"id":"e","data":"ends in a backslash \\"})"}},
        {within, Texts {std::string_view(within).substr(9, within.size() - 11)}},
        {beyond, std::nullopt},
        {R"({"more":1,"docs":[{"id":"x","data":{}}]})", std::nullopt},
        {R"({"d\u006fcs":[{"id":"x","data":{}}]})", std::nullopt},
        {R"({"docs":[1]})", std::nullopt},
        {R"({"docs":[]} x)", std::nullopt},
        {R"({"docs":[{"id":"x","data":{}},]})", std::nullopt},
        {R"({"docs":[{"id":"x","data":{}}{"id":"y","data":{}}]})", std::nullopt},
        {R"({"docs":[{"id":"x","data":[}]}]})", std::nullopt},
        {R"({"docs":[{"id":"x","data":"unclosed}]})", std::nullopt},
        {R"({"docs":[{"id":"x","data":{}})", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(platform::detail::queryAnswerDocumentTexts(c.answer), c.documents) << c.answer;
    }
}

namespace {

// The documents' texts of an answer in the server's form, found one byte at a time.
std::optional<std::vector<std::string_view>> documentTextsByteByByte(std::string_view text)
{
    size_t at = 0;
    const auto space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
    const auto take = [&](std::string_view token) {
        while (at < text.size() && space(text[at])) {
            ++at;
        }
        if (text.substr(at, token.size()) != token) {
            return false;
        }
        at += token.size();
        return true;
    };
    if (!take("{") || !take("\"docs\"") || !take(":") || !take("[")) {
        return std::nullopt;
    }
    std::vector<std::string_view> documents;
    if (!take("]")) {
        do {
            while (at < text.size() && space(text[at])) {
                ++at;
            }
            if (at >= text.size() || text[at] != '{') {
                return std::nullopt;
            }
            const size_t start = at;
            int depth = 0;
            bool inString = false;
            for (; at < text.size(); ++at) {
                const char c = text[at];
                if (inString) {
                    at += c == '\\' ? 1 : 0;
                    inString = c != '"';
                } else if (c == '"') {
                    inString = true;
                } else if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    break;
                }
            }
            if (at >= text.size()) {
                return std::nullopt;
            }
            documents.push_back(text.substr(start, ++at - start));
        } while (take(","));
        if (!take("]")) {
            return std::nullopt;
        }
    }
    if (!take("}")) {
        return std::nullopt;
    }
    while (at < text.size() && space(text[at])) {
        ++at;
    }
    return at == text.size() ? std::optional(documents) : std::nullopt;
}

} // namespace

// Answers made of strings with quotes, backslashes (runs of them across every place of a 64-byte block) and
// brackets, nested lists and white space: split as reading them byte by byte splits them, and, whole or with
// a byte changed, read as the whole tree reads them.
TEST(QueryAnswer, SplitsAnyAnswerAsReadingItByteByByteDoes)
{
    std::mt19937 random(20261216);
    const auto pick = [&random](int below) { return int(random() % unsigned(below)); };
    const std::string pieces[] = {"\\\"", "\\\\", "{", "}", "[", "]", ",", "x", "\\n", " ", "\\u00e9"};
    const auto stringOf = [&] {
        std::string text = "\"";
        const int length = pick(40);
        for (int i = 0; i < length; ++i) {
            if (pick(10) == 0) {
                text += std::string(size_t(2 * pick(40)), '\\');
            }
            text += pieces[pick(int(std::size(pieces)))];
        }
        return text + "\"";
    };
    int split = 0;
    int read = 0;
    for (int answer = 0; answer < 400; ++answer) {
        std::string text = " {\"docs\" : [";
        const int count = pick(8);
        for (int d = 0; d < count; ++d) {
            text += (d ? std::string(",") + std::string(size_t(pick(3)), ' ') : "") + "{\"id\":" + stringOf()
                + ",\"data\":{\"s\":" + stringOf() + ",\"l\":[" + stringOf() + ",[1,{\"t\":" + stringOf()
                + "}]]}}";
        }
        text += "]}\n";
        if (answer % 2 == 1) {
            const size_t place = size_t(pick(int(text.size())));
            const char swaps[] = {'"', '\\', '{', '}', '[', ']', ',', 'x'};
            text[place] = swaps[pick(int(std::size(swaps)))];
        }
        // A changed byte may leave a backslash outside the strings, which only the byte-by-byte way reads as
        // an ordinary byte: there the two may split differently, and the reading below still has to agree.
        const auto documents = platform::detail::queryAnswerDocumentTexts(text);
        if (answer % 2 == 0) {
            ASSERT_EQ(documents, documentTextsByteByByte(text)) << text;
            split += documents ? 1 : 0;
        }
        if (const auto straight = platform::detail::querySnapshotFromTextFast(text)) {
            Json docs = Json::array();
            for (const auto &doc : straight->docs) {
                docs.push_back(Json {{"id", doc.id.toStdString()}, {"data", doc.data}});
            }
            ASSERT_EQ(docs.dump(), queryAnswerByTree(text)) << text;
            ++read;
        }
    }
    // Every whole answer is of the server's form and reads straight.
    EXPECT_EQ(split, 200);
    EXPECT_GE(read, 200);
}
