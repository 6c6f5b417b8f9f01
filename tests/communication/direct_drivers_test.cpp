// The direct channel drivers against their loopback doubles: the WhatsApp Cloud API.
#include "comms_test_support.h"

#include "core/services/communication/channel_services.h"
#include "core/services/communication/communication_config_repository.h"
#include "core/services/communication/smtp_mailer.h"
#include "core/services/communication/whatsapp_cloud_client.h"
#include "relay_double/relay_double.h"
#include "support/await_task.h"
#include "veltra/platform/preferences.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltra::communication {
namespace {

// Fixture in which school S1's stored configuration points the WhatsApp channel at a local HTTP
// double, so that a send passes through configuration lookup, secret lookup and client down to a
// real request. The token and the host it is bound to come from environment variables, which the
// tests change before they build a service.
class DirectDriversTest : public test::CommsBackendTest
{
protected:
    void SetUp() override
    {
        CommsBackendTest::SetUp();
        // The double has to run before its base URL is written into the configuration below.
        ASSERT_TRUE(cloud.start());
        qputenv("VELTRA_SECRET_WHATSAPP_ACCESS_TOKEN", "EAAB-test-token");
        // The binding has to name the host of apiBaseUrl. With another host the token is not used
        // and the send ends as if no direct driver were configured.
        qputenv("VELTRA_SECRET_WHATSAPP_ACCESS_TOKEN_HOST", "127.0.0.1");
        put("communication_config/S1",
            Json {{"whatsapp", {{"provider", "meta_cloud_api"}, {"apiBaseUrl", cloud.baseUrl().toStdString() + "/v19.0"},
                                {"phoneNumberId", "PN1"}}}});
    }
    void TearDown() override
    {
        // Environment variables belong to the whole process, so a token left here would be visible
        // to tests that run later in it.
        qunsetenv("VELTRA_SECRET_WHATSAPP_ACCESS_TOKEN");
        qunsetenv("VELTRA_SECRET_WHATSAPP_ACCESS_TOKEN_HOST");
        cloud.stop();
    }

    // Builds a fresh service over the fixture's store. The two null dependencies leave it without
    // a relay, so a send that cannot use the Cloud API fails with "Notify backend not configured",
    // which the tests use as the sign that the direct driver was passed over. The limit is the
    // client's deadline.
    WhatsAppService service(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        ChannelServiceDeps deps {std::make_shared<CommunicationConfigRepository>(documents), nullptr, nullptr};
        // The client receives a plain pointer to the fixture's network manager, which therefore
        // has to outlive the services built here.
        deps.whatsappCloud = std::make_shared<WhatsAppCloudClient>(&network, limit);
        return WhatsAppService(deps);
    }

