// Message templates, campaigns with their dispatch into the queue, and the school-wide in-app notice.
#include "comms_test_support.h"

#include "core/services/communication/campaign_repository.h"
#include "core/services/communication/communication_config_repository.h"
#include "core/services/communication/communication_queue_service.h"
#include "core/services/communication/message_templates.h"
#include "core/services/communication/smart_notification_service.h"
#include "support/await_task.h"
#include "veltra/platform/cloud_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace veltra::communication {
namespace {

// Runs message templates, campaign dispatch and the school-wide notice against a real embedded
// document store that is set up with a small school. Each test saves a campaign as a draft,
// chooses its audience and dispatches it through a freshly built repository. It then reads the
// campaign record and the queue collection back from the store. Repositories share nothing but the
// document store and the queue service, so two of them can stand for two programs working on the
// same data. Most expectations depend on which seeded users have a phone, so a change to the seed
// data shifts the queued and skipped counts.
class CampaignsTest : public test::CommsBackendTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first: it creates `documents`, which the queue service and
        // every `put` below depend on.
        CommsBackendTest::SetUp();
        CommunicationQueueDeps deps;
        deps.documents = documents;
        queue = std::make_shared<CommunicationQueueService>(deps);
        // The school: an administrator, a teacher without phone, two families of class C1 / C2.
        put("users/adm", Json {{"schoolId", "S1"}, {"role", "schoolAdmin"}, {"email", "adm@s.in"}, {"phone", "+911"}});
        // Having no phone makes this user the skipped recipient on the sms channel in the tests
        // below.
        put("users/tch", Json {{"schoolId", "S1"}, {"role", "teacher"}, {"email", "t@s.in"}});
        put("users/kid1", Json {{"schoolId", "S1"}, {"role", "student"}, {"email", "k1@s.in"}, {"phone", "+912"}});
        // The number is stored under `phoneNumber` here, while the administrator and kid1 use
        // `phone`. The whatsapp expectation for par1 holds only if both spellings are read.
        put("users/par1", Json {{"schoolId", "S1"}, {"role", "parent"}, {"email", "p1@s.in"}, {"phoneNumber", "+913"}});
        put("users/par2", Json {{"schoolId", "S1"}, {"role", "parent"}, {"email", "p2@s.in"}});
        // A teacher of another school, there to show that a role audience stays within the
        // campaign's own school.
        put("users/far", Json {{"schoolId", "S2"}, {"role", "teacher"}, {"email", "far@s.in"}});
        put("students/st1", Json {{"schoolId", "S1"}, {"classId", "C1"}, {"userId", "kid1"}});
        // This student has no `userId`, so selecting section C2A reaches only the linked parent
        // par2.
        put("students/st2", Json {{"schoolId", "S1"}, {"classId", "C2"}, {"sectionId", "C2A"}});
        put("parents/pr1", Json {{"schoolId", "S1"}, {"userId", "par1"}, {"linkedStudentIds", {"st1"}}});
        put("parents/pr2", Json {{"schoolId", "S1"}, {"userId", "par2"}, {"linkedStudentIds", {"st2"}}});
    }

    // Builds a new repository on each call, acting as user adm with the given right and school.
    // Whatever must hold between two calls therefore has to come from the stored documents, not
    // from the repository's memory.
    std::shared_ptr<CampaignRepository> campaigns(bool manages = true, QString school = "S1")
    {
        return std::make_shared<CampaignRepository>(documents, queue, [manages, school] {
            return std::optional<CampaignActor>(CampaignActor {"adm", school, manages, false});
        });
    }

    // Saves the campaign before any audience is set and returns it with the id that the save gave
    // back. Tests add roles, classes or user ids to the returned copy, and dispatch works from
    // that copy.
    CommunicationCampaign campaign(QList<CommunicationChannel> channels)
    {
        CommunicationCampaign c;
        c.title = "Sports day";
        c.body = "Friday";
        c.schoolId = "S1";
        c.channels = std::move(channels);
        c.createdAt = QDateTime(QDate(2025, 6, 1), QTime(9, 0));
        c.id = *test::awaitTask(campaigns()->save(c));
        return c;
    }

    // Queued items as "channel:user:address".
    QStringList queued()
    {
        // A missing user id or address becomes empty text, so a push item for adm reads
        // "fcm:adm:".
        QStringList items;
        for (const auto &doc : all("communication_queue")) {
            const Json &message = doc.data["message"];
            items << QString::fromStdString(message["channel"].get<std::string>() + ":"
                                            + message.value("userId", std::string()) + ":"
                                            + message.value("recipientAddress", std::string()));
        }
        // Sorting keeps the expected lists independent of the order in which the query returns
        // documents.
        items.sort();
        return items;
    }

    // Being a member, the clock is pinned before SetUp runs and released only after `queue` is
    // destroyed, since members are destroyed in reverse order.
    test::PinnedTime time;
    std::shared_ptr<CommunicationQueueService> queue;
};

