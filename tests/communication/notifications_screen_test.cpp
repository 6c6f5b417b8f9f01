/*
 * Drives the notifications screen through its widgets, over documents put into the test backend,
 * and checks which notification links are followed. The tile tests need no screen: they call the
 * route and time functions directly. The screen tests store documents, sign in, open the screen
 * and then wait for the expected rows or panel, because the list arrives asynchronously. Routes
 * the screen asks for are collected in a string list instead of opening pages, and changes are
 * checked by reading the stored documents back.
 */
#include "notifications_test_support.h"
#include "core/presentation/data_list.h"
#include "core/presentation/erp_empty_state.h"
#include "core/providers/providers.h"
#include "core/session/auth_providers.h"
#include "features/notifications/presentation/notification_list_model.h"
#include "features/notifications/presentation/notification_providers.h"
#include "features/notifications/presentation/notifications_screen.h"
#include "core/cloud/cloud_instance_providers.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QDir>
#include "core/theme/app_theme.h"

using namespace veltra;
using namespace veltra::notifications;

namespace {

// Holds one screen built on the container of the base fixture. The helpers reach widgets by object
// name and read the list's state through its model and visible panel, so renaming a widget breaks
// these tests at run time, not at compile time.
class NotificationsScreenTest : public test::NotificationsBackendTest
{
protected:
    void TearDown() override
    {
        // The screen was given a reference to the container, so it has to go first.
        screen.reset();
        container.reset();
    }

    // Can be called again within a test. Assigning to the pointer builds the new screen before the
    // old one is destroyed, so a test that wants a fresh start resets the screen itself first.
    void open()
    {
        screen = std::make_unique<NotificationsScreen>(*container);
        // The lambda captures the fixture, which outlives the screen. Routes add up over the whole
        // test, so later checks see the earlier ones too.
        screen->setNavigator([this](const QString &route) { routes << route; });
        screen->resize(900, 700);
        screen->show();
    }

    // Gives null when no child has that type and name. Callers that use the result at once rely on
    // the widget being there.
    template<typename T> T *child(const char *name) { return screen->findChild<T *>(QString::fromLatin1(name)); }
    QString page() { return screen->list()->visiblePanel(); }
    int rows() { return screen->model()->rowCount(); }
    void click(const char *chip)
    {
        auto *button = child<QPushButton>(chip);
        // A failed assertion leaves only this helper, not the calling test, which goes on; the
        // chip's name in the message tells which click was missing.
        ASSERT_NE(button, nullptr) << chip;
        button->click();
    }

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
    // An optional holding a null string is not the same as an unset one. With the link unset, the
    // sign-up fell back to its kind's page above; with a link that is present but blank, it opens
    // nothing.
    n.deepLink = QString();
    EXPECT_FALSE(notificationTargetRoute(n).has_value());
    // Starts from a fresh value so that the link set above does not carry over into the next kind.
    n = AppNotification {};
    n.notificationType = "task";
    EXPECT_FALSE(notificationTargetRoute(n).has_value());
    // A task's notification opens the tasks: its own when it links it.
    n.notificationType = "task_assigned";
    EXPECT_EQ(notificationTargetRoute(n), "/dashboard/tasks");
    n.deepLink = QStringLiteral("/dashboard/tasks?task=t7");
    EXPECT_EQ(notificationTargetRoute(n), "/dashboard/tasks?task=t7");

