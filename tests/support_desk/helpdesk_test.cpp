// The helpdesk: its records and rules, the registers, the feedback ticket with its e-mail in one batch, and
// the cloud mail queue delivered through the SMTP double.
#include "support_desk_test_support.h"

#include "core/services/communication/communication_config_repository.h"
#include "core/services/communication/mail_outbox.h"
#include "core/services/communication/smtp_mailer.h"
#include "core/session/user_role.h"
#include "features/helpdesk/data/feedback_service.h"
#include "features/helpdesk/data/helpdesk_repository_impl.h"
#include "smtp_double/smtp_double.h"

using namespace veltra;
using namespace veltra::helpdesk;

namespace {

class HelpdeskTest : public test::SupportDeskTest
{
protected:
    void SetUp() override
    {
        SupportDeskTest::SetUp();
        putCloud("schools/S1", Json {{"schoolName", "Green Valley"}, {"tenantId", "T1"}});
    }

    FeedbackService service(const QString &mailbox = QStringLiteral("feedback@veltra.test"))
    {
        return FeedbackService(store, mailbox, [] { return QStringLiteral("1.4.0+77"); });
    }
    static FeedbackSender sender(const QString &schoolId = QStringLiteral("S1"))
    {
        return FeedbackSender {"u1", "asha@school.in", "Asha Rao", "teacher", schoolId};
    }
    static FeedbackSubmission submission(const QString &title = QStringLiteral("Fee page freezes"))
    {
        FeedbackSubmission s;
        s.title = "  " + title + " ";
        s.description = "The fee page stops responding after saving.";
        s.module = "Fees";
        s.priority = "High";
        return s;
    }
    std::vector<platform::DocumentSnapshot> mail() { return cloudAll("mail"); }
};

} // namespace

TEST(HelpdeskRecordsTest, FormRulesStatusesAndTheEmailTexts)
{
    EXPECT_EQ(feedbackTitleError(" abc "), QString("Required"));
    EXPECT_FALSE(feedbackTitleError("abcd"));
    EXPECT_EQ(feedbackDescriptionError(QString(19, 'x') + "   "), QString("Min 20 characters"));
    EXPECT_FALSE(feedbackDescriptionError(QString(20, 'x')));
    // Only the exact finished statuses leave the open count.
    EXPECT_TRUE(complaintIsOpen("closed"));
    EXPECT_TRUE(complaintIsOpen("Pending"));
    EXPECT_FALSE(complaintIsOpen("Closed"));
    EXPECT_FALSE(complaintIsOpen("Resolved"));
    EXPECT_EQ(roleEnumerationName(auth::UserRole::schoolAdmin), "schoolAdmin");
    EXPECT_EQ(helpdeskHtmlEscape("a<b>&\"c\""), "a&lt;b&gt;&amp;&quot;c&quot;");

    FeedbackMail mail;
    mail.ticketId = "TKT-1";
    mail.title = "<script>";
    mail.description = "x & y";
    mail.priority = "High";
    EXPECT_EQ(mail.subject(), QString("[High] Veltra Feedback TKT-1 \u2014 <script>"));
    EXPECT_TRUE(mail.text().startsWith("Veltra School ERP \u2014 Feedback / Bug Report\n\nTicket: TKT-1\n"));
    EXPECT_TRUE(mail.text().endsWith("Title: <script>\n\nDescription:\nx & y\n"));
    EXPECT_TRUE(mail.html().contains("<tr><td><b>Title</b></td><td>&lt;script&gt;</td></tr>"));
    EXPECT_TRUE(mail.html().contains("<pre>x &amp; y</pre>"));
    EXPECT_FALSE(mail.html().contains("Screenshot"));
    mail.screenshotName = "shot.png";
    mail.screenshot = QByteArray("PNG");
    EXPECT_TRUE(mail.html().contains("<h3>Screenshot (shot.png)</h3>"));
    EXPECT_TRUE(mail.html().contains("src=\"data:image/png;base64,UE5H\""));

    const Complaint complaint {"c1", "CMP-1", "Parent", "Transport", "High", "Ravi", "Bus late", "Bus is late.",
                               std::nullopt, "Pending", "2026-03-05T09:00:00.000", std::nullopt, std::nullopt};
    EXPECT_EQ(Complaint::fromJson(complaint.toJson()), complaint);
    Json missing = complaint.toJson();
    missing.erase("title");
    EXPECT_THROW(Complaint::fromJson(missing), std::invalid_argument);
}

