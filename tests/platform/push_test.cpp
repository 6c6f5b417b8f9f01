/*
 * Runs push messaging from sender to callback: a hub object sends to a token or a topic, and
 * client objects that poll the same back end pass the messages to their handlers. Each client is
 * an installation with its own state file, which carries its token and permission from one object
 * to the next. Delivery happens some time after sending, so arrivals are awaited with waitUntil,
 * while the absence of a message is checked after a fixed wait. The last test puts a wrapper
 * around a client to raise errors on demand.
 */
#include "veltra/platform/faulty_push_messaging.h"
#include "veltra/platform/push_hub.h"

#include "support/test_env.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace veltra::platform;
using namespace std::chrono_literals;

namespace {

// The name decides the identity: two objects made with the same name continue one installation,
// and different names act as separate devices. The short poll interval keeps the waits of the
// tests short.
HubPushMessagingOptions installation(const QString &name, const QString &launchMessage = {})
{
    HubPushMessagingOptions options;
    options.stateFile = veltra::test::veltraHome() + "/" + name + "/installation.json";
    options.pollInterval = 20ms;
    options.launchMessageId = launchMessage;
    return options;
}

PushMessage notice(const QString &title, QMap<QString, QString> data = {})
{
    PushMessage message;
    message.notification = PushNotification {title, "body of " + title};
    message.data = std::move(data);
    return message;
}

} // namespace

TEST(PushMessagingTest, ValidatesTopicNames)
{
    struct Case
    {
        QString topic;
        bool valid;
    };
    // The 900 and 901 character names mark the limit from both sides. Letters outside ASCII,
    // spaces, slashes and colons are refused, and so is the empty name.
    const std::vector<Case> cases {{"all_users", true},         {"school_S1_teacher", true}, {"a-b.c~d%20", true},
                                   {QString(900, 'x'), true},  {QString(901, 'x'), false},  {"", false},
                                   {"with space", false},      {"/topics/x", false},        {"role:teacher", false},
                                   {"शाला", false}};
    HubPushMessaging push(installation("a"));
    PushHub hub;
    for (const Case &c : cases) {
        EXPECT_EQ(PushMessaging::isValidTopic(c.topic), c.valid) << c.topic.left(20).toStdString();
        // The static check, the subscribing client and the sending hub must agree on each name, so
        // that no topic can be subscribed to and yet not be sent to.
        auto subscribed = QCoro::waitFor(push.subscribeToTopic(c.topic));
        EXPECT_EQ(bool(subscribed), c.valid);
        if (!c.valid) {
            EXPECT_EQ(subscribed.error().code, "invalid-argument");
            EXPECT_EQ(hub.sendToTopic(c.topic, notice("x")).error().code, "invalid-argument");
        }
    }
}

TEST(PushMessagingTest, TokenSurvivesRestartAndIsRefreshedAfterDeletion)
{
    QString first;
    {
        // The block ends this client, so the one made after it can know the token and the
        // permission only from what was stored.
        HubPushMessaging push(installation("a"));
        EXPECT_EQ(push.authorizationStatus(), PushAuthorizationStatus::notDetermined);
        EXPECT_EQ(*QCoro::waitFor(push.requestPermission()), PushAuthorizationStatus::authorized);
        first = *QCoro::waitFor(push.getToken());
        EXPECT_GE(first.size(), 40);
        EXPECT_EQ(*QCoro::waitFor(push.getToken()), first);
    }
    HubPushMessaging again(installation("a"));
    EXPECT_EQ(again.authorizationStatus(), PushAuthorizationStatus::authorized);
    EXPECT_EQ(*QCoro::waitFor(again.getToken()), first);
    // The temporary client lives until the end of the full expression, so it is still there while
    // waitFor runs its call.
    EXPECT_NE(*QCoro::waitFor(HubPushMessaging(installation("b")).getToken()), first);

    std::vector<QString> refreshed;
    auto subscription = again.onTokenRefresh([&](const QString &token) { refreshed.push_back(token); });
    ASSERT_TRUE(QCoro::waitFor(again.deleteToken()));
    // The old token is dead at the hub as soon as the deletion has finished, before a new one is
    // asked for.
    EXPECT_EQ(PushHub().sendToToken(first, notice("x")).error().code, "not-found");
    const QString second = *QCoro::waitFor(again.getToken());
    EXPECT_NE(second, first);
    // The callback may run later than getToken returns, so it is awaited. The count of one also
    // shows that the deletion itself reported no token.
    ASSERT_TRUE(veltra::test::waitUntil([&] { return refreshed.size() == 1; })) << refreshed.size();
    EXPECT_EQ(refreshed.front(), second);
}

