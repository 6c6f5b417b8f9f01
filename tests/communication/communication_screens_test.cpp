// The communication screens, offscreen, over the embedded back end with the relay and push doubles.
#include "comms_test_support.h"
#include "support/opened_screen.h"
#include "support/school_user.h"
#include "deviceless_fcm.h"

#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/form_view.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/providers/providers.h"
#include "core/services/communication/communication_providers.h"
#include "core/theme/app_theme.h"
#include "core/services/communication/fcm_service_provider.h"
#include "core/services/communication/notification_backend_client.h"
#include "core/session/auth_providers.h"
#include "features/communications/domain/notice_lifecycle.h"
#include "features/communications/presentation/communication_providers.h"
#include "features/communications/presentation/screens/campaign_screens.h"
#include "features/communications/presentation/screens/communication_display.h"
#include "features/communications/presentation/screens/communication_hub_screens.h"
#include "features/communications/presentation/screens/notice_screens.h"
#include "core/cloud/cloud_instance_providers.h"
#include "relay_double/relay_double.h"
#include "support/await_task.h"
#include "veltra/platform/cloud_values.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QAbstractButton>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::communications;
using communication::CommunicationChannel;
using communication::DeliveryStatus;

namespace {

// The moment every test starts at, in local time. Expected texts and day limits derive from it,
// for example "01/06/2025 09:59" for a log written 60 seconds earlier, so changing it means
// changing those too.
const QDateTime kNow(QDate(2025, 6, 1), QTime(10, 0));

// Push sends recorded by user.
class ScreensFcm : public test::DevicelessFcm
{
public:
    // Reports success without sending anything and derives the message id from the user. Both
    // lists grow in the same call, so equal positions belong to the same push and the length of
    // users is the number of pushes.
    QCoro::Task<communication::SendResult> sendToUser(QString userId, QString, QString,
                                                      communication::CommunicationCategory category,
                                                      std::optional<QString>, Json) override
    {
        users << userId;
        categories << category;
        co_return communication::SendResult::ok(QStringLiteral("push-") + userId);
    }
    QStringList users;
    QList<communication::CommunicationCategory> categories;
};

// Joins the embedded back end with the helper that opens screens. The screens read everything
// through one provider container, whose overrides lead to the embedded store, the relay double,
// the push double and an auth state set by the test. A test seeds documents, signs in, opens a
// screen and then polls, because loads and writes finish on the event loop after the call that
// starts them.
class CommunicationScreensTest : public test::CommsBackendTest, public test::OpenedScreen
{
protected:
    void SetUp() override
    {
        // The order matters. The base set-up comes first because put and documents belong to it,
        // the relay runs before its address goes into the settings, and the client exists before
        // the container is built around it.
        CommsBackendTest::SetUp();
        ASSERT_TRUE(relay.start());
        communication::RelaySettings settings;
        settings.baseUrl = relay.baseUrl();
        settings.apiKey = QStringLiteral("relay-key");
        relayClient = std::make_shared<communication::NotificationBackendClient>(&network, settings);
        // The school's administrator who queues (the processor re-checks the creator of every item).
        put("users/adm", Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(std::shared_ptr<platform::DocumentStore>(documents)),
            communication::notificationBackendClientProvider.overrideWithValue(relayClient),
            communication::fcmServiceProvider.overrideWithValue(std::shared_ptr<communication::FcmService>(fcm)),
            // Queue items and logs name the account signed in on the screens.
            communication::communicationSenderUidProvider.overrideWithValue(
                std::function<QString()>([this] { return signedInUid; })),
            auth::authProvider.overrideWith([](providers::Ref &) {
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
    }
    void TearDown() override
    {
        // Screens are constructed with a reference to the container, so they must be gone before
        // it is. The relay stops once the container that hands out its client has been released.
        screen.reset();
        container.reset();
        relay.stop();
    }

    // Switches the account, also in the middle of a test. The uid and the auth state are set
    // together because queue items and logs take their sender from signedInUid, read anew at each
    // call, while the screens follow the auth provider. Passing std::nullopt as school gives an
    // account that belongs to none.
    void signIn(const QString &uid, auth::UserRole role = auth::UserRole::schoolAdmin,
                std::optional<QString> school = QStringLiteral("S1"))
    {
        signedInUid = uid;
        container->read(auth::authProvider.notifier())
            .setState(auth::AuthState::authenticated(test::schoolUser(uid, role, std::move(school), true)));
    }

    // Waits for the exact text. Where the end of a message varies, tests poll with startsWith or
    // contains instead. A text that is already showing ends the wait at once, so a repeated
    // message needs another sign of completion.
    bool waitToast(const QString &text)
    {
        return test::waitUntil([&] { return toast() == text; });
    }

    // Writes the notice alone. Without a lifecycle document a notice is still listed on the board,
    // so a test that needs a draft, scheduled or expired one adds putLifecycle with the same id.
    // An account counts as having read the notice when its uid is in receipts.
    void putNotice(const QString &id, const QString &title, const QDateTime &date, const QString &priority = "Normal",
                   const QString &type = "Notice", QStringList receipts = {}, const QString &school = "S1")
    {
        Json receiptsJson = Json::array();
        for (const QString &r : receipts) {
            receiptsJson.push_back(r.toStdString());
        }
        put("notices/" + id, Json {{"id", id.toStdString()},
                                    {"schoolId", school.toStdString()},
                                    {"title", title.toStdString()},
                                    {"content", ("About " + title).toStdString()},
                                    {"date", date.toString(Qt::ISODateWithMs).toStdString()},
                                    {"priority", priority.toStdString()},
                                    {"audience", "All"},
                                    {"type", type.toStdString()},
                                    {"attachments", Json::array()},
                                    {"readReceipts", receiptsJson}});
    }
    // The document id is the notice id, which ties the state to its notice. The school is fixed to
    // S1, so this helper does not suit notices of another school.
    void putLifecycle(const QString &id, NoticeLifecycleStatus status, std::optional<QDateTime> scheduledAt = {},
                      std::optional<QDateTime> expiresAt = {})
    {
        NoticeLifecycle lifecycle;
        lifecycle.noticeId = id;
        lifecycle.schoolId = "S1";
        lifecycle.status = status;
        lifecycle.scheduledAt = scheduledAt;
        lifecycle.expiresAt = expiresAt;
        put("notice_lifecycle/" + id, lifecycle.toJson());
    }
    // The time passed in decides the position in newest-first lists and whether an entry falls
    // inside a "last N" limit. The default school is S1; tests pass S2 to show that foreign
    // entries stay out.
    void putLog(const QString &id, CommunicationChannel channel, DeliveryStatus status, const QString &title,
                const QDateTime &at, const QString &school = "S1")
    {
        communication::CommunicationLog log;
        log.id = id;
        log.channel = channel;
        log.status = status;
        log.title = title;
        log.body = "Body of " + title;
        log.createdAt = Timestamp::fromDateTime(at);
        log.schoolId = school;
        log.recipientAddress = "parent@example.com";
        put("communication_logs/" + id, log.toFirestore());
    }
    // The creator is fixed to adm, whose approved user document SetUp writes. Since the processor
    // checks the creator of an item again, another uid here would need a user document of its own.
    void putQueued(const QString &id, DeliveryStatus status, const QString &school = "S1",
                   CommunicationChannel channel = CommunicationChannel::email,
                   std::optional<QString> address = QStringLiteral("parent@example.com"))
    {
        communication::QueuedMessage item;
        item.id = id;
        item.status = status;
        item.createdAt = Timestamp::fromDateTime(kNow);
        item.message.channel = channel;
        item.message.title = "Queued " + id;
        item.message.body = "Body";
        item.message.schoolId = school;
        item.message.userId = "adm";
        item.message.recipientAddress = address;
        item.createdBy = QStringLiteral("adm");
        put("communication_queue/" + id, item.toFirestore());
    }
    // Counts the documents of all schools, so a zero proves that nothing was written for anyone.
    int count(const QString &collection) { return int(all(collection).size()); }
    QString cell(QAbstractItemModel *model, int row, int column)
    {
        return model->data(model->index(row, column)).toString();
    }

    test::PinnedTime time {kNow};
    // The relay client is built with the address of this object. Members are destroyed in reverse
    // order of declaration, so it has to stay declared before relayClient.
    QNetworkAccessManager network;
    tools::RelayDouble relay;
    std::shared_ptr<communication::NotificationBackendClient> relayClient;
    std::shared_ptr<ScreensFcm> fcm = std::make_shared<ScreensFcm>();
    std::unique_ptr<providers::ProviderContainer> container;
    QString signedInUid;
    QStringList navigated;
    int backs = 0;

    // Records navigation instead of performing it. The prefix keeps "go" and "push" apart, so a
    // test notices when a link uses the wrong one, and backs counts how often a screen asked to
    // close. The callbacks capture the fixture and must not outlive it.
    CommunicationNavigation navigation()
    {
        return CommunicationNavigation {[this](const QString &to) { navigated << "go " + to; },
                                        [this](const QString &to) { navigated << "push " + to; },
                                        [this] { ++backs; }};
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Hub

TEST_F(CommunicationScreensTest, HubCountsTheSchoolsFiguresAndTodaysNotificationsByParsedTime)
{
    // Entries a and b fall on 1 June, one written with milliseconds and one without. Entry c is
    // from the evening before and the time of d cannot be parsed, so today's figure is 2. Unread
    // is not limited to today: a and c make 2 as well.
    put("notifications/a", Json {{"userId", "adm"}, {"title", "A"}, {"message", "m"}, {"timestamp", "2025-06-01T08:00:00.000"}, {"isRead", false}});
    put("notifications/b", Json {{"userId", "adm"}, {"title", "B"}, {"message", "m"}, {"timestamp", "2025-06-01T09:30:00"}, {"isRead", true}});
    put("notifications/c", Json {{"userId", "adm"}, {"title", "C"}, {"message", "m"}, {"timestamp", "2025-05-31T23:00:00.000"}, {"isRead", false}});
    put("notifications/d", Json {{"userId", "adm"}, {"title", "D"}, {"message", "m"}, {"timestamp", "today"}, {"isRead", true}});
    // Queued and retrying items count as waiting, q3 is already sent and q4 belongs to S2, which
    // gives 2. In the logs, delivered and sent together make the 2 of "Delivered", and only l3 is
    // a failure of this school.
    putQueued("q1", DeliveryStatus::queued);
    putQueued("q2", DeliveryStatus::retrying);
    putQueued("q3", DeliveryStatus::sent);
    putQueued("q4", DeliveryStatus::queued, "S2");
    putLog("l1", CommunicationChannel::email, DeliveryStatus::delivered, "One", kNow);
    putLog("l2", CommunicationChannel::fcm, DeliveryStatus::sent, "Two", kNow);
    putLog("l3", CommunicationChannel::sms, DeliveryStatus::failed, "Three", kNow);
    putLog("l4", CommunicationChannel::sms, DeliveryStatus::failed, "Far", kNow, "S2");
    // The type is compared without regard to case: "Announcement" and "announcement" together make
    // 2, and the circular is counted on its own card.
    putNotice("n1", "Sports", kNow, "Normal", "Announcement");
    putNotice("n2", "Holiday", kNow, "Normal", "announcement");
    putNotice("n3", "Fees", kNow, "Normal", "Circular");
    put("chatRooms/r1", Json {{"participantIds", {"adm", "tch"}}, {"type", "direct"}});
    signIn("adm");
    auto *hub = open(new CommunicationDashboardScreen(*container, navigation()));
    // A title without a card gives "missing" rather than a null dereference, so a renamed card
    // shows up as a readable failure.
    const auto value = [&](const char *title) {
        auto *card = hub->figure(QString::fromLatin1(title));
        return card ? card->value() : QStringLiteral("missing");
    };
    const std::vector<std::pair<const char *, QString>> expected {
        {"Today's notifications", "2"}, {"Unread", "2"}, {"Scheduled / queued", "2"}, {"Delivered", "2"},
        {"Failed", "1"},                {"Announcements", "2"}, {"Circulars", "1"}, {"Chat rooms", "1"}};
    // All pairs must match within the same poll. Checking the cards one after another could accept
    // a value that changes again while the next one is still loading.
    ASSERT_TRUE(test::waitUntil([&] {
        for (const auto &[title, v] : expected) {
            if (value(title) != v) {
                return false;
            }
        }
        return true;
    })) << value("Today's notifications").toStdString() << " " << value("Unread").toStdString() << " "
        << value("Scheduled / queued").toStdString() << " " << value("Delivered").toStdString() << " "
        << value("Failed").toStdString() << " " << value("Chat rooms").toStdString();
    EXPECT_TRUE(hub->tip()->isHidden()) << "a school is open";
    EXPECT_TRUE(hub->linkTitles().contains("Compose"));
    EXPECT_EQ(hub->linkTitles().size(), 12);
    // Opens the link by keyboard alone, with focus and Return, so the link has to be reachable
    // without a mouse.
    hub->findChild<QWidget *>("communicationLinkDeliveryLogs")->setFocus();
    QTest::keyClick(hub->findChild<QWidget *>("communicationLinkDeliveryLogs"), Qt::Key_Return);
    EXPECT_EQ(navigated, QStringList {"go /dashboard/communications/delivery"});
}

TEST_F(CommunicationScreensTest, HubShowsADashForFiguresItCannotRead)
{
    // Both documents exist, so a 0 on their cards would be a false statement. The dash says that
    // the figure is unknown because reading was denied.
    putQueued("q1", DeliveryStatus::queued);
    putNotice("n1", "Sports", kNow, "Normal", "Announcement");
    documents->setPermissionDenied(true);
    signIn("tch", auth::UserRole::teacher);
    auto *hub = open(new CommunicationDashboardScreen(*container, navigation()));
    ASSERT_TRUE(test::waitUntil([&] {
        return hub->figure("Scheduled / queued")->value() == "\u2014" && hub->figure("Failed")->value() == "\u2014"
            && hub->figure("Announcements")->value() == "\u2014";
    })) << hub->figure("Scheduled / queued")->value().toStdString();
    EXPECT_EQ(hub->figure("Unread")->value(), "0");
    documents->setPermissionDenied(false);
}

TEST_F(CommunicationScreensTest, HubWithoutSchoolClosesWithTheTipOfTheRoleAndShowsOnlyTheOperatorEverySchool)
{
    putQueued("q1", DeliveryStatus::queued, "S1");
    putQueued("q2", DeliveryStatus::queued, "S2");
    putLog("l1", CommunicationChannel::sms, DeliveryStatus::failed, "Far", kNow, "S2");
    struct Case
    {
        auth::UserRole role;
        QString tip;
        QString queued;
        QString failed;
    };
    // Only the operator gets figures without a school, and they span all schools: one queued item
    // each in S1 and S2 makes 2, and the failure in S2 makes 1. A teacher or administrator without
    // a school must see dashes, since any number would come from schools that are not theirs.
    const std::vector<Case> cases {
        {auth::UserRole::superAdmin, "Tip: open a school tenant to scope logs & queue KPIs.", "2", "1"},
        {auth::UserRole::teacher, "Communication is scoped to your school.", "\u2014", "\u2014"},
        {auth::UserRole::schoolAdmin, "Communication is scoped to your school.", "\u2014", "\u2014"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.role));
        signIn("u", c.role, std::nullopt);
        auto *hub = open(new CommunicationDashboardScreen(*container, navigation()));
        EXPECT_EQ(hub->tip()->text(), c.tip);
        EXPECT_FALSE(hub->tip()->isHidden());
        ASSERT_TRUE(test::waitUntil([&] {
            return hub->figure("Scheduled / queued")->value() == c.queued && hub->figure("Failed")->value() == c.failed;
        })) << hub->figure("Scheduled / queued")->value().toStdString();
        // A dash may also be what a card shows before its data arrives. The pause gives a wrongly
        // loaded figure time to appear before the next check.
        QTest::qWait(50);
        // No sent or delivered log is seeded, so the operator sees a true 0 here while the others
        // keep the dash.
        EXPECT_EQ(hub->figure("Delivered")->value(), c.role == auth::UserRole::superAdmin ? "0" : "\u2014");
        EXPECT_EQ(hub->linkTitles().contains("Compose"), c.role != auth::UserRole::teacher);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Composer

TEST_F(CommunicationScreensTest, ComposerPresetsTheRoutesChannel)
{
    // Surrounding blanks and case are ignored, and several words lead to one channel: "mail" and
    // "email", or "push", "notification" and "fcm". The words "sms" and "whatsapp" preset nothing,
    // the same as an empty text.
    const std::vector<std::pair<QString, std::optional<CommunicationChannel>>> cases {
        {"Mail", CommunicationChannel::email}, {" EMAIL ", CommunicationChannel::email},
        {"mAiL", CommunicationChannel::email}, {"push", CommunicationChannel::fcm},
        {"Notification", CommunicationChannel::fcm}, {"fcm", CommunicationChannel::fcm},
        {"sms", std::nullopt}, {"whatsapp", std::nullopt}, {"", std::nullopt}};
    for (const auto &[text, channel] : cases) {
        EXPECT_EQ(ComposeMessageScreen::presetChannel(text), channel) << text.toStdString();
    }
    signIn("adm");
    auto *compose = open(new ComposeMessageScreen(*container, navigation(), "Mail"));
    EXPECT_TRUE(compose->channelChip(CommunicationChannel::email)->isChecked());
    EXPECT_EQ(compose->selectedChannels(), QList<CommunicationChannel> {CommunicationChannel::email});
    EXPECT_EQ(compose->recipientField()->label(), "Recipient (email / phone / user id)");
    EXPECT_EQ(compose->form()->saveButton()->text(), "Send via Notice + Channels");
    // Without a preset no channel is chosen. The recipient field is then hidden and the button
    // promises only the notice, whereas the email preset above changes both.
    auto *sms = open(new ComposeMessageScreen(*container, navigation(), "sms"));
    EXPECT_TRUE(sms->selectedChannels().isEmpty());
    EXPECT_TRUE(sms->recipientField()->isHidden());
    EXPECT_EQ(sms->form()->saveButton()->text(), "Publish Notice");
}

TEST_F(CommunicationScreensTest, ComposerPublishesTheNoticeAuditedWithTheComposerAsApproverAndCloses)
{
    signIn("adm");
    auto *compose = open(new ComposeMessageScreen(*container, navigation()));
    // The blanks around the title are trimmed on the way to the store, where it must read "Annual
    // day".
    compose->titleField()->setText("  Annual day  ");
    compose->contentField()->setPlainText("Friday at 10");
    compose->typeBox()->setCurrentText("Broadcast");
    compose->priorityBox()->setCurrentText("High");
    compose->send();
    // The request to close is the sign of full success, so the documents can be read directly once
    // it has come. A failed send leaves backs at 0 and puts its reason in the toast, which is why
    // the toast is printed here.
    ASSERT_TRUE(test::waitUntil([&] { return backs == 1; })) << toast().toStdString();
    const auto notices = all("notices");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].data["title"], "Annual day");
    EXPECT_EQ(notices[0].data["type"], "Broadcast");
    const Json lifecycle = get("notice_lifecycle/" + notices[0].id);
    // A notice sent from the composer skips the draft and approval steps: it is stored as
    // published at once, with the sender entered as approver.
    EXPECT_EQ(lifecycle["status"], "published");
    EXPECT_EQ(lifecycle["approvedBy"], "adm");
    // The school-wide in-app notice carries the type word of a broadcast.
    const auto inApp = all("notifications");
    ASSERT_EQ(inApp.size(), 1u);
    EXPECT_EQ(inApp[0].data["type"], "announcement");
    EXPECT_EQ(inApp[0].data["schoolId"], "S1");
    // No channel was chosen, so the notice must not leave anything in the delivery queue.
    EXPECT_EQ(count("communication_queue"), 0);
}

TEST_F(CommunicationScreensTest, ComposerEmailWithoutRecipientKeepsTheScreenAndWhatWasTyped)
{
    signIn("adm");
    auto *compose = open(new ComposeMessageScreen(*container, navigation(), "email"));
    compose->titleField()->setText("PTM");
    compose->contentField()->setPlainText("Saturday");
    compose->send();
    // Publishing the notice and sending through a channel are separate outcomes. The missing
    // recipient stops the email before anything is queued, but the notice stands, so the counts
    // below are 1 and 0.
    ASSERT_TRUE(waitToast("Email: recipient required"));
    EXPECT_EQ(backs, 0);
    EXPECT_EQ(count("notices"), 1) << "the notice is published all the same";
    EXPECT_EQ(count("communication_queue"), 0);
    EXPECT_EQ(compose->titleField()->text(), "PTM");
    EXPECT_EQ(compose->contentField()->toPlainText(), "Saturday");
    // The busy state must end after a failure too; otherwise the sender could not add the
    // recipient and try again.
    EXPECT_FALSE(compose->isBusy());
}

TEST_F(CommunicationScreensTest, ComposerSaysEachChannelsRealOutcome)
{
    signIn("adm");
    auto *compose = open(new ComposeMessageScreen(*container, navigation(), "email"));
    compose->titleField()->setText("PTM");
    compose->contentField()->setPlainText("Saturday");
    compose->recipientField()->setText("parent@home.in");
    // The mail server refuses it: queued for another try, not sent.
    relay.enqueue(tools::RelayDouble::Answer::json(500, R"({"error":"Mailbox unavailable"})"));
    compose->send();
    ASSERT_TRUE(test::waitUntil([&] { return toast().startsWith("Email: "); })) << toast().toStdString();
    // Only the beginning is compared, because the text in the brackets comes from the failure.
    // What matters is that the toast says "retrying" and does not claim a delivery.
    EXPECT_TRUE(toast().startsWith("Email: retrying (")) << toast().toStdString();
    EXPECT_FALSE(toast().contains("Sent via")) << toast().toStdString();
    EXPECT_EQ(backs, 0);
    EXPECT_EQ(count("notices"), 1) << "the notice is published all the same";
}

TEST_F(CommunicationScreensTest, ComposerPushToSelfQueuesProcessesAndSendsTheDirectPush)
{
    signIn("adm");
    auto *compose = open(new ComposeMessageScreen(*container, navigation(), "push"));
    compose->titleField()->setText("Bus late");
    compose->contentField()->setPlainText("By 20 minutes");
    compose->typeBox()->setCurrentText("Broadcast");
    // No recipient is typed. For a push the composer then addresses the signed-in account, which
    // is why the recipientAddress of the queued item is adm.
    compose->send();
    ASSERT_TRUE(test::waitUntil([&] { return backs == 1; })) << toast().toStdString();
    EXPECT_EQ(toast(), "Sent via Notice + Push");
    const auto queue = all("communication_queue");
    ASSERT_EQ(queue.size(), 1u);
    // The item already has its final state: the composer processes what it queued within the same
    // send and does not leave it for a later run.
    EXPECT_EQ(queue[0].data["status"], "sent");
    EXPECT_EQ(queue[0].data["message"]["recipientAddress"], "adm");
    EXPECT_EQ(queue[0].data["message"]["category"], "general") << "a broadcast is of the general category";
    EXPECT_EQ(queue[0].data["message"]["data"]["source"], "compose_message");
    EXPECT_EQ(fcm->users, (QStringList {"adm", "adm"})) << "the queued push and the direct one";
}

TEST_F(CommunicationScreensTest, ComposerRefusesBlankTextsAndIsOfferedOnlyToManagers)
{
    signIn("adm");
    auto *compose = open(new ComposeMessageScreen(*container, navigation()));
    compose->titleField()->setText("   ");
    compose->contentField()->setPlainText("Text");
    compose->send();
    // Nothing should happen here, so there is no condition to wait for. The short pause gives a
    // wrongly started write time to land before the count is taken.
    QTest::qWait(50);
    EXPECT_EQ(compose->titleField()->errorText(), "Required");
    // The refused text stays exactly as typed. Trimming serves the check and the stored notice,
    // not the field.
    EXPECT_EQ(compose->titleField()->text(), "   ");
    EXPECT_EQ(count("notices"), 0);

    signIn("tch", auth::UserRole::teacher);
    auto *denied = open(new ComposeMessageScreen(*container, navigation()));
    EXPECT_FALSE(denied->canCompose());
    EXPECT_EQ(denied->form(), nullptr);
    EXPECT_NE(denied->findChild<QWidget *>("composeDenied"), nullptr);
    // The teacher's screen has no form at all, yet send can still be called from code. It must
    // return without touching the missing fields and without writing a notice.
    denied->send();
    QTest::qWait(50);
    EXPECT_EQ(count("notices"), 0);
}

// ---------------------------------------------------------------------------------------------------------
// Gateway settings

TEST_F(CommunicationScreensTest, GatewayHydratesOnceAndShowsTheDriversWithSecretReferencesOnly)
{
    communication::CommunicationConfig stored;
    stored.email.fromEmail = "office@school.in";
    stored.email.smtpHost = "smtp.school.in";
    stored.email.smtpUser = "office";
    stored.whatsapp.phoneNumberId = "1098";
    stored.rateLimits.maxPerMinute = 30;
    put("communication_config/S1", stored.toJson());
    // Puts a recognisable value into the environment. The scan over all labels below would find it
    // if the screen showed the secret itself instead of a reference such as secrets/email_api_key.
    qputenv("VELTRA_SECRET_EMAIL_API_KEY", "hunter2-secret");
    signIn("adm");
    auto *gateway = open(new CommunicationGatewaySettingsScreen(*container));
    // The stored configuration arrives after the screen has opened. Until it has been filled in,
    // the fields do not yet show the values of S1.
    ASSERT_TRUE(test::waitUntil([&] { return gateway->isHydrated(); }));
    EXPECT_EQ(gateway->field("fromEmail")->text(), "office@school.in");
    EXPECT_EQ(gateway->field("maxPerMinute")->text(), "30");
    // The direct drivers' settings say that they are shown, not set, here.
    auto *driverNote = gateway->findChild<QLabel *>(QStringLiteral("gatewayDriverNote"));
    ASSERT_NE(driverNote, nullptr);
    EXPECT_TRUE(driverNote->text().contains(QStringLiteral("read-only"))) << driverNote->text().toStdString();
    const QStringList rows = gateway->driverRows();
    EXPECT_TRUE(rows.contains("SMTP host: smtp.school.in")) << rows.join(" | ").toStdString();
    // The test never sets the port, so 587 is the default of the configuration model, shown next
    // to the stored host and user.
    EXPECT_TRUE(rows.contains("SMTP port: 587"));
    EXPECT_TRUE(rows.contains("SMTP user: office"));
    EXPECT_TRUE(rows.contains("SMTP password: secrets/email_api_key"));
    EXPECT_TRUE(rows.contains("WhatsApp phone number id: 1098"));
    EXPECT_TRUE(rows.contains("WhatsApp access token: secrets/whatsapp_access_token"));
    for (QLabel *label : gateway->findChildren<QLabel *>()) {
        EXPECT_FALSE(label->text().contains("hunter2")) << "a secret's value is never shown";
    }
    // Environment variables belong to the whole process, so the value is removed to keep it from
    // later tests.
    qunsetenv("VELTRA_SECRET_EMAIL_API_KEY");

    stored.email.fromEmail = "changed@school.in";
    put("communication_config/S1", stored.toJson());
    // The write reaches the store at once. The pause gives its news time to arrive at the screen,
    // where it must not replace what someone may be editing.
    QTest::qWait(150);
    EXPECT_EQ(gateway->field("fromEmail")->text(), "office@school.in") << "later changes do not overwrite the screen";
    EXPECT_EQ(gateway->tabs()->count(), 3);
    // Qt reads a single ampersand in a tab title as a shortcut mark, so a visible one is written
    // twice. The replacement turns the stored title back into what the user reads.
    EXPECT_EQ(gateway->tabs()->tabText(2).replace("&&", "&"), "Templates & Tests");
}

TEST_F(CommunicationScreensTest, GatewaySavesParsedLimitsForTheRightTargetAndRefusesOthers)
{
    put("users/op", Json {{"role", "superadmin"}});
    signIn("tch", auth::UserRole::teacher);
    auto *teacher = open(new CommunicationGatewaySettingsScreen(*container));
    teacher->save();
    // The refusal is given inside save itself, so the toast can be checked without waiting. The
    // pause that follows is for a write that must not come.
    EXPECT_EQ(toast(), "Admin access required");
    QTest::qWait(50);
    EXPECT_EQ(count("communication_config"), 0);

    signIn("adm");
    auto *gateway = open(new CommunicationGatewaySettingsScreen(*container));
    ASSERT_TRUE(test::waitUntil([&] { return gateway->isHydrated(); }));
    // A limit that is not a number and an empty one do not block the save: maxPerMinute ends as 60
    // and maxRetries as 3. The address is stored without its surrounding blanks.
    gateway->field("maxPerMinute")->setText("abc");
    gateway->field("maxRetries")->setText("");
    gateway->field("fromEmail")->setText("  desk@school.in ");
    gateway->emailSwitch()->setChecked(false);
    gateway->save();
    ASSERT_TRUE(waitToast("Communication settings saved"));
    Json saved = get("communication_config/S1");
    EXPECT_EQ(saved["rateLimits"]["maxPerMinute"], 60);
    EXPECT_EQ(saved["rateLimits"]["maxRetries"], 3);
    EXPECT_EQ(saved["email"]["fromEmail"], "desk@school.in");
    EXPECT_EQ(saved["email"]["enabled"], false);
    EXPECT_EQ(saved["updatedBy"], "adm");

    // The operator without a preview saves the platform-wide configuration, whatever school its record names.
    signIn("op", auth::UserRole::superAdmin, QStringLiteral("S1"));
    auto *operatorScreen = open(new CommunicationGatewaySettingsScreen(*container));
    ASSERT_TRUE(test::waitUntil([&] { return operatorScreen->isHydrated(); }));
    operatorScreen->field("maxRetries")->setText("5");
    operatorScreen->save();
    // The document is polled rather than the toast, because the toast may still show the same
    // words from the save before.
    ASSERT_TRUE(test::waitUntil([&] { return get("communication_config/global").is_object(); }));
    EXPECT_EQ(get("communication_config/global")["rateLimits"]["maxRetries"], 5);
    // The value of S1 is unchanged although the operator's record names that school, so the save
    // went to the global document alone.
    EXPECT_EQ(get("communication_config/S1")["rateLimits"]["maxRetries"], 3);

    // With a preview, the previewed school's.
    signIn("op2", auth::UserRole::superAdmin, std::nullopt);
    // The session follows the new account first; a preview opened before that would end with it.
    QTest::qWait(300);
    container->read(auth::tenantContextProvider.notifier()).openSchoolPreview("S7", "T7", "C7", "Hill School");
    ASSERT_TRUE(test::waitUntil([&] { return container->read(auth::effectiveSchoolIdProvider) == std::optional<QString>("S7"); }));
    QTest::qWait(100);
    // Checked a second time after the pause: a preview that opened and was then closed by the
    // session would have passed the first wait.
    ASSERT_EQ(container->read(auth::effectiveSchoolIdProvider), std::optional<QString>("S7"));
    auto *preview = open(new CommunicationGatewaySettingsScreen(*container));
    ASSERT_TRUE(test::waitUntil([&] { return preview->isHydrated(); }));
    preview->field("maxRetries")->setText("7");
    preview->save();
    ASSERT_TRUE(test::waitUntil([&] { return get("communication_config/S7").is_object(); })) << toast().toStdString();
    EXPECT_EQ(get("communication_config/S7")["rateLimits"]["maxRetries"], 7);
    // Each save touches one target. After the preview's 7 the global document still holds 5.
    EXPECT_EQ(get("communication_config/global")["rateLimits"]["maxRetries"], 5);
}

TEST_F(CommunicationScreensTest, GatewaySeedsTemplatesAndReportsTheQueueAndTestSendOutcomes)
{
    signIn("adm");
    auto *gateway = open(new CommunicationGatewaySettingsScreen(*container));
    // The list shows 26 templates although the test has stored none. Seeding then writes the same
    // number as documents.
    ASSERT_TRUE(test::waitUntil([&] { return gateway->templateModel()->rowCount() == 26; }));
    gateway->seedTemplates();
    ASSERT_TRUE(waitToast("Default templates seeded"));
    EXPECT_EQ(count("message_templates"), 26);
    // The row count is 26 before and after seeding and cannot show that the list has loaded again.
    // The visible table panel is the sign used instead.
    ASSERT_TRUE(test::waitUntil([&] { return gateway->templateList()->visiblePanel() == "table"; }));
    QStringList kinds;
    for (int row = 0; row < gateway->templateModel()->rowCount(); ++row) {
        kinds << cell(gateway->templateModel(), row, 1);
    }
    EXPECT_TRUE(kinds.contains("WhatsApp \u00b7 Homework")) << kinds.join(", ").toStdString();
    EXPECT_TRUE(kinds.contains("Push \u00b7 Emergency Notice"));

    gateway->runTestSend(CommunicationChannel::email);
    ASSERT_TRUE(waitToast("Test Email sent")) << toast().toStdString();
    ASSERT_EQ(relay.requestCount(), 1u);
    EXPECT_NE(relay.requests()[0].body.find("adm@school.in"), std::string::npos);

    relay.enqueue(tools::RelayDouble::Answer::json(500, R"({"error":"Mailbox unavailable"})"));
    gateway->runTestSend(CommunicationChannel::email);
    ASSERT_TRUE(test::waitUntil([&] { return toast().startsWith("Test Email failed: "); })) << toast().toStdString();
    // The prefix alone is not enough: some reason has to follow it, whatever its wording.
    EXPECT_GT(toast().size(), QString("Test Email failed: ").size());

    putQueued("due", DeliveryStatus::queued);
    gateway->processQueue();
    ASSERT_TRUE(test::waitUntil([&] { return toast().startsWith("Processed "); })) << toast().toStdString();
    // The toast still says "Processed" from the run before. Looking for "unavailable" makes sure
    // that the failure of this second run is what gets reported.
    documents->setUnreachable(true);
    gateway->processQueue();
    ASSERT_TRUE(test::waitUntil([&] { return toast().contains("unavailable"); })) << toast().toStdString();
    documents->setUnreachable(false);
}

// ---------------------------------------------------------------------------------------------------------
// Delivery log

TEST_F(CommunicationScreensTest, DeliveryLogFollowsTheRouteFlagChipsAndSearchAndRetriesWithItsOutcome)
{
    signIn("adm");
    // Both log routes use the same class. The title and the last argument differ, and the latter
    // decides whether the delivery queue starts open.
    auto *communication = open(new CommunicationLogsScreen(*container, "Communication Logs", false));
    EXPECT_FALSE(communication->isQueueExpanded());
    EXPECT_TRUE(communication->queueList()->isHidden());
    auto *delivery = open(new CommunicationLogsScreen(*container, "Delivery Logs", true));
    EXPECT_TRUE(delivery->isQueueExpanded());
    EXPECT_FALSE(delivery->queueList()->isHidden());
    ASSERT_TRUE(test::waitUntil([&] { return delivery->logList()->visiblePanel() == "empty"; }));

    putLog("l1", CommunicationChannel::email, DeliveryStatus::failed, "Fee reminder", kNow.addSecs(-60));
    putLog("l2", CommunicationChannel::email, DeliveryStatus::sent, "Fee receipt", kNow.addSecs(-120));
    putLog("l3", CommunicationChannel::sms, DeliveryStatus::failed, "Holiday", kNow.addSecs(-180));
    putLog("l4", CommunicationChannel::fcm, DeliveryStatus::failed, "Fee due", kNow, "S2");
    // Four logs are written, but l4 belongs to S2, so three rows are expected. The newest of them,
    // l1, comes first.
    ASSERT_TRUE(test::waitUntil([&] { return delivery->logModel()->rowCount() == 3; }));
    EXPECT_EQ(cell(delivery->logModel(), 0, 4), "Failed");
    EXPECT_EQ(cell(delivery->logModel(), 0, 0), "Email");
    // The address and the time share one column. The log was written 60 seconds before 10:00,
    // hence 09:59.
    EXPECT_EQ(cell(delivery->logModel(), 0, 3), "parent@example.com \u00b7 01/06/2025 09:59");
    // The chip and the search narrow together: l2 has the word but was sent, l3 failed but is
    // titled "Holiday", so only l1 remains.
    delivery->chip("Failed")->click();
    delivery->setSearchText("fee");
    ASSERT_TRUE(test::waitUntil([&] { return delivery->logModel()->rowCount() == 1; }));
    EXPECT_EQ(cell(delivery->logModel(), 0, 1), "Fee reminder");
    EXPECT_TRUE(delivery->chip("Failed")->isChecked());
    // Status and channel are separate groups. Choosing SMS releases "All channels", while the
    // failed status and the search stay in force. The only failed SMS is "Holiday", which does not
    // match "fee", so the list is empty.
    delivery->chip("SMS")->click();
    EXPECT_TRUE(delivery->chip("SMS")->isChecked());
    EXPECT_FALSE(delivery->chip("All channels")->isChecked());
    ASSERT_TRUE(test::waitUntil([&] { return delivery->logList()->visiblePanel() == "empty"; }));

    putQueued("q1", DeliveryStatus::failed);
    putQueued("q2", DeliveryStatus::sent);
    ASSERT_TRUE(test::waitUntil([&] { return delivery->queueList()->rowCount() == 2; }));
    EXPECT_TRUE(delivery->queueToggle()->text().endsWith("2 items"));
    const int failedRow = delivery->queueList()->rowOf("q1");
    ASSERT_TRUE(delivery->queueList()->selectId("q1"));
    // One retry button serves the whole queue list and follows the selection. It is enabled for
    // the failed q1, disabled for the sent q2, and q1 has to be selected again before the click.
    auto *retry = delivery->findChild<QPushButton *>("logsQueueRetry");
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isEnabled());
    ASSERT_TRUE(delivery->queueList()->selectId("q2"));
    EXPECT_FALSE(retry->isEnabled()) << "a sent item is not retried";
    ASSERT_TRUE(delivery->queueList()->selectId("q1"));
    (void)failedRow;
    retry->click();
    // The toast gives the outcome of the attempt and not just that one was started. The relay
    // double accepts the message, so the stored item must be sent as well.
    ASSERT_TRUE(waitToast("Retry: Sent")) << toast().toStdString();
    EXPECT_EQ(get("communication_queue/q1")["status"], "sent");
}

// ---------------------------------------------------------------------------------------------------------
// Notice board

TEST_F(CommunicationScreensTest, NoticeBoardListsWhatItsReaderMaySeeInOrderAndMarksReadOnce)
{
    // These four are visible. High priority comes first and each group is sorted by date, newest
    // first, so yesterday's high notice stands above tomorrow's normal one. The "urgent" one is
    // grouped with the normal notices and comes last by its date.
    putNotice("today", "High today", kNow, "High");
    putNotice("yesterday", "High yesterday", kNow.addDays(-1), "High");
    putNotice("tomorrow", "Normal tomorrow", kNow.addDays(1), "Normal", "Notice", {"adm"});
    putNotice("urgent", "Lower case", kNow.addDays(-3), "urgent");
    // None of the next five may appear, not even for an administrator: a draft, one awaiting
    // approval, one scheduled in two days, one archived, and one that is published but expired
    // yesterday.
    putNotice("draft", "Draft", kNow);
    putLifecycle("draft", NoticeLifecycleStatus::draft);
    putNotice("pending", "Pending", kNow);
    putLifecycle("pending", NoticeLifecycleStatus::pendingApproval);
    putNotice("later", "Later", kNow);
    putLifecycle("later", NoticeLifecycleStatus::scheduled, kNow.addDays(2));
    putNotice("old", "Archived", kNow);
    putLifecycle("old", NoticeLifecycleStatus::archived);
    putNotice("gone", "Expired", kNow);
    putLifecycle("gone", NoticeLifecycleStatus::published, std::nullopt, kNow.addDays(-1));
    signIn("adm");
    auto *board = open(new NoticeBoardScreen(*container));
    ASSERT_TRUE(test::waitUntil([&] { return board->model()->rowCount() == 4; })) << board->model()->rowCount();
    QStringList titles;
    for (const Notice &n : board->notices()) {
        titles << n.title;
    }
    EXPECT_EQ(titles, (QStringList {"High today", "High yesterday", "Normal tomorrow", "Lower case"}));
    EXPECT_EQ(cell(board->model(), 0, 1), "\U0001F4CC [Notice] High today");
    EXPECT_EQ(cell(board->model(), 3, 1), "[Notice] Lower case") << "\"urgent\" is not high on the board";
    // A valid background marks a row as unread by the signed-in account. Row 2 already has adm
    // among its receipts and therefore has no tint.
    EXPECT_TRUE(board->model()->data(board->model()->index(0, 1), Qt::BackgroundRole).isValid()) << "unread tint";
    EXPECT_FALSE(board->model()->data(board->model()->index(2, 1), Qt::BackgroundRole).isValid());

    board->openRow(0);
    ASSERT_NE(board->dialog(), nullptr);
    // The dialog shows the notice as it was when the row was opened, so the reader's own receipt
    // is not counted yet. Opened again after the list has caught up, it says 1.
    EXPECT_EQ(board->dialog()->findChild<QLabel *>("noticeAcknowledgements")->text(), "Acknowledgements: 0");
    // The receipt takes two steps, first into the document and then back into the board's list.
    // The tint is taken from the list, so waiting for the document alone would check it too early.
    ASSERT_TRUE(test::waitUntil([&] { return get("notices/today")["readReceipts"] == Json::array({"adm"}); }));
    ASSERT_TRUE(test::waitUntil([&] { return board->notices()[0].readReceipts == QStringList {"adm"}; }));
    EXPECT_FALSE(board->model()->data(board->model()->index(0, 1), Qt::BackgroundRole).isValid());
    board->openRow(0);
    EXPECT_EQ(board->dialog()->findChild<QLabel *>("noticeAcknowledgements")->text(), "Acknowledgements: 1");
    // Opening an unread notice twice before the list comes back marks it once.
    board->openRow(1);
    board->openRow(1);
    ASSERT_TRUE(test::waitUntil([&] { return board->notices()[1].readReceipts == QStringList {"adm"}; }));
    EXPECT_EQ(get("notices/yesterday")["readReceipts"], Json::array({"adm"}));
}

// The board's status line counts its notices as the office says them: "1 notice", never "1 notices".
TEST_F(CommunicationScreensTest, NoticeBoardCountsItsNoticesInWords)
{
    signIn("adm");
    const struct
    {
        // The cases build on each other. Nothing is added for the first, and later ones find the
        // notices of the earlier ones still stored, which gives the counts 0, 1 and 2.
        const char *added;
        const char *status;
    } cases[] = {{nullptr, "0 notices"}, {"first", "1 notice"}, {"second", "2 notices"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        if (c.added) {
            putNotice(QString::fromLatin1(c.added), QString::fromLatin1(c.added), kNow);
        }
        // The provider may still hold the list of the previous round. Invalidating it makes the
        // new board load the notices again.
        container->invalidate(visibleNoticeListProvider);
        auto *board = open(new NoticeBoardScreen(*container));
        auto *frame = board->findChild<presentation::ScreenFrame *>();
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(test::waitUntil([&] { return frame->status() == QString::fromLatin1(c.status); }))
            << frame->status().toStdString();
    }
}

// The board offers posting a notice to those who may send one, and opens the composer for it.
TEST_F(CommunicationScreensTest, NoticeBoardPostsThroughTheComposerForThoseWhoMaySend)
{
    const struct
    {
        auth::UserRole role;
        bool offered;
    } cases[] = {{auth::UserRole::schoolAdmin, true}, {auth::UserRole::parent, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.role));
        signIn("someone", c.role);
        int composed = 0;
        auto *board = open(new NoticeBoardScreen(*container, [&composed] { ++composed; }));
        auto *post = board->findChild<QAbstractButton *>("noticePost");
        // A parent gets no button at all rather than a disabled one, so its presence is compared
        // with the case and the click happens only where it exists.
        ASSERT_EQ(post != nullptr, c.offered);
        if (post) {
            EXPECT_EQ(post->text(), "Post Notice");
            post->click();
            EXPECT_EQ(composed, 1);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Circulars

TEST_F(CommunicationScreensTest, CircularWorkflowDraftsSchedulesPublishesAndShowsRefusals)
{
    signIn("adm");
    auto *circulars = open(new CircularWorkflowScreen(*container));
    ASSERT_TRUE(test::waitUntil([&] { return circulars->list()->visiblePanel() == "empty"; }));
    circulars->createDraft();
    // The missing title is refused within the call, so the banner can be read at once and no
    // document is involved.
    EXPECT_EQ(circulars->banner(), "Title required");

    circulars->titleField()->setText("Uniform");
    circulars->bodyField()->setPlainText("Winter uniform from Monday");
    circulars->createDraft();
    ASSERT_TRUE(test::waitUntil([&] { return circulars->banner() == "Circular draft created"; })) << circulars->banner().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return circulars->list()->rowCount() == 1; }));
    // The title is cleared only after the draft has been created, which leaves the form ready for
    // the next circular.
    EXPECT_EQ(circulars->titleField()->text(), "");
    const QString draftId = circulars->list()->idAt(0);
    EXPECT_EQ(cell(circulars->list()->model(), 0, 2), "Draft");

    circulars->titleField()->setText("Exam timetable");
    // The date is one day after 1 June. It changes the caption of the button and also the outcome
    // of createDraft: the circular starts as scheduled instead of as a draft.
    circulars->setPublishDate(kNow.date().addDays(1));
    EXPECT_EQ(circulars->publishButton()->text(), "Scheduled 02/06/2025");
    circulars->createDraft();
    ASSERT_TRUE(test::waitUntil([&] { return circulars->list()->rowCount() == 2; }));
    QString scheduledId;
    for (const auto &doc : all("notices")) {
        if (doc.data["title"] == "Exam timetable") {
            scheduledId = doc.id;
        }
    }
    ASSERT_FALSE(scheduledId.isEmpty());
    EXPECT_EQ(get("notice_lifecycle/" + scheduledId)["status"], "scheduled");
    EXPECT_EQ(cell(circulars->list()->model(), circulars->list()->rowOf(scheduledId), 2), "Scheduled");
    // Its day has come: the next load publishes it.
    time.clock->set(kNow.addDays(1));
    circulars->reload();
    ASSERT_TRUE(test::waitUntil([&] { return get("notice_lifecycle/" + scheduledId)["status"] == "published"; }));
    // The clock goes back to the start so that the transitions below do not run a day later than
    // the draft they act on.
    time.clock->set(kNow);

    circulars->transition(draftId, NoticeLifecycleStatus::published);
    ASSERT_TRUE(test::waitUntil([&] { return circulars->banner() == "Status \u2192 Published"; })) << circulars->banner().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return cell(circulars->list()->model(), circulars->list()->rowOf(draftId), 2) == "Published"; }));
    // The draft has just been published, and a published circular cannot return to approval. The
    // request has to be refused with both states named.
    circulars->transition(draftId, NoticeLifecycleStatus::pendingApproval);
    // The banner still holds "Status → Published" from the step before. Waiting for the new
    // beginning as well as for the end of the work avoids reading the old text.
    ASSERT_TRUE(test::waitUntil([&] { return !circulars->isBusy() && circulars->banner().startsWith("Invalid"); }));
    EXPECT_EQ(circulars->banner(), "Invalid transition published \u2192 pendingApproval");
    circulars->findChild<QPushButton *>("circularBannerOk")->click();
    EXPECT_EQ(circulars->banner(), "");
}

// ---------------------------------------------------------------------------------------------------------
// Inbox

TEST_F(CommunicationScreensTest, InboxFiltersByKeyAndSaysWhenEmpty)
{
    // Read state has two sources: a receipt of adm for notices and circulars, the isRead flag for
    // notifications. The circular and the fee notification are read, so "unread" keeps the notice
    // and the announcement, newest first.
    putNotice("n1", "Notice one", kNow.addSecs(-100));
    putNotice("c1", "Circular one", kNow.addSecs(-200), "Normal", "Circular", {"adm"});
    putNotice("a1", "Announcement one", kNow.addSecs(-300), "Normal", "Announcement");
    put("notifications/x", Json {{"userId", "adm"}, {"title", "Fee due"}, {"message", "Pay"},
                                 {"timestamp", "2025-06-01T09:00:00.000"}, {"isRead", true}});
    signIn("adm");
    auto *inbox = open(new UnifiedInboxScreen(*container, navigation()));
    ASSERT_TRUE(test::waitUntil([&] { return !inbox->isLoading(); }));
    EXPECT_EQ(inbox->shownItems().size(), 4);
    EXPECT_EQ(UnifiedInboxScreen::filterKeys(),
              (QStringList {"all", "unread", "notice", "circular", "notification", "broadcast"}));
    // Each item is found under its own type only: "notice" leaves out the circular and the
    // announcement. The "broadcast" case has to stay last, because the checks after the loop rely
    // on the empty list it leaves.
    const std::vector<std::pair<QString, QStringList>> cases {
        {"unread", {"Notice one", "Announcement one"}}, {"circular", {"Circular one"}},
        {"notification", {"Fee due"}},                  {"notice", {"Notice one"}},
        {"broadcast", {}}};
    for (const auto &[key, titles] : cases) {
        inbox->chip(key)->click();
        QStringList shown;
        for (const auto &item : inbox->shownItems()) {
            shown << item.title;
        }
        EXPECT_EQ(shown, titles) << key.toStdString();
        EXPECT_TRUE(inbox->chip(key)->isChecked());
    }
    EXPECT_EQ(inbox->list()->visiblePanel(), "empty");
    EXPECT_EQ(inbox->list()->emptyState()->title(), "Inbox is empty");
    inbox->chip("notification")->click();
    inbox->openRow(0);
    EXPECT_EQ(navigated, QStringList {"go /dashboard/notifications"});

    documents->setUnreachable(true);
    inbox->reload();
    ASSERT_TRUE(test::waitUntil([&] { return !inbox->isLoading(); }));
    EXPECT_FALSE(inbox->errorText().isEmpty());
    // The notification chip is still active, so one item is expected rather than four. The failed
    // reload adds an error text but must not empty the list.
    EXPECT_EQ(inbox->shownItems().size(), 1) << "the previous items stay";
    documents->setUnreachable(false);
}

// ---------------------------------------------------------------------------------------------------------
// Campaigns, search and analytics

TEST_F(CommunicationScreensTest, CampaignIdsAreSplitTrimmedAndWithoutEmptyParts)
{
    const std::vector<std::pair<QString, QStringList>> cases {
        {"a, ,b ,, c", {"a", "b", "c"}}, {"", {}}, {" , ,", {}}, {"c1", {"c1"}}};
    for (const auto &[text, ids] : cases) {
        EXPECT_EQ(CommunicationCampaignsScreen::splitIds(text), ids) << text.toStdString();
    }
}

TEST_F(CommunicationScreensTest, CampaignsSaveDraftScheduleAndSendNowAndReportAFailedDispatch)
{
    // Gives the school a student who can be reached. The campaign sent now names no classes or
    // users and needs someone to go to.
    put("users/kid", Json {{"schoolId", "S1"}, {"role", "student"}, {"email", "kid@s.in"}});
    signIn("adm");
    auto *campaigns = open(new CommunicationCampaignsScreen(*container));
    ASSERT_TRUE(test::waitUntil([&] { return campaigns->list()->visiblePanel() == "empty"; }));
    campaigns->field("title")->setText("  ");
    campaigns->field("body")->setText("Body");
    campaigns->save(communication::CampaignStatus::draft);
    EXPECT_EQ(toast(), "Title and body required");
    EXPECT_EQ(campaigns->field("body")->text(), "Body");
    EXPECT_EQ(count("communication_campaigns"), 0);

    const QDateTime at(QDate(2025, 6, 3), QTime(8, 30));
    // The chosen time stays in the form beyond the next save. The draft is stored without it,
    // while the scheduled campaign further down uses it without setting it again.
    campaigns->setSchedule(at);
    EXPECT_EQ(campaigns->scheduleLabel()->text(), "Scheduled: 03/06/2025 08:30");
    campaigns->field("title")->setText("Draft one");
    campaigns->field("classIds")->setText("a, ,b ,, c");
    campaigns->save(communication::CampaignStatus::draft);
    ASSERT_TRUE(waitToast("Campaign draft"));
    EXPECT_EQ(campaigns->field("title")->text(), "");
    EXPECT_EQ(campaigns->field("classIds")->text(), "a, ,b ,, c") << "the other fields keep their values";

    campaigns->field("title")->setText("Scheduled one");
    campaigns->field("body")->setText("Body");
    // Cleared by hand because the class list outlives a save. Otherwise the following campaigns
    // would still be aimed at a, b and c.
    campaigns->field("classIds")->setText("");
    campaigns->save(communication::CampaignStatus::scheduled);
    ASSERT_TRUE(waitToast("Campaign scheduled"));
    std::map<std::string, Json> byTitle;
    for (const auto &doc : all("communication_campaigns")) {
        byTitle[doc.data["title"].get<std::string>()] = doc.data;
    }
    ASSERT_EQ(byTitle.size(), 2u);
    EXPECT_EQ(byTitle["Draft one"]["classIds"], Json::array({"a", "b", "c"}));
    EXPECT_FALSE(byTitle["Draft one"].contains("scheduledAt")) << "a draft keeps no schedule";
    ASSERT_TRUE(byTitle["Scheduled one"].contains("scheduledAt"));
    EXPECT_EQ(platform::cloud::asTimestamp(byTitle["Scheduled one"]["scheduledAt"])->toDateTime(), at);

    campaigns->field("title")->setText("Now");
    campaigns->field("body")->setText("Body");
    campaigns->save(communication::CampaignStatus::sending);
    ASSERT_TRUE(waitToast("Campaign sending")) << toast().toStdString();
    // Only a lower bound is checked, since the number of queue items depends on the recipients and
    // channels found.
    EXPECT_GE(count("communication_queue"), 1);

    // Nobody to reach: the dispatch fails after a good save, and says so.
    campaigns->field("title")->setText("Nobody");
    campaigns->field("body")->setText("Body");
    // No user document has the id ghost, so the campaign has no one to reach.
    campaigns->field("userIds")->setText("ghost");
    campaigns->save(communication::CampaignStatus::sending);
    ASSERT_TRUE(waitToast("Campaign failed: No recipients")) << toast().toStdString();

    // The row's send button: drafts only; its failure is shown too.
    ASSERT_TRUE(test::waitUntil([&] { return campaigns->list()->rowCount() == 4; }));
    auto *send = campaigns->findChild<QPushButton *>("campaignDispatch");
    // Each campaign is selected in turn and the button compared with its stored status, so sent,
    // scheduled and failed ones are covered as well as the draft.
    for (int row = 0; row < campaigns->campaigns().size(); ++row) {
        ASSERT_TRUE(campaigns->list()->selectId(campaigns->campaigns()[row].id));
        EXPECT_EQ(send->isEnabled(), campaigns->campaigns()[row].status == communication::CampaignStatus::draft)
            << campaigns->campaigns()[row].title.toStdString();
    }
    // The toast already shows the very text expected at the end of this test. A save with an empty
    // title replaces it first, so that the last wait can only be met by the row's own dispatch.
    campaigns->save(communication::CampaignStatus::draft);
    ASSERT_EQ(toast(), "Title and body required");
    for (int row = 0; row < campaigns->campaigns().size(); ++row) {
        if (campaigns->campaigns()[row].title == "Draft one") {
            campaigns->dispatchRow(row);
        }
    }
    ASSERT_TRUE(waitToast("Campaign failed: No recipients")) << "Draft one names classes without students";
}

TEST_F(CommunicationScreensTest, SearchListsTwentyNoticesAndFiftyLogsAndFilters)
{
    // The notices are one minute apart, with "Notice 0" the newest. Of the 25 only the 20 newest
    // may be listed.
    for (int i = 0; i < 25; ++i) {
        putNotice(QString("n%1").arg(i, 2, 10, QChar('0')), QString("Notice %1").arg(i), kNow.addSecs(-60 * i));
    }
    // Even numbers are push and odd ones email, 30 of each. The list holds the 50 newest, Log 0 to
    // Log 49, of which 25 are email; filtering before the limit would give 30 instead.
    for (int i = 0; i < 60; ++i) {
        putLog(QString("l%1").arg(i, 2, 10, QChar('0')), i % 2 ? CommunicationChannel::email : CommunicationChannel::fcm,
               DeliveryStatus::sent, QString("Log %1").arg(i), kNow.addSecs(-60 * i));
    }
    signIn("adm");
    auto *search = open(new CommunicationSearchScreen(*container, navigation()));
    ASSERT_TRUE(test::waitUntil([&] { return search->noticeModel()->rowCount() == 20 && search->logModel()->rowCount() == 50; }))
        << search->noticeModel()->rowCount() << " " << search->logModel()->rowCount();
    EXPECT_EQ(cell(search->noticeModel(), 0, 0), "Notice 0");
    // Blanks and case are ignored, and the words match inside the title: "Notice 1" and "Notice
    // 10" to "Notice 19" make 11.
    search->setQuery("  notice 1");
    ASSERT_TRUE(test::waitUntil([&] { return search->noticeModel()->rowCount() == 11; }));
    search->setQuery("");
    search->selectChannel(CommunicationChannel::email);
    // The channel narrows the 50 newest entries.
    ASSERT_TRUE(test::waitUntil([&] { return search->logModel()->rowCount() == 25 && cell(search->logModel(), 0, 0) == "Email"; }));
    search->setQuery("zzz");
    ASSERT_TRUE(test::waitUntil([&] { return search->logList()->visiblePanel() == "empty" && search->noticeList()->visiblePanel() == "empty"; }));
    EXPECT_EQ(search->noticeList()->emptyState()->title(), "No matching notices");
    EXPECT_EQ(search->logList()->emptyState()->title(), "No matching delivery logs");
}

TEST_F(CommunicationScreensTest, AnalyticsChipsFollowFirstOccurrenceAndTheQueueFigures)
{
    // The pushes lie 0 to 149 seconds back and the emails 1500 to 1990, so the newest entry is a
    // push and Push is the first chip. Every fourth entry failed, starting with the newest, which
    // gives 50 failed and 150 sent, with Failed first. Sorting the chips by size would put Sent
    // first.
    for (int i = 0; i < 200; ++i) {
        const bool push = i < 150;
        putLog(QString("l%1").arg(i, 3, 10, QChar('0')), push ? CommunicationChannel::fcm : CommunicationChannel::email,
               i % 4 ? DeliveryStatus::sent : DeliveryStatus::failed, "Log", kNow.addSecs(-i * (push ? 1 : 10)));
    }
    putQueued("q1", DeliveryStatus::retrying);
    putQueued("q2", DeliveryStatus::failed);
    putQueued("q3", DeliveryStatus::queued);
    signIn("adm");
    auto *analytics = open(new CommunicationAnalyticsScreen(*container, navigation()));
    ASSERT_TRUE(test::waitUntil([&] { return analytics->volumeHeading() == "Delivery volume (last 200)"; }))
        << analytics->volumeHeading().toStdString();
    EXPECT_EQ(analytics->channelChips(), (QStringList {"Push: 150", "Email: 50"}));
    EXPECT_EQ(analytics->statusChips(), (QStringList {"Failed: 50", "Sent: 150"}));
    // The depth counts all three items, the failed one included. The second line then breaks out
    // two of them.
    ASSERT_TRUE(test::waitUntil([&] { return analytics->queueText() == "Queue depth: 3\nRetrying: 1 \u00b7 Failed: 1"; }))
        << analytics->queueText().toStdString();
    analytics->findChild<QPushButton *>("analyticsOpenQueue")->click();
    // The queue is pushed and not gone to, unlike the link of the hub.
    EXPECT_EQ(navigated, QStringList {"push /dashboard/communications/delivery"});
    EXPECT_EQ(analytics->campaignRows(), QStringList {});
    EXPECT_EQ(analytics->findChild<QLabel *>("analyticsCampaigns")->text(), "No campaigns yet");
}

// ---------------------------------------------------------------------------------------------------------
// The screens rendered in both themes, for looking at them: only when VELTRA_GALLERY_DIR names a folder.

TEST_F(CommunicationScreensTest, GalleryInBothThemes)
{
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    const char *titles[] = {"Annual sports day on Friday", "Fee instalment due", "Parent-teacher meeting",
                            "Winter uniform from Monday", "Library books to return", "Bus route 4 changed"};
    const char *types[] = {"Announcement", "Notice", "Notice", "Circular", "Notice", "Circular"};
    const char *priorities[] = {"High", "High", "Normal", "Normal", "Normal", "Normal"};
    for (int i = 0; i < 6; ++i) {
        // Every second notice carries a receipt, so the pictures show both read and unread rows.
        putNotice(QString("n%1").arg(i), titles[i], kNow.addDays(-i), priorities[i], types[i],
                  i % 2 ? QStringList {"adm"} : QStringList {});
    }
    // The draft stays off the board but gives the circulars screen a second status to show.
    putLifecycle("n3", NoticeLifecycleStatus::draft);
    const char *logTitles[] = {"Fee reminder", "Exam schedule", "Homework: Chapter 5", "Holiday notice",
                               "Attendance alert", "Fee receipt"};
    const CommunicationChannel logChannels[] = {CommunicationChannel::email, CommunicationChannel::fcm,
                                                CommunicationChannel::fcm, CommunicationChannel::sms,
                                                CommunicationChannel::whatsapp, CommunicationChannel::email};
    const DeliveryStatus logStatuses[] = {DeliveryStatus::delivered, DeliveryStatus::sent, DeliveryStatus::failed,
                                          DeliveryStatus::sent, DeliveryStatus::retrying, DeliveryStatus::queued};
    for (int i = 0; i < 6; ++i) {
        putLog(QString("l%1").arg(i), logChannels[i], logStatuses[i], logTitles[i], kNow.addSecs(-900 * i));
    }
    putQueued("q1", DeliveryStatus::failed);
    putQueued("q2", DeliveryStatus::retrying);
    putQueued("q3", DeliveryStatus::queued);
    put("notifications/a", Json {{"userId", "adm"}, {"title", "Timetable updated"}, {"message", "Class 7B"},
                                 {"timestamp", "2025-06-01T08:00:00.000"}, {"isRead", false}});
    put("chatRooms/r1", Json {{"participantIds", {"adm", "tch"}}, {"type", "direct"}});
    communication::CommunicationCampaign campaign;
    campaign.title = "Admissions open 2025-26";
    campaign.body = "Apply online";
    campaign.schoolId = "S1";
    campaign.channels = {CommunicationChannel::fcm, CommunicationChannel::email};
    campaign.category = communication::CommunicationCategory::admission;
    campaign.createdAt = kNow;
    put("communication_campaigns/c1", campaign.toFirestore());
    // The same object is changed and written again under another id. The first document was
    // already written with the earlier title and status and is not affected.
    campaign.title = "Sports day reminder";
    campaign.status = communication::CampaignStatus::sent;
    campaign.createdAt = kNow.addDays(-1);
    put("communication_campaigns/c2", campaign.toFirestore());
    signIn("adm");

    for (const bool dark : {false, true}) {
        // The theme is applied before any screen of this round is built, so they start out in its
        // colours.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme() : theme::AppTheme::lightTheme());
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const auto save = [&](QWidget *widget, const QString &name) {
            // The fixture takes ownership and destroys the screen shown before. A raw pointer to a
            // screen, such as gateway below, is therefore valid only until the next call of save.
            screen.reset(widget);
            widget->resize(1280, 820);
            widget->show();
            // A fixed wait, because the screens share no common sign of being finished. It leaves
            // time for data to load and for painting to settle before the picture is taken.
            QTest::qWait(1500);
            EXPECT_TRUE(widget->grab().save(dir + QLatin1Char('/') + name + QLatin1Char('_') + suffix + QStringLiteral(".png")));
        };
        save(new CommunicationDashboardScreen(*container, navigation()), "comms_hub");
        auto *compose = new ComposeMessageScreen(*container, navigation(), "email");
        // The fields are filled before save is called, because the picture is taken inside it.
        compose->titleField()->setText("Parent-teacher meeting");
        compose->contentField()->setPlainText("Meet the class teachers on Saturday from 9 to 12.");
        save(compose, "comms_compose");
        auto *gateway = new CommunicationGatewaySettingsScreen(*container);
        save(gateway, "comms_gateway_fcm");
        gateway->tabs()->setCurrentIndex(1);
        QTest::qWait(300);
        EXPECT_TRUE(gateway->grab().save(dir + "/comms_gateway_email_" + suffix + ".png"));
        gateway->tabs()->setCurrentIndex(2);
        QTest::qWait(300);
        EXPECT_TRUE(gateway->grab().save(dir + "/comms_gateway_templates_" + suffix + ".png"));
        save(new CommunicationLogsScreen(*container, "Delivery Logs", true), "comms_delivery_logs");
        save(new NoticeBoardScreen(*container), "comms_notice_board");
        // The board was created in place, so it is fetched back from the fixture, which holds it
        // under a base type. The cast is valid because save has just put a NoticeBoardScreen
        // there.
        auto *board = static_cast<NoticeBoardScreen *>(screen.get());
        board->openRow(0);
        QTest::qWait(400);
        board->dialog()->resize(520, 300);
        EXPECT_TRUE(board->dialog()->grab().save(dir + "/comms_notice_dialog_" + suffix + ".png"));
        board->dialog()->close();
        auto *circulars = new CircularWorkflowScreen(*container);
        save(circulars, "comms_circulars");
        save(new UnifiedInboxScreen(*container, navigation()), "comms_inbox");
        save(new CommunicationCampaignsScreen(*container), "comms_campaigns");
        save(new CommunicationSearchScreen(*container, navigation()), "comms_search");
        save(new CommunicationAnalyticsScreen(*container, navigation()), "comms_analytics");
        // Closes the last screen of this round before the next theme is applied.
        screen.reset();
    }
    // The theme applies to the whole application, so the light one is put back for the tests that
    // follow.
    theme::AppTheme::apply(theme::AppTheme::lightTheme());
}
