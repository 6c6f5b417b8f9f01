/*
 * Drives the relay client, and the SMS, email and WhatsApp services above it, over HTTP against
 * two local doubles: one is the configured relay, the other a host that a school's configuration
 * names. A test queues an answer on a double, sends, and then checks the result, the recorded
 * requests and the stored log documents. An answer must be queued before the send it is meant for;
 * without one the double replies with a success of its own. A school's address travels from its
 * configuration through a channel service to the client, which adds the key headers only when that
 * address is its own relay.
 */
#include "core/services/communication/channel_services.h"
#include "core/services/communication/communication_config_repository.h"
#include "core/services/communication/communication_log_repository.h"
#include "core/services/communication/notification_backend_client.h"
#include "comms_test_support.h"
#include "relay_double/relay_double.h"
#include "veltra/foundation/backend_config.h"

#include <QNetworkAccessManager>

#include <mutex>

using namespace veltra;
using namespace veltra::communication;
using tools::RelayDouble;
using namespace std::chrono_literals;

namespace {

// The value is compared with the received headers and also searched for in results and log text,
// so it must not be part of any other text these tests produce.
constexpr const char *kRelayKey = "relay-key-0123456789abcdef";

// Collects the debug lines printed while it lives.
class CapturedLog
{
public:
    CapturedLog()
    {
        std::lock_guard lock(mutex());
        // The lines are shared by all instances, so each new one starts by dropping what an
        // earlier one left.
        lines().clear();
        // Qt takes a plain function pointer here, so the lambda can capture nothing and reaches
        // the lines through static functions. It does not pass the text on, so the previous
        // handler sees none of these messages.
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            std::lock_guard lock(mutex());
            lines().append(text);
        });
    }
    // Puts the previous handler back, so later tests log as before.
    ~CapturedLog() { qInstallMessageHandler(m_previous); }
    QString text() const
    {
        // Messages can arrive from other threads, so reading takes the same lock as the handler.
        std::lock_guard lock(mutex());
        return lines().join('\n');
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    QtMessageHandler m_previous;
};

// Starts both doubles for each test and builds clients and channel services that point at them.
// Clients keep a pointer to network, so they must not outlive the test.
class RelayClientTest : public test::CommsBackendTest
{
protected:
    void SetUp() override
    {
        test::CommsBackendTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // double that did not start.
        ASSERT_TRUE(relay.start());
        ASSERT_TRUE(schoolHost.start());
    }

    std::shared_ptr<NotificationBackendClient> client(QString baseUrl = {}, QString key = kRelayKey,
                                                      std::chrono::milliseconds limit = 20s)
    {
        RelaySettings settings;
        // Tells a null address from an empty one: leaving the argument out gives the relay's
        // address, while "" is passed on as it is and yields a client with no address.
        settings.baseUrl = baseUrl.isNull() ? relay.baseUrl() : baseUrl;
        settings.apiKey = key;
        settings.timeLimit = limit;
        return std::make_shared<NotificationBackendClient>(&network, settings);
    }

    // Sends one fixed SMS and waits for the result. base replaces the client's configured address
    // for this call only.
    NotifyDispatchResult send(NotificationBackendClient &c, std::optional<QString> base = std::nullopt)
    {
        return QCoro::waitFor(c.send("sms", "+919800000000", "Fee Reminder", "Pay now", std::nullopt, QString("S1"),
                                     "feeReminder", Json::object(), base));
    }

    // Passing nullptr gives channel services that can read their configuration and write logs but
    // have no relay to send through.
    ChannelServiceDeps deps(std::shared_ptr<NotificationBackendClient> relayClient)
    {
        return ChannelServiceDeps {std::make_shared<CommunicationConfigRepository>(documents),
                                   std::make_shared<CommunicationLogRepository>(documents), std::move(relayClient)};
    }

    RelayDouble relay;
    RelayDouble schoolHost;
    QNetworkAccessManager network;
};

} // namespace

