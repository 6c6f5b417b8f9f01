/*
 * Runs the HTTP assistant providers against a loopback double and checks both directions: what
 * each one puts on the wire and what it makes of the answer. What differs between the services
 * sits in a table of cases, and the parameterized tests run once per row, taking the expected
 * path, header, body keys and error prefix from it. A test sets the double's reply first, then
 * calls the provider, then reads the recorded requests. Two plain tests at the end cover a request
 * without turns and the registry that builds the providers from their factories.
 */
#include "ai_double/ai_double.h"
#include "features/ai/services/ai_http_providers.h"
#include "features/ai/services/ai_provider_registry.h"
#include "features/ai/services/ai_settings.h"
#include "support/test_env.h"
#include "veltra/foundation/json_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QUrl>

#include <functional>

using namespace veltra;
using namespace veltra::ai;
using tools::AiDouble;

namespace {

// One value for the whole file, so a test can search for it: it has to be in the key header, and
// must be found neither in the request path nor in an error text.
const QString kKey = QStringLiteral("sk-live-4f9a1c2b7e");

// One row of the table, holding what the tests cannot share between services.
struct ProviderCase
{
    const char *name;
    // Takes key, base address and time limit, and returns the base class, so a test can build the
    // same provider with another key, address or limit.
    std::function<std::shared_ptr<HttpAiProvider>(const QString &, const QString &, std::chrono::milliseconds)> make;
    // The prefix of the provider's error texts, as in "Gemini HTTP 500: oops". It is spelled
    // differently from `name`, which becomes the suffix of the test's name.
    const char *service;
    // Also decides which group of body checks the first test runs for this row.
    std::string path;
    // Header name (as the double records it) and value that carry the key.
    std::string keyHeader;
    std::string keyValue;
    // Compared as a list, so the order of the keys counts as well as their presence. The lists are
    // not alphabetical, so this holds only while Json keeps insertion order.
    std::vector<std::string> bodyKeys;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProviderCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ProviderCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<ProviderCase> providerCases()
{
    // OpenAI and DeepSeek share path, bearer header and body keys; their rows differ in the
    // provider class and the service name.
    return {
        {"gemini",
         [](const QString &k, const QString &b, std::chrono::milliseconds t) { return std::make_shared<GeminiProvider>(k, b, t); },
         "Gemini", "/v1beta/models/gemini-1.5-flash:generateContent", "x-goog-api-key", kKey.toStdString(),
         {"systemInstruction", "contents", "generationConfig"}},
        {"openAi",
         [](const QString &k, const QString &b, std::chrono::milliseconds t) { return std::make_shared<OpenAiProvider>(k, b, t); },
         "OpenAI", "/v1/chat/completions", "Authorization", "Bearer " + kKey.toStdString(),
         {"model", "messages", "temperature", "max_tokens"}},
        {"anthropic",
         [](const QString &k, const QString &b, std::chrono::milliseconds t) { return std::make_shared<AnthropicProvider>(k, b, t); },
         "Anthropic", "/v1/messages", "x-api-key", kKey.toStdString(),
         {"model", "system", "messages", "max_tokens", "temperature"}},
        {"deepSeek",
         [](const QString &k, const QString &b, std::chrono::milliseconds t) { return std::make_shared<DeepSeekProvider>(k, b, t); },
         "DeepSeek", "/v1/chat/completions", "Authorization", "Bearer " + kKey.toStdString(),
         {"model", "messages", "temperature", "max_tokens"}},
    };
}

// Three turns, user, assistant, user, so a test can see that their order is kept and how the
// assistant's role is translated. The system prompt is kept outside the turns, which is why the
// message counts expected below differ by service. The temperature 0.5 is exact in binary and can
// be compared with == after the trip through JSON.
AiCompletionRequest chatRequest()
{
    AiCompletionRequest request;
    request.systemPrompt = QStringLiteral("Be brief.");
    request.model = QStringLiteral("gemini-1.5-flash");
    request.temperature = 0.5;
    request.maxTokens = 64;
    request.messages = {{QStringLiteral("user"), QStringLiteral("Fees due?")},
                        {QStringLiteral("assistant"), QStringLiteral("Which class?")},
                        {QStringLiteral("user"), QStringLiteral("Class 5")}};
    return request;
}

std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    // Needs an object: in nlohmann's library key() throws for an iterator over an array.
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

// The pieces a stream sends until its `done` piece.
std::vector<AiCompletionChunk> drain(const providers::Stream<AiCompletionChunk> &stream)
{
    std::vector<AiCompletionChunk> chunks;
    // The callback writes to `chunks` by reference; `chunks` is declared first and so outlives the
    // subscription.
    auto subscription = stream.listen([&chunks](const AiCompletionChunk &chunk) { chunks.push_back(chunk); });
    // A stream that never finishes fails here without ending the function, and the caller gets the
    // pieces that came. Callers therefore assert the size before they index.
    EXPECT_TRUE(test::waitUntil([&chunks] { return !chunks.empty() && chunks.back().done; }));
    return chunks;
}

// GoogleTest builds a new fixture for each test, so replies and recorded requests do not carry
// over from one test to the next.
class AiHttpProvidersTest : public ::testing::TestWithParam<ProviderCase>
{
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no provider is
    // pointed at a double that did not start.
    void SetUp() override { ASSERT_TRUE(double_.start()); }
    std::shared_ptr<HttpAiProvider> provider(std::chrono::milliseconds limit = AiEndpoints::kDefaultTimeLimit)
    {
        // Builds a new provider on each call, from the row's factory and the double's current
        // address.
        return GetParam().make(kKey, double_.baseUrl(), limit);
    }
    AiDouble double_;
};

} // namespace

TEST_P(AiHttpProvidersTest, SendsTheServicesRequestAndReadsItsAnswer)
{
    const ProviderCase &c = GetParam();
    AiDouble::Reply reply;
    // The text is split in two to show that the provider joins the parts: "Hel" and "lo" give
    // "Hello".
    reply.parts = {"Hel", "lo"};
    double_.setReply(reply);
    const AiCompletionResult result = QCoro::waitFor(provider()->complete(chatRequest()));
    EXPECT_EQ(result.text, QStringLiteral("Hello"));
    EXPECT_FALSE(result.error.has_value());
    // This reply sets no token counts, so 7 and 3 are the double's defaults; the streaming test
    // expects the same pair.
    EXPECT_EQ(result.promptTokens, 7);
    EXPECT_EQ(result.completionTokens, 3);

    const auto requests = double_.requests();
    // Asserted, not just expected, because requests[0] is read from here on.
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, c.path);
    // at() throws when the header is missing, which GoogleTest reports as a failure of this test.
    EXPECT_EQ(requests[0].headers.at(c.keyHeader), c.keyValue);
    EXPECT_EQ(requests[0].headers.at("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].path.find(kKey.toStdString()), std::string::npos);
    const Json body = json::parseTextOrThrow(requests[0].body);
    EXPECT_EQ(keysOf(body), c.bodyKeys);
    // The path tells the body's shape: Gemini's contains "generateContent", Anthropic's is
    // "/v1/messages", and the last branch serves the chat-completions form of OpenAI and DeepSeek.
    if (c.path.find("generateContent") != std::string::npos) {
        EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], "Be brief.");
        EXPECT_EQ(body["contents"].size(), 3U);
        // The assistant's turn is sent to Gemini under the role "model"; the other services keep
        // "assistant".
        EXPECT_EQ(body["contents"][1]["role"], "model");
        EXPECT_EQ(body["contents"][2]["parts"][0]["text"], "Class 5");
        EXPECT_EQ(body["generationConfig"]["temperature"], 0.5);
        EXPECT_EQ(body["generationConfig"]["maxOutputTokens"], 64);
    } else if (c.path == "/v1/messages") {
        EXPECT_EQ(requests[0].headers.at("anthropic-version"), "2023-06-01");
        EXPECT_EQ(body["system"], "Be brief.");
        EXPECT_EQ(body["messages"].size(), 3U);
        EXPECT_EQ(body["messages"][1]["role"], "assistant");
        EXPECT_EQ(body["max_tokens"], 64);
    } else {
        EXPECT_EQ(body["model"], "gemini-1.5-flash");
        // The system prompt travels as the first message here, so three turns make four messages
        // and the assistant's turn moves from index 1 to 2.
        ASSERT_EQ(body["messages"].size(), 4U);
        EXPECT_EQ(body["messages"][0], (Json {{"role", "system"}, {"content", "Be brief."}}));
        EXPECT_EQ(body["messages"][2]["role"], "assistant");
        EXPECT_EQ(body["max_tokens"], 64);
    }
}

