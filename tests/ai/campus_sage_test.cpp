/*
 * Runs the chat service against a test backend, with a double standing in for the model's HTTP
 * endpoint. A test seeds a conversation or creates one, sends a turn, then compares what the
 * listener received, what was stored, which usage events were logged and which requests reached
 * the double. The fixture must choose the provider settings and build the service before a turn
 * can be sent. Seeding goes through the `raw` store, while the service reads and writes through
 * `checked`. The last test leaves the service aside and drives the list provider through a
 * container whose sign-in state changes.
 */
#include "ai_backend_support.h"

#include "core/providers/providers.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/ai/services/ai_http_providers.h"
#include "features/ai/services/ai_prompts.h"
#include "features/ai/services/ai_settings.h"
#include "features/ai/services/ai_settings_repository.h"
#include "features/ai/services/ai_usage.h"
#include "features/ai/services/campus_sage.h"
#include "core/session/app_user.h"
#include "support/test_env.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

using namespace veltra;
using namespace veltra::ai;
using tools::AiDouble;

namespace {

// Handed to the backend fixture as the configured key and later searched for in request paths and
// error texts, so it has to be a string that would not turn up there by chance.
const char *const kSageKey = "gm-key-93b1f0";

class CampusSageTest : public test::AiBackendTest
{
protected:
    CampusSageTest()
        : AiBackendTest(kSageKey)
    {
    }

    void SetUp() override
    {
        // A fatal failure in the base SetUp would only return from that function. The macro ends
        // this SetUp as well, so the service is not built on a half-prepared backend.
        ASSERT_NO_FATAL_FAILURE(AiBackendTest::SetUp());
        useSettings(AiProviderId::gemini, true);
        // The service and its repositories share the one `checked` store, so what a turn writes
        // can be read back through data() and events(). The quota service gets a default price
        // table, which the cost check in the first test relies on.
        service = std::make_unique<CampusSageService>(
            checked, std::make_shared<AiSettingsRepository>(checked), std::make_shared<AiPromptRepository>(checked),
            std::make_shared<AiUsageAnalyticsService>(checked), std::make_shared<AiQuotaService>(checked, AiPriceTable {}, identity),
            httpAiProviderFactories(endpoints()), nullptr);
    }

    // What a listener saw of one turn: the text deltas in order of arrival, and the error of the
    // closing event, which stays empty when the turn succeeded.
    struct Turn
    {
        QStringList pieces;
        std::optional<QString> error;
    };
    // Turns the event stream into a plain return value by waiting up to ten seconds for the
    // closing event. A timeout is recorded as a failure, but the pieces gathered so far are still
    // returned. The listener holds references to `turn` and `done`; `subscription` is declared
    // after them and so is destroyed first.
    Turn send(const QString &conversation, const QString &text)
    {
        Turn turn;
        bool done = false;
        auto subscription = service->sendMessageStreaming(conversation, user, text).listen([&](const CampusSageTurnEvent &e) {
            if (e.done) {
                // The closing event is read for its error alone; a delta on it would not be
                // collected.
                done = true;
                turn.error = e.error;
            } else {
                turn.pieces << e.delta;
            }
        });
        EXPECT_TRUE(test::waitUntil([&done] { return done; }, 10000));
        return turn;
    }

    // Reads the stored document afresh, so it shows what was persisted and not what the service
    // holds in memory.
    Json messagesOf(const QString &conversation)
    {
        return data(QStringLiteral("campus_sage_conversations/") + conversation)["messages"];
    }
    // A conversation of `owner` stored directly.
    void putConversation(const QString &id, const QString &owner, const QString &title, int messages,
                         qint64 updatedSeconds, bool pinned = false, bool deleted = false, const QString &content = {})
    {
        Json list = Json::array();
        // Even positions are the user's and odd ones the assistant's, one second apart. With 45
        // messages, the last is number 44, from the user.
        for (int i = 0; i < messages; ++i) {
            list.push_back(Json {{"id", QStringLiteral("m%1").arg(i).toStdString()},
                                 {"role", i % 2 ? "assistant" : "user"},
                                 {"content", (content.isEmpty() ? QStringLiteral("message %1").arg(i) : content).toStdString()},
                                 {"timestamp", platform::cloud::timestampValue(Timestamp::fromMillis(1773549000000 + i * 1000))}});
        }
        // Writes the document directly, so a test can set owner, pin, deletion and time in ways
        // the service would not offer. Seconds become microseconds here: 200 is stored as
        // 200000000.
        ASSERT_TRUE(wait(raw->set(QStringLiteral("campus_sage_conversations/") + id,
                                  Json {{"title", title.toStdString()}, {"userId", owner.toStdString()}, {"schoolId", "S1"},
                                        {"rolePersona", "teacher"}, {"messages", list}, {"pinned", pinned},
                                        {"deleted", deleted},
                                        {"updatedAt", platform::cloud::timestampValue(Timestamp::fromMicros(updatedSeconds * 1000000))}})));
    }

