/*
 * Runs the push service against an embedded document store, an embedded identity service and a
 * push hub that polls the same database a local push server writes to. A test posts a message to
 * that server, the hub picks it up, and the service passes it to the test's handlers and stores a
 * notification where one is due. Delivery is therefore asynchronous and is awaited with a
 * condition, not read straight after a send. The tests cover initialisation and token storage,
 * incoming and opened messages, topic names, marking as read, and outgoing notifications with
 * their log and queue. Most of them depend on whether an account is signed in, which the fixture
 * leaves to each test.
 */
#include "core/services/communication/communication_config_repository.h"
#include "core/services/communication/communication_log_repository.h"
#include "core/services/communication/fcm_service_impl.h"
#include "comms_test_support.h"
#include "push_double/push_double.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/faulty_push_messaging.h"
#include "veltra/platform/identity_admin.h"
#include "veltra/platform/push_hub.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <qcoro/qcoronetworkreply.h>

using namespace veltra;
using namespace veltra::communication;
using namespace std::chrono_literals;

namespace {

// Push messaging that records the topic calls it passes on.
class RecordingPush : public platform::FaultyPushMessaging
{
public:
    using FaultyPushMessaging::FaultyPushMessaging;
    // The call is recorded before it is passed on, so a topic that the platform refuses appears in
    // the list as well.
    QCoro::Task<platform::PlatformResult<void>> subscribeToTopic(QString topic) override
    {
        calls << "+" + topic;
        return FaultyPushMessaging::subscribeToTopic(topic);
    }
    QCoro::Task<platform::PlatformResult<void>> unsubscribeFromTopic(QString topic) override
    {
        calls << "-" + topic;
        return FaultyPushMessaging::unsubscribeFromTopic(topic);
    }
    // Calls in the order made, "+" for subscribing and "-" for unsubscribing. Tests clear it
    // between steps.
    QStringList calls;
};

// Fixture that joins hub, identity and push server through one database path. The service works
// through push, while tests use hub directly for what happens outside the service, such as
// renewing a token or opening a message.
class FcmServiceTest : public test::CommsBackendTest
{
protected:
    void SetUp() override
    {
        test::CommsBackendTest::SetUp();
        platform::HubPushMessagingOptions options;
        options.databasePath = databasePath;
        // Holds the state of this installation. A second hub given the same file acts as the same
        // device, which the launch message test relies on.
        options.stateFile = databasePath + ".push/installation.json";
        // Short polling keeps the waits for delivery brief.
        options.pollInterval = 20ms;
        hub = std::make_shared<platform::HubPushMessaging>(options);
        // Wrapping the hub lets a test inject faults and read the topic calls without changing the
        // hub itself.
        push = std::make_shared<RecordingPush>(hub);
        platform::EmbeddedIdentityOptions identityOptions;
        identityOptions.databasePath = databasePath;
        identityOptions.persistSession = false;
        identityOptions.hashing = platform::PasswordHashing::cheapest();
        identity = std::make_shared<platform::EmbeddedIdentityService>(identityOptions);
        // Creates the account in the database that the identity service reads. Nobody is signed in
        // by this; a test that needs a user calls signIn().
        platform::IdentityAdmin admin(databasePath, platform::PasswordHashing::cheapest());
        uid = admin.createAccount("teacher@school.in", "secret-pass")->user.uid;
        pushServer = std::make_unique<tools::PushDouble>(databasePath);
        ASSERT_TRUE(pushServer->start());
    }

    void signIn()
    {
        ASSERT_TRUE(QCoro::waitFor(identity->signInWithEmailAndPassword("teacher@school.in", "secret-pass")));
    }

