#include "comms_test_support.h"
#include "core/providers/providers.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/notifications/presentation/notification_list_model.h"
#include "features/notifications/presentation/notification_providers.h"
#include "features/notifications/presentation/notifications_screen.h"
#include "features/saas/data/cloud_instance_providers.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>

using namespace veltra;
using namespace veltra::notifications;

namespace {

class NotificationsScreenTest : public test::CommsBackendTest
{
protected:
    void SetUp() override
    {
        test::CommsBackendTest::SetUp();
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(embeddedStore),
            auth::authProvider.overrideWith([](providers::Ref &) {
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
    }
    void TearDown() override
    {
        screen.reset();
        container.reset();
    }

    void signIn(const QString &uid)
    {
        auth::AppUser user;
        user.uid = uid;
        user.role = auth::UserRole::teacher;
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    }

    void open()
    {
        screen = std::make_unique<NotificationsScreen>(*container);
        screen->setNavigator([this](const QString &route) { routes << route; });
        screen->resize(900, 700);
        screen->show();
    }

    template<typename T> T *child(const char *name) { return screen->findChild<T *>(QString::fromLatin1(name)); }
    QString page() { return child<QStackedWidget>("notificationsBody")->currentWidget()->objectName(); }
    int rows() { return screen->model()->rowCount(); }
    void click(const char *chip)
    {
        auto *button = child<QPushButton>(chip);
        ASSERT_NE(button, nullptr) << chip;
        button->click();
    }

    std::unique_ptr<providers::ProviderContainer> container;
    std::unique_ptr<NotificationsScreen> screen;
    QStringList routes;
};

} // namespace

TEST(NotificationTileTest, TargetRouteAndTimeText)
{
    AppNotification n;
    n.notificationType = "school_signup";
    EXPECT_EQ(notificationTargetRoute(n), "/dashboard/saas/tenants");
    n.notificationType = "role_signup";
    EXPECT_EQ(notificationTargetRoute(n), "/dashboard/school-admin/approvals");
    n.data = Json {{"link", "/dashboard/hr"}};
    EXPECT_EQ(notificationTargetRoute(n), "/dashboard/hr");
    n.data["deepLink"] = "/dashboard/fees";
    EXPECT_EQ(notificationTargetRoute(n), "/dashboard/fees");
    n.deepLink = QString();
    EXPECT_FALSE(notificationTargetRoute(n).has_value());
    n = AppNotification {};
    n.notificationType = "task";
    EXPECT_FALSE(notificationTargetRoute(n).has_value());

    EXPECT_EQ(notificationTimeText("2025-03-07T09:05:00"), "Mar 7, 09:05");
    EXPECT_EQ(notificationTimeText("last week"), "last week");
}

TEST_F(NotificationsScreenTest, FiltersTapsAndMenuWorkOverTheLiveList)
{
    put("notifications/a", Json {{"userId", "U1"}, {"title", "Fee due"}, {"message", "Pay the fee"},
                                 {"category", "Warning"}, {"type", "feeReminder"}, {"timestamp", "2025-02-01T10:00:00"},
                                 {"isRead", false}, {"deepLink", ""}, {"data", {{"link", "/dashboard/financials"}}}});
    put("notifications/b", Json {{"userId", "U1"}, {"title", "<b>New school</b>"}, {"message", "Approve it"},
                                 {"category", "Info"}, {"type", "school_signup"}, {"timestamp", "2025-03-01T10:00:00"},
                                 {"isRead", true}});
    put("notifications/c", Json {{"userId", "U1"}, {"title", "Gone"}, {"isArchived", true},
                                 {"timestamp", "2025-04-01T10:00:00"}});
    signIn("U1");
    open();
    ASSERT_TRUE(test::waitUntil([&] { return rows() == 2 && page() == "notificationsList"; }));
    EXPECT_EQ(screen->model()->at(0)->title, "<b>New school</b>");
    EXPECT_EQ(child<QPushButton>("readFilterUnread")->text(), "Unread (1)");
    EXPECT_TRUE(child<QPushButton>("readFilterAll")->isChecked());
    EXPECT_EQ(child<QLineEdit>("notificationsSearch")->placeholderText(), "Search notifications");

    const struct
    {
        const char *chip;
        int expected;
    } filters[] = {{"readFilterUnread", 1}, {"readFilterRead", 1}, {"readFilterAll", 2}, {"categoryChipWarning", 1},
                   {"categoryChipAll", 2},   {"typeChipschool_signup", 1}, {"typeChipAlltypes", 2}};
    for (const auto &filter : filters) {
        click(filter.chip);
        EXPECT_TRUE(test::waitUntil([&] { return rows() == filter.expected; })) << filter.chip;
        EXPECT_TRUE(child<QPushButton>(filter.chip)->isChecked()) << filter.chip;
    }
    child<QLineEdit>("notificationsSearch")->setText("FEE ");
    EXPECT_TRUE(test::waitUntil([&] { return rows() == 1; }));
    child<QLineEdit>("notificationsSearch")->setText("");
    ASSERT_TRUE(test::waitUntil([&] { return rows() == 2; }));

    // The school sign-up without a link opens the tenants page; the fee notice with an empty deep link
    // only becomes read.
    screen->openNotification(0);
    screen->openNotification(1);
    EXPECT_EQ(routes, QStringList({"/dashboard/saas/tenants"}));
    ASSERT_TRUE(test::waitUntil([&] { return child<QPushButton>("readFilterUnread")->text() == "Unread"; }));
    EXPECT_EQ(get("notifications/a")["isRead"], true);

    std::unique_ptr<QMenu> menu(screen->createMenu(0, nullptr));
    QStringList labels;
    for (QAction *action : menu->actions()) {
        labels << action->text();
    }
    EXPECT_EQ(labels, QStringList({"Mark unread", "Archive", "Delete"}));
    menu->actions().at(1)->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return rows() == 1; }));
    EXPECT_EQ(get("notifications/b")["isArchived"], true);

    std::unique_ptr<QMenu> second(screen->createMenu(0, nullptr));
    second->actions().last()->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return page() == "notificationsEmpty"; }));
    EXPECT_TRUE(get("notifications/a").is_null());
}

TEST_F(NotificationsScreenTest, ShowsErrorsAndTheFilterStartsAfreshOnReopening)
{
    put("notifications/bad", Json {{"userId", "U4"}, {"isRead", "no"}});
    signIn("U4");
    open();
    ASSERT_TRUE(test::waitUntil([&] { return page() == "notificationsError"; }));
    EXPECT_TRUE(child<QLabel>("notificationsError")->text().startsWith("Error: "));
    EXPECT_EQ(child<QLabel>("notificationsError")->textFormat(), Qt::PlainText);

    click("readFilterRead");
    EXPECT_TRUE(test::waitUntil([&] { return child<QPushButton>("readFilterRead")->isChecked(); }));
    screen.reset();
    QCoreApplication::processEvents();
    open();
    EXPECT_FALSE(container->read(notificationFilterProvider).readOnly);
    EXPECT_TRUE(child<QPushButton>("readFilterAll")->isChecked());
}