    std::unique_ptr<CampusSageService> service;
};

} // namespace

TEST_F(CampusSageTest, ALiveTurnStoresBothMessagesAndItsUsage)
{
    AiDouble::Reply reply;
    // Two parts make the reply arrive in stages. The stored answer must be the joined text, not
    // the last part.
    reply.parts = {"Hel", "lo"};
    double_.setReply(reply);
    const auto created = wait(service->createConversation(user));
    ASSERT_TRUE(created.has_value());
    // One character over the title limit: 49 letters are stored as a title of 48 followed by an
    // ellipsis.
    const QString text49 = QString(49, QLatin1Char('a'));
    const Turn turn = send(*created, text49);
    EXPECT_FALSE(turn.error.has_value()) << turn.error.value_or(QString()).toStdString();
    EXPECT_EQ(turn.pieces.join(QString()), QStringLiteral("Hello"));
    const Json stored = data(QStringLiteral("campus_sage_conversations/") + *created);
    EXPECT_EQ(stored["title"], (QString(48, QLatin1Char('a')) + QStringLiteral("…")).toStdString());
    ASSERT_EQ(stored["messages"].size(), 2U);
    EXPECT_EQ(stored["messages"][1]["role"], "assistant");
    EXPECT_EQ(stored["messages"][1]["content"], "Hello");
    const auto logged = events();
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_EQ(logged[0]["providerId"], "gemini");
    EXPECT_EQ(logged[0]["feature"], "campus_sage");
    EXPECT_EQ(logged[0]["success"], true);
    EXPECT_EQ(logged[0]["simulated"], false);
    // The expected cost is computed from the same default price table that SetUp passes in, so a
    // change of prices does not break this check.
    EXPECT_DOUBLE_EQ(logged[0]["estimatedCostUsd"].get<double>(), AiPriceTable {}.estimateCostUsd(QStringLiteral("gemini"), 7, 3));
    // The key went in its header only.
    const auto requests = double_.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].headers.at("x-goog-api-key"), kSageKey);
    // A key in the URL could end up in logs along the way, so the path is searched as well as the
    // header.
    EXPECT_EQ(requests[0].path.find(kSageKey), std::string::npos);

    // A 48-character text is the title as it is; streaming off gives one piece.
    useSettings(AiProviderId::gemini, false);
    // The same conversation is used again and its title changes to the new text, so the title
    // follows the latest question here and is not fixed by the first one.
    const Turn whole = send(*created, QString(48, QLatin1Char('b')));
    // Compared as a list, not joined: with streaming off, the whole answer has to come as a single
    // delta.
    EXPECT_EQ(whole.pieces, QStringList {QStringLiteral("Hello")});
    EXPECT_EQ(data(QStringLiteral("campus_sage_conversations/") + *created)["title"], std::string(48, 'b'));
}

TEST_F(CampusSageTest, TheOldestFortyMessagesGoWithTheNewTurn)
{
    // 45 messages are five more than the history that is sent. Numbers 0 to 39 go out and 40 to 44
    // stay behind, so with the new question the request holds 41 entries.
    putConversation(QStringLiteral("c45"), user.uid, QStringLiteral("Long"), 45, 100);
    send(QStringLiteral("c45"), QStringLiteral("And now?"));
    const auto requests = double_.requests();
    ASSERT_EQ(requests.size(), 1U);
    const Json contents = json::parseTextOrThrow(requests[0].body)["contents"];
    ASSERT_EQ(contents.size(), 41U);
    EXPECT_EQ(contents[0]["parts"][0]["text"], "message 0");
    EXPECT_EQ(contents[39]["parts"][0]["text"], "message 39");
    EXPECT_EQ(contents[40]["parts"][0]["text"], "And now?");
    // The cut applies to the request and not to the store: 45 old messages, the question and the
    // answer make 47.
    EXPECT_EQ(messagesOf(QStringLiteral("c45")).size(), 47U);
}