TEST(PushMessagingTest, DeliversToTokensAndTopicSubscribersAcrossPrograms)
{
    HubPushMessaging teacher(installation("teacher"));
    HubPushMessaging parent(installation("parent"));
    std::vector<PushMessage> teacherGot;
    std::vector<PushMessage> parentGot;
    auto t = teacher.onMessage([&](const PushMessage &m) { teacherGot.push_back(m); });
    auto p = parent.onMessage([&](const PushMessage &m) { parentGot.push_back(m); });
    ASSERT_TRUE(QCoro::waitFor(teacher.subscribeToTopic("school_S1")));
    ASSERT_TRUE(QCoro::waitFor(teacher.subscribeToTopic("school_S1_teacher")));
    ASSERT_TRUE(QCoro::waitFor(parent.subscribeToTopic("school_S1")));

    // The sender is another program on the same back-end file: its own connection.
    PushHub hub;
    ASSERT_TRUE(hub.sendToTopic("school_S1", notice("Holiday", {{"type", "circular"}})));
    ASSERT_TRUE(hub.sendToTopic("school_S1_teacher", notice("Staff meeting")));
    ASSERT_TRUE(hub.sendToToken(*QCoro::waitFor(parent.getToken()), notice("Fee due", {{"route", "/fees"}})));
    // Sending to a topic without subscribers succeeds and reaches nobody.
    ASSERT_TRUE(hub.sendToTopic("nobody_listens", notice("Lost")));

    // The teacher gets "Holiday" and "Staff meeting" by topic; the parent gets "Holiday" by topic
    // and "Fee due" by token. That makes two each, and "Lost" would show up as a third.
    ASSERT_TRUE(veltra::test::waitUntil([&] { return teacherGot.size() == 2 && parentGot.size() == 2; }))
        << teacherGot.size() << " " << parentGot.size();
    EXPECT_EQ(teacherGot.at(0).notification->title, "Holiday");
    EXPECT_EQ(teacherGot.at(0).from, "/topics/school_S1");
    EXPECT_EQ(teacherGot.at(0).data.value("type"), "circular");
    EXPECT_EQ(teacherGot.at(1).notification->title, "Staff meeting");
    EXPECT_EQ(parentGot.at(1).notification->title, "Fee due");
    // Only a message sent to a topic names its source, as "/topics/" and the topic; one sent to a
    // token leaves it empty.
    EXPECT_EQ(parentGot.at(1).from, "");
    EXPECT_EQ(parentGot.at(1).data.value("route"), "/fees");
    EXPECT_FALSE(parentGot.at(1).messageId.isEmpty());

    // Unsubscribed: later topic messages no longer arrive; each message arrives once.
    ASSERT_TRUE(QCoro::waitFor(parent.unsubscribeFromTopic("school_S1")));
    ASSERT_TRUE(hub.sendToTopic("school_S1", notice("Second")));
    ASSERT_TRUE(veltra::test::waitUntil([&] { return teacherGot.size() == 3; })) << teacherGot.size();
    // Nothing signals that a message did not come, so the test waits five poll intervals of 20 ms
    // before counting.
    QTest::qWait(100);
    EXPECT_EQ(parentGot.size(), size_t(2));
    EXPECT_EQ(teacherGot.size(), size_t(3));
}

