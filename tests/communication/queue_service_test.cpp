// The outbound queue: claims, retries with back-off, due items, channel routing and push broadcasts.
#include "comms_test_support.h"
#include "deviceless_fcm.h"

#include "core/services/communication/channel_services.h"
#include "core/services/communication/communication_config_repository.h"
#include "core/services/communication/communication_log_repository.h"
#include "core/services/communication/communication_queue_service.h"
#include "core/services/communication/push_topic_sender.h"
#include "support/await_task.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"

#include <QCoroTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltra::communication {
namespace {

// The fixture pins the clock here, so an expected retry or claim time is this instant plus a known
// offset.
const QDateTime kQueueNow(QDate(2025, 6, 1), QTime(10, 0));

// Takes the pushes addressed to one user. It keeps the user ids in order and answers with success,
// so the length of users is the number of personal pushes sent.
class RecordingFcm : public test::DevicelessFcm
{
public:
    QCoro::Task<SendResult> sendToUser(QString userId, QString, QString, CommunicationCategory,
                                       std::optional<QString>, Json) override
    {
        users << userId;
        co_return SendResult::ok(QStringLiteral("notif-") + userId);
    }
    QStringList users;
};

// Takes the pushes that have no user and therefore go to a topic. Queues built by one fixture
// share the instance, so its list also counts sends made through a second queue.
class RecordingTopics : public PushTopicSender
{
public:
    QCoro::Task<Result<QString>> sendToTopic(QString, QString topic, QString, QString, Json) override
    {
        // The topic is noted before the delay, so a test that sees it in the list knows that the
        // send has begun and, with a delay set, is still running.
        topics << topic;
        if (delayMs > 0) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
        }
        // The number is the list's length when the send ends: "push-1" after the first topic,
        // "push-2" after the second.
        co_return QStringLiteral("push-%1").arg(topics.size());
    }
    QStringList topics;
    int delayMs = 0;
};

// Builds queues over the embedded store with recording push senders and channel services that have
// no relay. State passes between calls through the store, the recorders and the pinned clock, not
// through a queue object.
class QueueServiceTest : public test::CommsBackendTest
{
protected:
    void SetUp() override
    {
        test::CommsBackendTest::SetUp();
        // The accounts that queue: an administrator of each school (who manages its messages).
        for (const char *school : {"S1", "S2"}) {
            // Sending checks the creator's profile, so without these documents the items made by
            // enqueue() would end as cancelled instead of going out.
            put(QStringLiteral("users/admin-") + QLatin1String(school),
                Json {{"role", "schooladmin"}, {"schoolId", school}, {"approved", true}});
        }
    }

    // The store is a parameter so that a test can put a second queue on its own connection to the
    // same data. The recorders and the caller stay shared between both.
    std::shared_ptr<CommunicationQueueService> queueOver(std::shared_ptr<platform::DocumentStore> store)
    {
        CommunicationQueueDeps deps;
        deps.documents = store;
        deps.config = std::make_shared<CommunicationConfigRepository>(store);
        deps.logs = std::make_shared<CommunicationLogRepository>(store);
        deps.fcm = fcm;
        // The empty places are the log repository and the relay client. A message that passes the
        // address and channel checks therefore fails with "Notify backend not configured", and the
        // log entries a test finds come from the queue itself.
        ChannelServiceDeps channels {deps.config, nullptr, nullptr};
        deps.whatsapp = std::make_shared<WhatsAppService>(channels);
        deps.email = std::make_shared<EmailService>(channels);
        deps.sms = std::make_shared<SmsService>(channels);
        deps.topics = topics;
        // The lambda reads creator when the queue asks, not when it is built, so a later change of
        // the field counts. It holds the fixture's this, so a queue must not outlive the test.
        deps.caller = [this] { return creator; };
        return std::make_shared<CommunicationQueueService>(deps);
    }
    // Builds a new service for each call, so whatever a later call knows about an item it has read
    // from the store.
    std::shared_ptr<CommunicationQueueService> queue() { return queueOver(documents); }