TEST_F(CampusSageTest, AFailedCallIsAnErrorNotAnAnswer)
{
    AiDouble::Reply reply;
    reply.status = 429;
    // The provider echoes the key in its error body, which shows that the text is redacted before
    // it reaches the listener or the usage log.
    reply.rawBody = std::string("quota for ") + kSageKey;
    double_.setReply(reply);
    putConversation(QStringLiteral("c1"), user.uid, QStringLiteral("Chat"), 0, 100);
    const Turn turn = send(QStringLiteral("c1"), QStringLiteral("Fees due?"));
    EXPECT_TRUE(turn.pieces.isEmpty());
    EXPECT_EQ(turn.error.value_or(QString()), QStringLiteral("Gemini HTTP 429: quota for [redacted]"));
    const Json messages = messagesOf(QStringLiteral("c1"));
    // The question is saved even though the call failed, and no assistant message is written in
    // place of an answer.
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0]["role"], "user");
    const auto logged = events();
    ASSERT_EQ(logged.size(), 1U);
    // A failed call is still logged as usage, with the same redacted text the user sees.
    EXPECT_EQ(logged[0]["success"], false);
    EXPECT_EQ(logged[0]["error"], "Gemini HTTP 429: quota for [redacted]");
}

TEST_F(CampusSageTest, WithoutAUsableModelNothingIsAnswered)
{
    const QString noModel = QStringLiteral(
        "No language model is configured for this school. An administrator chooses a provider in AI settings and "
        "sets its key (secrets/gemini_api_key).");
    putConversation(QStringLiteral("c1"), user.uid, QStringLiteral("Chat"), 0, 100);
    // Gemini comes last because its key is removed on that pass. The first two are refused while
    // the key is still set, so their refusal comes from the choice of provider.
    for (const AiProviderId chosen : {AiProviderId::mock, AiProviderId::future, AiProviderId::gemini}) {
        if (chosen == AiProviderId::gemini) {
            qunsetenv("VELTRA_SECRET_GEMINI_API_KEY");
        }
        useSettings(chosen, true);
        const Turn turn = send(QStringLiteral("c1"), QStringLiteral("Hello there"));
        EXPECT_TRUE(turn.pieces.isEmpty());
        EXPECT_EQ(turn.error.value_or(QString()), noModel);
    }
    const Json messages = messagesOf(QStringLiteral("c1"));
    // The three refused turns share one conversation: each leaves its question and no answer,
    // giving three messages and not six.
    ASSERT_EQ(messages.size(), 3U);
    for (const Json &message : messages) {
        EXPECT_EQ(message["role"], "user");
    }
    // The refusal comes before any call is made, so there is neither a usage event nor a request
    // to the double.
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(double_.requests().empty());
}

TEST_F(CampusSageTest, AFullConversationDoesNotGrow)
{
    // With 999 messages stored, a question and its answer would bring the total to 1001. The turn
    // is refused before the question is saved, unlike a turn that fails for want of a model.
    putConversation(QStringLiteral("full"), user.uid, QStringLiteral("Full"), 999, 100);
    const Turn turn = send(QStringLiteral("full"), QStringLiteral("One more"));
    EXPECT_EQ(turn.error.value_or(QString()), QStringLiteral("This conversation is full. Start a new one."));
    EXPECT_EQ(messagesOf(QStringLiteral("full")).size(), 999U);
    EXPECT_TRUE(double_.requests().empty());
}