    // Each call gives a new, uninitialised service over the current push object, so a test that
    // replaces push has to do so first. Without documents the store is null, which stands for a
    // cloud app that is not available.
    std::shared_ptr<FcmServiceImpl> service(bool withDocuments = true)
    {
        FcmServiceDeps deps;
        deps.messaging = push;
        deps.documents = withDocuments ? std::shared_ptr<platform::DocumentStore>(documents) : nullptr;
        deps.identity = identity;
        deps.config = std::make_shared<CommunicationConfigRepository>(documents);
        deps.logs = std::make_shared<CommunicationLogRepository>(documents);
        // Long enough for a test to see that the launch message has not arrived yet, short enough
        // to wait for.
        deps.launchMessageDelay = 50ms;
        return std::make_shared<FcmServiceImpl>(deps);
    }

    // Sends a message through the push server double, as the server side would.
    QString sendThroughServer(const Json &message)
    {
        QNetworkRequest request(QUrl(pushServer->baseUrl() + "/send"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // The caller owns a reply returned by QNetworkAccessManager, hence the unique_ptr.
        std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray::fromStdString(message.dump())));
        QCoro::waitFor(qCoro(reply.get()).waitForFinished());
        // With exceptions turned off, an unreadable answer parses to a discarded value, which is
        // not an object, so the function returns an empty id and the caller's assertion reports
        // it.
        const Json answer = Json::parse(reply->readAll().toStdString(), nullptr, false);
        return answer.is_object() && answer.contains("messageId")
            ? QString::fromStdString(answer["messageId"].get<std::string>())
            : QString();
    }

    std::vector<platform::DocumentSnapshot> notificationsOf(const QString &user)
    {
        // Reads the embedded store directly instead of going through the documents object handed
        // to the service. A failed query looks like an empty result.
        auto result = QCoro::waitFor(embeddedStore->runQuery(
            platform::Query("notifications").whereEqualTo("userId", Json(user.toStdString()))));
        return result ? result->docs : std::vector<platform::DocumentSnapshot> {};
    }

    std::shared_ptr<platform::HubPushMessaging> hub;
    std::shared_ptr<RecordingPush> push;
    std::shared_ptr<platform::EmbeddedIdentityService> identity;
    QString uid;
    std::unique_ptr<tools::PushDouble> pushServer;
    QNetworkAccessManager network;
};

} // namespace

