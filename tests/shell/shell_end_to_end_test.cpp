/*
 * Drives the whole desktop program against an embedded back end in one process, from sign-in to
 * sign-out. Tests first fill the store through the back-end console or directly through
 * IdentityAdmin and the document store, then build a ShellApp, which opens the same shared core
 * and so sees those records. From there they act on real widgets and watch the router's location.
 * Sign-in, sign-out and streams finish later, so a test waits for a route or a condition before
 * its next step, while the result of a direct route change is checked at once.
 */
#include "support/console_run.h"
#include "backend_console/backend_console.h"
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/leave_guard.h"
#include "core/presentation/shell/app_sidebar.h"
#include "core/presentation/shell/app_top_bar.h"
#include "core/presentation/shell/dashboard_shell.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_text_field.h"
#include "core/router/app_router.h"
#include "core/router/dashboard_shell_frame.h"
#include "core/router/nav_destinations.h"
#include "core/services/communication/fcm_service_provider.h"
#include "core/theme/app_theme.h"
#include "core/theme/appearance_controller.h"
#include "core/session/app_user.h"
#include "features/auth/presentation/approval_status_screens.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/payroll_models.h"
#include "features/hr/presentation/hr_payroll_screen.h"
#include "core/presentation/data_list.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/session/auth_providers.h"
#include "features/auth/presentation/force_password_change_screen.h"
#include "features/auth/presentation/login_form_notifier.h"
#include "features/auth/presentation/login_screen.h"
#include "core/desktop/workspace/desktop_window_manager.h"
#include "core/desktop/workspace/desktop_workspace_ui.h"
#include "features/notifications/domain/notifications_repository.h"
#include "features/notifications/presentation/notification_providers.h"
#include "features/notifications/presentation/notifications_screen.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/students/presentation/student_form_screen.h"
#include "startup/veltra_school_erp_app.h"
#include "support/test_env.h"
#include "veltra/foundation/json.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/identity_admin.h"
#include "veltra/platform/json_file_preferences.h"
#include "veltra/platform/preferences.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace veltra::test {

namespace {

// A school made with the back-end console under `code`, its administrator Asha at `adminEmail` (with `more` of
// the console's options) with the temporary password "temporary-1".
ConsoleAnswer consoleSchool(const QString &code, const QString &adminEmail, const QStringList &more = {})
{
    // The extra options go before --password-stdin, and the password itself arrives as one line on
    // standard input. The new ids are printed as schoolId= and tenantId=, which consoleValue reads
    // back.
    return runConsole(QStringList {QStringLiteral("create-school"), QStringLiteral("--code"), code, QStringLiteral("--name"),
                                     QStringLiteral("Green Valley School"), QStringLiteral("--admin-email"), adminEmail,
                                     QStringLiteral("--admin-first-name"), QStringLiteral("Asha")}
                            + more + QStringList {QStringLiteral("--password-stdin")},
                        QStringLiteral("temporary-1\n"));
}

// Push messaging that records what the program asks of it; this device has no token.
class RecordingFcmService : public communication::FcmService
{
public:
    // Keeps the handler for opened messages so that a test can call it as if the user had tapped a
    // notification. The foreground handler is dropped, so messages arriving in the open program
    // cannot be played here.
    QCoro::Task<void> initialize(MessageHandler onOpened, MessageHandler onForeground) override
    {
        Q_UNUSED(onForeground);
        onTap = std::move(onOpened);
        initialized = true;
        co_return;
    }
    bool isInitialized() const override { return initialized; }
    // Without a token there is nothing to register, which is why savedTokens is expected to stay
    // empty after a sign-in.
    std::optional<QString> currentDeviceToken() const override { return std::nullopt; }
    QCoro::Task<void> saveTokenToDatabase(QString token, std::optional<QString>, std::optional<QString>,
                                          std::optional<QString>) override
    {
        savedTokens << token;
        co_return;
    }
    QCoro::Task<void> subscribeForUser(QString role, std::optional<QString> schoolId) override
    {
        // Recorded as role@school, such as "teacher@" followed by the school's id. A user without
        // a school leaves nothing after the sign.
        subscriptions << role + QLatin1Char('@') + schoolId.value_or(QString());
        co_return;
    }
    // Leaving topics is not recorded, so subscriptions only grows: an entry stays after its user
    // has signed out.
    QCoro::Task<void> unsubscribeForUser(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> clearCurrentDeviceToken() override { co_return; }
    QCoro::Task<void> markRelatedNotificationsRead(std::optional<QString> type,
                                                   std::optional<QString> relatedUserId) override
    {
        // An absent part is written as a dash, so a message of type "circular" about no particular
        // user becomes "circular/-".
        markedRead << type.value_or(QStringLiteral("-")) + QLatin1Char('/') + relatedUserId.value_or(QStringLiteral("-"));
        co_return;
    }

    // Empty until the program has called initialize; calling an empty handler throws, so a test
    // checks it first.
    MessageHandler onTap;
    bool initialized = false;
    QStringList savedTokens;
    QStringList subscriptions;
    QStringList markedRead;
};

// In-app notifications fed by the test.
class FedNotificationsRepository : public notifications::NotificationsRepository
{
public:
    QCoro::Task<Result<QList<notifications::AppNotification>>> getUserNotifications(QString) override
    {
        // The one-time read is always empty. Notifications reach the program through the stream
        // below.
        co_return QList<notifications::AppNotification> {};
    }
    providers::Stream<QList<notifications::AppNotification>> watchUserNotifications(QString) override
    {
        return feed.stream();
    }
    // These calls succeed but change nothing in the feed: to show a notification as read, a test
    // has to add a new list itself.
    QCoro::Task<Result<void>> markAsRead(QString) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> markAsUnread(QString) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> archive(QString) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> unarchive(QString) override { co_return Result<void> {}; }
    QCoro::Task<Result<void>> deleteNotification(QString) override { co_return Result<void> {}; }

    // Each add carries the complete list, not a change to the one before. A notification left out
    // of the next list is gone for the program.
    providers::StreamController<QList<notifications::AppNotification>> feed;
};

// Builds a notification with the two flags the unread count depends on; its title follows from its
// id, so "n1" becomes "Notice n1".
notifications::AppNotification shellNotification(const char *id, bool read, bool archived)
{
    notifications::AppNotification n;
    n.id = QString::fromLatin1(id);
    n.title = QStringLiteral("Notice ") + n.id;
    n.isRead = read;
    n.isArchived = archived;
    return n;
}

// The program's root widget over this process's embedded back end, with every provider as the program has it
// (push messaging and the in-app notifications replaced by recording doubles). `appearance` is the store of
// the appearance settings (none: they are not kept).
class ShellApp
{
public:
    // Sets things up in the order they depend on each other: the shared core is opened, the
    // replacements are gathered, the container takes them over and the root widget is built on the
    // container last. An override added after the container exists would have no effect.
    explicit ShellApp(std::shared_ptr<platform::Preferences> appearance = {})
    {
        // An EXPECT, because the ASSERT macros return from the function they stand in and cannot
        // be used in a constructor.
        EXPECT_TRUE(platform::CloudCore::shared()->openApp().has_value());
        platform::EmbeddedIdentityOptions options;
        // Some tests end while still signed in. A session carried over to the next ShellApp would
        // open a home instead of the sign-in page the tests wait for.
        options.persistSession = false;
        identity = std::make_shared<platform::EmbeddedIdentityService>(options);
        preferences = std::make_shared<platform::MemoryPreferences>();
        std::vector<providers::Override> overrides;
        // The casts give each double the interface type its provider holds, while the members keep
        // the concrete type through which tests reach the recordings.
        overrides.push_back(saas::firebaseAuthInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::IdentityService>(identity)));
        overrides.push_back(auth::authPreferencesProvider.overrideWithValue(
            std::static_pointer_cast<platform::Preferences>(preferences)));
        overrides.push_back(theme::appearancePreferencesProvider.overrideWithValue(appearance));
        overrides.push_back(communication::fcmServiceProvider.overrideWithValue(
            std::static_pointer_cast<communication::FcmService>(fcm)));
        overrides.push_back(notifications::notificationsRepositoryProvider.overrideWithValue(
            std::static_pointer_cast<notifications::NotificationsRepository>(inbox)));
        container = std::make_unique<providers::ProviderContainer>(std::move(overrides));
        root = std::make_unique<startup::VeltraSchoolErpApp>(*container);
        // The window is really shown, since later checks such as isVisible() on a field are false
        // for widgets in a window that was never shown.
        root->resize(1280, 800);
        root->show();
    }
    ~ShellApp()
    {
        // The root widget was built on a reference to the container, so it has to go first.
        root.reset();
        container.reset();
    }