// The index checks pin the order of the built-in list, so inserting a template in the middle
// breaks them even if the new template itself is valid.
TEST_F(CampaignsTest, TwentySixTemplatesInOrderSeededPerSchoolAndReadBack)
{
    const auto &defaults = DefaultMessageTemplates::all();
    ASSERT_EQ(defaults.size(), 26);
    EXPECT_EQ(defaults.first().id, "wa_homework");
    EXPECT_EQ(defaults[8].id, "email_otp");
    EXPECT_EQ(defaults[9].subject, QStringLiteral("Fee Receipt \u2014 {{receiptNo}}"));
    EXPECT_EQ(defaults[14].id, "sms_otp");
    EXPECT_EQ(defaults[21].id, "fcm_feeReminder");
    EXPECT_EQ(defaults[21].name, "Fee Reminder Push");
    EXPECT_EQ(defaults[21].body, "{{title}}\n{{body}}");
    EXPECT_EQ(defaults.last().id, "fcm_emergencyNotice");
    EXPECT_EQ(MessageTemplate::fromJson(defaults[4].toJson()), defaults[4]);
    // An empty object still yields a template, with fcm as its channel.
    EXPECT_EQ(MessageTemplate::fromJson(Json::object()).channel, CommunicationChannel::fcm);

    CommunicationConfigRepository repository(documents);
    EXPECT_EQ(test::awaitTask(repository.getTemplates(QString("S1"))), defaults) << "nothing stored yet";
    ASSERT_TRUE(test::awaitTask(repository.seedDefaultTemplates(QString("S1"))));
    ASSERT_TRUE(test::awaitTask(repository.seedDefaultTemplates(QString("S2"))));
    // 26 templates for each of two schools make 52 documents. The school id is part of the
    // document name, as in S1_sms_otp, so the second seeding does not overwrite the first.
    EXPECT_EQ(all("message_templates").size(), 52u) << "each school its own documents";
    EXPECT_EQ(get("message_templates/S1_sms_otp")["schoolId"], "S1");
    // Replaces the whole seeded document, which lets the read below tell a stored template from a
    // built-in one.
    put("message_templates/S1_sms_otp", Json {{"id", "sms_otp"}, {"schoolId", "S1"}, {"channel", "sms"},
                                             {"name", "Changed"}, {"category", "otp"}});
    const auto read = test::awaitTask(repository.getTemplates(QString("S1")));
    ASSERT_EQ(read.size(), 26);
    // Looked up by id because the order of stored templates is not part of what is checked. 26
    // distinct keys also show that no two templates came back under the same id.
    std::map<QString, MessageTemplate> byId;
    for (const auto &t : read) {
        byId[t.id] = t;
    }
    EXPECT_EQ(byId.size(), 26u) << "read back with their own ids";
    EXPECT_EQ(byId["sms_otp"].name, "Changed");
    EXPECT_EQ(byId["wa_homework"], defaults.first());

    // When the store refuses the read, the built-in list is returned instead of an error, so the
    // changed sms_otp is no longer visible.
    documents->setPermissionDenied(true);
    EXPECT_EQ(test::awaitTask(repository.getTemplates(QString("S1"))), defaults);
}

