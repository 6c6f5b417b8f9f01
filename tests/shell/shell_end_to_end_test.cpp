#include "backend_console/backend_console.h"
#include "core/router/app_router.h"
#include "core/router/nav_destinations.h"
#include "features/auth/domain/app_user.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/auth/presentation/force_password_change_screen.h"
#include "features/auth/presentation/login_form_notifier.h"
#include "features/auth/presentation/login_screen.h"
#include "features/saas/data/cloud_instance_providers.h"
#include "startup/veltra_school_erp_app.h"
#include "support/test_env.h"
#include "veltra/foundation/json.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/identity_admin.h"
#include "veltra/platform/preferences.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>

namespace veltra::test {

namespace {

struct ConsoleAnswer
{
    int code = 0;
    QString out;
    QString err;
};

ConsoleAnswer shellConsole(const QStringList &arguments, QString input = {})
{
    ConsoleAnswer answer;
    QTextStream in(&input);
    QTextStream out(&answer.out);
    QTextStream err(&answer.err);
    answer.code = tools::runBackendConsole(arguments, in, out, err);
    return answer;
}

// The program's root widget over this process's embedded back end, with every provider as the program has it.
class ShellApp
{
public:
    ShellApp()
    {
        EXPECT_TRUE(platform::CloudCore::shared()->openApp().has_value());
        platform::EmbeddedIdentityOptions options;
        options.persistSession = false;
        identity = std::make_shared<platform::EmbeddedIdentityService>(options);
        preferences = std::make_shared<platform::MemoryPreferences>();
        std::vector<providers::Override> overrides;
        overrides.push_back(saas::firebaseAuthInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::IdentityService>(identity)));
        overrides.push_back(auth::authPreferencesProvider.overrideWithValue(
            std::static_pointer_cast<platform::Preferences>(preferences)));
        container = std::make_unique<providers::ProviderContainer>(std::move(overrides));
        root = std::make_unique<startup::VeltraSchoolErpApp>(*container);
        root->resize(1280, 800);
        root->show();
    }
    ~ShellApp()
    {
        root.reset();
        container.reset();
    }

    router::Router &router() { return root->appRouter().router(); }
    QString location() { return router().location(); }
    bool reaches(const QString &location, int timeoutMs = 15000)
    {
        return waitUntil([&] { return this->location() == location; }, timeoutMs);
    }
    template<typename T> T *find(const char *name)
    {
        return root->findChild<T *>(QString::fromLatin1(name));
    }

    void signIn(auth::LoginRole role, const QString &email, const QString &password)
    {
        auto *login = qobject_cast<auth::LoginScreen *>(router().currentPage());
        ASSERT_NE(login, nullptr) << location().toStdString();
        login->selectRole(role);
        login->findChild<QLineEdit *>(QStringLiteral("loginEmail"))->setText(email);
        login->findChild<QLineEdit *>(QStringLiteral("loginPassword"))->setText(password);
        login->findChild<QPushButton *>(QStringLiteral("loginSignIn"))->click();
    }

    QStringList sidebarLabels()
    {
        QStringList labels;
        auto *nav = router().shellFrame() ? router().shellFrame()->findChild<QListWidget *>(QStringLiteral("sidebarNav"))
                                          : nullptr;
        for (int i = 0; nav && i < nav->count(); ++i) {
            labels << nav->item(i)->text();
        }
        return labels;
    }

    void signOut()
    {
        ASSERT_NE(router().shellFrame(), nullptr);
        auto *button = router().shellFrame()->findChild<QPushButton *>(QStringLiteral("sidebarSignOut"));
        ASSERT_NE(button, nullptr);
        button->click();
    }

    std::shared_ptr<platform::EmbeddedIdentityService> identity;
    std::shared_ptr<platform::MemoryPreferences> preferences;
    std::unique_ptr<providers::ProviderContainer> container;
    std::unique_ptr<startup::VeltraSchoolErpApp> root;
};

QStringList labelsOf(auth::UserRole role)
{
    QStringList labels;
    for (const auto &item : router::navItems(router::probeUser(role))) {
        labels << item.label;
    }
    return labels;
}

QString consoleValue(const QString &text, const char *key)
{
    const QRegularExpression pattern(QString::fromLatin1(key) + QStringLiteral("=(\\S+)"));
    return pattern.match(text).captured(1);
}

} // namespace