TEST_P(AiHttpProvidersTest, EstimatesTokensTheAnswerDoesNotReport)
{
    AiDouble::Reply reply;
    reply.parts = {"Twelve chars"};
    // With -1 for both counts the answer carries no usage, and the provider has to estimate from
    // the texts.
    reply.promptTokens = -1;
    reply.completionTokens = -1;
    double_.setReply(reply);
    const AiCompletionRequest request = chatRequest();
    const AiCompletionResult result = QCoro::waitFor(provider()->complete(request));
    EXPECT_EQ(result.text, QStringLiteral("Twelve chars"));
    EXPECT_EQ(result.promptTokens, aitext::estimateTokens(aitext::promptText(request)));
    // "Twelve chars" has 12 characters, which the estimate turns into 3 tokens, one for four
    // characters.
    EXPECT_EQ(result.completionTokens, 3);
}

TEST_P(AiHttpProvidersTest, FailuresAreErrorsWithoutTheKey)
{
    const ProviderCase &c = GetParam();
    const QString service = QString::fromLatin1(c.service);
    // The service's body repeats the key, so the provider must replace it before the body becomes
    // part of an error text.
    const std::string echoed = R"({"error":"bad key )" + kKey.toStdString() + R"("})";
    struct Failure
    {
        AiDouble::Reply reply;
        QString error;
    };
    std::vector<Failure> failures;
    {
        AiDouble::Reply r;
        r.status = 429;
        r.rawBody = echoed;
        failures.push_back({r, service + QStringLiteral(" HTTP 429: {\"error\":\"bad key [redacted]\"}")});
    }
    {
        AiDouble::Reply r;
        r.status = 500;
        r.rawBody = "oops";
        failures.push_back({r, service + QStringLiteral(" HTTP 500: oops")});
    }
    {
        AiDouble::Reply r;
        // A well-formed answer with nothing in its list counts as an error, not as an empty text.
        r.emptyList = true;
        failures.push_back({r, QStringLiteral("Empty ") + service + QStringLiteral(" response")});
    }
    {
        AiDouble::Reply r;
        r.rawBody = "{\"candidates\": [";
        failures.push_back({r, service + QStringLiteral(" answer is not valid JSON")});
    }
    {
        AiDouble::Reply r;
        // Ten times the 300 ms limit chosen below; the error gives that limit in seconds, "0.3 s".
        r.delay = std::chrono::milliseconds(3000);
        failures.push_back({r, service + QStringLiteral(" request timed out after 0.3 s")});
    }
    // A redirect to another host is not followed: the key and the prompt stay with the service.
    AiDouble elsewhere;
    ASSERT_TRUE(elsewhere.start());
    {
        AiDouble::Reply r;
        // Status 307 keeps method and body, so a client that followed it would post the prompt
        // again to the new address.
        r.status = 307;
        r.location = elsewhere.baseUrl().toStdString() + c.path;
        r.rawBody = "moved";
        failures.push_back({r, service + QStringLiteral(" HTTP 307: moved")});
    }
    for (const Failure &failure : failures) {
        double_.setReply(failure.reply);
        // Only the held-back answer meets the short limit; the others are answered at once and keep the
        // default limit, so a busy machine does not turn them into time-outs.
        const auto limit = failure.reply.delay.count() > 0 ? std::chrono::milliseconds(300) : AiEndpoints::kDefaultTimeLimit;
        const AiCompletionResult result = QCoro::waitFor(provider(limit)->complete(chatRequest()));
        SCOPED_TRACE(failure.error.toStdString());
        EXPECT_FALSE(result.success());
        // The error is dereferenced next, so a missing one has to end the test here.
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(*result.error, failure.error);
        EXPECT_FALSE(result.error->contains(kKey));
    }
    EXPECT_TRUE(elsewhere.requests().empty()) << "the redirect was followed";
    // The 429 also ends a stream with that text as its only piece.
    double_.setReply(failures[0].reply);
    const auto chunks = drain(provider()->streamComplete(chatRequest()));
    ASSERT_EQ(chunks.size(), 1U);
    EXPECT_TRUE(chunks[0].done);
    EXPECT_EQ(chunks[0].delta, failures[0].error);

    // Nothing listens on a closed port: a failure in our words.
    const int port = QUrl(double_.baseUrl()).port();
    double_.stop();
    const AiCompletionResult refused = QCoro::waitFor(
        c.make(kKey, QStringLiteral("http://127.0.0.1:%1").arg(port), AiEndpoints::kDefaultTimeLimit)->complete(chatRequest()));
    EXPECT_EQ(refused.error.value_or(QString()), service + QStringLiteral(" request failed: connection refused"));
}