    router::Router &router() { return root->appRouter().router(); }
    QString location() { return router().location(); }
    // Waits until the router shows exactly this location, query included, and returns false when
    // the time runs out. Callers print the location they got stuck at.
    bool reaches(const QString &location, int timeoutMs = 15000)
    {
        return waitUntil([&] { return this->location() == location; }, timeoutMs);
    }
    template<typename T> T *find(const char *name)
    {
        return root->findChild<T *>(QString::fromLatin1(name));
    }

    // Fills in the sign-in page and presses its button, then returns before the answer is in; the
    // caller waits for the page that should follow. The sign-in page must be current. If it is
    // not, the assertion leaves this method only, and the caller fails at its own wait.
    void signIn(auth::LoginRole role, const QString &email, const QString &password)
    {
        auto *login = qobject_cast<auth::LoginScreen *>(router().currentPage());
        ASSERT_NE(login, nullptr) << location().toStdString();
        login->selectRole(role);
        login->findChild<QLineEdit *>(QStringLiteral("loginEmail"))->setText(email);
        login->findChild<QLineEdit *>(QStringLiteral("loginPassword"))->setText(password);
        login->findChild<QPushButton *>(QStringLiteral("loginSignIn"))->click();
    }

    // Null while the router shows a page without the main frame, such as the sign-in page, so
    // callers check it before use.
    presentation::DashboardShell *shell()
    {
        auto *frame = qobject_cast<router::DashboardShellFrame *>(router().shellFrame());
        return frame ? frame->shell() : nullptr;
    }

    QStringList sidebarLabels()
    {
        QStringList labels;
        // Without a shell the list is empty, so a comparison with the expected labels fails
        // instead of the test crashing on a null pointer.
        for (const auto &item : shell() ? shell()->sidebar()->visibleItems() : QList<presentation::NavDestination>()) {
            labels << item.label;
        }
        return labels;
    }

    // Replaces the temporary password with "school-admin-2" on the change a school administrator's first sign-in
    // leads to.
    void replaceTemporaryPassword()
    {
        // The wait comes first, so this may be called straight after signIn. The new password is
        // sent without waiting for the result, and the caller waits for the home page.
        ASSERT_TRUE(reaches(QStringLiteral("/force-password-change"))) << location().toStdString();
        auto *change = qobject_cast<auth::ForcePasswordChangeScreen *>(router().currentPage());
        ASSERT_NE(change, nullptr);
        change->findChild<QLineEdit *>(QStringLiteral("newPassword"))->setText(QStringLiteral("school-admin-2"));
        change->findChild<QLineEdit *>(QStringLiteral("confirmPassword"))->setText(QStringLiteral("school-admin-2"));
        change->submit();
    }

    // Signs out from the profile tile of the sidebar.
    void signOut()
    {
        ASSERT_NE(shell(), nullptr);
        // The newest tile's button: a rebuilt tile leaves the old one until it is deleted.
        const auto buttons = shell()->findChildren<QToolButton *>(QStringLiteral("profileSignOut"));
        ASSERT_FALSE(buttons.isEmpty());
        // Children are listed in the order they were added, so the last one belongs to the newest
        // tile. The click only starts the sign-out; wait for "/login" before the next signIn.
        buttons.back()->click();
    }

    // The text of the toast showing in the window, empty when none is.
    QString toastText()
    {
        // The whole window is searched, because a toast need not be a child of the current page.
        // isHidden() looks at the toast's own state, so toasts that have been dismissed but not
        // yet deleted are passed over.
        for (auto *toast : root->window()->findChildren<presentation::Toast *>()) {
            if (!toast->isHidden()) {
                return toast->text();
            }
        }
        return {};
    }

    // The doubles and stores are declared before the container and the root widget and are
    // therefore destroyed after both.
    std::shared_ptr<platform::EmbeddedIdentityService> identity;
    std::shared_ptr<platform::MemoryPreferences> preferences;
    std::shared_ptr<RecordingFcmService> fcm = std::make_shared<RecordingFcmService>();
    std::shared_ptr<FedNotificationsRepository> inbox = std::make_shared<FedNotificationsRepository>();
    std::unique_ptr<providers::ProviderContainer> container;
    std::unique_ptr<startup::VeltraSchoolErpApp> root;
};

// Takes the expected labels from the same navigation table the program uses. It shows that the
// sidebar agrees with the table for a role, not that the table is right; the operator's labels are
// therefore also spelled out in the tests.
QStringList labelsOf(auth::UserRole role)
{
    QStringList labels;
    // The operator outside a school's preview sees the operator's own destinations only.
    for (const auto &item : router::navItems(router::probeUser(role), role != auth::UserRole::superAdmin)) {
        labels << item.label;
    }
    return labels;
}

// Returns the run of non-blank characters after the first "key=" in the console's output: from
// "schoolId=ab12 tenantId=cd" the key "tenantId" gives "cd". A key that does not occur gives an
// empty string. The key is used as a pattern as it is, so it must hold no special characters.
QString consoleValue(const QString &text, const char *key)
{
    const QRegularExpression pattern(QString::fromLatin1(key) + QStringLiteral("=(\\S+)"));
    return pattern.match(text).captured(1);
}

} // namespace

// The operator's sidebar lists the school modules only while a school is previewed: without a school they
// could only say "No school selected".
TEST(ShellNavigationTest, TheOperatorsSidebarListsSchoolModulesOnlyInAPreview)
{
    const auth::AppUser operatorUser = router::probeUser(auth::UserRole::superAdmin);
    QStringList outside;
    for (const auto &item : router::navItems(operatorUser, false)) {
        outside << item.label;
    }
    // Compared as a list, so the order of the destinations counts as well.
    EXPECT_EQ(outside, (QStringList {QStringLiteral("Platform Overview"), QStringLiteral("Schools"),
                                     QStringLiteral("Multi-Tenant SaaS"), QStringLiteral("Enterprise AI")}));
    QStringList previewing;
    for (const auto &item : router::navItems(operatorUser, true)) {
        previewing << item.label;
    }
    EXPECT_TRUE(previewing.contains(QStringLiteral("Students")));
    EXPECT_TRUE(previewing.contains(QStringLiteral("Academics")));
    // A school's own roles are not narrowed.
    EXPECT_EQ(router::navItems(router::probeUser(auth::UserRole::schoolAdmin), false).size(),
              router::navItems(router::probeUser(auth::UserRole::schoolAdmin), true).size());
}