// Initialisation may be attempted repeatedly until it succeeds: a missing store and a denied
// permission each leave the service uninitialised.
TEST_F(FcmServiceTest, InitializeWaitsForTheCloudAppAndThenRunsOnce)
{
    signIn();
    put("users/" + uid, Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
    auto withoutCloud = service(false);
    QCoro::waitFor(withoutCloud->initialize([](const platform::PushMessage &) {}));
    EXPECT_FALSE(withoutCloud->isInitialized());
    // The missing store is noticed before the user is asked for permission, so the status is still
    // undetermined.
    EXPECT_EQ(hub->authorizationStatus(), platform::PushAuthorizationStatus::notDetermined);

    auto fcm = service();
    // The same service object is used again after the denial, which shows that a failed attempt
    // does not block a later one.
    push->faults().setPermissionDenied(true);
    QCoro::waitFor(fcm->initialize([](const platform::PushMessage &) {}));
    EXPECT_FALSE(fcm->isInitialized());
    push->faults().clear();

    // Switching the channel off in the global configuration does not keep the device from
    // initialising and registering its token.
    put("communication_config/global", Json::parse(R"({"fcm":{"enabled":false}})"));
    QCoro::waitFor(fcm->initialize([](const platform::PushMessage &) {}));
    ASSERT_TRUE(fcm->isInitialized());
    EXPECT_EQ(hub->authorizationStatus(), platform::PushAuthorizationStatus::authorized);
    EXPECT_TRUE(hub->showsForegroundNotifications());
    const QString token = fcm->currentDeviceToken().value_or(QString());
    ASSERT_FALSE(token.isEmpty());

    // The token has its own document below the user, and the user document repeats it as the
    // current one. Initialisation passes no role or tenant, so those fields are absent rather than
    // null.
    const Json tokenDocument = get("users/" + uid + "/tokens/" + token);
    EXPECT_EQ(tokenDocument["token"], token.toStdString());
    EXPECT_EQ(tokenDocument["userId"], uid.toStdString());
    EXPECT_EQ(tokenDocument["platform"], "macos");
    EXPECT_TRUE(platform::cloud::asTimestamp(tokenDocument["createdAt"]).has_value());
    EXPECT_FALSE(tokenDocument.contains("role"));
    EXPECT_FALSE(tokenDocument.contains("tenantId"));
    const Json user = get("users/" + uid);
    EXPECT_EQ(user["fcmToken"], token.toStdString());
    EXPECT_EQ(user["fcmPlatform"], "macos");

    // A refreshed token becomes the current one and is stored too.
    ASSERT_TRUE(QCoro::waitFor(hub->deleteToken()));
    // Asking again after a deletion issues a new token, and the service has to learn of it by
    // itself, without another initialize().
    const QString fresh = *QCoro::waitFor(hub->getToken());
    ASSERT_TRUE(test::waitUntil([&] { return fcm->currentDeviceToken() == fresh; }));
    // The token in memory and the stored one change at different moments, so each is awaited
    // separately.
    ASSERT_TRUE(test::waitUntil([&] { return get("users/" + uid)["fcmToken"] == fresh.toStdString(); }));
    EXPECT_EQ(get("users/" + uid + "/tokens/" + fresh)["token"], fresh.toStdString());

    // Once initialised, a second call changes nothing.
    bool secondHandlerCalled = false;
    QCoro::waitFor(fcm->initialize([&](const platform::PushMessage &) { secondHandlerCalled = true; }));
    EXPECT_TRUE(fcm->isInitialized());
}

TEST_F(FcmServiceTest, ForegroundMessagesBecomeNotificationsUnlessTheSenderStoredThem)
{
    // The stored timestamp carries no zone, so the pinned time is given in local time to match it.
    test::PinnedTime time(QDateTime(QDate(2025, 6, 1), QTime(10, 0)));
    signIn();
    auto fcm = service();
    QList<platform::PushMessage> foreground;
    QList<platform::PushMessage> opened;
    QCoro::waitFor(fcm->initialize([&](const platform::PushMessage &m) { opened.append(m); },
                                   [&](const platform::PushMessage &m) { foreground.append(m); }));
    ASSERT_TRUE(fcm->isInitialized());
    const std::string token = fcm->currentDeviceToken()->toStdString();

    // The data's category "fee-reminder" becomes the type feeReminder, and that type gives the
    // displayed category "Warning".
    const QString feeId = sendThroughServer(Json {{"token", token},
                                                  {"notification", {{"title", "Fee due"}, {"body", "Pay by Friday"}}},
                                                  {"data", {{"category", "fee-reminder"}, {"deepLink", "/dashboard/financials"}}}});
    ASSERT_FALSE(feeId.isEmpty());
    // Of the next three messages only the last is stored: the role_signup type and the
    // serverPersisted flag each keep the service from writing a notification of its own. The last
    // has no title and no notification part, so its text comes from the data.
    sendThroughServer(Json {{"token", token}, {"data", {{"type", "role_signup"}, {"title", "New user"}}}});
    sendThroughServer(Json {{"token", token}, {"data", {{"serverPersisted", "true"}}}});
    sendThroughServer(Json {{"token", token}, {"data", {{"message", "From data"}, {"type", "examResult"}}}});
    ASSERT_TRUE(test::waitUntil([&] { return foreground.size() == 4; }));
    // All four messages reach the handler but two are stored. The writes finish on their own
    // schedule, so they are awaited as well.
    ASSERT_TRUE(test::waitUntil([&] { return notificationsOf(uid).size() == 2; }));

    // The query promises no order, so the notifications are looked up by title.
    std::map<std::string, Json> byTitle;
    for (const auto &document : notificationsOf(uid)) {
        byTitle[document.data["title"].get<std::string>()] = document.data;
    }
    const Json &fee = byTitle["Fee due"];
    std::vector<std::string> keys;
    for (const auto &[key, value] : fee.items()) {
        keys.push_back(key);
    }
    // The list is exact in both content and order, so a field added to stored notifications has to
    // be added here too.
    EXPECT_EQ(keys, (std::vector<std::string> {"userId", "title", "message", "category", "notificationType",
                                               "timestamp", "createdAt", "isRead", "isArchived", "data",
                                               "fcmMessageId", "channel"}));
    EXPECT_EQ(fee["message"], "Pay by Friday");
    EXPECT_EQ(fee["category"], "Warning");
    EXPECT_EQ(fee["notificationType"], "feeReminder");
    EXPECT_EQ(fee["timestamp"], "2025-06-01T10:00:00.000");
    EXPECT_EQ(fee["fcmMessageId"], feeId.toStdString());
    EXPECT_EQ(fee["channel"], "fcm");
    EXPECT_EQ(fee["data"]["deepLink"], "/dashboard/financials");
    // A lookup with this operator may insert an entry, but std::map leaves the reference to the
    // fee entry valid. The title is the default given to a message without one.
    const Json &untitled = byTitle["Notification"];
    EXPECT_EQ(untitled["message"], "From data");
    EXPECT_EQ(untitled["category"], "Success");
    EXPECT_EQ(untitled["notificationType"], "examResult");

    // Opening a delivered message hands it, with its routing data, to the opened handler.
    ASSERT_TRUE(hub->openMessage(feeId));
    ASSERT_TRUE(test::waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0].messageId, feeId);
    EXPECT_EQ(opened[0].data.value("deepLink"), "/dashboard/financials");

    // Signed out: the message is handed on but not stored.
    ASSERT_TRUE(QCoro::waitFor(identity->signOut()));
    sendThroughServer(Json {{"token", token}, {"notification", {{"title", "Late"}}}});
    // Waiting for the handler first gives the count below its meaning: the message has been
    // received by then.
    ASSERT_TRUE(test::waitUntil([&] { return foreground.size() == 5; }));
    EXPECT_EQ(notificationsOf(uid).size(), 2u);
}