    // The day comes before the month: 7 March gives 07/03. Text that is no date is shown as it
    // stands instead of being dropped.
    EXPECT_EQ(notificationTimeText("2025-03-07T09:05:00"), "07/03/2025 09:05");
    EXPECT_EQ(notificationTimeText("last week"), "last week");
}

// Any member may send a notification: its link is followed only as the program's own notifications of its kind
// carry it, so a link to another page (a certificate that withdraws a student, a payment) opens the kind's own
// page or nothing.
TEST(NotificationTileTest, OnlyTheLinksOfTheProgramsOwnKindsAreFollowed)
{
    const char *withdrawal = "/dashboard/certificates/generate?type=transfer&studentId=s1&autoArchive=1";
    // Each row gives a kind, the place its link is stored, the link and the page expected, where
    // nullopt means that nothing opens. For example, task_assigned with ?task=t7 keeps its link,
    // but with &autoArchive=1 added it falls back to plain /dashboard/tasks. A link that suits one
    // kind does not suit another: school_signup carrying the approvals page still opens the
    // tenants page.
    const struct
    {
        const char *kind;
        const char *key;
        const char *link;
        std::optional<const char *> opens;
    } cases[] = {
        {"role_signup", "deepLink", "/dashboard/school-admin/approvals", "/dashboard/school-admin/approvals"},
        {"school_signup", "deepLink", "/dashboard/saas/tenants", "/dashboard/saas/tenants"},
        {"task_assigned", "deepLink", "/dashboard/tasks?task=t7", "/dashboard/tasks?task=t7"},
        {"emergencyNotice", "deepLink", "/dashboard/communications/notices", "/dashboard/communications/notices"},
        {"role_signup", "deepLink", withdrawal, "/dashboard/school-admin/approvals"},
        {"task_assigned", "deepLink", "/dashboard/tasks?task=t7&autoArchive=1", "/dashboard/tasks"},
        {"task_assigned", "link", withdrawal, "/dashboard/tasks"},
        {"feeReminder", "deepLink", withdrawal, std::nullopt},
        {"", "data.deepLink", "/dashboard/financials/collection/L1", std::nullopt},
        {"", "link", "/dashboard/hr", std::nullopt},
        {"school_signup", "deepLink", "/dashboard/school-admin/approvals", "/dashboard/saas/tenants"},
    };
    for (const auto &c : cases) {
        AppNotification n;
        // The type stays unset for a blank kind, which tests a notification that has no kind at
        // all.
        if (*c.kind) {
            n.notificationType = QString::fromLatin1(c.kind);
        }
        const std::string key = c.key;
        if (key == "deepLink") {
            n.deepLink = QString::fromLatin1(c.link);
        } else {
            // "link" and "data.deepLink" both go into the data map, under "link" and "deepLink";
            // only the plain "deepLink" key fills the field itself.
            n.data[key == "link" ? "link" : "deepLink"] = c.link;
        }
        const auto opens = notificationTargetRoute(n);
        // Presence is compared first and the text only when both sides have one, so a mismatch is
        // reported without reading an empty optional.
        EXPECT_EQ(opens.has_value(), c.opens.has_value()) << c.kind << ' ' << c.link;
        if (opens && c.opens) {
            EXPECT_EQ(opens->toStdString(), *c.opens) << c.kind << ' ' << c.link;
        }
    }
}

// Walks one list from two visible rows down to none: a is unread, b is read, and c is archived and
// so never shows, although it is the newest. The steps build on each other, so their order
// matters.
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
    ASSERT_TRUE(test::waitUntil([&] { return rows() == 2 && page() == "table"; }));
    // Newest first puts b of March in row 0 and a of February in row 1. The markup in the title
    // stays as plain characters in the model.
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
    // The chips of the three groups combine, so each group is set back to its "all" chip before
    // the next one is tried. Without that, the Read filter would still be on when Warning is
    // clicked, and the unread Warning notice would give 0 rows instead of 1.
    for (const auto &filter : filters) {
        click(filter.chip);
        EXPECT_TRUE(test::waitUntil([&] { return rows() == filter.expected; })) << filter.chip;
        EXPECT_TRUE(child<QPushButton>(filter.chip)->isChecked()) << filter.chip;
    }
    // Capitals and the trailing space must not matter: "FEE " still finds "Fee due".
    child<QLineEdit>("notificationsSearch")->setText("FEE ");
    EXPECT_TRUE(test::waitUntil([&] { return rows() == 1; }));
    child<QLineEdit>("notificationsSearch")->setText("");
    ASSERT_TRUE(test::waitUntil([&] { return rows() == 2; }));

    // The school sign-up without a link opens the tenants page; the fee notice with an empty deep link
    // only becomes read.
    screen->openNotification(0);
    screen->openNotification(1);
    EXPECT_EQ(routes, QStringList({"/dashboard/saas/tenants"}));
    // The label drops its number once nothing is unread, rather than showing a zero.
    ASSERT_TRUE(test::waitUntil([&] { return child<QPushButton>("readFilterUnread")->text() == "Unread"; }));
    EXPECT_EQ(get("notifications/a")["isRead"], true);