TEST(BackendConsoleTest, HelpPrintsUsageAndUnknownOptionsAreRefused)
{
    // Help that was asked for is a success: it goes to standard output with code 0, whereas the
    // refusals below go to standard error with code 2.
    const auto help = runConsole({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.startsWith(QLatin1String("usage: veltra_backend_console"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QLatin1String("create-school")));

    const auto unknown = runConsole({QStringLiteral("list-accounts"), QStringLiteral("--nmae"), QStringLiteral("x")});
    EXPECT_EQ(unknown.code, 2);
    // The line break at the front of the expected text shows that the error stands on a line of
    // its own below the usage line.
    EXPECT_TRUE(unknown.err.contains(QLatin1String("\nerror: unknown option --nmae\n"))) << unknown.err.toStdString();
    // --name is an option of create-school, so here it is known but misplaced and gets a different
    // message from a misspelt one.
    const auto misplaced = runConsole({QStringLiteral("list-accounts"), QStringLiteral("--name"), QStringLiteral("x")});
    EXPECT_EQ(misplaced.code, 2);
    EXPECT_TRUE(misplaced.err.contains(QLatin1String("\nerror: list-accounts does not take --name\n")));
    // The command has the option it needs; the leftover word alone must be enough for a refusal.
    const auto stray = runConsole({QStringLiteral("enable"), QStringLiteral("--email"), QStringLiteral("a@b.in"),
                                     QStringLiteral("extra")});
    EXPECT_EQ(stray.code, 2);
}

TEST(ShellEndToEndTest, EachRoleSignsInToItsHomeInsideTheFrameAndSignsOut)
{
    // The operator, made with the back-end console.
    const auto made = runConsole({QStringLiteral("create-superadmin"), QStringLiteral("--email"),
                                    QStringLiteral("operator@veltra.test"), QStringLiteral("--first-name"),
                                    QStringLiteral("Olga"), QStringLiteral("--password-stdin")},
                                   QStringLiteral("operator-pass-1\n"));
    // Everything further down signs in with what the console makes here, so a failure ends the
    // test at once.
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    // The first school and its administrator, with a temporary password.
    const auto school = consoleSchool(QStringLiteral("gvs"), QStringLiteral("admin@gvs.test"));
    ASSERT_EQ(school.code, 0) << school.err.toStdString();
    const QString schoolId = consoleValue(school.out, "schoolId");
    const QString tenantId = consoleValue(school.out, "tenantId");
    ASSERT_FALSE(schoolId.isEmpty());
    // The code differs from the registered one only in case, so this shows that case does not make
    // a new code. The refusal is 1 and not 2: the arguments are well formed, but the stored data
    // stands against them.
    EXPECT_EQ(runConsole({QStringLiteral("create-school"), QStringLiteral("--code"), QStringLiteral("GVS"),
                            QStringLiteral("--name"), QStringLiteral("Again"), QStringLiteral("--admin-email"),
                            QStringLiteral("again@gvs.test")})
                  .code,
              1)
        << "a school code is registered once";

    // A teacher and a parent of that school.
    platform::IdentityAdmin admin({}, platform::PasswordHashing::cheapest());
    // This is the same shared core that ShellApp opens, so profiles written here are what the
    // program reads at sign-in.
    auto documents = platform::CloudCore::shared()->openApp().value()->documents();
    // And two applicants: one waiting for approval, one rejected with a reason.
    struct Account
    {
        const char *email;
        const char *role;
        const char *status;
        const char *reason;
    };
    for (const Account &a : {Account {"teacher@gvs.test", "teacher", "approved", nullptr},
                             Account {"parent@gvs.test", "parent", "approved", nullptr},
                             Account {"waiting@gvs.test", "parent", "pending_school_approval", nullptr},
                             Account {"rejected@gvs.test", "teacher", "rejected", "Documents missing"}}) {
        auto account = admin.createAccount(QString::fromLatin1(a.email), QStringLiteral("member-pass-1"));
        ASSERT_TRUE(account.has_value());
        // The flag is derived from the status so that the two fields of a profile cannot
        // contradict each other.
        const bool approved = QLatin1String(a.status) == QLatin1String("approved");
        Json profile = {{"email", a.email},   {"firstName", "Member"},           {"lastName", a.role},
                        {"role", a.role},     {"schoolId", schoolId.toStdString()}, {"tenantId", tenantId.toStdString()},
                        {"approved", approved}, {"approvalStatus", a.status}};
        // The reason is null for all but the rejected applicant, and then the field is left out
        // rather than stored empty.
        if (a.reason) {
            profile["rejectionReason"] = a.reason;
        }
        // A profile is found by the uid of its account, so the account has to be made first.
        ASSERT_TRUE(QCoro::waitFor(documents->set(QStringLiteral("users/") + account->user.uid, profile)).has_value());
    }

    ShellApp app;
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));

    // Pairs what is picked on the sign-in screen with the role the sidebar is checked against, and
    // names the route and the page object expected after sign-in.
    struct Member
    {
        auth::LoginRole loginRole;
        auth::UserRole role;
        const char *email;
        const char *password;
        const char *home;
        const char *homeScreen;
    };
    const Member members[] = {
        {auth::LoginRole::superAdmin, auth::UserRole::superAdmin, "operator@veltra.test", "operator-pass-1",
         "/dashboard/super-admin", "SuperAdminDashboardScreen"},
        {auth::LoginRole::teacher, auth::UserRole::teacher, "teacher@gvs.test", "member-pass-1", "/dashboard/teacher",
         "TeacherPortalDashboardScreen"},
        {auth::LoginRole::parent, auth::UserRole::parent, "parent@gvs.test", "member-pass-1", "/dashboard/parent",
         "ParentPortalDashboardScreen"},
    };
    // All three sign in one after the other in the same running program, so something left over
    // from one user would show up in the next one's sidebar or home.
    for (const Member &m : members) {
        SCOPED_TRACE(m.email);
        app.signIn(m.loginRole, QString::fromLatin1(m.email), QString::fromLatin1(m.password));
        ASSERT_TRUE(app.reaches(QString::fromLatin1(m.home))) << app.location().toStdString();
        ASSERT_NE(app.router().shellFrame(), nullptr) << "the home is shown inside the main frame";
        EXPECT_EQ(app.router().currentPage()->objectName().toStdString(), m.homeScreen);
        // The labels are read again for every member, which also shows that the sidebar follows a
        // change of user.
        EXPECT_EQ(app.sidebarLabels(), labelsOf(m.role));
        if (m.role == auth::UserRole::superAdmin) {
            // A fixed list here, because labelsOf comes from the same table as the sidebar and
            // would agree even if that table gained a school module.
            EXPECT_EQ(app.sidebarLabels(), (QStringList {QStringLiteral("Platform Overview"), QStringLiteral("Schools"),
                                                         QStringLiteral("Multi-Tenant SaaS"), QStringLiteral("Enterprise AI")}));
        }
        if (m.role == auth::UserRole::teacher) {
            // Signing in bound the user's push topics (this device has no token to save).
            ASSERT_TRUE(waitUntil([&] { return app.fcm->subscriptions.contains(QStringLiteral("teacher@") + schoolId); }));
            EXPECT_TRUE(app.fcm->savedTokens.isEmpty());
            // The badge follows the unread notifications live.
            auto *badge = app.shell()->findChild<QLabel *>(QStringLiteral("notificationsBadge"));
            ASSERT_NE(badge, nullptr);
            EXPECT_TRUE(badge->isHidden());
            // Two of the four count as unread: n1 and n4. n2 has been read, and n3 is unread but
            // archived, which takes it out of the count.
            app.inbox->feed.add({shellNotification("n1", false, false), shellNotification("n2", true, false),
                                 shellNotification("n3", false, true), shellNotification("n4", false, false)});
            // The desktop status bar shows the bell's count, from the same source.
            auto bar = std::make_shared<desktop::DesktopStatusBarController>(nullptr, nullptr, nullptr, nullptr);
            // The status bar gets a function rather than a number and shows a new count after
            // refresh(). It reads the app's container, so app has to outlive the bar.
            bar->setUnreadLookup([&app] { return startup::signedInUnreadNotifications(*app.container); });
            desktop::DesktopStatusBarWidget barWidget(bar);
            // The badge is waited for before the bar is refreshed: once it shows, the new list has
            // passed through the providers that the bar's lookup reads as well.
            ASSERT_TRUE(waitUntil([&] { return !badge->isHidden(); }));
            EXPECT_EQ(badge->text(), QStringLiteral("2"));
            bar->refresh();
            EXPECT_TRUE(barWidget.text().endsWith(QStringLiteral("| 2 unread notifications"))) << barWidget.text().toStdString();
            // The new list replaces the old one: n1 is now read and n4 is still unread, which
            // leaves 1, and the status bar switches to the singular.
            app.inbox->feed.add({shellNotification("n1", true, false), shellNotification("n4", false, false)});
            ASSERT_TRUE(waitUntil([&] { return badge->text() == QStringLiteral("1"); }));
            bar->refresh();
            EXPECT_TRUE(barWidget.text().endsWith(QStringLiteral("| 1 unread notification"))) << barWidget.text().toStdString();
            // With nothing unread the badge disappears instead of showing 0, while the status bar
            // keeps its text and says 0.
            app.inbox->feed.add({shellNotification("n1", true, false)});
            EXPECT_TRUE(waitUntil([&] { return badge->isHidden(); }));
            bar->refresh();
            EXPECT_TRUE(barWidget.text().endsWith(QStringLiteral("| 0 unread notifications"))) << barWidget.text().toStdString();
            // The notifications route opens the notification centre inside the frame.
            app.router().go(QStringLiteral("/dashboard/notifications"));
            // The route change is finished when go() returns, so the page can be examined without
            // waiting.
            EXPECT_NE(qobject_cast<notifications::NotificationsScreen *>(app.router().currentPage()), nullptr);
            EXPECT_EQ(app.shell()->content(), app.router().currentPage());
            // A tapped push message marks its notifications read and opens its link.
            ASSERT_TRUE(static_cast<bool>(app.fcm->onTap));
            platform::PushMessage tapped;
            // The blanks around the link must be trimmed before it is used as a route.
            tapped.data.insert(QStringLiteral("deepLink"), QStringLiteral("  /dashboard/communications/notices "));
            tapped.data.insert(QStringLiteral("type"), QStringLiteral("circular"));
            app.fcm->onTap(tapped);
            EXPECT_EQ(app.location(), QStringLiteral("/dashboard/communications/notices"));
            // The list is compared whole, so the tap must have marked exactly once. The message
            // names no related user, hence the dash.
            EXPECT_EQ(app.fcm->markedRead, QStringList {QStringLiteral("circular/-")});
            // The theme switch of the top bar flips the application's theme.
            const bool dark = theme::AppTheme::current().isDark();
            auto *themeButton = app.shell()->findChild<QToolButton *>(QStringLiteral("topBarTheme"));
            ASSERT_NE(themeButton, nullptr);
            themeButton->click();
            EXPECT_NE(theme::AppTheme::current().isDark(), dark);
            // The second click puts the theme back. It belongs to the whole process, so a changed
            // one would carry over into later tests.
            themeButton->click();
            EXPECT_EQ(theme::AppTheme::current().isDark(), dark);
        }
        // signIn needs the sign-in page, so each round has to end on it.
        app.signOut();
        ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    }

    // Applicants see where their registration stands and can only sign out.
    app.signIn(auth::LoginRole::parent, QStringLiteral("waiting@gvs.test"), QStringLiteral("member-pass-1"));
    ASSERT_TRUE(app.reaches(QStringLiteral("/waiting-approval"))) << app.location().toStdString();
    auto *waiting = qobject_cast<auth::WaitingApprovalScreen *>(app.router().currentPage());
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->findChild<QLabel *>(QStringLiteral("approvalStatus"))->text(),
              QStringLiteral("Pending School Admin approval"));
    EXPECT_TRUE(waiting->findChild<QLabel *>(QStringLiteral("approvalUser"))->text().endsWith(QLatin1String("waiting@gvs.test")));
    // A route the applicant's role would normally open is asked for directly; the router must lead
    // back to the status page.
    app.router().go(QStringLiteral("/dashboard/parent"));
    EXPECT_EQ(app.location(), QStringLiteral("/waiting-approval"));
    // The page is fetched from the router again, since the redirect may have replaced the widget
    // that was found before.
    qobject_cast<auth::WaitingApprovalScreen *>(app.router().currentPage())
        ->findChild<QPushButton *>(QStringLiteral("approvalLogout"))
        ->click();
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    EXPECT_FALSE(app.identity->currentUser());

    app.signIn(auth::LoginRole::teacher, QStringLiteral("rejected@gvs.test"), QStringLiteral("member-pass-1"));
    ASSERT_TRUE(app.reaches(QStringLiteral("/rejected-approval"))) << app.location().toStdString();
    auto *rejected = qobject_cast<auth::RejectedApprovalScreen *>(app.router().currentPage());
    ASSERT_NE(rejected, nullptr);
    EXPECT_EQ(rejected->findChild<QLabel *>(QStringLiteral("approvalTitle"))->text(),
              QStringLiteral("Registration rejected"));
    EXPECT_EQ(rejected->findChild<QLabel *>(QStringLiteral("approvalReason"))->text(), QStringLiteral("Documents missing"));
    rejected->logout();
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));

    // The school administrator must replace the temporary password first.
    app.signIn(auth::LoginRole::schoolAdmin, QStringLiteral("admin@gvs.test"), QStringLiteral("temporary-1"));
    ASSERT_TRUE(app.reaches(QStringLiteral("/force-password-change"))) << app.location().toStdString();
    // The sign-in has succeeded at this point, so it is the pending change alone that has to hold
    // the router back.
    app.router().go(QStringLiteral("/dashboard/students"));
    EXPECT_EQ(app.location(), QStringLiteral("/force-password-change")) << "nothing else opens before the change";
    auto *change = qobject_cast<auth::ForcePasswordChangeScreen *>(app.router().currentPage());
    ASSERT_NE(change, nullptr);
    // "short7!" has 7 characters, one too few. Both fields hold the same text so that the length
    // is the only thing to complain about.
    change->findChild<QLineEdit *>(QStringLiteral("newPassword"))->setText(QStringLiteral("short7!"));
    change->findChild<QLineEdit *>(QStringLiteral("confirmPassword"))->setText(QStringLiteral("short7!"));
    change->submit();
    // Checked directly after submit(): a form that fails its own checks must not start a request.
    EXPECT_FALSE(change->isSubmitting());
    EXPECT_EQ(change->findChild<QLabel *>(QStringLiteral("newPasswordError"))->text(),
              QStringLiteral("Password must contain at least 8 characters."));
    // Said once, not by the error and the length hint both.
    int said = 0;
    for (const QLabel *label : change->findChildren<QLabel *>()) {
        // The condition is evaluated as a whole before the choice between 1 and 0.
        // isVisibleTo(change) asks whether the label would show once the page does, so hidden
        // hints with the same text are not counted.
        said += label->isVisibleTo(change) && label->text() == QLatin1String("Password must contain at least 8 characters.") ? 1 : 0;
    }
    EXPECT_EQ(said, 1);
    // The message takes room of its own: the card grows and the field keeps its whole height.
    QTest::qWait(200);
    const QLineEdit *typed = change->findChild<QLineEdit *>(QStringLiteral("newPassword"));
    EXPECT_TRUE(typed->isVisible());
    EXPECT_GE(typed->height(), typed->sizeHint().height());
    // Now both entries are long enough and differ in the last character, so the check on equality
    // is reached.
    change->findChild<QLineEdit *>(QStringLiteral("newPassword"))->setText(QStringLiteral("school-admin-2"));
    change->findChild<QLineEdit *>(QStringLiteral("confirmPassword"))->setText(QStringLiteral("school-admin-3"));
    change->submit();
    EXPECT_EQ(change->findChild<QLabel *>(QStringLiteral("confirmPasswordError"))->text(),
              QStringLiteral("Passwords must match."));
    change->findChild<QLineEdit *>(QStringLiteral("confirmPassword"))->setText(QStringLiteral("school-admin-2"));
    change->submit();
    ASSERT_TRUE(app.reaches(QStringLiteral("/dashboard/school-admin"))) << app.location().toStdString();
    EXPECT_EQ(app.sidebarLabels(), labelsOf(auth::UserRole::schoolAdmin));
    const auto profile = QCoro::waitFor(documents->get(QStringLiteral("users/") + app.identity->currentUser()->uid));
    ASSERT_TRUE(profile.has_value());
    // The default is true, so a profile that lacks the field fails here too: the change has to be
    // written as false.
    EXPECT_EQ(profile->data.value("mustChangePassword", true), false);
    app.signOut();
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));

    // The new password works and the change is not asked again.
    app.signIn(auth::LoginRole::schoolAdmin, QStringLiteral("admin@gvs.test"), QStringLiteral("school-admin-2"));
    ASSERT_TRUE(app.reaches(QStringLiteral("/dashboard/school-admin"))) << app.location().toStdString();
    // Typed input on a form asks before the sidebar or Back drops it.
    app.router().go(QStringLiteral("/dashboard/students/new"));
    auto *studentForm = qobject_cast<students::StudentFormScreen *>(app.router().currentPage());
    ASSERT_NE(studentForm, nullptr) << app.location().toStdString();
    int asked = 0;
    bool discard = false;
    // Takes the place of the question the form would put on screen, so that no dialog stops the
    // test. Both variables are captured by reference, so changing discard later changes the answer
    // without setting a new confirmer.
    studentForm->leaveGuard()->setConfirmer([&] {
        ++asked;
        return discard;
    });
    // Keys are sent one by one as a user would type them; setting the text from code does not send
    // the signal that marks it as edited by the user.
    QTest::keyClicks(studentForm->textField(QStringLiteral("firstName"))->lineEdit(), QStringLiteral("Asha"));
    auto *back = app.shell()->topBar()->findChild<QToolButton *>(QStringLiteral("topBarBack"));
    ASSERT_NE(back, nullptr);
    app.shell()->sidebar()->findChild<QAbstractButton *>(QStringLiteral("nav_/dashboard/teachers"))->click();
    EXPECT_EQ(app.location(), QStringLiteral("/dashboard/students/new"));
    back->click();
    EXPECT_EQ(app.location(), QStringLiteral("/dashboard/students/new"));
    // One question for the sidebar and one for Back, and both answers were to stay.
    EXPECT_EQ(asked, 2);
    discard = true;
    back->click();
    EXPECT_NE(app.location(), QStringLiteral("/dashboard/students/new"));
    // The third question is the last one: agreeing lets the navigation go ahead without asking
    // again.
    EXPECT_EQ(asked, 3);
    // A teacher's permissions do not open the approvals of accounts, and the denial leads back home.
    app.signOut();
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    app.signIn(auth::LoginRole::teacher, QStringLiteral("teacher@gvs.test"), QStringLiteral("member-pass-1"));
    ASSERT_TRUE(app.reaches(QStringLiteral("/dashboard/teacher")));
    // The teacher is signed in and approved, so the refusal comes from the permissions and leads
    // to the denial page rather than to the sign-in page.
    app.router().go(QStringLiteral("/dashboard/school-admin/approvals"));
    ASSERT_EQ(app.location(), QStringLiteral("/unauthorized"));
    app.router().currentPage()->findChild<QPushButton *>(QStringLiteral("goBackHome"))->click();
    EXPECT_TRUE(app.reaches(QStringLiteral("/dashboard/teacher")));
    app.router().go(QStringLiteral("/dashboard/no-such-screen/x"));
    // An unknown address below /dashboard ends on the denial page, while one outside it, as in the
    // next step, gets the page that names the address.
    EXPECT_EQ(app.location(), QStringLiteral("/unauthorized"));
    app.router().go(QStringLiteral("/nowhere"));
    auto *message = app.router().currentPage()->findChild<QLabel *>(QStringLiteral("errorMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("No screen matches \u201C/nowhere\u201D."));
}

// Every member the school pays opens her own payslips from her portal's Salary page: "Payslip" leads to the payroll
// page, which lets her in and lists her payslip alone (found through the employee record the office linked to her
// account), without the office's controls.
TEST(ShellEndToEndTest, EveryMemberPaidByTheSchoolOpensHerOwnPayslipsFromHerPortal)
{
    const auto school = consoleSchool(QStringLiteral("pay"), QStringLiteral("admin@pay.test"));
    ASSERT_EQ(school.code, 0) << school.err.toStdString();
    const QString schoolId = consoleValue(school.out, "schoolId");
    const QString tenantId = consoleValue(school.out, "tenantId");
    platform::IdentityAdmin admin({}, platform::PasswordHashing::cheapest());
    auto documents = platform::CloudCore::shared()->openApp().value()->documents();
    const QDate today = QDate::currentDate();
    // The assertion leaves just this function, not the test: after a failed write the setup runs
    // on, with the failure recorded together with its path.
    const auto store = [&](const QString &path, const Json &data) {
        ASSERT_TRUE(QCoro::waitFor(documents->set(path, data)).has_value()) << path.toStdString();
    };
    // Stores a finished payslip for the current month. The employee id ties it to a person; the id
    // of the document plays no part in that.
    const auto payslip = [&](const QString &id, const QString &employeeId, const QString &name, double net) {
        hr::Payslip p;
        p.schoolId = schoolId;
        p.employeeId = employeeId;
        p.employeeName = name;
        p.month = today.month();
        p.year = today.year();
        p.gross = Money::fromRupees(net);
        p.net = Money::fromRupees(net);
        p.status = QStringLiteral("completed");
        store(QStringLiteral("hr_payslips/") + id, p.toFirestore());
    };
    // A colleague's payslip, of an employee linked to nobody here.
    hr::HrEmployee other;
    // No userId is set on this record. Its payslip is in the same school and month as the others,
    // so it would appear in the lists below if they were not narrowed to the member.
    other.id = QStringLiteral("emp-other");
    other.schoolId = schoolId;
    other.firstName = QStringLiteral("Omkar");
    other.lastName = QStringLiteral("Other");
    store(QStringLiteral("hr_employees/emp-other"), other.toFirestore());
    payslip(QStringLiteral("ps-other"), other.id, QStringLiteral("Omkar Other"), 99000);

    // Several stored roles sign in through the one "staff" choice on the sign-in screen, so the
    // choice and the role are kept apart. The route is the Salary page of the portal that the role
    // uses.
    struct Member
    {
        auth::LoginRole loginRole;
        auth::UserRole role;
        const char *first;
        const char *salary;
    };
    const Member members[] = {
        {auth::LoginRole::teacher, auth::UserRole::teacher, "Tara", "/dashboard/teacher/salary"},
        {auth::LoginRole::staff, auth::UserRole::librarian, "Lila", "/dashboard/staff/salary"},
        {auth::LoginRole::staff, auth::UserRole::transportManager, "Tarun", "/dashboard/staff/salary"},
        {auth::LoginRole::staff, auth::UserRole::inventoryManager, "Indu", "/dashboard/staff/salary"},
        {auth::LoginRole::staff, auth::UserRole::receptionist, "Rita", "/dashboard/staff/salary"},
    };
    // Counts from 1 and builds the ids: Tara gets emp-1 and ps-1, Lila emp-2 and ps-2. The second
    // loop starts again at 0 and walks the same table, so its ids match only while the order is
    // the same.
    int n = 0;
    for (const Member &m : members) {
        ++n;
        const QString email = QString::fromLatin1(m.first).toLower() + QStringLiteral("@pay.test");
        auto account = admin.createAccount(email, QStringLiteral("member-pass-1"));
        ASSERT_TRUE(account.has_value());
        store(QStringLiteral("users/") + account->user.uid,
              Json {{"email", email.toStdString()}, {"firstName", m.first}, {"lastName", "Member"},
                    {"role", auth::UserRoleX::storedText(m.role).toStdString()}, {"schoolId", schoolId.toStdString()},
                    {"tenantId", tenantId.toStdString()}, {"approved", true}, {"approvalStatus", "approved"}});
        hr::HrEmployee mine;
        mine.id = QStringLiteral("emp-%1").arg(n);
        mine.schoolId = schoolId;
        mine.firstName = QString::fromLatin1(m.first);
        mine.lastName = QStringLiteral("Member");
        // This is the link on which the whole test rests: it connects the account that signs in
        // with the employee the payslip belongs to.
        mine.userId = account->user.uid;
        store(QStringLiteral("hr_employees/") + mine.id, mine.toFirestore());
        // The amounts differ per member, from 20001 to 20005, so no two payslips hold the same
        // figures.
        payslip(QStringLiteral("ps-%1").arg(n), mine.id, mine.fullName(), 20000 + n);
    }

    ShellApp app;
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    n = 0;
    for (const Member &m : members) {
        ++n;
        SCOPED_TRACE(m.first);
        const QString email = QString::fromLatin1(m.first).toLower() + QStringLiteral("@pay.test");
        app.signIn(m.loginRole, email, QStringLiteral("member-pass-1"));
        // The homes differ between the roles, so it is enough that some dashboard page has opened.
        ASSERT_TRUE(waitUntil([&] { return app.location().startsWith(QLatin1String("/dashboard/")); }, 15000))
            << app.location().toStdString();
        app.router().go(QString::fromLatin1(m.salary));
        ASSERT_EQ(app.location(), QString::fromLatin1(m.salary));
        QAbstractItemView *rows = nullptr;
        // The list is looked up again on every try, because it may appear or be replaced while the
        // page loads. Exactly one row is required; a second one would be somebody else's payslip.
        ASSERT_TRUE(waitUntil([&] {
            rows = app.router().currentPage()->findChild<QAbstractItemView *>();
            return rows && rows->isVisible() && rows->model()->rowCount() == 1;
        }, 15000));
        // "Payslip" on her row.
        rows->setFocus();
        rows->setCurrentIndex(rows->model()->index(0, 0));
        QTest::keyClick(rows, Qt::Key_Return);
        ASSERT_EQ(app.location(), QStringLiteral("/dashboard/hr/payroll"));
        auto *page = qobject_cast<hr::HrPayrollScreen *>(app.router().currentPage());
        ASSERT_NE(page, nullptr);
        // Six payslips are stored for this school by now, five members' and the colleague's, and
        // the page must hold one.
        ASSERT_TRUE(waitUntil([&] { return page->payslips().size() == 1; }, 15000)) << page->payslips().size();
        EXPECT_EQ(page->payslips().front().employeeId, QStringLiteral("emp-%1").arg(n));
        // The page is shared with the office, so it has to hide the controls for generating
        // payslips and for salary structures from a member.
        EXPECT_FALSE(page->generateButton()->isVisible());
        EXPECT_FALSE(page->structureList()->isVisible());
        app.signOut();
        ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    }
}

TEST(SignInScreenTest, RefusesIncompleteFormsWithoutCallingTheBackEnd)
{
    ShellApp app;
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    auto *login = qobject_cast<auth::LoginScreen *>(app.router().currentPage());
    ASSERT_NE(login, nullptr);
    auto *email = login->findChild<QLineEdit *>(QStringLiteral("loginEmail"));

    // No role chosen.
    email->setText(QStringLiteral("someone@school.in"));
    login->findChild<QLineEdit *>(QStringLiteral("loginPassword"))->setText(QStringLiteral("whatever-1"));
    login->handleSignIn();
    EXPECT_EQ(app.toastText(), QStringLiteral("Select your role before signing in."));
    // Both the identity service and the program's own state are checked, so an attempt that
    // reached the service would be noticed.
    EXPECT_FALSE(app.identity->currentUser());
    EXPECT_TRUE(app.container->read(auth::authProvider).isUnauthenticated());

    // A bad e-mail is shown under the field.
    email->setText(QStringLiteral("not-an-email"));
    // The role is chosen now; without it the earlier message would come up again and the address
    // would not be judged.
    login->selectRole(auth::LoginRole::teacher);
    login->handleSignIn();
    EXPECT_EQ(login->findChild<QLabel *>(QStringLiteral("loginEmailError"))->text(), QStringLiteral("Invalid email address."));

    // "Forgot Password?" without an e-mail.
    email->clear();
    login->handleForgotPassword();
    EXPECT_EQ(app.toastText(), QStringLiteral("Email address is required."));

    // Remember-me starts on and follows the box.
    auto *remember = login->findChild<QCheckBox *>(QStringLiteral("loginRememberMe"));
    EXPECT_TRUE(remember->isChecked());
    remember->click();
    // The state behind the form is read, not the box, to show that the click has reached the value
    // used at sign-in.
    EXPECT_FALSE(app.container->read(auth::loginFormProvider).rememberMe);
}

// "Forgot Password?" sends no e-mail: it says where the request went, and the screen claims nothing the
// program is not.
TEST(SignInScreenTest, ForgotPasswordSaysWhereTheRequestWent)
{
    ShellApp app;
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    auto *login = qobject_cast<auth::LoginScreen *>(app.router().currentPage());
    ASSERT_NE(login, nullptr);
    // No account is made for this address in this test; the message is expected all the same.
    login->findChild<QLineEdit *>(QStringLiteral("loginEmail"))->setText(QStringLiteral("someone@school.in"));
    login->handleForgotPassword();
    // Waits for a toast that names the address rather than for any toast, and allows for the
    // request taking a while.
    ASSERT_TRUE(waitUntil([&] { return app.toastText().contains(QStringLiteral("someone@school.in")); }, 10000))
        << app.toastText().toStdString();
    EXPECT_TRUE(app.toastText().contains(QStringLiteral("has gone to the system administrator"))) << app.toastText().toStdString();
    EXPECT_FALSE(app.toastText().contains(QStringLiteral("inbox"))) << app.toastText().toStdString();
    // Collects the labels and the placeholder texts of the whole page, whether visible or not, so
    // a claim in a hidden part is found as well.
    QStringList words;
    for (const QLabel *label : login->findChildren<QLabel *>()) {
        words << label->text();
    }
    for (const QLineEdit *edit : login->findChildren<QLineEdit *>()) {
        words << edit->placeholderText();
    }
    const QString all = words.join(QLatin1Char('\n'));
    for (const char *claim : {"Web, Desktop & Mobile", "tenant doc id", "Tenant ID"}) {
        EXPECT_FALSE(all.contains(QString::fromUtf8(claim))) << claim;
    }
}

// A desk whose session the back end ends (the password changed elsewhere) comes back to the sign-in screen
// saying why; signing out oneself shows no such word.
TEST(SignInScreenTest, ASessionEndedElsewhereSaysWhyOnTheSignInScreen)
{
    const auto made = runConsole({QStringLiteral("create-superadmin"), QStringLiteral("--email"),
                                    QStringLiteral("revoked-operator@veltra.test"), QStringLiteral("--first-name"),
                                    QStringLiteral("Rhea"), QStringLiteral("--password-stdin")},
                                   QStringLiteral("operator-pass-1\n"));
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    ShellApp app;
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    // Gives the text of the notice, or nothing when another page is current or the notice is
    // hidden. It looks up the page on every call, so it can be polled while the program moves from
    // the dashboard to the sign-in page.
    const auto notice = [&app]() -> QString {
        auto *login = qobject_cast<auth::LoginScreen *>(app.router().currentPage());
        auto *frame = login ? login->findChild<QWidget *>(QStringLiteral("signedOutNotice")) : nullptr;
        return frame && !frame->isHidden()
            ? login->findChild<QLabel *>(QStringLiteral("signedOutNoticeText"))->text()
            : QString();
    };
    EXPECT_EQ(notice(), QString()) << "nothing ended at the start";

    app.signIn(auth::LoginRole::superAdmin, QStringLiteral("revoked-operator@veltra.test"),
               QStringLiteral("operator-pass-1"));
    ASSERT_TRUE(app.reaches(QStringLiteral("/dashboard/super-admin"))) << app.location().toStdString();
    // Read while the session is still alive; after it has ended there is no current user to take
    // it from.
    const QString uid = app.identity->currentUser().value().uid;
    platform::IdentityAdmin admin({}, platform::PasswordHashing::cheapest());
    // The password is changed past the running program, as it would be from another desk, so the
    // program does not learn of it yet.
    ASSERT_TRUE(admin.setPassword(uid, QStringLiteral("operator-pass-2")).has_value());
    // Another part of the program asks for a fresh token: the identity service reports the session ended.
    EXPECT_FALSE(QCoro::waitFor(app.identity->getIdToken(true)));
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    // The notice may be filled in after the route has changed, so it is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), QStringLiteral("You were signed out because your password was changed or your session was "
                                       "ended elsewhere. Sign in again."));

    // Signed in with the new password and out again by hand: the sign-in screen has nothing to explain.
    app.signIn(auth::LoginRole::superAdmin, QStringLiteral("revoked-operator@veltra.test"),
               QStringLiteral("operator-pass-2"));
    ASSERT_TRUE(app.reaches(QStringLiteral("/dashboard/super-admin"))) << app.location().toStdString();
    app.signOut();
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    // The earlier notice must not come back: it belongs to the session that was ended, not to
    // every sign-out.
    EXPECT_EQ(notice(), QString());
}

