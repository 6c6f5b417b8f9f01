// Support tickets and questions per school, and the ticket's e-mail.
#include "support_desk_test_support.h"

#include "features/support/data/support_repository_impl.h"
#include "veltra/platform/cloud_values.h"

using namespace veltra;
using namespace veltra::support;

namespace {

// The repositories made here share one store, so a test can look at the same documents as a plain
// user, an administrator or someone without a school.
class SupportTest : public test::SupportDeskTest
{
protected:
    // The defaults describe a plain user with a configured mailbox, so each call names just what
    // its check varies.
    SupportRepositoryImpl repository(const QString &schoolId, const QString &uid = QStringLiteral("u1"),
                                     bool admin = false, const QString &mailbox = QStringLiteral("help@veltra.test"))
    {
        return SupportRepositoryImpl(store, "support_tickets", "faqs", SupportViewer {schoolId, uid, admin}, mailbox);
    }

    Json ticketDoc(const QString &school, const QString &uid, const QString &title)
    {
        // The creation time comes from the test's clock, which lets the list test compare it with
        // clock->now() exactly.
        return Json {{"title", title.toStdString()},      {"description", "d"},
                     {"status", "Open"},                  {"priority", "Low"},
                     {"schoolId", school.toStdString()},  {"userId", uid.toStdString()},
                     {"createdAt", platform::cloud::timestampValue(Timestamp::fromMicros(clock->nowMicros()))}};
    }
};

} // namespace

TEST_F(SupportTest, TicketsAndQuestionsPerSchoolAndNoneWithoutOne)
{
    // The four tickets keep the two filters apart: for user u1 in S1, t2 fails on the user, t3 on
    // the school, and t4 carries an empty school.
    putCloud("support_tickets/t1", ticketDoc("S1", "u1", "Mine"));
    putCloud("support_tickets/t2", ticketDoc("S1", "u2", "Theirs"));
    putCloud("support_tickets/t3", ticketDoc("S2", "u1", "Elsewhere"));
    putCloud("support_tickets/t4", ticketDoc("", "u1", "Nowhere"));
    putCloud("faqs/f1", Json {{"question", "Q1"}, {"answer", "A1"}, {"category", "Fees"}, {"schoolId", "S1"}});
    putCloud("faqs/f2", Json {{"question", "Q2"}, {"answer", "A2"}, {"category", "Fees"}, {"schoolId", "S2"}});
    putCloud("faqs/f3", Json {{"question", "Q3"}, {"answer", "A3"}, {"category", "Fees"}, {"schoolId", ""}});

    const auto own = wait(repository("S1").getTickets({}));
    ASSERT_TRUE(own);
    ASSERT_EQ(own->size(), 1);
    EXPECT_EQ(own->first().title, "Mine");
    EXPECT_EQ(own->first().createdAt, clock->now());
    // "boss" owns none of these tickets, so the two found are t1 and t2: an administrator is
    // limited by school, not by owner.
    EXPECT_EQ(wait(repository("S1", "boss", true).getTickets({}))->size(), 2);
    // The parameters are not applied.
    TicketQueryParams params;
    // Both tickets are "Open", so a status filter would have left none.
    params.status = "Closed";
    EXPECT_EQ(wait(repository("S1", "boss", true).getTickets(params))->size(), 2);
    const auto faqs = wait(repository("S1").getFaqs());
    // A question with an empty school is not one shared by every school: f3 stays out, as f2 does.
    ASSERT_EQ(faqs->size(), 1);
    EXPECT_EQ(faqs->first(), (FaqItem {"f1", "Q1", "A1", "Fees"}));

    // Nothing stored with an empty school reaches a user without one.
    EXPECT_TRUE(wait(repository(QString()).getTickets({}))->isEmpty());
    EXPECT_TRUE(wait(repository(QString()).getFaqs())->isEmpty());
    // Reading without a school gives an empty list, but writing without one is an error the caller
    // has to handle.
    const auto refused = wait(repository(QString()).createTicket(SupportTicket {}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "No school selected");

    // One ticket without "createdAt" fails the whole list.
    Json broken = ticketDoc("S1", "u1", "Broken");
    // t1 is still valid and belongs to the same user, so a reader that skipped bad documents would
    // return it here instead of failing.
    broken.erase("createdAt");
    putCloud("support_tickets/t5", broken);
    const auto failed = wait(repository("S1").getTickets({}));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().contains("createdAt")) << failed.error().message().toStdString();
}

TEST_F(SupportTest, ATicketIsWrittenWithItsEmailToTheSupportMailbox)
{
    // The ticket goes in without an id; the returned copy carries the id of the new document,
    // which is used to look it up below.
    SupportTicket ticket {QString(), "Printer jams", "The office printer jams on A4.", "Open", "High", clock->now()};
    const auto created = wait(repository("S1").createTicket(ticket));
    ASSERT_TRUE(created) << created.error().message().toStdString();
    EXPECT_FALSE(created->id.isEmpty());
    const auto doc = cloudDoc("support_tickets/" + created->id);
    ASSERT_TRUE(doc);
    // The written document holds the title as "problem" and the description as "details".
    EXPECT_EQ((*doc)["problem"], "Printer jams");
    EXPECT_EQ((*doc)["details"], "The office printer jams on A4.");
    EXPECT_EQ((*doc)["toEmail"], "help@veltra.test");
    EXPECT_EQ((*doc)["status"], "Open");
    EXPECT_EQ((*doc)["userId"], "u1");
    const auto mail = cloudAll("mail");
    // One ticket queues one mail document, tied to it by "ticketId" and waiting in state
    // "PENDING".
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail.front().data["to"], Json::array({"help@veltra.test"}));
    EXPECT_EQ(mail.front().data["ticketId"], created->id.toStdString());
    EXPECT_EQ(mail.front().data["delivery"]["state"], "PENDING");

    // Without a mailbox, or when the batch fails, nothing is written.
    EXPECT_EQ(wait(repository("S1", "u1", false, QString()).createTicket(ticket)).error().message(),
              "Support mailbox not configured");
    // The first ticket and its mail are already stored, so counts that stay at one show that
    // neither refused attempt left a ticket or a mail behind.
    store->failCommits = true;
    EXPECT_FALSE(wait(repository("S1").createTicket(ticket)));
    EXPECT_EQ(cloudAll("support_tickets").size(), 1u);
    EXPECT_EQ(cloudAll("mail").size(), 1u);
}