TEST_F(CampaignsTest, DispatchQueuesOneItemPerRecipientAndChannel)
{
    // Roles and ids of the school; the other school's teacher is never reached.
    auto byRole = campaign({CommunicationChannel::fcm, CommunicationChannel::sms});
    // The role is written school_admin here but schoolAdmin in the user record, and the two must
    // still match.
    byRole.audienceRoles = {"teacher", "school_admin"};
    ASSERT_TRUE(test::awaitTask(campaigns()->dispatch(byRole)));
    // Two people on two channels give four combinations. The teacher has no phone, so the sms one
    // is skipped, leaving 3 queued and 1 skipped. Push items need no address.
    EXPECT_EQ(queued(), (QStringList {"fcm:adm:", "fcm:tch:", "sms:adm:+911"}));
    const Json stored = get("communication_campaigns/" + byRole.id);
    EXPECT_EQ(stored["status"], "sent");
    EXPECT_EQ(stored["stats"], (Json {{"queued", 3}, {"skipped", 1}}));
    EXPECT_TRUE(platform::cloud::asTimestamp(stored["sentAt"]).has_value());

    // A class reaches its students and their parents, with the users' own addresses.
    for (const auto &doc : all("communication_queue")) {
        // Empties the queue so that the next list holds only the second campaign's items.
        QCoro::waitFor(documents->remove(doc.path));
    }
    auto byClass = campaign({CommunicationChannel::email, CommunicationChannel::whatsapp});
    // Class and section add up rather than narrow each other: C1 brings kid1 and par1 through st1,
    // and C2A brings par2 through st2.
    byClass.classIds = {"C1"};
    byClass.sectionIds = {"C2A"};
    ASSERT_TRUE(test::awaitTask(campaigns()->dispatch(byClass)));
    // Three people on two channels give six combinations; par2 has an email but no phone, so five
    // are queued and one is skipped.
    EXPECT_EQ(queued(), (QStringList {"email:kid1:k1@s.in", "email:par1:p1@s.in", "email:par2:p2@s.in",
                                      "whatsapp:kid1:+912", "whatsapp:par1:+913"}));
    EXPECT_EQ(get("communication_campaigns/" + byClass.id)["stats"]["skipped"], 1);
}

TEST_F(CampaignsTest, NoRecipientsFailsAndDispatchNeedsTheRight)
{
    auto nobody = campaign({CommunicationChannel::sms});
    // The user exists, but has no address for the only channel, which leaves nobody to send to.
    // The campaign is then stored as failed rather than as sent with zero items.
    nobody.userIds = {"tch"};
    const auto failed = test::awaitTask(campaigns()->dispatch(nobody));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "No recipients");
    EXPECT_EQ(get("communication_campaigns/" + nobody.id)["status"], "failed");
    // A campaign with an empty channel list is refused as well.
    auto none = campaign({});
    EXPECT_FALSE(test::awaitTask(campaigns()->dispatch(none)));

    auto refused = campaign({CommunicationChannel::fcm});
    // Both refusals, for a missing right and for an actor of another school, must leave the stored
    // record untouched. It stays a draft that someone with the right can still send.
    EXPECT_TRUE(test::awaitTask(campaigns(false)->dispatch(refused)).error().message().startsWith("permission-denied"));
    EXPECT_TRUE(test::awaitTask(campaigns(true, "S2")->dispatch(refused)).error().message().startsWith("permission-denied"));
    EXPECT_EQ(get("communication_campaigns/" + refused.id)["status"], "draft");
    EXPECT_TRUE(all("communication_queue").empty());
}