    QNetworkAccessManager network;
    tools::WhatsAppCloudDouble cloud;
    // Only the school id is filled in. It selects communication_config/S1, and without a template
    // id the message goes out as plain text.
    const ChannelRecipient school {QString("S1"), std::nullopt, std::nullopt, std::nullopt};
};

TEST_F(DirectDriversTest, CloudApiTextAndTemplateMessages)
{
    auto whatsapp = service();
    const auto sent = test::awaitTask(whatsapp.send("+919800000001", "Fees due", CommunicationCategory::feeReminder,
                                                    "Fees", school));
    ASSERT_TRUE(sent.success) << sent.error.value_or("").toStdString();
    EXPECT_EQ(sent.providerMessageId, QString("wamid.1"));
    // The count is asserted before the first request is indexed, so a send that never reached the
    // double ends the test instead of reading past the list.
    ASSERT_EQ(cloud.requestCount(), 1u);
    const auto request = cloud.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v19.0/PN1/messages");
    EXPECT_EQ(request.header("Authorization"), "Bearer EAAB-test-token");
    // Comparing the body as text fixes the order of the keys as well as their values.
    EXPECT_EQ(request.body,
              R"({"messaging_product":"whatsapp","to":"+919800000001","type":"text","text":{"body":"Fees due"}})");

    ChannelRecipient templated = school;
    templated.templateId = "fee_reminder";
    // The variable names do not travel: the values become positional parameters in the order
    // written here, "Asha" first and "1500" second. Sorting the keys would put amount before name
    // and swap them in the template. The text "x" is not sent either, since the template replaces
    // it.
    const Json variables {{"name", "Asha"}, {"amount", "1500"}};
    ASSERT_TRUE(test::awaitTask(whatsapp.send("+91980", "x", CommunicationCategory::feeReminder, "Fees", templated,
                                              variables))
                    .success);
    EXPECT_EQ(cloud.requests()[1].body,
              R"({"messaging_product":"whatsapp","to":"+91980","type":"template","template":{"name":"fee_reminder",)"
              R"("language":{"code":"en"},"components":[{"type":"body","parameters":[{"type":"text","text":"Asha"},)"
              R"({"type":"text","text":"1500"}]}]}})");
}

// Three ways a send can fail, each of which has to come back as an unsuccessful result with a
// usable error text: no token, an error answer from the API, and an API that does not answer in
// time.
TEST_F(DirectDriversTest, UnresolvedSecretsStallsAndServerErrorsAreNotSent)
{
    qunsetenv("VELTRA_SECRET_WHATSAPP_ACCESS_TOKEN");
    const auto relayOnly = test::awaitTask(service().send("+91980", "Hi", CommunicationCategory::general, "Hi", school));
    EXPECT_FALSE(relayOnly.success);
    EXPECT_EQ(relayOnly.error, QString("Notify backend not configured")) << "without its token the relay is used";
    EXPECT_EQ(cloud.requestCount(), 0u);

    // With the token back, the direct driver is chosen again for the sends that follow.
    qputenv("VELTRA_SECRET_WHATSAPP_ACCESS_TOKEN", "EAAB-test-token");
    // The error text is put together from the HTTP status and the message inside the answer's
    // JSON, here 503 and "Service unavailable".
    cloud.enqueue(tools::RelayDouble::Answer::json(503, R"({"error":{"message":"Service unavailable"}})"));
    const auto refused = test::awaitTask(service().send("+91980", "Hi", CommunicationCategory::general, "Hi", school));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.error, QString("WhatsApp Cloud API 503: Service unavailable"));

    // The double holds its answer for 2000 ms while the client below may wait only 200 ms, so the
    // client's deadline is what ends the request.
    cloud.enqueue(tools::RelayDouble::Answer::stall(std::chrono::milliseconds(2000)));
    const auto stalled = test::awaitTask(
        service(std::chrono::milliseconds(200)).send("+91980", "Hi", CommunicationCategory::general, "Hi", school));
    EXPECT_FALSE(stalled.success);
    EXPECT_TRUE(stalled.error->startsWith("deadline-exceeded")) << stalled.error->toStdString();
    EXPECT_FALSE(stalled.error->contains("EAAB")) << "the token stays out of error texts";
}

// Two separate conditions guard the token. First its bound host differs from the configured one,
// which counts as having no token; then the hosts agree but the URL is plain http, which is an
// explicit refusal.
TEST_F(DirectDriversTest, TheTokenGoesOnlyOverHttpsToTheHostItIsBoundTo)
{
    qputenv("VELTRA_SECRET_WHATSAPP_ACCESS_TOKEN_HOST", "graph.facebook.com");
    const auto elsewhere = test::awaitTask(service().send("+91980", "Hi", CommunicationCategory::general, "Hi", school));
    EXPECT_EQ(elsewhere.error, QString("Notify backend not configured")) << "the school chose the double's host";
    EXPECT_EQ(cloud.requestCount(), 0u);

    // Binding and configuration now name the same host, so the host comparison passes and the
    // scheme is the only thing left to object to. The fixture's own plain http URL is accepted
    // because it is a loopback address.
    qputenv("VELTRA_SECRET_WHATSAPP_ACCESS_TOKEN_HOST", "192.0.2.10");
    put("communication_config/S1", Json {{"whatsapp", {{"provider", "meta_cloud_api"},
                                                       {"apiBaseUrl", "http://192.0.2.10/v19.0"}, {"phoneNumberId", "PN1"}}}});
    const auto plain = test::awaitTask(service().send("+91980", "Hi", CommunicationCategory::general, "Hi", school));
    EXPECT_FALSE(plain.success);
    EXPECT_EQ(plain.error, QString("failed-precondition: the WhatsApp token is sent only over https: 192.0.2.10"));
}

} // namespace
} // namespace veltra::communication

#include "core/services/communication/smtp_mailer.h"
#include "smtp_double/smtp_double.h"

#include <QRegularExpression>