TEST(SignInScreenTest, ForcedChangeWithoutASignedInIdentityWritesNothing)
{
    ShellApp app;
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    // Built directly on the container, outside the router, which would not show this page to
    // someone who is not signed in.
    auth::ForcePasswordChangeScreen screen(*app.container);
    // The two entries match and are long enough at 13 characters, so the form's own checks pass
    // and the lack of a user is what stops the change.
    screen.findChild<QLineEdit *>(QStringLiteral("newPassword"))->setText(QStringLiteral("long-enough-1"));
    screen.findChild<QLineEdit *>(QStringLiteral("confirmPassword"))->setText(QStringLiteral("long-enough-1"));
    QString navigated;
    // Connected before submit() so that a request to leave the page cannot be missed; the text
    // stays empty if none is made.
    QObject::connect(&screen, &auth::ForcePasswordChangeScreen::navigateRequested, &screen,
                     [&](const QString &l) { navigated = l; });
    screen.submit();
    ASSERT_TRUE(waitUntil([&] { return !screen.isSubmitting(); }));
    // This page stands in no main window, so its toast is looked for among its own children.
    const auto toasts = screen.findChildren<presentation::Toast *>();
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts.front()->text(), QStringLiteral("Not signed in"));
    EXPECT_TRUE(navigated.isEmpty());
}