    // Queues a message as the administrator of the given school and returns its id. For a push,
    // leaving out userId selects the school topic; for email and SMS, leaving out the address
    // makes the send fail.
    QString enqueue(CommunicationChannel channel, std::optional<QString> address = std::nullopt,
                    std::optional<QString> userId = std::nullopt, QString school = "S1")
    {
        OutboundMessage message;
        message.channel = channel;
        message.title = "Title";
        message.body = "Body";
        message.schoolId = school;
        message.recipientAddress = address;
        message.userId = userId;
        // Must be set before the call below, which takes the creator from here. An S2 message
        // queued by admin-S1 would be refused when it is sent.
        creator = QStringLiteral("admin-") + school;
        const auto id = test::awaitTask(queue()->enqueue(message));
        EXPECT_TRUE(id);
        // An ASSERT cannot be used in a function that returns a value, so a failed enqueue is
        // reported above and gives an empty id.
        return id ? *id : QString();
    }

    // Reads the stored document anew each time. Tests that force a state change this copy and put
    // the whole document back.
    Json item(const QString &id) { return get("communication_queue/" + id); }
    std::optional<Timestamp> stamp(const QString &id, const char *key)
    {
        return platform::cloud::asTimestamp(item(id)[key]);
    }

    test::PinnedTime time {kQueueNow};
    std::shared_ptr<RecordingFcm> fcm = std::make_shared<RecordingFcm>();
    std::shared_ptr<RecordingTopics> topics = std::make_shared<RecordingTopics>();
    QString creator = QStringLiteral("admin-S1");
};

TEST_F(QueueServiceTest, FailuresRetryAfter30And60SecondsThenFailWithOneLogEntry)
{
    const QString id = enqueue(CommunicationChannel::email);
    const qint64 now = Timestamp::fromDateTime(kQueueNow).toMicros();
    // An email without an address fails on each attempt. process() does not wait for nextRetryAt,
    // so the three attempts can follow each other with the clock standing still.
    EXPECT_EQ(test::awaitTask(queue()->process(id)), DeliveryStatus::retrying);
    EXPECT_EQ(item(id)["lastError"], "Missing email address");
    // The back-off counts from the failed attempt: 30 s is 30'000'000 microseconds after the first
    // and 60'000'000 after the second, both from the same pinned instant.
    EXPECT_EQ(stamp(id, "nextRetryAt")->toMicros(), now + 30'000'000);
    EXPECT_EQ(test::awaitTask(queue()->process(id)), DeliveryStatus::retrying);
    EXPECT_EQ(stamp(id, "nextRetryAt")->toMicros(), now + 60'000'000);
    EXPECT_EQ(test::awaitTask(queue()->process(id)), DeliveryStatus::failed);
    EXPECT_EQ(item(id)["status"], "failed");
    // No limit is configured, so the default applies: attempts 1 and 2 leave the item retrying and
    // attempt 3 is final.
    EXPECT_EQ(item(id)["attempts"], 3);
    const auto logs = all("communication_logs");
    // The two failures that led to a retry wrote no log entry; the final one wrote a single entry
    // with the total count.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].data["attempts"], 3);
    EXPECT_EQ(logs[0].data["error"], "Missing email address");
    EXPECT_EQ(test::awaitTask(queue()->process("nope")).error().message(), "Queue item not found");
}

TEST_F(QueueServiceTest, RetryLimitsOfOneAndZeroMakeTheFirstFailureFinal)
{
    // With limit 1 the first attempt already reaches the limit. Zero gives the same result: it
    // means neither "no attempt" nor "no limit".
    for (const int limit : {1, 0}) {
        put("communication_config/S1", Json {{"rateLimits", {{"maxRetries", limit}}}});
        const QString id = enqueue(CommunicationChannel::sms);
        EXPECT_EQ(test::awaitTask(queue()->process(id)), DeliveryStatus::failed) << limit;
        EXPECT_EQ(item(id)["lastError"], "Missing phone number");
    }
}

TEST_F(QueueServiceTest, NothingIsReportedSentThatWasNot)
{
    // The address gets the message past the address check, so the failure comes from the missing
    // relay.
    const QString whatsapp = enqueue(CommunicationChannel::whatsapp, QString("+9198"));
    // One allowed attempt makes this failure final at once, which also keeps the item out of the
    // processDue() run below.
    put("communication_config/S1", Json {{"rateLimits", {{"maxRetries", 1}}}});
    EXPECT_EQ(test::awaitTask(queue()->process(whatsapp)), DeliveryStatus::failed);
    EXPECT_EQ(item(whatsapp)["lastError"], "Notify backend not configured");

    put("communication_config/S1", Json {{"sms", {{"enabled", false}}}, {"fcm", {{"enabled", false}}}});
    const QString sms = enqueue(CommunicationChannel::sms, QString("+9198"));
    const QString push = enqueue(CommunicationChannel::fcm);
    // A disabled channel cancels the item on the first run. It is not a failure, so no retry is
    // planned.
    EXPECT_EQ(test::awaitTask(queue()->process(sms)), DeliveryStatus::cancelled);
    EXPECT_EQ(item(sms)["status"], "cancelled");
    EXPECT_EQ(item(sms)["lastError"], "SMS channel disabled");
    // The result counts items handled, not messages sent: the push is cancelled and still counts
    // as 1. The other two items are already final and are not taken.
    EXPECT_EQ(test::awaitTask(queue()->processDue(QString("S1"))), 1);
    EXPECT_EQ(item(push)["lastError"], "Push channel disabled");
    EXPECT_TRUE(topics->topics.isEmpty());
}