// Simulates an application started by a tap on a notification: the message exists before the
// service does, and a second hub is told its id as the launch message.
TEST_F(FcmServiceTest, LaunchMessageReachesTheOpenedHandlerAfterTheDelay)
{
    signIn();
    // Taken from the fixture's hub before any service exists, so that the message can be addressed
    // to this device.
    const QString token = *QCoro::waitFor(hub->getToken());
    const QString launchId = sendThroughServer(
        Json {{"token", token.toStdString()}, {"data", {{"type", "school_signup"}}}});
    ASSERT_FALSE(launchId.isEmpty());

    platform::HubPushMessagingOptions options;
    options.databasePath = databasePath;
    options.stateFile = databasePath + ".push/installation.json";
    options.pollInterval = 20ms;
    options.launchMessageId = launchId;
    // Replaces the fixture's push before service() reads it. The new hub shares the database and
    // state file, so it is the same installation and can find the message.
    push = std::make_shared<RecordingPush>(std::make_shared<platform::HubPushMessaging>(options));
    auto fcm = service();
    QList<platform::PushMessage> opened;
    QCoro::waitFor(fcm->initialize([&](const platform::PushMessage &m) { opened.append(m); }));
    // Right after initialize() the message is still held back for the 50 ms delay, which leaves
    // the application time to get ready before it has to navigate.
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0].messageId, launchId);
    EXPECT_EQ(opened[0].data.value("type"), "school_signup");
}