// Renders the sign-in screen, the forced password change and a signed-in home in both themes as PNG files.
// Runs only when VELTRA_SCREENSHOT_DIR names a folder:
//     VELTRA_SCREENSHOT_DIR=/tmp/shots build/dev/bin/veltra_shell_tests --gtest_filter='ShellScreenshots*'
TEST(ShellScreenshots, SignInAndHomeInBothThemes)
{
    const QString dir = qEnvironmentVariable("VELTRA_SCREENSHOT_DIR");
    // Skipped rather than passed, so that a run without the folder does not look as if pictures
    // had been made.
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_SCREENSHOT_DIR to render the screens";
    }
    ASSERT_TRUE(QDir().mkpath(dir));
    const auto school = consoleSchool(QStringLiteral("SHOTS"), QStringLiteral("asha@shots.test"),
                                      {QStringLiteral("--admin-last-name"), QStringLiteral("Rao")});
    ASSERT_EQ(school.code, 0) << school.err.toStdString();

    ShellApp app;
    app.root->resize(1440, 900);
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    auto &appearance = app.container->read(theme::appearanceControllerProvider.notifier());
    // Pending events are handled first so that a new theme, size or page is laid out before the
    // widget is drawn into the picture.
    const auto shoot = [&](const char *name) {
        QCoreApplication::processEvents();
        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
        EXPECT_TRUE(app.root->grab().save(path)) << path.toStdString();
    };
    // Dark comes last and stays set, which is why the pictures after this loop carry "dark" in
    // their names.
    for (const auto mode : {theme::ThemeMode::light, theme::ThemeMode::dark}) {
        appearance.setThemeMode(mode);
        shoot(mode == theme::ThemeMode::light ? "sign-in-light" : "sign-in-dark");
    }
    app.root->resize(640, 900);
    shoot("sign-in-narrow-dark");
    app.root->resize(1440, 900);
    app.signIn(auth::LoginRole::schoolAdmin, QStringLiteral("asha@shots.test"), QStringLiteral("temporary-1"));
    ASSERT_TRUE(app.reaches(QStringLiteral("/force-password-change")));
    shoot("forced-change-dark");
    ASSERT_NO_FATAL_FAILURE(app.replaceTemporaryPassword());
    ASSERT_TRUE(app.reaches(QStringLiteral("/dashboard/school-admin")));
    app.inbox->feed.add({shellNotification("n1", false, false), shellNotification("n2", false, false),
                         shellNotification("n3", false, false)});
    // The badge is waited for so that the pictures of the home show it with its count of three.
    ASSERT_TRUE(waitUntil([&] {
        auto *badge = app.shell()->findChild<QLabel *>(QStringLiteral("notificationsBadge"));
        return badge && !badge->isHidden();
    }));
    for (const auto mode : {theme::ThemeMode::light, theme::ThemeMode::dark}) {
        appearance.setThemeMode(mode);
        shoot(mode == theme::ThemeMode::light ? "home-light" : "home-dark");
    }
    app.router().go(QStringLiteral("/dashboard/notifications"));
    shoot("notifications-dark");
    // A school administrator may not open the operator's home, which is a simple way to reach the
    // denial page.
    app.router().go(QStringLiteral("/dashboard/super-admin"));
    ASSERT_EQ(app.location(), QStringLiteral("/unauthorized"));
    shoot("access-denied-dark");
    // The applicants' pages, as someone without a profile sees them.
    for (const bool waiting : {true, false}) {
        // The cast gives both branches the same pointer type. The page belongs to the unique_ptr
        // and is destroyed at the end of each round.
        std::unique_ptr<QWidget> page(waiting ? static_cast<QWidget *>(new auth::WaitingApprovalScreen(*app.container))
                                              : new auth::RejectedApprovalScreen(*app.container));
        page->resize(1440, 900);
        page->show();
        QCoreApplication::processEvents();
        const QString path = dir + (waiting ? QStringLiteral("/waiting-approval-dark.png")
                                            : QStringLiteral("/rejected-approval-dark.png"));
        EXPECT_TRUE(page->grab().save(path)) << path.toStdString();
    }
}