    // The test owns the menu it gets back. Row 0 is b, which is read, so the first entry offers to
    // mark it unread. The later triggers pick entries by position and depend on this order.
    std::unique_ptr<QMenu> menu(screen->createMenu(0, nullptr));
    QStringList labels;
    for (QAction *action : menu->actions()) {
        labels << action->text();
    }
    EXPECT_EQ(labels, QStringList({"Mark unread", "Archive", "Delete"}));
    menu->actions().at(1)->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return rows() == 1; }));
    EXPECT_EQ(get("notifications/b")["isArchived"], true);

    // With b archived, a has moved up to row 0, so this menu belongs to a. Deleting it leaves only
    // archived notifications, and the list turns to its empty panel.
    std::unique_ptr<QMenu> second(screen->createMenu(0, nullptr));
    second->actions().last()->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return page() == "empty"; }));
    EXPECT_TRUE(get("notifications/a").is_null());
}

TEST_F(NotificationsScreenTest, ShowsErrorsAndTheFilterStartsAfreshOnReopening)
{
    // A read flag that is text instead of a boolean cannot be read, which makes the list fail.
    put("notifications/bad", Json {{"userId", "U4"}, {"isRead", "no"}});
    signIn("U4");
    open();
    ASSERT_TRUE(test::waitUntil([&] { return page() == "error"; }));
    auto *message = screen->list()->errorPanel()->panel()->findChild<QLabel *>("emptyStateMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->text().startsWith("Error: ")) << message->text().toStdString();
    // Plain text keeps the label from rendering as markup whatever an error message quotes.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);

    // The filter lives in the container, not in the screen, and the container stays alive here.
    // Closing the screen must therefore let the filter go, and the event loop gets a turn to do so
    // before the screen opens again.
    click("readFilterRead");
    EXPECT_TRUE(test::waitUntil([&] { return child<QPushButton>("readFilterRead")->isChecked(); }));
    screen.reset();
    QCoreApplication::processEvents();
    open();
    EXPECT_FALSE(container->read(notificationFilterProvider).readOnly);
    EXPECT_TRUE(child<QPushButton>("readFilterAll")->isChecked());
}

TEST_F(NotificationsScreenTest, ClicksEnterAndTheMenuButtonWorkOnTheRows)
{
    put("notifications/a", Json {{"userId", "U2"}, {"title", "Exam schedule"}, {"message", "Maths on Monday"},
                                 {"timestamp", "2025-02-01T10:00:00"}, {"isRead", false}, {"type", "task_assigned"},
                                 {"deepLink", "/dashboard/tasks?task=t1"}});
    put("notifications/b", Json {{"userId", "U2"}, {"title", "Fee receipt"}, {"message", "Paid"},
                                 {"timestamp", "2025-01-01T10:00:00"}, {"isRead", true}, {"type", "role_signup"},
                                 {"deepLink", "/dashboard/school-admin/approvals"}});
    signIn("U2");
    open();
    ASSERT_TRUE(test::waitUntil([&] { return rows() == 2 && page() == "table"; }));
    QTableView *view = screen->list()->view();
    // The rectangle is in viewport coordinates, which is why the mouse events below go to the
    // viewport and not to the view.
    const auto cellCentre = [&](int row, int column) { return view->visualRect(view->model()->index(row, column)).center(); };

    // One click taps the row: it becomes read and its link opens; a double click taps only once.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cellCentre(0, NotificationListModel::TileColumn));
    EXPECT_EQ(routes, QStringList({"/dashboard/tasks?task=t1"}));
    ASSERT_TRUE(test::waitUntil([&] { return get("notifications/a")["isRead"] == true; }));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cellCentre(1, NotificationListModel::TimeColumn));
    // The single click and the double click together must add one route, not two or three.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cellCentre(1, NotificationListModel::TimeColumn));
    EXPECT_EQ(routes, QStringList({"/dashboard/tasks?task=t1", "/dashboard/school-admin/approvals"}));

    // Enter on the current row taps it too.
    view->setFocus();
    view->setCurrentIndex(view->model()->index(0, NotificationListModel::TileColumn));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(routes.size(), 3);

    // The menu button opens the row's menu instead of tapping it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cellCentre(1, NotificationListModel::MenuColumn));
    EXPECT_EQ(routes.size(), 3);
    QMenu *menu = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // The search also returns hidden menus of the same name, so only a visible one counts.
        for (QMenu *candidate : screen->findChildren<QMenu *>("notificationMenu")) {
            menu = candidate->isVisible() ? candidate : menu;
        }
        return menu != nullptr;
    }));
    QStringList labels;
    for (QAction *action : menu->actions()) {
        labels << action->text();
    }
    EXPECT_EQ(labels, QStringList({"Mark unread", "Archive", "Delete"}));
    menu->close();
}