TEST_P(AiHttpProvidersTest, StreamsTheWholeAnswerInTwelveCharacterSlices)
{
    AiDouble::Reply reply;
    // 25 characters make slices of 12, 12 and 1. A fourth piece follows with `done` set, no text
    // and the token counts.
    reply.parts = {"abcdefghijklmnopqrstuvwxy"};
    double_.setReply(reply);
    const auto chunks = drain(provider()->streamComplete(chatRequest()));
    ASSERT_EQ(chunks.size(), 4U);
    EXPECT_EQ(chunks[0].delta, QStringLiteral("abcdefghijkl"));
    EXPECT_EQ(chunks[1].delta, QStringLiteral("mnopqrstuvwx"));
    EXPECT_EQ(chunks[2].delta, QStringLiteral("y"));
    EXPECT_FALSE(chunks[2].done);
    EXPECT_TRUE(chunks[3].done);
    EXPECT_TRUE(chunks[3].delta.isEmpty());
    EXPECT_EQ(chunks[3].promptTokens, 7);
    EXPECT_EQ(chunks[3].completionTokens, 3);
}

TEST_P(AiHttpProvidersTest, WithoutAKeyOrAddressNothingIsSent)
{
    const ProviderCase &c = GetParam();
    // Two ways of being unconfigured: a key text that does not count as a key, for every provider
    // in the table, with a good address, and a good key without an address.
    for (const auto &[key, base] : {std::pair {QStringLiteral("YOUR_GEMINI_API_KEY"), double_.baseUrl()},
                                    std::pair {kKey, QString()}}) {
        const auto unkeyed = c.make(key, base, AiEndpoints::kDefaultTimeLimit);
        EXPECT_FALSE(unkeyed->isConfigured());
        const AiCompletionResult result = QCoro::waitFor(unkeyed->complete(chatRequest()));
        // An unconfigured provider still answers, with the text that contextReply makes locally
        // from the request.
        EXPECT_EQ(result.text, aitext::contextReply(chatRequest()));
    }
    EXPECT_TRUE(double_.requests().empty());
}