TEST_F(HelpdeskTest, FeedbackWritesTicketMailAndActivityTogether)
{
    auto withShot = submission();
    withShot.screenshotName = "shot.png";
    withShot.screenshot = QByteArray(16, '\x89');
    const auto ticket = wait(service().submit(withShot, sender()));
    ASSERT_TRUE(ticket) << ticket.error().message().toStdString();
    EXPECT_EQ(*ticket, "TKT-" + QString::number(clock->now().toMSecsSinceEpoch()));

    const auto complaint = cloudDoc("helpdesk_complaints/" + *ticket);
    ASSERT_TRUE(complaint);
    EXPECT_EQ((*complaint)["title"], "Fee page freezes");
    EXPECT_EQ((*complaint)["schoolId"], "S1");
    EXPECT_EQ((*complaint)["schoolName"], "Green Valley");
    EXPECT_EQ((*complaint)["tenantId"], "T1");
    EXPECT_EQ((*complaint)["type"], "teacher");
    EXPECT_EQ((*complaint)["category"], "Fees");
    EXPECT_EQ((*complaint)["appVersion"], "1.4.0+77");
    EXPECT_EQ((*complaint)["hasScreenshot"], true);
    EXPECT_EQ((*complaint)["status"], "Pending");

    ASSERT_EQ(mail().size(), 1u);
    const Json doc = mail().front().data;
    EXPECT_EQ(doc["to"], Json::array({"feedback@veltra.test"}));
    EXPECT_EQ(doc["schoolId"], "S1");
    EXPECT_EQ(doc["type"], "feedback_bug");
    EXPECT_EQ(doc["delivery"]["state"], "PENDING");
    ASSERT_EQ(doc["attachments"].size(), 1u);
    EXPECT_EQ(doc["attachments"][0]["encoding"], "base64");
    EXPECT_EQ(doc["attachments"][0]["content"], QByteArray(16, '\x89').toBase64().toStdString());
    EXPECT_TRUE(QString::fromStdString(doc["message"]["html"]).contains("Screenshot (shot.png)"));
    ASSERT_EQ(cloudAll("platform_activities").size(), 1u);

    // The same title again within five minutes is a duplicate; after them it is a new ticket.
    clock->advanceSeconds(4 * 60 + 59);
    auto again = wait(service().submit(submission(), sender()));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), kDuplicateFeedback);
    clock->advanceSeconds(2);
    again = wait(service().submit(submission(), sender()));
    ASSERT_TRUE(again);
    // Without a screenshot: no attachments and no screenshot section.
    for (const auto &m : mail()) {
        if (m.data["ticketId"] == again->toStdString()) {
            EXPECT_FALSE(m.data.contains("attachments"));
            EXPECT_FALSE(QString::fromStdString(m.data["message"]["html"]).contains("Screenshot"));
        }
    }
}

TEST_F(HelpdeskTest, AFailedBatchLeavesNothingAndTheRetryIsNotADuplicate)
{
    store->failCommits = true;
    const auto failed = wait(service().submit(submission(), sender()));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(cloudAll("helpdesk_complaints").empty());
    EXPECT_TRUE(mail().empty());
    EXPECT_TRUE(cloudAll("platform_activities").empty());

    store->failCommits = false;
    const auto retried = wait(service().submit(submission(), sender()));
    ASSERT_TRUE(retried) << retried.error().message().toStdString();
    EXPECT_EQ(cloudAll("helpdesk_complaints").size(), 1u);
    EXPECT_EQ(mail().size(), 1u);
    EXPECT_EQ(cloudAll("platform_activities").size(), 1u);
}