// Renders the screen to PNG files for a look by eye, in the light and the dark theme. Runs only when
// VELTRA_GALLERY_DIR names a folder:
//     VELTRA_GALLERY_DIR=/tmp/gallery xvfb-run -a build/dev/bin/veltra_communication_tests --gtest_filter='*Gallery*'
TEST_F(NotificationsScreenTest, GalleryInBothThemes)
{
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    QDir().mkpath(dir);
    const struct
    {
        const char *title;
        const char *message;
        const char *category;
        const char *type;
        bool read;
    } samples[] = {
        {"Fee reminder", "Term 2 fees of ₹12,500 for Aarav Sharma (Class 5-A) are due on 15 July. Pay at the fee desk or online to avoid the late fee.", "Warning", "feeReminder", false},
        {"Result published", "Half-yearly examination results of Class 8 are out.", "Success", "examResult", false},
        {"School closed tomorrow", "Heavy rain warning: the school stays closed on Friday.", "Alert", "emergencyNotice", false},
        {"Homework assigned", "Mathematics: exercise 4.2, questions 1 to 12, due Monday.", "Info", "homework", true},
        {"Leave approved", "Your casual leave for 3 June has been approved by the principal.", "Success", "leaveApproval", true},
        {"New teacher sign-up", "Ravi Menon signed up as a teacher and waits for approval.", "Info", "role_signup", false},
        {"Circular", "Annual sports day on 20 August; parents are welcome.", "Info", "", true},
    };
    // Days run from 28 down to 22, so the array order is also the newest-first row order. Sample 0
    // becomes g28 with the time 2025-06-28T09:38:00 and the last one g22 with 09:32. Both numbers
    // keep two digits throughout, as the timestamp text needs.
    int day = 28;
    for (const auto &sample : samples) {
        Json doc {{"userId", "U9"}, {"title", sample.title}, {"message", sample.message}, {"category", sample.category},
                  {"timestamp", QStringLiteral("2025-06-%1T09:%2:00").arg(day).arg(day + 10).toStdString()},
                  {"isRead", sample.read}};
        if (*sample.type) {
            doc["notificationType"] = sample.type;
        }
        put(QStringLiteral("notifications/g%1").arg(day), doc);
        --day;
    }
    signIn("U9");
    for (const bool dark : {false, true}) {
        // The theme is applied before the screen is built, so the widgets start out in it.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme() : theme::AppTheme::lightTheme());
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        open();
        screen->resize(1280, 800);
        ASSERT_TRUE(test::waitUntil([&] { return rows() == 7; }));
        // Gives layout and painting time to finish before the picture is taken.
        QTest::qWait(300);
        EXPECT_TRUE(screen->grab().save(dir + "/notifications_" + suffix + ".png"));
        click("readFilterUnread");
        click("typeChipfeeReminder");
        screen->resize(860, 700);
        QTest::qWait(300);
        EXPECT_TRUE(screen->grab().save(dir + "/notifications_narrow_" + suffix + ".png"));
        // This type replaces feeReminder while Unread stays on. The only homework sample is read,
        // so nothing matches and the empty panel shows.
        click("typeChiphomework");
        ASSERT_TRUE(test::waitUntil([&] { return page() == "empty"; }));
        QTest::qWait(300);
        EXPECT_TRUE(screen->grab().save(dir + "/notifications_empty_" + suffix + ".png"));
        std::unique_ptr<QMenu> menu;
        click("typeChipAlltypes");
        click("readFilterAll");
        ASSERT_TRUE(test::waitUntil([&] { return rows() == 7; }));
        // Both groups were set back first, so row 3 is again the fourth sample.
        menu.reset(screen->createMenu(3, nullptr));
        menu->popup(QPoint(100, 100));
        QTest::qWait(300);
        EXPECT_TRUE(menu->grab().save(dir + "/notifications_menu_" + suffix + ".png"));
        menu.reset();
        // Closing the screen and running the pending events lets the second theme start afresh on
        // the same container.
        screen.reset();
        QCoreApplication::processEvents();
    }
}