TEST_F(RelayClientTest, EveryAnswerBecomesAResultAndNothingThrows)
{
    // An answer without an id gets one made from the clock's milliseconds, so the expected "ok_"
    // ids hold only while the clock stands still.
    test::PinnedTime time;
    struct Case
    {
        const char *name;
        RelayDouble::Answer answer;
        bool success;
        QString expected; // the id on success, the error otherwise
    };
    // The cases fix the order of choice: id comes before messageId, and error before message. A
    // number as id becomes text, 42 giving "42". A 2xx answer whose body holds no id is still a
    // success, and an error body that is not JSON is quoted as it is.
    const std::vector<Case> cases {
        {"id", RelayDouble::Answer::json(200, R"({"id":"abc","messageId":"m-0"})"), true, "abc"},
        {"messageId", RelayDouble::Answer::json(200, R"({"messageId":"m-1"})"), true, "m-1"},
        {"numeric id", RelayDouble::Answer::json(201, R"({"id":42})"), true, "42"},
        {"empty body", RelayDouble::Answer::json(200, ""), true,
         "ok_" + QString::number(time.clock->nowMicros() / 1000)},
        {"array body", RelayDouble::Answer::json(200, "[1,2]"), true,
         "ok_" + QString::number(time.clock->nowMicros() / 1000)},
        {"error", RelayDouble::Answer::json(500, R"({"error":"quota","message":"ignored"})"), false,
         "Notify server 500: quota"},
        {"message", RelayDouble::Answer::json(502, R"({"message":"bad gateway"})"), false,
         "Notify server 502: bad gateway"},
        {"not json", RelayDouble::Answer::text(401, "denied"), false, "Notify server 401: denied"},
    };
    auto c = client();
    for (const Case &item : cases) {
        relay.enqueue(item.answer);
        const std::size_t before = relay.requestCount();
        const NotifyDispatchResult result = send(*c);
        EXPECT_EQ(result.success, item.success) << item.name;
        // The "-" stands for a missing value, so a result without its id or error shows up as a
        // mismatch and does not read an empty optional.
        EXPECT_EQ(item.success ? result.providerMessageId.value_or("-") : result.error.value_or("-"), item.expected)
            << item.name;
        EXPECT_EQ(result.host, relay.baseUrl()) << item.name;
        // Exactly one request for each send: the client does not repeat one after an error answer.
        EXPECT_EQ(relay.requestCount(), before + 1) << item.name;
    }

    // A stall past the limit fails with the time limit's text; a closed port with the network error.
    auto quick = client({}, kRelayKey, 300ms);
    relay.enqueue(RelayDouble::Answer::stall(5s));
    const auto stalled = send(*quick);
    EXPECT_FALSE(stalled.success);
    EXPECT_TRUE(stalled.error->contains("deadline-exceeded")) << stalled.error->toStdString();
    EXPECT_EQ(stalled.host, relay.baseUrl());

    // Starting and stopping a double yields an address on which nothing listens any more.
    RelayDouble closed;
    ASSERT_TRUE(closed.start());
    const QString closedUrl = closed.baseUrl();
    closed.stop();
    const auto refused = send(*client(closedUrl));
    EXPECT_FALSE(refused.success);
    EXPECT_FALSE(refused.error->isEmpty());
    // The result names the host even when no connection was made.
    EXPECT_EQ(refused.host, closedUrl);
}

TEST_F(RelayClientTest, RequestCarriesHeadersAndBodyKeysInOrder)
{
    // The added "/" must not double the one before the path; the requests below still arrive at
    // "/api/notify".
    auto c = client(relay.baseUrl() + "/");
    // Builds the request without sending it. The double is asked for headers by name, so their
    // order can be checked only here.
    const RelayRequest built = c->buildRequest(relay.baseUrl(), true, "email", "a@b.in", "S", "T", QString("<p>T</p>"),
                                               QString("S1"), "general", Json {{"k", "v"}});
    QStringList headerNames;
    for (const auto &[name, value] : built.headers) {
        headerNames << QString::fromLatin1(name);
    }
    EXPECT_EQ(headerNames, QStringList({"Content-Type", "Accept", "X-Api-Key", "X-ERP-Upload-Key"}));

    // Keys are kept in the order they are set: userId is written before recipientName and arrives
    // that way. A map sorted by key would swap them.
    Json data = Json::object();
    data["userId"] = "U1";
    data["recipientName"] = "Asha";
    QCoro::waitFor(c->sendEmail("a@b.in", "Subject", "Text", QString("<p>Text</p>"), QString("S1"), "general", data));
    // Null texts and an empty data object are left out of the body altogether, as the second
    // expected body shows.
    QCoro::waitFor(c->sendEmail("c@d.in", "Only", "Four", QString(), QString(), QString(), Json::object()));
    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/notify");
    EXPECT_EQ(requests[0].header("X-Api-Key"), kRelayKey);
    EXPECT_EQ(requests[0].header("X-ERP-Upload-Key"), kRelayKey);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    // Compared as raw text and not as parsed JSON, so a change in key order fails as well.
    EXPECT_EQ(requests[0].body, R"({"channel":"email","to":"a@b.in","subject":"Subject","text":"Text",)"
                                R"("html":"<p>Text</p>","schoolId":"S1","type":"general",)"
                                R"("data":{"userId":"U1","recipientName":"Asha"}})");
    EXPECT_EQ(requests[1].body, R"({"channel":"email","to":"c@d.in","subject":"Only","text":"Four"})");
}