TEST_F(HelpdeskTest, NoMailboxWritesNothingAndNoSchoolKeepsTheRegisterApart)
{
    const auto refused = wait(service(QString()).submit(submission(), sender()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Feedback mailbox not configured");
    EXPECT_TRUE(cloudAll("helpdesk_complaints").empty());

    const auto ticket = wait(service().submit(submission(), sender(QString())));
    ASSERT_TRUE(ticket);
    const auto complaint = cloudDoc("helpdesk_complaints/" + *ticket);
    ASSERT_TRUE(complaint);
    EXPECT_EQ((*complaint)["schoolId"], "unknown");
    EXPECT_EQ((*complaint)["schoolName"], "");
    EXPECT_EQ(mail().front().data["schoolId"], "");
    // The register of a school never lists it, and a user without a school has no register.
    HelpdeskRepositoryImpl school(store, HelpdeskViewer {"S1", "admin", true});
    EXPECT_TRUE(wait(school.getComplaints())->isEmpty());
    HelpdeskRepositoryImpl none(store, HelpdeskViewer {QString(), "u1", false});
    EXPECT_TRUE(wait(none.getComplaints())->isEmpty());
    Suggestion s {"s1", "More books", "Please.", "Asha", "Library", "2026-03-05T09:30:00.000", "Pending"};
    const auto saved = wait(none.saveSuggestion(s));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "No school selected");
    EXPECT_TRUE(cloudAll("helpdesk_suggestions").empty());
}

TEST_F(HelpdeskTest, RegistersKeepTheSchoolAndTheSubmitter)
{
    HelpdeskRepositoryImpl mine(store, HelpdeskViewer {"S1", "u1", false});
    HelpdeskRepositoryImpl admin(store, HelpdeskViewer {"S1", "boss", true});
    HelpdeskRepositoryImpl other(store, HelpdeskViewer {"S1", "u2", false});
    ServiceRequest request {"r1", "Projector", "Electricity", "Room 102 projector is off.", "Asha", "2026-03-05", "Pending"};
    ASSERT_TRUE(wait(mine.saveServiceRequest(request)));
    const auto stored = cloudDoc("helpdesk_service_requests/r1");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["schoolId"], "S1");
    EXPECT_EQ((*stored)["userId"], "u1");
    EXPECT_EQ(wait(mine.getServiceRequests())->size(), 1);
    EXPECT_EQ(wait(admin.getServiceRequests())->size(), 1);
    EXPECT_EQ(wait(other.getServiceRequests())->size(), 0);
    // A document lacking a required field fails the read.
    putCloud("helpdesk_service_requests/bad", Json {{"schoolId", "S1"}, {"userId", "u1"}, {"title", "x"}});
    EXPECT_FALSE(wait(mine.getServiceRequests()));
}

namespace {

class MailOutboxTest : public HelpdeskTest
{
protected:
    void SetUp() override
    {
        HelpdeskTest::SetUp();
        ASSERT_TRUE(smtp.start());
        qputenv("VELTRA_SECRET_EMAIL_API_KEY", "s3cret-pass");
        qputenv("VELTRA_SECRET_EMAIL_API_KEY_HOST", "127.0.0.1");
        putCloud("communication_config/S1",
                 Json {{"email", {{"provider", "smtp"}, {"smtpHost", "127.0.0.1"}, {"smtpPort", smtp.port()},
                                  {"smtpUser", "office@school.in"}, {"useTls", false},
                                  {"fromEmail", "office@school.in"}, {"fromName", "Green Valley"}}}});
    }
    void TearDown() override
    {
        qunsetenv("VELTRA_SECRET_EMAIL_API_KEY");
        qunsetenv("VELTRA_SECRET_EMAIL_API_KEY_HOST");
        HelpdeskTest::TearDown();
    }