namespace veltra::communication {
namespace {

// Fixture for the email channel: school S1 is configured to submit through a local SMTP double.
// The password is not part of that configuration; it comes from the environment or from the
// preferences, and the tests vary both.
class SmtpDriverTest : public test::CommsBackendTest
{
protected:
    void SetUp() override
    {
        CommsBackendTest::SetUp();
        ASSERT_TRUE(smtp.start());
        qputenv("VELTRA_SECRET_EMAIL_API_KEY", "s3cret-pass");
        qputenv("VELTRA_SECRET_EMAIL_API_KEY_HOST", "127.0.0.1");
        // The port is known only once the double has started. TLS can be off with a password set
        // because the host is loopback.
        put("communication_config/S1",
            Json {{"email", {{"provider", "smtp"}, {"smtpHost", "127.0.0.1"}, {"smtpPort", smtp.port()},
                             {"smtpUser", "office@school.in"}, {"useTls", false}, {"fromEmail", "office@school.in"},
                             {"fromName", "Green Valley"}}}});
    }
    void TearDown() override
    {
        qunsetenv("VELTRA_SECRET_EMAIL_API_KEY");
        qunsetenv("VELTRA_SECRET_EMAIL_API_KEY_HOST");
    }

    // The optional ownSchool says which school this machine belongs to; nullopt stands for the
    // operator's machine. It decides whether a school password held in the preferences may be
    // used.
    EmailService service(std::chrono::milliseconds limit = std::chrono::seconds(5),
                         std::optional<QString> ownSchool = std::nullopt)
    {
        ChannelServiceDeps deps {std::make_shared<CommunicationConfigRepository>(documents), nullptr, nullptr};
        deps.smtp = std::make_shared<SmtpMailer>(limit);
        deps.preferences = preferences;
        // The captured value lives in the lambda object and not in the coroutine's frame, so the
        // stored callable has to stay alive while a task it started is running.
        deps.ownSchool = [ownSchool]() -> QCoro::Task<std::optional<QString>> { co_return ownSchool; };
        return EmailService(deps);
    }

    // Whether a command of the double's sessions since the `from`th carried the password (plain or base64).
    bool heard(const QString &password, qsizetype from = 0) const
    {
        for (const QString &command : smtp.commands().mid(from)) {
            // The last word of a command is where an AUTH line carries its base64 argument; a line
            // without spaces is taken whole.
            const QString token = command.section(QLatin1Char(' '), -1);
            // With its default options fromBase64 skips invalid characters, so ordinary commands
            // decode to meaningless bytes instead of failing. A decoded credential may hold the
            // user name too, hence contains() and not equality.
            if (command.contains(password) || QByteArray::fromBase64(token.toLatin1()).contains(password.toUtf8())) {
                return true;
            }
        }
        return false;
    }

    // Shared with the services, so a secret set or removed here is seen by the service built for
    // the next send.
    std::shared_ptr<platform::MemoryPreferences> preferences = std::make_shared<platform::MemoryPreferences>();