TEST(BackendConsoleTest, HelpPrintsUsageAndUnknownOptionsAreRefused)
{
    const auto help = shellConsole({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.startsWith(QLatin1String("usage: veltra_backend_console"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QLatin1String("create-school")));

    const auto unknown = shellConsole({QStringLiteral("list-accounts"), QStringLiteral("--nmae"), QStringLiteral("x")});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_TRUE(unknown.err.startsWith(QLatin1String("unknown option --nmae"))) << unknown.err.toStdString();
    const auto misplaced = shellConsole({QStringLiteral("list-accounts"), QStringLiteral("--name"), QStringLiteral("x")});
    EXPECT_EQ(misplaced.code, 2);
    EXPECT_TRUE(misplaced.err.startsWith(QLatin1String("list-accounts does not take --name")));
    const auto stray = shellConsole({QStringLiteral("enable"), QStringLiteral("--email"), QStringLiteral("a@b.in"),
                                     QStringLiteral("extra")});
    EXPECT_EQ(stray.code, 2);
}

TEST(ShellEndToEndTest, EachRoleSignsInToItsHomeInsideTheFrameAndSignsOut)
{
    // The operator, made with the back-end console.
    const auto made = shellConsole({QStringLiteral("create-superadmin"), QStringLiteral("--email"),
                                    QStringLiteral("operator@veltra.test"), QStringLiteral("--first-name"),
                                    QStringLiteral("Olga"), QStringLiteral("--password-stdin")},
                                   QStringLiteral("operator-pass-1\n"));
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    // The first school and its administrator, with a temporary password.
    const auto school = shellConsole({QStringLiteral("create-school"), QStringLiteral("--code"), QStringLiteral("gvs"),
                                      QStringLiteral("--name"), QStringLiteral("Green Valley School"),
                                      QStringLiteral("--admin-email"), QStringLiteral("admin@gvs.test"),
                                      QStringLiteral("--admin-first-name"), QStringLiteral("Asha"),
                                      QStringLiteral("--password-stdin")},
                                     QStringLiteral("temporary-1\n"));
    ASSERT_EQ(school.code, 0) << school.err.toStdString();
    const QString schoolId = consoleValue(school.out, "schoolId");
    const QString tenantId = consoleValue(school.out, "tenantId");
    ASSERT_FALSE(schoolId.isEmpty());
    EXPECT_EQ(shellConsole({QStringLiteral("create-school"), QStringLiteral("--code"), QStringLiteral("GVS"),
                            QStringLiteral("--name"), QStringLiteral("Again"), QStringLiteral("--admin-email"),
                            QStringLiteral("again@gvs.test")})
                  .code,
              1)
        << "a school code is registered once";

    // A teacher and a parent of that school.
    platform::IdentityAdmin admin({}, platform::PasswordHashing::cheapest());
    auto documents = platform::CloudCore::shared()->openApp().value()->documents();
    for (const auto &[email, role] : {std::pair<const char *, const char *> {"teacher@gvs.test", "teacher"},
                                      std::pair<const char *, const char *> {"parent@gvs.test", "parent"}}) {
        auto account = admin.createAccount(QString::fromLatin1(email), QStringLiteral("member-pass-1"));
        ASSERT_TRUE(account.has_value());
        const Json profile = {{"email", email},      {"firstName", "Member"},           {"lastName", role},
                              {"role", role},        {"schoolId", schoolId.toStdString()}, {"tenantId", tenantId.toStdString()},
                              {"approved", true},    {"approvalStatus", "approved"}};
        ASSERT_TRUE(QCoro::waitFor(documents->set(QStringLiteral("users/") + account->user.uid, profile)).has_value());
    }

    ShellApp app;
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));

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
    for (const Member &m : members) {
        SCOPED_TRACE(m.email);
        app.signIn(m.loginRole, QString::fromLatin1(m.email), QString::fromLatin1(m.password));
        ASSERT_TRUE(app.reaches(QString::fromLatin1(m.home))) << app.location().toStdString();
        ASSERT_NE(app.router().shellFrame(), nullptr) << "the home is shown inside the main frame";
        EXPECT_EQ(app.router().currentPage()->objectName().toStdString(), m.homeScreen);
        EXPECT_EQ(app.sidebarLabels(), labelsOf(m.role));
        app.signOut();
        ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    }

    // The school administrator must replace the temporary password first.
    app.signIn(auth::LoginRole::schoolAdmin, QStringLiteral("admin@gvs.test"), QStringLiteral("temporary-1"));
    ASSERT_TRUE(app.reaches(QStringLiteral("/force-password-change"))) << app.location().toStdString();
    app.router().go(QStringLiteral("/dashboard/students"));
    EXPECT_EQ(app.location(), QStringLiteral("/force-password-change")) << "nothing else opens before the change";
    auto *change = qobject_cast<auth::ForcePasswordChangeScreen *>(app.router().currentPage());
    ASSERT_NE(change, nullptr);
    change->findChild<QLineEdit *>(QStringLiteral("newPassword"))->setText(QStringLiteral("short7!"));
    change->findChild<QLineEdit *>(QStringLiteral("confirmPassword"))->setText(QStringLiteral("short7!"));
    change->submit();
    EXPECT_FALSE(change->isSubmitting());
    EXPECT_EQ(change->findChild<QLabel *>(QStringLiteral("newPasswordError"))->text(),
              QStringLiteral("Password must contain at least 8 characters."));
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
    EXPECT_EQ(profile->data.value("mustChangePassword", true), false);
    app.signOut();
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));

    // The new password works and the change is not asked again.
    app.signIn(auth::LoginRole::schoolAdmin, QStringLiteral("admin@gvs.test"), QStringLiteral("school-admin-2"));
    ASSERT_TRUE(app.reaches(QStringLiteral("/dashboard/school-admin"))) << app.location().toStdString();
    // A teacher's permissions do not open the approvals of accounts, and the denial leads back home.
    app.signOut();
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    app.signIn(auth::LoginRole::teacher, QStringLiteral("teacher@gvs.test"), QStringLiteral("member-pass-1"));
    ASSERT_TRUE(app.reaches(QStringLiteral("/dashboard/teacher")));
    app.router().go(QStringLiteral("/dashboard/school-admin/approvals"));
    ASSERT_EQ(app.location(), QStringLiteral("/unauthorized"));
    app.router().currentPage()->findChild<QPushButton *>(QStringLiteral("goBackHome"))->click();
    EXPECT_TRUE(app.reaches(QStringLiteral("/dashboard/teacher")));
    app.router().go(QStringLiteral("/dashboard/no-such-screen/x"));
    EXPECT_EQ(app.location(), QStringLiteral("/unauthorized"));
    app.router().go(QStringLiteral("/nowhere"));
    auto *message = app.router().currentPage()->findChild<QLabel *>(QStringLiteral("errorMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("No screen matches \u201C/nowhere\u201D."));
}

TEST(SignInScreenTest, RefusesIncompleteFormsWithoutCallingTheBackEnd)
{
    ShellApp app;
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    auto *login = qobject_cast<auth::LoginScreen *>(app.router().currentPage());
    ASSERT_NE(login, nullptr);
    auto *snackbar = login->findChild<QLabel *>(QStringLiteral("snackbar"));
    auto *email = login->findChild<QLineEdit *>(QStringLiteral("loginEmail"));

    // No role chosen.
    email->setText(QStringLiteral("someone@school.in"));
    login->findChild<QLineEdit *>(QStringLiteral("loginPassword"))->setText(QStringLiteral("whatever-1"));
    login->handleSignIn();
    EXPECT_EQ(snackbar->text(), QStringLiteral("Select your role before signing in."));
    EXPECT_FALSE(app.identity->currentUser());
    EXPECT_TRUE(app.container->read(auth::authProvider).isUnauthenticated());

    // A bad e-mail is shown under the field.
    email->setText(QStringLiteral("not-an-email"));
    login->selectRole(auth::LoginRole::teacher);
    login->handleSignIn();
    EXPECT_EQ(login->findChild<QLabel *>(QStringLiteral("loginEmailError"))->text(), QStringLiteral("Invalid email address."));

    // "Forgot Password?" without an e-mail.
    email->clear();
    login->handleForgotPassword();
    EXPECT_EQ(snackbar->text(), QStringLiteral("Email address is required."));

    // Remember-me starts on and follows the box.
    auto *remember = login->findChild<QCheckBox *>(QStringLiteral("loginRememberMe"));
    EXPECT_TRUE(remember->isChecked());
    remember->click();
    EXPECT_FALSE(app.container->read(auth::loginFormProvider).rememberMe);
}

TEST(SignInScreenTest, ForcedChangeWithoutASignedInIdentityWritesNothing)
{
    ShellApp app;
    ASSERT_TRUE(app.reaches(QStringLiteral("/login")));
    auth::ForcePasswordChangeScreen screen(*app.container);
    screen.findChild<QLineEdit *>(QStringLiteral("newPassword"))->setText(QStringLiteral("long-enough-1"));
    screen.findChild<QLineEdit *>(QStringLiteral("confirmPassword"))->setText(QStringLiteral("long-enough-1"));
    QString navigated;
    QObject::connect(&screen, &auth::ForcePasswordChangeScreen::navigateRequested, &screen,
                     [&](const QString &l) { navigated = l; });
    screen.submit();
    ASSERT_TRUE(waitUntil([&] { return !screen.isSubmitting(); }));
    EXPECT_EQ(screen.findChild<QLabel *>(QStringLiteral("snackbar"))->text(), QStringLiteral("Not signed in"));
    EXPECT_TRUE(navigated.isEmpty());
}

} // namespace veltra::test