// Shows the student form with its required marks and the question that a sidebar click on typed input asks,
// in both themes, and photographs the whole screen (dialog included). Runs only when VELTRA_SCREENSHOT_DIR
// names a folder, on a real display:
//     QT_QPA_PLATFORM=xcb DISPLAY=:1 VELTRA_SCREENSHOT_DIR=/tmp/shots build/dev/bin/veltra_shell_tests
//         --gtest_filter='ShellScreenshots.FormGuard*'
TEST(ShellScreenshots, FormGuardInBothThemes)
{
    const QString dir = qEnvironmentVariable("VELTRA_SCREENSHOT_DIR");
    // The pictures are taken from the screen itself, which the offscreen platform does not have.
    if (dir.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen")) {
        GTEST_SKIP() << "set VELTRA_SCREENSHOT_DIR and use a real display to photograph the form";
    }
    ASSERT_TRUE(QDir().mkpath(dir));
    const auto school = consoleSchool(QStringLiteral("FORMS"), QStringLiteral("asha@forms.test"));
    ASSERT_EQ(school.code, 0) << school.err.toStdString();
    ShellApp app;
    app.root->resize(1440, 900);
    app.root->move(0, 0);
    app.root->show();
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    app.signIn(auth::LoginRole::schoolAdmin, QStringLiteral("asha@forms.test"), QStringLiteral("temporary-1"));
    ASSERT_NO_FATAL_FAILURE(app.replaceTemporaryPassword());
    ASSERT_TRUE(app.reaches(QStringLiteral("/dashboard/school-admin")));
    // Photographs the screen and not the root widget, because a dialog is a window of its own and
    // would not be in the widget's picture. The pause gives the display time to draw.
    const auto shootScreen = [&](const QString &name) {
        QCoreApplication::processEvents();
        QTest::qWait(300);
        const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path)) << path.toStdString();
    };
    auto &appearance = app.container->read(theme::appearanceControllerProvider.notifier());
    for (const auto mode : {theme::ThemeMode::light, theme::ThemeMode::dark}) {
        const QString suffix = mode == theme::ThemeMode::light ? QStringLiteral("-light") : QStringLiteral("-dark");
        appearance.setThemeMode(mode);
        // The first round ends on the teachers page, so the second one opens the form again and
        // types into it anew.
        app.router().go(QStringLiteral("/dashboard/students/new"));
        auto *form = qobject_cast<students::StudentFormScreen *>(app.router().currentPage());
        ASSERT_NE(form, nullptr);
        auto *first = form->textField(QStringLiteral("firstName"));
        first->lineEdit()->setFocus();
        // Something has to be typed, or the form would let the sidebar click through without a
        // question.
        QTest::keyClicks(first->lineEdit(), QStringLiteral("Asha"));
        auto *scroll = form->findChild<QScrollArea *>(QStringLiteral("studentFormScroll"));
        // Scrolls down to the father's name with a margin of 200 pixels, so that the fields around
        // it are in the picture too.
        scroll->ensureWidgetVisible(form->textField(QStringLiteral("fatherName")), 0, 200);
        shootScreen(QStringLiteral("student-form") + suffix);
        // The sidebar click asks; the photograph is taken while the question shows, then it is answered "Discard".
        QTimer::singleShot(600, [&] {
            shootScreen(QStringLiteral("discard-changes") + suffix);
            // The dialog is searched for among the top-level windows, since the test holds no
            // pointer to it. Without the press on its button the click below would wait for good.
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (auto *dialog = qobject_cast<presentation::ConfirmDialog *>(top); dialog && dialog->isVisible()) {
                    dialog->confirmButton()->click();
                }
            }
        });
        app.shell()->sidebar()->findChild<QAbstractButton *>(QStringLiteral("nav_/dashboard/teachers"))->click();
        // Reached after the dialog has been answered, so the new location shows that discarding
        // let the navigation go on.
        EXPECT_EQ(app.location(), QStringLiteral("/dashboard/teachers"));
    }
}