    tools::SmtpDouble smtp;
    const ChannelRecipient school {QString("S1"), std::nullopt, std::nullopt, std::nullopt};
};

TEST_F(SmtpDriverTest, SubmitsTheExactSessionAndMessage)
{
    // The Date header is compared literally below, so the clock has to stand still, and in UTC to
    // give "+0000".
    test::PinnedTime time(QDateTime(QDate(2025, 6, 1), QTime(10, 0), Qt::UTC));
    const auto sent = test::awaitTask(
        service().send("parent@home.in", QStringLiteral("Fee receipt \u2014 \u20b91500"), "Paid, thank you.",
                       CommunicationCategory::feeReceipt, school));
    ASSERT_TRUE(sent.success) << sent.error.value_or("").toStdString();
    const QStringList commands = smtp.commands();
    // Six is the least a full session needs: EHLO, AUTH, MAIL FROM, RCPT TO, DATA and QUIT. An
    // AUTH exchange in several steps adds more.
    ASSERT_GE(commands.size(), 6);
    EXPECT_TRUE(commands[0].startsWith("EHLO "));
    EXPECT_TRUE(commands[1].startsWith("AUTH ")) << commands[1].toStdString();
    // The lines between AUTH and MAIL FROM depend on the login mechanism, so the exact comparison
    // starts at MAIL FROM.
    const QStringList rest = commands.mid(commands.indexOf(QRegularExpression("^MAIL FROM.*")));
    EXPECT_EQ(rest, (QStringList {"MAIL FROM:<office@school.in>", "RCPT TO:<parent@home.in>", "DATA", "QUIT"}));
    ASSERT_EQ(smtp.messages().size(), 1);
    // The message id is generated, so it is taken from the result, which also proves that the
    // caller is given the id in the header. The dash and the rupee sign make the subject an
    // encoded word, while the body is base64 although it is plain ASCII.
    const QString expected = QStringLiteral(
        "Date: Sun, 01 Jun 2025 10:00:00 +0000\r\n"
        "From: Green Valley <office@school.in>\r\n"
        "To: <parent@home.in>\r\n"
        "Message-ID: <%1>\r\n"
        "Subject: =?UTF-8?B?%2?=\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "%3\r\n")
                                 .arg(*sent.providerMessageId,
                                      QString::fromLatin1(QStringLiteral("Fee receipt \u2014 \u20b91500").toUtf8().toBase64()),
                                      QString::fromLatin1(QByteArray("Paid, thank you.").toBase64()));
    EXPECT_EQ(QString::fromUtf8(smtp.messages()[0]), expected);
}

TEST_F(SmtpDriverTest, RefusalsAndUnresolvedSecretsAreNotSent)
{
    // Applies to the next message alone; the session itself is opened as usual.
    smtp.failNextMessage("554 5.7.1 Rejected");
    const auto refused = test::awaitTask(service().send("p@h.in", "S", "B", CommunicationCategory::general, school));
    EXPECT_FALSE(refused.success);
    EXPECT_TRUE(refused.error->contains("554")) << refused.error->toStdString();
    EXPECT_FALSE(refused.error->contains("s3cret"));

    qunsetenv("VELTRA_SECRET_EMAIL_API_KEY");
    const auto relayOnly = test::awaitTask(service().send("p@h.in", "S", "B", CommunicationCategory::general, school));
    EXPECT_EQ(relayOnly.error, QString("Notify backend not configured"));
    // The one message is the refused one, which the double keeps in its list. The send without a
    // password added none.
    EXPECT_EQ(smtp.messages().size(), 1);
}

// Runs one send for each combination of platform binding, school password and machine. The
// platform password stays set throughout, so what changes is where it may go and whether a school
// password takes its place.
TEST_F(SmtpDriverTest, NoPlatformPasswordGoesToAHostTheSchoolChose)
{
    // The school's configuration names the double's host (127.0.0.1). Which password, if any, reaches it.
    const struct
    {
        const char *name;
        const char *platformHost; // the deployment's binding of the platform password; null: none
        const char *schoolPassword; // "secrets.school.S1.email_api_key" on this machine; null: none
        std::optional<QString> ownSchool;
        const char *expectHeard; // the password the double receives; null: no SMTP session at all
    } cases[] = {
        {"platform password bound to the school's host", "127.0.0.1", nullptr, std::nullopt, "s3cret-pass"},
        {"platform password bound to no host", nullptr, nullptr, std::nullopt, nullptr},
        {"platform password bound to the platform's host", "smtp.platform.example", nullptr, std::nullopt, nullptr},
        {"same, on the school's own machine", "smtp.platform.example", nullptr, QString("S1"), nullptr},
        {"school password on the school's machine", nullptr, "school-pass", QString("S1"), "school-pass"},
        {"school password on another school's machine", nullptr, "school-pass", QString("S2"), nullptr},
        {"school password on the operator's machine", nullptr, "school-pass", std::nullopt, nullptr},
        {"school's own password before the platform's", "127.0.0.1", "school-pass", QString("S1"), "school-pass"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The variable survives from one case to the next, so a case without a binding has to
        // remove it explicitly.
        if (c.platformHost) {
            qputenv("VELTRA_SECRET_EMAIL_API_KEY_HOST", c.platformHost);
        } else {
            qunsetenv("VELTRA_SECRET_EMAIL_API_KEY_HOST");
        }
        // A school password left by the previous case would otherwise decide this one.
        preferences->remove("secrets.school.S1.email_api_key");
        if (c.schoolPassword) {
            preferences->setString("secrets.school.S1.email_api_key", c.schoolPassword);
        }
        // The double's lists grow over all the cases, so each case is judged by what it adds to
        // them.
        const qsizetype before = smtp.messages().size();
        const qsizetype commandsBefore = smtp.commands().size();
        const auto sent = test::awaitTask(
            service(std::chrono::seconds(5), c.ownSchool).send("p@h.in", "S", "B", CommunicationCategory::general, school));
        if (c.expectHeard) {
            EXPECT_TRUE(sent.success) << sent.error.value_or("").toStdString();
            EXPECT_EQ(smtp.messages().size(), before + 1);
            EXPECT_TRUE(heard(c.expectHeard, commandsBefore));
            // When the school's own password is expected, the platform's must not appear in the
            // same session, for instance as a second login attempt.
            if (QString(c.expectHeard) != "s3cret-pass") {
                EXPECT_FALSE(heard("s3cret-pass", commandsBefore));
            }
        } else {
            EXPECT_EQ(sent.error, QString("Notify backend not configured")) << "no credential: the relay's branch";
            EXPECT_EQ(smtp.messages().size(), before);
            EXPECT_EQ(smtp.commands().size(), commandsBefore) << "no session was opened";
        }
    }
}

TEST_F(SmtpDriverTest, APasswordTravelsOnlyOverTls)
{
    // An address that is never reached: the refusal comes before any connection.
    qputenv("VELTRA_SECRET_EMAIL_API_KEY_HOST", "192.0.2.10");
    // The host equals the binding set above, so the password is resolved and the refusal can only
    // concern the unencrypted transport.
    put("communication_config/S1",
        Json {{"email", {{"provider", "smtp"}, {"smtpHost", "192.0.2.10"}, {"smtpPort", 25}, {"smtpUser", "office"},
                         {"useTls", false}}}});
    const auto refused = test::awaitTask(service().send("p@h.in", "S", "B", CommunicationCategory::general, school));
    EXPECT_FALSE(refused.success);
    EXPECT_TRUE(refused.error->startsWith("failed-precondition: the SMTP password is sent only over TLS"))
        << refused.error->toStdString();
    EXPECT_FALSE(refused.error->contains("s3cret"));

    // A refusal needs all three: a password, neither form of TLS, and a host that is not loopback.
    // An empty password has nothing to protect, and an address in a private network counts as
    // remote.
    const struct
    {
        const char *host;
        bool useTls;
        bool implicitTls;
        const char *password;
        bool refused;
    } cases[] = {
        {"mail.school.in", false, false, "pw", true},   {"mail.school.in", true, false, "pw", false},
        {"mail.school.in", false, true, "pw", false},   {"mail.school.in", false, false, "", false},
        {"127.0.0.1", false, false, "pw", false},       {"localhost", false, false, "pw", false},
        {"[::1]", false, false, "pw", false},           {"10.0.0.5", false, false, "pw", true},
    };
    for (const auto &c : cases) {
        SmtpMessage mail;
        mail.host = c.host;
        mail.useTls = c.useTls;
        mail.implicitTls = c.implicitTls;
        mail.password = c.password;
        // The function returns the reason for refusing, and an empty text means that the password
        // may be sent.
        EXPECT_EQ(!platform::SmtpClient::passwordTransportRefusal(mail).isEmpty(), c.refused)
            << c.host << " tls=" << c.useTls << " implicit=" << c.implicitTls;
    }
}

} // namespace
} // namespace veltra::communication

namespace veltra::communication {

// Without a stored choice the port decides: 465 gives smtps and 587 gives smtp. A stored
// implicitTls wins over the port in both directions, as the last two cases show.
TEST(SmtpSessionTest, ImplicitTlsIsSpokenWhenTheSchoolChoosesIt)
{
    const struct
    {
        Json stored;
        const char *url;
    } cases[] = {
        {Json {{"smtpHost", "mail.school.in"}, {"smtpPort", 587}}, "smtp://mail.school.in:587"},
        {Json {{"smtpHost", "mail.school.in"}, {"smtpPort", 465}}, "smtps://mail.school.in:465"},
        {Json {{"smtpHost", "mail.school.in"}, {"smtpPort", 465}, {"implicitTls", false}}, "smtp://mail.school.in:465"},
        {Json {{"smtpHost", "mail.school.in"}, {"smtpPort", 2465}, {"implicitTls", true}}, "smtps://mail.school.in:2465"},
    };
    for (const auto &c : cases) {
        const auto config = EmailGatewayConfig::fromJson(c.stored);
        // The setting has to survive being saved. If toJson dropped the explicit false on port
        // 465, reading it back would derive true from the port.
        EXPECT_EQ(EmailGatewayConfig::fromJson(config.toJson()).implicitTls, config.implicitTls) << c.stored.dump();
        SmtpMessage mail;
        mail.host = config.smtpHost;
        mail.port = config.smtpPort;
        mail.implicitTls = config.implicitTls;
        EXPECT_EQ(platform::SmtpClient::sessionUrl(mail).toStdString(), c.url) << c.stored.dump();
    }
}

} // namespace veltra::communication