    communication::MailOutbox outbox()
    {
        communication::MailOutboxDeps deps;
        deps.documents = store;
        deps.channel.config = std::make_shared<communication::CommunicationConfigRepository>(store);
        deps.channel.smtp = std::make_shared<communication::SmtpMailer>(std::chrono::seconds(5));
        deps.allowedRecipients = {"feedback@veltra.test"};
        return communication::MailOutbox(deps);
    }

    tools::SmtpDouble smtp;
};

} // namespace

TEST_F(MailOutboxTest, DeliversTheFeedbackWithItsScreenshotOnceAndRecordsRefusals)
{
    auto withShot = submission();
    withShot.screenshotName = "shot.png";
    withShot.screenshot = QByteArray("\x89PNG\r\n\x1a\nrest-of-image", 21);
    ASSERT_TRUE(wait(service().submit(withShot, sender())));

    auto delivered = wait(outbox().deliverDue("S1"));
    ASSERT_TRUE(delivered) << delivered.error().message().toStdString();
    EXPECT_EQ(*delivered, 1);
    ASSERT_EQ(smtp.messages().size(), 1);
    const QString sent = QString::fromUtf8(smtp.messages()[0]);
    EXPECT_TRUE(sent.contains("Content-Type: multipart/mixed; boundary="));
    EXPECT_TRUE(sent.contains("Content-Type: text/html; charset=UTF-8"));
    EXPECT_TRUE(sent.contains("Content-Type: image/png; name=\"shot.png\""));
    EXPECT_TRUE(sent.contains(QString::fromLatin1(withShot.screenshot.toBase64())));
    EXPECT_TRUE(smtp.commands().contains("RCPT TO:<feedback@veltra.test>"));
    Json delivery = mail().front().data["delivery"];
    EXPECT_EQ(delivery["state"], "SUCCESS");
    EXPECT_EQ(delivery["attempts"], 1);
    EXPECT_FALSE(delivery["info"]["messageId"].get<std::string>().empty());
    EXPECT_EQ(delivery["info"]["accepted"], Json::array({"feedback@veltra.test"}));

    // Delivered mail is not sent again.
    EXPECT_EQ(*wait(outbox().deliverDue("S1")), 0);
    EXPECT_EQ(smtp.messages().size(), 1);

    // A refused delivery is recorded with its attempt and error, and stays refused.
    clock->advanceSeconds(3600);
    smtp.failNextMessage("554 5.7.1 Rejected");
    ASSERT_TRUE(wait(service().submit(submission("Another problem"), sender())));
    EXPECT_EQ(*wait(outbox().deliverDue("S1")), 1);
    bool refused = false;
    for (const auto &m : mail()) {
        if (m.data["delivery"]["state"] == "ERROR") {
            refused = true;
            EXPECT_EQ(m.data["delivery"]["attempts"], 1);
            EXPECT_TRUE(QString::fromStdString(m.data["delivery"]["error"]).contains("554"));
            EXPECT_FALSE(QString::fromStdString(m.data["delivery"]["error"]).contains("s3cret"));
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(*wait(outbox().deliverDue("S1")), 0);

    // Mail to any other address is refused without being sent; another school's mail is not touched.
    putCloud("mail/stranger", Json {{"to", Json::array({"someone@else.test"})}, {"schoolId", "S1"},
                                    {"message", {{"subject", "x"}, {"text", "y"}}},
                                    {"delivery", communication::MailOutbox::pendingDelivery()}});
    putCloud("mail/elsewhere", Json {{"to", Json::array({"feedback@veltra.test"})}, {"schoolId", "S2"},
                                     {"message", {{"subject", "x"}, {"text", "y"}}},
                                     {"delivery", communication::MailOutbox::pendingDelivery()}});
    const int before = int(smtp.messages().size());
    EXPECT_EQ(*wait(outbox().deliverDue("S1")), 1);
    EXPECT_EQ(int(smtp.messages().size()), before);
    EXPECT_EQ((*cloudDoc("mail/stranger"))["delivery"]["state"], "ERROR");
    EXPECT_EQ((*cloudDoc("mail/elsewhere"))["delivery"]["state"], "PENDING");
}