TEST(PushMessagingTest, BackgroundOpenedAndInitialMessages)
{
    QString launchId;
    QString token;
    {
        // This client exists only to obtain the token; it is gone before the message is sent.
        HubPushMessaging before(installation("desk"));
        token = *QCoro::waitFor(before.getToken());
    }
    // A message arrives while the program is not running; its notification starts the program.
    PushHub hub;
    launchId = *hub.sendToToken(token, notice("Result published", {{"deepLink", "/exams"}}));

    HubPushMessaging push(installation("desk", launchId));
    std::vector<PushMessage> foreground;
    std::vector<PushMessage> background;
    std::vector<PushMessage> opened;
    auto f = push.onMessage([&](const PushMessage &m) { foreground.push_back(m); });
    auto o = push.onMessageOpenedApp([&](const PushMessage &m) { opened.push_back(m); });
    push.setBackgroundMessageHandler([&](const PushMessage &m) { background.push_back(m); });
    ASSERT_TRUE(QCoro::waitFor(push.getToken()));

    // The result has two layers: the outer one tells whether the call worked, the inner one
    // whether a message started the program.
    auto initial = QCoro::waitFor(push.getInitialMessage());
    ASSERT_TRUE(initial);
    ASSERT_TRUE(initial->has_value());
    EXPECT_EQ((*initial)->messageId, launchId);
    EXPECT_EQ((*initial)->data.value("deepLink"), "/exams");
    // The launch message is handed out once; asking again succeeds but holds nothing.
    EXPECT_FALSE(QCoro::waitFor(push.getInitialMessage())->has_value());
    // Four poll intervals give the launch message time to turn up in the foreground handler as
    // well, which it must not.
    QTest::qWait(80);
    EXPECT_TRUE(foreground.empty());

    // From here on a message goes to the background handler instead of onMessage, until the flag
    // is taken back.
    push.setAppInBackground(true);
    const QString hidden = *hub.sendToToken(token, notice("While hidden"));
    ASSERT_TRUE(veltra::test::waitUntil([&] { return background.size() == 1; })) << background.size();
    EXPECT_TRUE(foreground.empty());
    // Opening goes by message id and reaches the onMessageOpenedApp handler; an id that was never
    // received gives "not-found".
    ASSERT_TRUE(push.openMessage(hidden));
    ASSERT_TRUE(veltra::test::waitUntil([&] { return opened.size() == 1; })) << opened.size();
    EXPECT_EQ(opened.front().notification->title, "While hidden");
    EXPECT_EQ(push.openMessage("unknown-id").error().code, "not-found");

    push.setAppInBackground(false);
    ASSERT_TRUE(hub.sendToToken(token, notice("Shown")));
    ASSERT_TRUE(veltra::test::waitUntil([&] { return foreground.size() == 1; })) << foreground.size();
    EXPECT_EQ(background.size(), size_t(1));
}

TEST(PushMessagingTest, FaultsStandInForAnUnreachableHub)
{
    auto inner = std::make_shared<HubPushMessaging>(installation("f"));
    FaultyPushMessaging push(inner);
    push.faults().setUnreachable(true);
    EXPECT_EQ(QCoro::waitFor(push.getToken()).error().code, "unavailable");
    EXPECT_EQ(QCoro::waitFor(push.subscribeToTopic("all_users")).error().code, "unavailable");
    // Cleared before the next fault is set, so that each error code comes from one fault alone.
    push.faults().clear();
    push.faults().setPermissionDenied(true);
    EXPECT_EQ(QCoro::waitFor(push.subscribeToTopic("all_users")).error().code, "permission-denied");
    push.faults().clear();
    // With no fault left, the call passes through to the real client and succeeds.
    EXPECT_TRUE(QCoro::waitFor(push.subscribeToTopic("all_users")));
}