TEST_F(CampaignsTest, TwoDispatchesOfOneDraftAtOnceQueueEachMessageOnce)
{
    auto draft = campaign({CommunicationChannel::email});
    draft.userIds = {"adm", "tch"};
    // Two desks press Send together.
    auto first = campaigns()->dispatch(draft);
    // Both tasks are created before either is awaited, so they can overlap. Awaiting the first one
    // here would only test one send after another.
    auto second = campaigns()->dispatch(draft);
    const auto a = test::awaitTask(std::move(first));
    const auto b = test::awaitTask(std::move(second));
    // Exactly one may succeed, but which one is left open; the next line picks the loser whichever
    // way it went.
    EXPECT_NE(a.has_value(), b.has_value());
    const auto &refusal = a ? b : a;
    ASSERT_FALSE(refusal.has_value());
    EXPECT_EQ(refusal.error().message(), "This campaign is no longer a draft: it is being sent or was sent");
    EXPECT_EQ(queued(), (QStringList {"email:adm:adm@s.in", "email:tch:t@s.in"}));
    EXPECT_EQ(get("communication_campaigns/" + draft.id)["status"], "sent");
    // Sent once, never again.
    EXPECT_FALSE(test::awaitTask(campaigns()->dispatch(draft)));
    EXPECT_EQ(queued().size(), 2);
}

TEST_F(CampaignsTest, ADueScheduledCampaignIsDispatchedOnce)
{
    auto due = campaign({CommunicationChannel::fcm});
    due.userIds = {"adm"};
    due.status = CampaignStatus::scheduled;
    // The pinned clock stands at 10:00, so this campaign was due at 09:59 while the other one
    // waits until 11:00.
    due.scheduledAt = time.clock->now().addSecs(-60);
    ASSERT_TRUE(test::awaitTask(campaigns()->save(due)));
    auto later = campaign({CommunicationChannel::fcm});
    later.status = CampaignStatus::scheduled;
    later.scheduledAt = time.clock->now().addSecs(3600);
    ASSERT_TRUE(test::awaitTask(campaigns()->save(later)));

    // Two programs at once: the campaign is claimed by one of them.
    documents->setDelay(std::chrono::milliseconds(5));
    std::optional<Result<int>> first;
    std::optional<Result<int>> second;
    auto a = [&]() -> QCoro::Task<> { first = co_await campaigns()->dispatchDue("S1"); }();
    auto b = [&]() -> QCoro::Task<> { second = co_await campaigns()->dispatchDue("S1"); }();
    ASSERT_TRUE(test::waitUntil([&] { return first && second; }));
    // The outer optional holds the finished task's result and the inner one its count. Either 1 +
    // 0 or 0 + 1 is right; a sum of 2 would mean both passes sent the same campaign.
    EXPECT_EQ(**first + **second, 1);
    documents->setDelay(std::chrono::milliseconds(0));
    // A further pass finds nothing: one campaign is already sent and the other is not due yet.
    EXPECT_EQ(test::awaitTask(campaigns()->dispatchDue("S1")), 0);
    EXPECT_EQ(get("communication_campaigns/" + due.id)["status"], "sent");
    EXPECT_EQ(get("communication_campaigns/" + later.id)["status"], "scheduled");
    EXPECT_EQ(queued(), QStringList {"fcm:adm:"});
}

TEST_F(CampaignsTest, SchoolNoticeCategoriesByType)
{
    SmartNotificationService service(documents, queue);
    const std::map<QString, QString> cases {{"attendance", "Warning"}, {"announcement", "Info"},
                                            {"feeReminder", "Alert"},  {"examResult", "Success"},
                                            {"task_assigned", "Warning"}, {"compliance", "Alert"}};
    for (const auto &[type, category] : cases) {
        EXPECT_EQ(SmartNotificationService::categoryForType(type), category) << type.toStdString();
    }
    // The returned 1 counts one document shared by the whole school, not one per user.
    EXPECT_EQ(test::awaitTask(service.notifyInApp("S1", "Closed", "Rain", "attendance", "High")), 1);
    const auto notices = all("notifications");
    ASSERT_EQ(notices.size(), 1u);
    const Json &notice = notices[0].data;
    // A shared notice names no single user and has no single read flag; it starts with an empty
    // `readBy` list instead.
    EXPECT_FALSE(notice.contains("userId"));
    EXPECT_FALSE(notice.contains("isRead"));
    EXPECT_EQ(notice["category"], "Warning");
    EXPECT_EQ(notice["deepLink"], "/dashboard/communications/notices");
    EXPECT_EQ(notice["readBy"], Json::array());
}

} // namespace
} // namespace veltra::communication