// The generator turns `name` into the test's suffix, so names must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Services, AiHttpProvidersTest, ::testing::ValuesIn(providerCases()),
                         [](const ::testing::TestParamInfo<ProviderCase> &info) { return std::string(info.param.name); });

TEST(AiHttpProvidersTurnsTest, WithoutTurnsGeminiAndAnthropicSayHello)
{
    AiDouble double_;
    ASSERT_TRUE(double_.start());
    AiCompletionRequest request;
    request.model = QStringLiteral("m");
    // The provider is a temporary, but it lives until the end of the full expression, so waitFor
    // finishes before it is destroyed.
    QCoro::waitFor(GeminiProvider(kKey, double_.baseUrl()).complete(request));
    QCoro::waitFor(AnthropicProvider(kKey, double_.baseUrl()).complete(request));
    const auto requests = double_.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(json::parseTextOrThrow(requests[0].body)["contents"],
              Json::parse(R"([{"role":"user","parts":[{"text":"Hello"}]}])"));
    EXPECT_EQ(json::parseTextOrThrow(requests[1].body)["messages"], Json::parse(R"([{"role":"user","content":"Hello"}])"));
}

TEST(AiHttpProvidersTurnsTest, TheRegistryBuildsTheHttpProvidersFromTheirFactories)
{
    AiEndpoints endpoints;
    // An address is given so that only the missing key can leave Gemini unconfigured; the test
    // sends nothing to it.
    endpoints.geminiBaseUrl = QStringLiteral("http://127.0.0.1:9");
    const AiProviderRegistry registry = buildDefaultAiRegistry(AiSettings::defaults(), httpAiProviderFactories(endpoints));
    // The cast gives null when the registry holds another class under this id.
    EXPECT_NE(std::dynamic_pointer_cast<GeminiProvider>(registry.find(AiProviderId::gemini)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<OpenAiProvider>(registry.find(AiProviderId::openAi)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<AnthropicProvider>(registry.find(AiProviderId::anthropic)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<DeepSeekProvider>(registry.find(AiProviderId::deepSeek)), nullptr);
    // No key is set on this machine: none of them is configured.
    EXPECT_FALSE(registry.find(AiProviderId::gemini)->isConfigured());
}