TEST_F(RelayClientTest, TheKeyGoesOnlyToTheConfiguredRelay)
{
    // Created before the first send, so the log lines of all sends in this test are caught.
    CapturedLog log;
    auto c = client();
    // A base URL typed into a school's configuration: used, but without the key.
    EXPECT_TRUE(send(*c, schoolHost.baseUrl() + "/").success);
    // The request went out to the other host and succeeded; only the two key headers were held
    // back.
    ASSERT_EQ(schoolHost.requestCount(), 1u);
    EXPECT_FALSE(schoolHost.requests()[0].hasHeader("X-Api-Key"));
    EXPECT_FALSE(schoolHost.requests()[0].hasHeader("X-ERP-Upload-Key"));
    EXPECT_EQ(schoolHost.requests()[0].path, "/api/notify");

    // The relay's own address, with a trailing "/", or blanks only: the relay, with the key.
    EXPECT_TRUE(send(*c, relay.baseUrl() + "/").success);
    EXPECT_TRUE(send(*c, QString("   ")).success);
    // The double counts both sends, so neither the trailing "/" nor the blanks led to another
    // host.
    ASSERT_EQ(relay.requestCount(), 2u);
    for (const auto &request : relay.requests()) {
        EXPECT_EQ(request.header("X-Api-Key"), kRelayKey);
        EXPECT_EQ(request.path, "/api/notify");
    }

    // A relay that echoes the key back: neither the result nor the log shows it.
    relay.enqueue(RelayDouble::Answer::json(500, std::string(R"({"error":"bad key )") + kRelayKey + "\"}"));
    const auto echoed = send(*c);
    EXPECT_FALSE(echoed.error->contains(kRelayKey));
    // The key is replaced by "***" within the error text, so the rest of the relay's message stays
    // readable.
    EXPECT_TRUE(echoed.error->contains("***"));
    // The log line names channel, status and host, which leaves enough to trace a failed send
    // without the key.
    EXPECT_TRUE(log.text().contains("[NotifyBackend] sms 500 host=" + relay.baseUrl()));
    EXPECT_FALSE(log.text().contains(kRelayKey));
}

TEST_F(RelayClientTest, WithoutAddressOrKeyNothingIsSent)
{
    // Each pair leaves out one half: first the address, then the key. Either one missing is enough
    // to refuse.
    for (const auto &[base, key] : std::vector<std::pair<QString, QString>> {{"", kRelayKey}, {relay.baseUrl(), ""}}) {
        auto c = client(base, key);
        const auto result = send(*c);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error, QString::fromLatin1(kCommsNotConfiguredMessage));
    }
    // The second client had the relay's real address, so the zero shows that the missing key
    // stopped the send before any request.
    EXPECT_EQ(relay.requestCount(), 0u);
    // Nothing is built in: the deployment settings are all there is.
    qunsetenv("ERP_COMMS_BASE_URL");
    // Both variables are cleared first, since a value set on the machine running the test could
    // supply a key and hide a built-in one.
    qunsetenv("ERP_COMMS_API_KEY");
    const RelaySettings fromSettings = RelaySettings::fromBackendConfig();
    EXPECT_TRUE(fromSettings.apiKey.isEmpty());
    EXPECT_EQ(fromSettings.timeLimit, 20s);
}