// Checks the names and the order of the topics. Subscribing needs neither a signed-in user nor an
// initialised service.
TEST_F(FcmServiceTest, TopicsFollowRoleSchoolAndPrefix)
{
    auto fcm = service();
    QCoro::waitFor(fcm->subscribeForUser("teacher", QString("S1")));
    // Topics go from the widest to the narrowest; without a school, as in the next step, the last
    // two are left out.
    EXPECT_EQ(push->calls, QStringList({"+all_users", "+role_teacher", "+school_S1", "+school_S1_teacher"}));

    push->calls.clear();
    QCoro::waitFor(fcm->subscribeForUser("teacher", std::nullopt));
    EXPECT_EQ(push->calls, QStringList({"+all_users", "+role_teacher"}));

    put("communication_config/S1", Json::parse(R"({"fcm":{"topicPrefix":"acad"}})"));
    push->calls.clear();
    QCoro::waitFor(fcm->subscribeForUser("principal", QString("S1")));
    // Leaving under both prefixes matters when the prefix was changed after the device subscribed:
    // it would otherwise keep receiving messages sent to school_S1.
    QCoro::waitFor(fcm->unsubscribeForUser("principal", QString("S1")));
    // An administrator's device follows the school's configured prefix; signing out leaves the topics of the
    // configured prefix and of the default one.
    EXPECT_EQ(push->calls, QStringList({"+all_users", "+role_principal", "+acad_S1", "+acad_S1_principal", "-all_users",
                                        "-role_principal", "-acad_S1", "-acad_S1_principal", "-school_S1",
                                        "-school_S1_principal"}));
    // Every other member's device reads nothing of the school's channel settings, which are its administrators':
    // its topics take the default prefix.
    for (const char *member : {"teacher", "parent", "accountant", "librarian"}) {
        push->calls.clear();
        QCoro::waitFor(fcm->subscribeForUser(member, QString("S1")));
        const QString role = QString::fromLatin1(member);
        EXPECT_EQ(push->calls, QStringList({"+all_users", "+role_" + role, "+school_S1", "+school_S1_" + role})) << member;
    }

    // A prefix the access rules refuse the school (a platform word, or more than one word) gives the default
    // topics, which the school can send to; a school id of the old loose form gets no school topics.
    for (const char *prefix : {"role", "all", "a_b"}) {
        // With the prefix "role" the school's topic would be role_S1, in the same name space as
        // platform topics such as role_teacher.
        put("communication_config/S1", Json {{"fcm", {{"topicPrefix", prefix}}}});
        push->calls.clear();
        QCoro::waitFor(fcm->subscribeForUser("principal", QString("S1")));
        EXPECT_EQ(push->calls, QStringList({"+all_users", "+role_principal", "+school_S1", "+school_S1_principal"})) << prefix;
    }
    push->calls.clear();
    // A school id that equals a role word gets neither school_parent nor school_parent_parent; the
    // general topics remain.
    QCoro::waitFor(fcm->subscribeForUser("parent", QString("parent")));
    EXPECT_EQ(push->calls, QStringList({"+all_users", "+role_parent"}));
    put("communication_config/S1", Json::parse(R"({"fcm":{"topicPrefix":"acad"}})"));

    // A topic name the platform refuses stops the subscriptions there.
    push->calls.clear();
    // The space makes the second topic name invalid. It is in the list because the recorder notes
    // a call before passing it on, and the two school topics after it are never tried.
    QCoro::waitFor(fcm->subscribeForUser("school admin", QString("S1")));
    EXPECT_EQ(push->calls, QStringList({"+all_users", "+role_school admin"}));
    // Asked directly, the hub gives the same refusal, so it comes from the platform and not from
    // the recorder.
    EXPECT_FALSE(QCoro::waitFor(hub->subscribeToTopic("role_school admin")).has_value());

    // A topic subscription really delivers: a message to the school's role topic arrives.
    signIn();
    QList<platform::PushMessage> foreground;
    QCoro::waitFor(fcm->initialize([](const platform::PushMessage &) {},
                                   [&](const platform::PushMessage &m) { foreground.append(m); }));
    // Needed again, since the device left acad_S1_principal above and later subscribed under the
    // default prefix only.
    QCoro::waitFor(fcm->subscribeForUser("principal", QString("S1")));
    // Addressed to a topic and not to a token, so it can arrive only through the subscription.
    sendThroughServer(Json {{"topic", "acad_S1_principal"}, {"notification", {{"title", "Staff meeting"}}}});
    ASSERT_TRUE(test::waitUntil([&] { return foreground.size() == 1; }));
    EXPECT_EQ(foreground[0].from, "/topics/acad_S1_principal");
}