TEST_F(QueueServiceTest, ProcessDueTakesTheTwentyOldestDueItemsOfOneSchool)
{
    // The oldest item of all belongs to the other school, so a run that ignored the school would
    // take it first.
    const QString elsewhere = enqueue(CommunicationChannel::fcm, std::nullopt, QString("x"), "S2");
    // Each item gets its own second of creation, which makes "oldest" unambiguous.
    time.clock->advanceSeconds(1);
    QStringList ids;
    for (int i = 0; i < 25; ++i) {
        ids << enqueue(CommunicationChannel::fcm, std::nullopt, QString("u%1").arg(i));
        time.clock->advanceSeconds(1);
    }
    // The oldest S1 item is made to wait for another 60 seconds, so it has a place among the
    // oldest but is not due.
    Json waiting = item(ids[0]);
    waiting["status"] = "retrying";
    waiting["nextRetryAt"] = platform::cloud::timestampValue(Timestamp::fromMicros(Clock::instance().nowMicros() + 60'000'000));
    put("communication_queue/" + ids[0], waiting);

    // The run looks at the twenty oldest, items 0 to 19. Item 0 is waiting, which leaves 19 to
    // send; item 20 does not move up into its place and stays queued.
    EXPECT_EQ(test::awaitTask(queue()->processDue(QString("S1"))), 19) << "the waiting item is skipped, not counted";
    EXPECT_EQ(item(ids[0])["status"], "retrying");
    EXPECT_EQ(item(ids[20])["status"], "queued");
    EXPECT_EQ(item(ids[19])["status"], "sent");
    EXPECT_EQ(item(elsewhere)["status"], "queued") << "another school's item";
    EXPECT_EQ(fcm->users.size(), 19);
    // Items 20 to 24 and the S2 item are still due here, so the zero comes from the missing school
    // and not from an empty queue.
    EXPECT_EQ(test::awaitTask(queue()->processDue(std::nullopt)), 0) << "the operator's program sends no school's items";
    EXPECT_EQ(item(elsewhere)["status"], "queued");
    EXPECT_EQ(test::awaitTask(queue()->processDue(QString("S2"))), 1);
}