TEST_F(RelayClientTest, PushGoesToTheFirstUserWithTheWholeList)
{
    auto c = client();
    // An empty list is refused before an address is chosen, so the result has no host and the
    // double sees nothing.
    const auto none = QCoro::waitFor(c->sendPush({}, "T", "B", QString("S1"), "role_signup", "/x", "U9"));
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.error, "No FCM recipients");
    EXPECT_FALSE(none.host.has_value());
    EXPECT_EQ(relay.requestCount(), 0u);

    const auto sent = QCoro::waitFor(c->sendPush({"U1", "U2"}, "T", "B", QString("S1"), "role_signup",
                                                 "/dashboard/school-admin/approvals", "U9"));
    EXPECT_TRUE(sent.success);
    ASSERT_EQ(relay.requestCount(), 1u);
    // Two users make one request: "to" holds the first of them and data.userIds the whole list.
    EXPECT_EQ(relay.requests()[0].body,
              R"({"channel":"fcm","to":"U1","subject":"T","text":"B","schoolId":"S1","type":"role_signup",)"
              R"("data":{"userIds":["U1","U2"],"deepLink":"/dashboard/school-admin/approvals","relatedUserId":"U9"}})");
}

TEST_F(RelayClientTest, ChannelServicesSendAndLogOncePerSend)
{
    test::PinnedTime time;
    auto c = client();
    SmsService sms(deps(c));
    // School, user, name and template, in that order. The school selects the configuration; the
    // other three appear in the request's data.
    ChannelRecipient recipient {QString("S1"), QString("U1"), QString("Asha"), QString("tpl-1")};

    const auto sent = QCoro::waitFor(sms.send("+9198", "Fees due", CommunicationCategory::feeReminder, recipient));
    ASSERT_TRUE(sent.success);
    // No answer was queued, so the double replied with its own id for the first request.
    EXPECT_EQ(sent.providerMessageId, "relay-1");
    EXPECT_FALSE(sent.simulated);
    EXPECT_EQ(relay.requests()[0].body,
              R"({"channel":"sms","to":"+9198","subject":"Fee Reminder","text":"Fees due","schoolId":"S1",)"
              R"("type":"feeReminder","data":{"userId":"U1","recipientName":"Asha","templateId":"tpl-1"}})");

    relay.enqueue(RelayDouble::Answer::json(500, R"({"error":"quota"})"));
    const auto failed = QCoro::waitFor(sms.send("+9198", "Again", CommunicationCategory::feeReminder, recipient));
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.error, "Notify server 500: quota");

    // Replaces the school's configuration between two sends of the same service, and the next send
    // already follows it.
    put("communication_config/S1", Json::parse(R"({"sms":{"enabled":false},"email":{"enabled":false}})"));
    const auto off = QCoro::waitFor(sms.send("+9198", "Off", CommunicationCategory::general, recipient));
    EXPECT_EQ(off.error, "SMS channel disabled");
    // No recipient is given, so no school's configuration can switch the channel off, and the
    // missing relay is what stops the send.
    const auto noRelay = QCoro::waitFor(SmsService(deps(nullptr)).send("+9198", "x", CommunicationCategory::otp));
    EXPECT_EQ(noRelay.error, "Notify backend not configured");
    // Only the first two sends reached the relay; the disabled one and the one without a relay
    // made no request.
    EXPECT_EQ(relay.requestCount(), 2u);

    auto logs = all("communication_logs");
    // Four sends and four entries: a send stopped before the relay is logged too.
    ASSERT_EQ(logs.size(), 4u);
    // Keyed by the message body, which differs for each send, so the checks do not depend on the
    // order in which the store returns the entries.
    std::map<std::string, Json> byBody;
    for (const auto &document : logs) {
        byBody[document.data["body"].get<std::string>()] = document.data;
    }
    EXPECT_EQ(byBody["Fees due"]["status"], "sent");
    EXPECT_EQ(byBody["Fees due"]["title"], "Fee Reminder");
    EXPECT_EQ(byBody["Fees due"]["providerMessageId"], "relay-1");
    EXPECT_EQ(byBody["Fees due"]["recipientAddress"], "+9198");
    EXPECT_EQ(byBody["Fees due"]["attempts"], 1);
    // Compared as text, so the metadata holds provider and host in this order and nothing else.
    EXPECT_EQ(byBody["Fees due"]["metadata"].dump(),
              R"({"provider":"http_backend","host":")" + relay.baseUrl().toStdString() + "\"}");
    EXPECT_EQ(byBody["Again"]["status"], "failed");
    EXPECT_EQ(byBody["Again"]["error"], "Notify server 500: quota");
    EXPECT_EQ(byBody["Again"]["metadata"]["host"], relay.baseUrl().toStdString());
    // A channel that is switched off is logged as cancelled, while a missing relay counts as a
    // failure.
    EXPECT_EQ(byBody["Off"]["status"], "cancelled");
    EXPECT_EQ(byBody["x"]["status"], "failed");
}