TEST(ShellThemeTest, ThemeChoicePersistsAcrossRestarts)
{
    // Declared before the apps and so removed after them; its file is what the three starts have
    // in common.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("preferences.json"));
    {
        // The block ends the first program completely before the second one reads the file, as a
        // restart would. Each start gets a preferences object of its own, so nothing is passed on
        // in memory.
        ShellApp app(std::make_shared<platform::JsonFilePreferences>(path));
        ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
        EXPECT_EQ(app.container->read(theme::themeModeProvider), theme::ThemeMode::dark) << "an empty store starts dark";
        EXPECT_TRUE(theme::AppTheme::current().isDark());
        // Changes dark to light, the opposite of what an empty store gives, so the second start
        // cannot pass by falling back to the default.
        app.container->read(theme::appearanceControllerProvider.notifier()).toggleTheme();
        EXPECT_FALSE(theme::AppTheme::current().isDark());
    }
    {
        ShellApp app(std::make_shared<platform::JsonFilePreferences>(path));
        ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
        EXPECT_EQ(app.container->read(theme::themeModeProvider), theme::ThemeMode::light);
        EXPECT_FALSE(theme::AppTheme::current().isDark()) << "the stored light theme is applied at start";
        // Back to dark: the third start shows that a stored choice can be replaced and does not
        // stay at the first value written.
        app.container->read(theme::appearanceControllerProvider.notifier()).toggleTheme();
    }
    ShellApp app(std::make_shared<platform::JsonFilePreferences>(path));
    EXPECT_EQ(app.container->read(theme::themeModeProvider), theme::ThemeMode::dark);
    EXPECT_TRUE(theme::AppTheme::current().isDark());
}