TEST_F(CampusSageTest, ListsSearchesPinsDeletesAndExportsOnlyTheCallersConversations)
{
    putConversation(QStringLiteral("a"), user.uid, QStringLiteral("Fees for March"), 0, 200);
    putConversation(QStringLiteral("b"), user.uid, QStringLiteral("Bus"), 1, 300, false, false, QStringLiteral("Are FEES due?"));
    putConversation(QStringLiteral("c"), user.uid, QStringLiteral("Old"), 0, 100, true);
    putConversation(QStringLiteral("d"), user.uid, QStringLiteral("fees gone"), 0, 400, false, true);
    putConversation(QStringLiteral("p"), user.uid, QStringLiteral("Older pinned"), 0, 50, true);
    putConversation(QStringLiteral("e"), QStringLiteral("someone_else"), QStringLiteral("fees"), 0, 500);
    // Opens a new watch for every call and returns the ids in delivered order, so each check sees
    // the store as it is then. The subscription ends with the call.
    const auto ids = [this](const QString &search) {
        std::vector<CampusSageConversation> got;
        bool delivered = false;
        auto subscription = service->watchConversations(user.uid, search).listen(
            [&](const std::vector<CampusSageConversation> &list) {
                got = list;
                delivered = true;
            });
        EXPECT_TRUE(test::waitUntil([&delivered] { return delivered; }));
        QStringList out;
        for (const auto &c : got) {
            out << c.id;
        }
        return out;
    };
    // Pinned conversations come first, and within each group the latest update leads: c (100) and
    // p (50), then b (300) and a (200). The deleted d and the other user's e are left out although
    // their times are the latest.
    EXPECT_EQ(ids(QString()), (QStringList {QStringLiteral("c"), QStringLiteral("p"), QStringLiteral("b"), QStringLiteral("a")}));
    // The search text is trimmed and compared without regard to case. Conversation a matches by
    // its title, b only by the content of its message; d and e have matching titles but stay
    // hidden.
    EXPECT_EQ(ids(QStringLiteral("  FEES ")), (QStringList {QStringLiteral("b"), QStringLiteral("a")}));

    ASSERT_TRUE(wait(service->pin(user.uid, QStringLiteral("a"), true)));
    ASSERT_TRUE(wait(service->softDelete(user.uid, QStringLiteral("b"))));
    // Once pinned, a leads its group because it was updated later than c and p, while b has left
    // the list.
    EXPECT_EQ(ids(QString()), (QStringList {QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("p")}));

    // A soft delete hides b from the list but keeps its document, so the owner can still export
    // it.
    const auto markdown = wait(service->exportMarkdown(user.uid, QStringLiteral("b")));
    ASSERT_TRUE(markdown.has_value());
    EXPECT_EQ(*markdown, QStringLiteral("# Bus\n\n**user** (")
                             + Timestamp::fromMillis(1773549000000).toDateTime().toString(Qt::ISODateWithMs)
                             + QStringLiteral(")\n\nAre FEES due?\n\n"));

    // Another's conversation, or none at all, is not found.
    for (const QString &id : {QStringLiteral("e"), QStringLiteral("missing")}) {
        // Both ids give the same message, so the answer does not reveal whether a conversation
        // exists under another owner.
        EXPECT_EQ(wait(service->exportMarkdown(user.uid, id)).error().message(), QStringLiteral("Conversation not found"));
        EXPECT_EQ(wait(service->pin(user.uid, id, true)).error().message(), QStringLiteral("Conversation not found"));
        EXPECT_EQ(wait(service->softDelete(user.uid, id)).error().message(), QStringLiteral("Conversation not found"));
        // Sending differs from the other operations: an id with no document is accepted and the
        // turn ends without an error, while another user's conversation is refused.
        EXPECT_EQ(send(id, QStringLiteral("hi")).error.value_or(QString()),
                  id == QLatin1String("e") ? QStringLiteral("Conversation not found") : QString());
    }
    // The refused turn must not have left its question in the other user's conversation.
    EXPECT_EQ(data(QStringLiteral("campus_sage_conversations/e"))["messages"].size(), 0U);
}

// The screen's list is the signed-in user's own conversations matching the search text; one empty list while
// nobody is signed in.
TEST_F(CampusSageTest, TheConversationListFollowsTheSignedInUser)
{
    putConversation(QStringLiteral("a"), user.uid, QStringLiteral("Fees for March"), 0, 200);
    putConversation(QStringLiteral("b"), user.uid, QStringLiteral("Bus"), 0, 300);
    putConversation(QStringLiteral("e"), QStringLiteral("someone_else"), QStringLiteral("fees"), 0, 500);
    providers::ProviderContainer container(std::vector<providers::Override> {
        saas::firebaseFirestoreInstanceProvider.overrideWithValue(checked),
        auth::authProvider.overrideWith([](providers::Ref &) {
            // The notifier gets null collaborators because the test sets the sign-in state by hand
            // and does not go through a login.
            return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
        })});
    const auto listed = campusSageConversationsProvider(QStringLiteral("fees"));
    // Held to the end of the test so that the provider keeps a listener between the separate reads
    // in ids().
    auto keepAlive = container.listen(listed, [](const auto &, const auto &) {});
    // Gives nothing while the provider is loading, which lets the waits below tell "not ready yet"
    // from a list that is really empty.
    const auto ids = [&]() -> std::optional<QStringList> {
        const auto value = container.read(listed);
        if (!value.hasValue() || value.isLoading()) {
            return std::nullopt;
        }
        QStringList out;
        for (const CampusSageConversation &conversation : *value.valueOrPrevious()) {
            out << conversation.id;
        }
        return out;
    };
    ASSERT_TRUE(test::waitUntil([&] { return ids().has_value(); }));
    EXPECT_EQ(*ids(), QStringList {});

    container.read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    // Polls for the expected list instead of the first value, since the provider may still report
    // its earlier state just after sign-in. Title b does not match the search, and e matches but
    // has another owner.
    ASSERT_TRUE(test::waitUntil([&] { return ids() == QStringList {QStringLiteral("a")}; }))
        << ids().value_or(QStringList {}).join(u',').toStdString();
}