TEST_F(RelayClientTest, EmailAndWhatsAppFollowTheirSections)
{
    test::PinnedTime time;
    auto c = client();
    // The email section names the relay's own address with an added "/", the WhatsApp section the
    // other host. The same client must therefore send the key with the first message and leave it
    // out of the second.
    put("communication_config/S1",
        Json {{"email", {{"serverBaseUrl", relay.baseUrl().toStdString() + "/"}, {"fromEmail", "office@school.in"}}},
              {"whatsapp", {{"apiBaseUrl", schoolHost.baseUrl().toStdString()}}}});
    // Only the school is set, so the request's data holds no user, name or template.
    ChannelRecipient recipient {QString("S1"), std::nullopt, std::nullopt, std::nullopt};

    EmailService email(deps(c));
    const auto mailed = QCoro::waitFor(email.send("p@x.in", "Result", "Passed", CommunicationCategory::result, recipient));
    ASSERT_TRUE(mailed.success);
    ASSERT_EQ(relay.requestCount(), 1u);
    // The trailing "/" in the school's setting does not make the relay a foreign host, so the key
    // is sent.
    EXPECT_EQ(relay.requests()[0].header("X-Api-Key"), kRelayKey);

    WhatsAppService whatsapp(deps(c));
    Json variables {{"name", "Asha"}};
    const auto messaged = QCoro::waitFor(
        whatsapp.send("+9198", "Hello", CommunicationCategory::general, "Hi", recipient, variables));
    ASSERT_TRUE(messaged.success);
    // The WhatsApp section's address is used, and it never sees the relay key.
    ASSERT_EQ(schoolHost.requestCount(), 1u);
    EXPECT_FALSE(schoolHost.requests()[0].hasHeader("X-Api-Key"));
    // data holds the variables alone, and the subject is the title passed to send().
    EXPECT_EQ(schoolHost.requests()[0].body,
              R"({"channel":"whatsapp","to":"+9198","subject":"Hi","text":"Hello","schoolId":"S1","type":"general",)"
              R"("data":{"variables":{"name":"Asha"}}})");

    put("communication_config/S2", Json::parse(R"({"whatsapp":{"enabled":false}})"));
    // The service and its client stay the same; changing the school is enough to pick the other
    // configuration.
    recipient.schoolId = "S2";
    // Nothing is reported sent that was not: a disabled channel and a missing relay both fail.
    const auto disabled = QCoro::waitFor(whatsapp.send("+9198", "Off", CommunicationCategory::general, "Hi", recipient));
    EXPECT_FALSE(disabled.success);
    EXPECT_EQ(disabled.error, QString("WhatsApp channel disabled"));
    const auto noRelay = QCoro::waitFor(
        WhatsAppService(deps(nullptr)).send("+9198", "Direct", CommunicationCategory::general, "Hi"));
    EXPECT_FALSE(noRelay.success);
    EXPECT_EQ(noRelay.error, QString("Notify backend not configured"));
    // Still the one request from before: neither of the last two sends reached the host.
    EXPECT_EQ(schoolHost.requestCount(), 1u);

    std::map<std::string, Json> byBody;
    for (const auto &document : all("communication_logs")) {
        byBody[document.data["body"].get<std::string>()] = document.data;
    }
    // The map has one place for each body, so four places mean that each of the four messages was
    // logged.
    ASSERT_EQ(byBody.size(), 4u);
    // The sender's address from the email section is kept in the log entry's metadata.
    EXPECT_EQ(byBody["Passed"]["metadata"]["fromEmail"], "office@school.in");
    EXPECT_EQ(byBody["Passed"]["title"], "Result");
    EXPECT_EQ(byBody["Off"]["status"], "cancelled");
    EXPECT_EQ(byBody["Off"]["error"], "WhatsApp channel disabled");
    EXPECT_EQ(byBody["Direct"]["status"], "failed");
    EXPECT_EQ(byBody["Direct"]["error"], "Notify backend not configured");
}