TEST_F(QueueServiceTest, PushWithoutUserGoesToTheSchoolTopicOnce)
{
    const QString own = enqueue(CommunicationChannel::fcm);
    // What enqueueBroadcast writes: a queued push to the parents.
    OutboundMessage broadcast;
    broadcast.channel = CommunicationChannel::fcm;
    broadcast.title = "Holiday";
    broadcast.schoolId = "S1";
    broadcast.audience = CommunicationAudience::parent;
    // Written straight to the store, so the fields the processor reads have to be complete.
    // Without createdBy the item would be cancelled, not sent.
    put("communication_queue/b1", Json {{"message", broadcast.toJson()}, {"status", "queued"},
                                       {"createdAt", platform::cloud::timestampValue(Timestamp::now())},
                                       {"attempts", 0}, {"channel", "fcm"}, {"schoolId", "S1"}, {"audience", "parent"},
                                       {"createdBy", "admin-S1"}});
    // The first run sends both items and the others should find nothing. The assertion asks only
    // that a run succeeds, so a run that handles 0 items passes; a repeated send would show up as
    // an extra topic below.
    for (int run = 0; run < 25; ++run) {
        ASSERT_TRUE(test::awaitTask(queue()->processDue(QString("S1"))));
    }
    QStringList sent = topics->topics;
    sent.sort();
    // A message without an audience goes to the topic of the whole school, and the audience
    // "parent" adds its name as a suffix. Sorting keeps the check independent of the sending
    // order.
    EXPECT_EQ(sent, (QStringList {"school_S1", "school_S1_parent"}));
    EXPECT_EQ(item(own)["status"], "sent");
    EXPECT_TRUE(item(own)["providerMessageId"].get<std::string>().starts_with("push-"));
    EXPECT_EQ(item("b1")["status"], "sent");
    EXPECT_EQ(all("communication_queue").size(), 2u) << "nothing queued again";
    // A class audience with neither optional value yields no topic, rather than falling back to a
    // wider one.
    EXPECT_EQ(broadcastTopic("class", std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(QueueServiceTest, AClaimedItemIsSentOnceAcrossProgramsAndAStaleClaimIsTakenOver)
{
    // A second program on the same back-end file.
    auto opened = platform::EmbeddedBackend::open(databasePath);
    ASSERT_TRUE(opened.has_value());
    auto otherStore = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
    auto first = queue();
    auto second = queueOver(otherStore);

    const QString id = enqueue(CommunicationChannel::fcm);
    // Keeps the first program inside its send for 100 ms, long enough for the second to meet a
    // live claim.
    topics->delayMs = 100;
    std::optional<Result<DeliveryStatus>> a;
    auto running = [&]() -> QCoro::Task<> { a = co_await first->process(id); }();
    // One noted topic means that the first program has claimed the item and is sending it.
    ASSERT_TRUE(test::waitUntil([&] { return topics->topics.size() == 1; }));
    EXPECT_EQ(test::awaitTask(second->process(id)), DeliveryStatus::processing) << "the other program skips it";
    // An item under a live claim is not counted as handled.
    EXPECT_EQ(test::awaitTask(second->processDue(QString("S1"))), 0);
    ASSERT_TRUE(test::waitUntil([&] { return a.has_value(); }));
    EXPECT_EQ(*a, DeliveryStatus::sent);
    EXPECT_EQ(topics->topics.size(), 1);
    // The second program's two looks at the item did not count as attempts.
    EXPECT_EQ(item(id)["attempts"], 1);

    // A run that died half-way leaves "processing": taken over after five minutes.
    topics->delayMs = 0;
    Json stuck = item(id);
    stuck["status"] = "processing";
    // The claim is 299 seconds old, one short of the five-minute limit, so the next run leaves it
    // alone. One more second makes it exactly 300, which is already enough for a takeover.
    stuck["claimedAt"] = platform::cloud::timestampValue(Timestamp::fromMicros(Clock::instance().nowMicros() - 299'000'000));
    put("communication_queue/" + id, stuck);
    EXPECT_EQ(test::awaitTask(second->processDue(QString("S1"))), 0);
    time.clock->advanceSeconds(1);
    EXPECT_EQ(test::awaitTask(second->processDue(QString("S1"))), 1);
    EXPECT_EQ(item(id)["status"], "sent");
}

TEST_F(QueueServiceTest, RetryNowQueuesAgainAndKeepsTheCount)
{
    // Two attempts in all: the first failure leaves the item retrying with a count of 1, and the
    // retry brings it to 2, the limit. If retryNow() reset the count, the item would be retrying
    // again instead of failed.
    put("communication_config/S1", Json {{"rateLimits", {{"maxRetries", 2}}}});
    const QString id = enqueue(CommunicationChannel::email);
    EXPECT_EQ(test::awaitTask(queue()->process(id)), DeliveryStatus::retrying);
    // The call succeeds although the delivery fails again: its result says that the retry was run,
    // and the item's status says how it went.
    ASSERT_TRUE(test::awaitTask(queue()->retryNow(id)));
    EXPECT_EQ(item(id)["status"], "failed");
    EXPECT_FALSE(item(id).contains("nextRetryAt"));
    EXPECT_EQ(item(id)["attempts"], 2);
}

TEST_F(QueueServiceTest, RetryNowSendsOnlyWhatIsWaitingOrFailedAndNeverASentMessageAgain)
{
    struct Case
    {
        const char *status;
        bool sentAgain;
    };
    // Forced onto a freshly queued item, so the status is the one thing that differs between the
    // cases.
    const Case cases[] = {
        {"queued", true}, {"retrying", true}, {"failed", true},
        {"sent", false},  {"delivered", false}, {"cancelled", false},
    };
    for (const Case &c : cases) {
        const QString id = enqueue(CommunicationChannel::fcm);
        Json stored = item(id);
        stored["status"] = c.status;
        put("communication_queue/" + id, stored);
        // The recorder is not emptied between cases, so each one compares with the count before
        // its own retry.
        const auto before = topics->topics.size();
        const auto retried = test::awaitTask(queue()->retryNow(id));
        EXPECT_EQ(retried.has_value(), c.sentAgain) << c.status;
        EXPECT_EQ(topics->topics.size(), before + (c.sentAgain ? 1 : 0)) << c.status;
        EXPECT_EQ(item(id)["status"], c.sentAgain ? "sent" : c.status) << c.status;
        if (!c.sentAgain) {
            // The refusal ends with the status that caused it, for example "sent".
            EXPECT_TRUE(retried.error().message().endsWith(QLatin1String(c.status))) << c.status;
        }
    }
}

TEST_F(QueueServiceTest, OnlyItemsWhoseCreatorManagesTheSchoolsMessagesAreSent)
{
    // Items written past the rules (an older program, a direct client): the processor asks the creator's
    // profile as it stands at send time.
    put("users/teacher-S1", Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
    put("users/gone-S1", Json {{"role", "principal"}, {"schoolId", "S1"}, {"approved", true}, {"isActive", false}});
    put("users/waiting-S1", Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", false},
                                  {"approvalStatus", "pending_tenant"}});
    // The operator has neither a school nor an approval flag and may still send for S1.
    put("users/root", Json {{"role", "superadmin"}});
    struct Case
    {
        const char *creator;
        DeliveryStatus expected;
    };
    // The refusals cover a wrong role, another school's administrator, an inactive account, an
    // unapproved one, an unknown user and an item with no creator.
    const Case cases[] = {
        {"admin-S1", DeliveryStatus::sent},     {"root", DeliveryStatus::sent},
        {"teacher-S1", DeliveryStatus::cancelled}, {"admin-S2", DeliveryStatus::cancelled},
        {"gone-S1", DeliveryStatus::cancelled}, {"waiting-S1", DeliveryStatus::cancelled},
        {"nobody", DeliveryStatus::cancelled},  {"", DeliveryStatus::cancelled},
    };
    for (const Case &c : cases) {
        const QString id = enqueue(CommunicationChannel::fcm);
        Json stored = item(id);
        if (QLatin1String(c.creator).isEmpty()) {
            // The empty name stands for a missing field, so the field is removed and not set to an
            // empty text.
            stored.erase("createdBy");
        } else {
            stored["createdBy"] = c.creator;
        }
        put("communication_queue/" + id, stored);
        // A refused creator cancels the item on its first run, without a retry.
        EXPECT_EQ(test::awaitTask(queue()->process(id)), c.expected) << c.creator;
        if (c.expected == DeliveryStatus::cancelled) {
            EXPECT_EQ(item(id)["lastError"], CommunicationQueueService::kCreatorRefused) << c.creator;
        }
    }
    EXPECT_EQ(topics->topics.size(), 2) << "only the administrator's and the operator's broadcasts went out";
}

TEST_F(QueueServiceTest, ASendWhoseClaimWasTakenOverLeavesTheOutcomeToTheNewHolder)
{
    const QString id = enqueue(CommunicationChannel::fcm);
    topics->delayMs = 100;
    std::optional<Result<DeliveryStatus>> first;
    auto running = [&]() -> QCoro::Task<> { first = co_await queue()->process(id); }();
    ASSERT_TRUE(test::waitUntil([&] { return topics->topics.size() == 1; }));
    // Retrying a live claim leaves it to its holder.
    ASSERT_TRUE(test::awaitTask(queue()->retryNow(id)));
    EXPECT_EQ(item(id)["status"], "processing");
    EXPECT_EQ(topics->topics.size(), 1);
    // Another program takes the claim over (as after a stale claim) while the first still sends.
    Json taken = item(id);
    taken["claimId"] = "other-program";
    taken["status"] = "processing";
    // Has to be stored before the first send's 100 ms are over; otherwise that send would still
    // find its own claim and record its outcome.
    put("communication_queue/" + id, taken);
    ASSERT_TRUE(test::waitUntil([&] { return first.has_value(); }));
    // After sending, the first run finds another claimId on the item. It reports "processing" and
    // leaves status and claim as the new holder wrote them.
    EXPECT_EQ(*first, DeliveryStatus::processing);
    EXPECT_EQ(item(id)["status"], "processing");
    EXPECT_EQ(item(id)["claimId"], "other-program");
}

} // namespace
} // namespace veltra::communication