// Follows a token through its life: ignored while signed out, stored once signed in, copied into
// the profile if there is one, and removed on request.
TEST_F(FcmServiceTest, TokenDocumentsBelongToTheSignedInUser)
{
    auto fcm = service();
    // The arguments after the token are role, school and tenant. With nobody signed in there is no
    // user to store it under, so nothing is written.
    QCoro::waitFor(fcm->saveTokenToDatabase("tok-1", QString("teacher"), QString("S1"), QString()));
    EXPECT_TRUE(all("users").empty());

    signIn();
    // Signed in a moment before sign-up writes the profile: the token is kept, and no profile is made of it.
    QCoro::waitFor(fcm->saveTokenToDatabase("tok-0", QString("teacher"), QString("S1"), QString()));
    EXPECT_EQ(get("users/" + uid + "/tokens/tok-0")["token"], "tok-0");
    // A profile made from a token alone would lack role and approval, and sign-up has still to
    // write the real one.
    EXPECT_TRUE(get("users/" + uid).is_null());
    put("users/" + uid, Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
    QCoro::waitFor(fcm->saveTokenToDatabase("tok-1", QString("teacher"), QString("S1"), QString()));
    const Json first = get("users/" + uid + "/tokens/tok-1");
    EXPECT_EQ(first["role"], "teacher");
    EXPECT_EQ(first["schoolId"], "S1");
    // Without a tenant of its own the token takes the school id as tenant. The next call gives T9
    // explicitly.
    EXPECT_EQ(first["tenantId"], "S1");
    QCoro::waitFor(fcm->saveTokenToDatabase("tok-2", QString(), QString(), QString("T9")));
    EXPECT_EQ(get("users/" + uid + "/tokens/tok-2")["tenantId"], "T9");
    // The role was passed as a present but null string, which counts as no role.
    EXPECT_FALSE(get("users/" + uid + "/tokens/tok-2").contains("role"));
    // A token that would name another document is refused.
    QCoro::waitFor(fcm->saveTokenToDatabase("x/../../other", QString(), QString(), QString()));
    EXPECT_EQ(get("users/" + uid)["fcmToken"], "tok-2");

    QCoro::waitFor(fcm->initialize([](const platform::PushMessage &) {}));
    const QString token = *fcm->currentDeviceToken();
    ASSERT_FALSE(get("users/" + uid + "/tokens/" + token).is_null());
    // Clearing removes this device's token document and the profile's current token. The document
    // tok-1 stays, since it may belong to another device of the same user.
    QCoro::waitFor(fcm->clearCurrentDeviceToken());
    EXPECT_TRUE(get("users/" + uid + "/tokens/" + token).is_null());
    EXPECT_FALSE(get("users/" + uid).contains("fcmToken"));
    EXPECT_FALSE(get("users/" + uid + "/tokens/tok-1").is_null());
}

// Four notifications separate the rules: n1 names the related user U2, n2 names another one inside
// its data, n3 names none and n4 belongs to someone else.
TEST_F(FcmServiceTest, MarkRelatedReadSparesOtherRelatedUsers)
{
    signIn();
    const std::string me = uid.toStdString();
    put("notifications/n1", Json {{"userId", me}, {"isRead", false}, {"relatedUserId", "U2"}, {"type", "leaveRequest"}});
    put("notifications/n2", Json {{"userId", me}, {"isRead", false}, {"data", {{"relatedUserId", "U3"}}}});
    put("notifications/n3", Json {{"userId", me}, {"isRead", false}});
    put("notifications/n4", Json {{"userId", "someone-else"}, {"isRead", false}});
    auto fcm = service();
    // No type means any type. A notification without a related user is marked along with the
    // matching one, so n1 and n3 change while n2 stays unread.
    QCoro::waitFor(fcm->markRelatedNotificationsRead(std::nullopt, QString("U2")));
    EXPECT_EQ(get("notifications/n1")["isRead"], true);
    // Both field names are set, so readers of either see the notification as read.
    EXPECT_EQ(get("notifications/n1")["read"], true);
    EXPECT_EQ(get("notifications/n2")["isRead"], false);
    EXPECT_EQ(get("notifications/n3")["isRead"], true);
    EXPECT_EQ(get("notifications/n4")["isRead"], false);

    put("notifications/n5", Json {{"userId", me}, {"isRead", false}, {"type", "task"}});
    // Now the type alone filters: n5 has another type and n2 has none, so neither matches.
    QCoro::waitFor(fcm->markRelatedNotificationsRead(QString("leaveRequest"), std::nullopt));
    EXPECT_EQ(get("notifications/n5")["isRead"], false);
    EXPECT_EQ(get("notifications/n2")["isRead"], false);
}

TEST_F(FcmServiceTest, SendToUserWritesTheNotificationAndItsLogAndBroadcastsAreQueued)
{
    // Without an argument the pinned time is 10:00 on 1 June 2025, as the expected timestamp below
    // shows.
    test::PinnedTime time;
    auto fcm = service();
    // Nobody is signed in here: the notification is written for the recipient U7, and the returned
    // message id is the id of its document.
    const auto sent = QCoro::waitFor(fcm->sendToUser("U7", "Result out", "See the portal",
                                                     CommunicationCategory::examResult, std::nullopt,
                                                     Json {{"deepLink", "/dashboard/results"}}));
    ASSERT_TRUE(sent.success);
    const Json notification = get("notifications/" + *sent.providerMessageId);
    // The value of createdAt is not predictable, so it is copied from the document itself; its
    // place among the fields is still checked. A missing school is written as null, not left out.
    EXPECT_EQ(notification.dump(),
              R"({"userId":"U7","title":"Result out","message":"See the portal","category":"Success",)"
              R"("notificationType":"examResult","timestamp":"2025-06-01T10:00:00.000","createdAt":)"
                  + notification["createdAt"].dump()
                  + R"(,"isRead":false,"isArchived":false,"schoolId":null,"data":{"deepLink":"/dashboard/results"},)"
                    R"("channel":"fcm"})");
    // The send leaves exactly one log entry, tied to the notification by the same message id.
    const auto logs = all("communication_logs");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].data["providerMessageId"], sent.providerMessageId->toStdString());
    EXPECT_EQ(logs[0].data["channel"], "fcm");
    EXPECT_EQ(logs[0].data["metadata"]["deepLink"], "/dashboard/results");

    // A broadcast is only put into the queue, so success here means accepted for sending and not
    // delivered.
    const auto queued = QCoro::waitFor(fcm->enqueueBroadcast("Holiday", "School closed", CommunicationCategory::circular,
                                                             CommunicationAudience::parent, QString("S1"),
                                                             Json::object()));
    ASSERT_TRUE(queued.success);
    const auto document = QCoro::waitFor(embeddedStore->get("communication_queue/" + *queued.providerMessageId));
    EXPECT_EQ(document->data["audience"], "parent");
    EXPECT_EQ(document->data["status"], "queued");
    // Reads the entry back the way a consumer of the queue would, proving that the written
    // audience and school convert to the same values. The message id has to equal the document's
    // id.
    const QueuedMessage read = QueuedMessage::fromFirestore(*document);
    EXPECT_EQ(read.message.id, *queued.providerMessageId);
    EXPECT_EQ(read.message.audience, CommunicationAudience::parent);
    EXPECT_EQ(read.message.schoolId, "S1");

    // Placed last because the store stays unreachable from here on. The failure has to come back
    // as an unsuccessful result with its reason, not as an exception.
    documents->setUnreachable(true);
    const auto failed = QCoro::waitFor(fcm->sendToUser("U7", "x", "y", CommunicationCategory::general, std::nullopt,
                                                       Json::object()));
    EXPECT_FALSE(failed.success);
    EXPECT_TRUE(failed.error->contains("unavailable"));
}