TEST(PushRoutingTest, TappedMessagesOpenTheirLinkOrTheirTypesPage)
{
    // One message: its data as key and value pairs, and the route it should open.
    struct Case
    {
        std::vector<std::pair<const char *, const char *>> data;
        const char *expected;
    };
    // The first rows are links that are accepted, with blanks trimmed and the query kept. Then
    // come links that are turned down: "/dashboard/library" with type school_signup opens that
    // type's page, and "/dashboard/fees" with type fee_due, which has no page of its own, opens
    // the notifications. The last rows have no link, so the type alone decides, and an empty
    // message opens the notifications.
    const Case cases[] = {
        {{{"deepLink", "  /dashboard/tasks?task=t1  "}, {"type", "task_assigned"}}, "/dashboard/tasks?task=t1"},
        {{{"link", "/dashboard/saas/tenants"}, {"route", "/dashboard/other"}, {"type", "school_signup"}},
         "/dashboard/saas/tenants"},
        {{{"route", "/dashboard/communications/notices"}}, "/dashboard/communications/notices"},
        // A link its type does not carry (anyone may send one) opens the type's page, or the notifications.
        {{{"route", "/dashboard/library"}, {"type", "school_signup"}}, "/dashboard/saas/tenants"},
        {{{"deepLink", "/dashboard/certificates/generate?type=transfer&studentId=s1&autoArchive=1"}},
         "/dashboard/notifications"},
        {{{"link", "/dashboard/fees"}, {"type", "fee_due"}}, "/dashboard/notifications"},
        {{{"deepLink", "   "}, {"link", "/dashboard/fees"}, {"type", "role_signup"}}, "/dashboard/school-admin/approvals"},
        {{{"type", "school_signup"}}, "/dashboard/saas/tenants"},
        {{{"type", "role_signup"}}, "/dashboard/school-admin/approvals"},
        {{{"type", "fee_due"}}, "/dashboard/notifications"},
        {{}, "/dashboard/notifications"},
    };
    for (const Case &c : cases) {
        // Built afresh for every row, so that a key from one message cannot influence the next.
        QMap<QString, QString> data;
        for (const auto &[key, value] : c.data) {
            data.insert(QString::fromLatin1(key), QString::fromLatin1(value));
        }
        EXPECT_EQ(startup::fcmRouteFor(data).toStdString(), c.expected) << c.data.size() << " keys";
    }
}

} // namespace veltra::test
