#include "user_management_support.h"

#include "core/presentation/data_list.h"
#include "core/presentation/form_view.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/theme/app_theme.h"
#include "features/users/presentation/user_form_screen.h"
#include "features/users/presentation/user_management_screen.h"
#include "features/users/presentation/user_providers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>

using namespace veltra;
using users::ManagedUserRole;
using users::UserFormScreen;
using users::UserManagementScreen;

namespace {

QString userScreensToast(QWidget *window)
{
    QString text;
    for (auto *toast : window->findChildren<presentation::Toast *>()) {
        if (toast->isVisible()) {
            text = toast->text();
        }
    }
    return text;
}

// Twenty-five accounts of school S1 (every fifth inactive) and its administrator, signed in; the screens
// run on a container whose repository is the administrator's.
class UserScreensTest : public test::UserManagementBackendTest
{
protected:
    void SetUp() override
    {
        UserManagementBackendTest::SetUp();
        adminUid = account(QStringLiteral("admin@s1.in"), profileOf("schooladmin", "S1"));
        const qint64 base = 1'760'000'000'000;
        for (int i = 0; i < 25; ++i) {
            Json p = profileOf(i % 2 == 0 ? "teacher" : "parent", "S1");
            p["email"] = QStringLiteral("user%1@s1.in").arg(i).toStdString();
            p["firstName"] = "User";
            p["lastName"] = std::to_string(i);
            p["isActive"] = i % 5 != 0;
            p["createdAt"] = platform::cloud::timestampValue(Timestamp::fromMillis(base - qint64(i) * 3600000));
            put(QStringLiteral("users/u%1").arg(i, 2, 10, QLatin1Char('0')), p);
        }
        signIn(QStringLiteral("admin@s1.in"));
        users::UserAdministrator administrator;
        administrator.uid = adminUid;
        administrator.role = QStringLiteral("schooladmin");
        administrator.schoolId = QStringLiteral("S1");
        std::vector<providers::Override> overrides;
        overrides.push_back(users::userAdministratorProvider.overrideWithValue(administrator));
        overrides.push_back(users::userRepositoryProvider.overrideWithValue(
            std::shared_ptr<users::UserRepository>(repository(adminUid, "schooladmin", QStringLiteral("S1")))));
        container = std::make_unique<providers::ProviderContainer>(std::move(overrides));
        window = std::make_unique<QWidget>();
        window->resize(1200, 800);
    }

    void TearDown() override
    {
        window.reset();
        container.reset();
    }

    UserManagementScreen *openList()
    {
        auto *screen = new UserManagementScreen(*container, [this](const QString &to) { visited << to; }, window.get());
        screen->resize(window->size());
        window->show();
        return screen;
    }

    UserFormScreen *openForm(std::optional<QString> id)
    {
        auto *screen = new UserFormScreen(*container, std::move(id), [this](const QString &to) { visited << to; },
                                          window.get());
        screen->resize(window->size());
        window->show();
        return screen;
    }

    static bool loaded(UserManagementScreen *screen)
    {
        return screen->list()->state() != presentation::DataList::State::loading;
    }

    static QLineEdit *field(UserFormScreen *form, const char *key)
    {
        return form->form()->textField(QString::fromLatin1(key))->lineEdit();
    }

    QString adminUid;
    std::unique_ptr<providers::ProviderContainer> container;
    std::unique_ptr<QWidget> window;
    QStringList visited;
};

} // namespace

TEST_F(UserScreensTest, ListOffersAddThatOpensTheNewUserForm)
{
    auto *screen = openList();
    QPushButton *add = nullptr;
    for (auto *button : screen->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Add") && button->isVisibleTo(screen)) {
            add = button;
        }
    }
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(visited, QStringList {QStringLiteral("/dashboard/users/new")});
}

TEST_F(UserScreensTest, ListPagesFiltersAndDeletesAfterAsking)
{
    auto *screen = openList();
    ASSERT_TRUE(test::waitUntil([&] { return loaded(screen) && screen->shownIds().size() == 20; }));
    EXPECT_EQ(screen->shownIds().first(), QStringLiteral("u00"));
    EXPECT_EQ(screen->pageText(), QStringLiteral("Page 1"));
    EXPECT_FALSE(screen->previousPageButton()->isEnabled());
    EXPECT_TRUE(screen->nextPageButton()->isEnabled());

    screen->nextPageButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->pageText() == QStringLiteral("Page 2") && screen->shownIds().size() == 6; }));
    EXPECT_TRUE(screen->previousPageButton()->isEnabled());
    screen->nextPageButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->stateText() == QStringLiteral("No users found."); }));
    EXPECT_EQ(screen->list()->visiblePanel(), QStringLiteral("empty"));

    // A filter returns to the first page.
    auto *status = screen->filtersBar()->statusFilter();
    status->setCurrentIndex(status->findText(QStringLiteral("Inactive")));
    emit status->activated(status->currentIndex());
    ASSERT_TRUE(test::waitUntil([&] { return screen->pageText() == QStringLiteral("Page 1") && screen->shownIds().size() == 5; }));
    auto *role = screen->filtersBar()->roleFilter();
    role->setCurrentIndex(role->findText(QStringLiteral("Parent")));
    emit role->activated(role->currentIndex());
    ASSERT_TRUE(test::waitUntil([&] { return screen->shownIds() == QStringList {QStringLiteral("u05"), QStringLiteral("u15")}; }));
    role->setCurrentIndex(role->findText(QStringLiteral("All Roles")));
    emit role->activated(role->currentIndex());
    status->setCurrentIndex(status->findText(QStringLiteral("All Status")));
    emit status->activated(status->currentIndex());
    auto *frame = screen->findChild<presentation::ScreenFrame *>();
    QTest::keyClicks(frame->searchField(), QStringLiteral("USER2@"));
    ASSERT_TRUE(test::waitUntil([&] { return screen->shownIds() == QStringList {QStringLiteral("u02")}; }));

    // The row's edit action opens the form; delete asks first and does nothing when refused.
    screen->findChild<QToolButton *>(QStringLiteral("userEdit_u02"))->click();
    EXPECT_EQ(visited.last(), QStringLiteral("/dashboard/users/u02"));
    QStringList asked;
    bool answer = false;
    screen->setDeleteConfirmer([&](const users::ManagedUser &user) {
        asked << user.id;
        return answer;
    });
    screen->findChild<QToolButton *>(QStringLiteral("userDelete_u02"))->click();
    QTest::qWait(100);
    EXPECT_EQ(asked, QStringList {QStringLiteral("u02")});
    EXPECT_FALSE(get(QStringLiteral("users/u02")).contains("isDeleted"));
    answer = true;
    screen->findChild<QToolButton *>(QStringLiteral("userDelete_u02"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->stateText() == QStringLiteral("No users found."); }));
    EXPECT_EQ(get(QStringLiteral("users/u02"))["isDeleted"], true);
}

TEST_F(UserScreensTest, FormCreatesAnAccountAndShowsItsPasswordOnce)
{
    auto *form = openForm(std::nullopt);
    EXPECT_FALSE(form->isLoaded());
    EXPECT_EQ(form->roleField()->currentText(), QStringLiteral("Student"));
    EXPECT_TRUE(form->activeField()->isChecked());
    EXPECT_EQ(form->form()->saveButton()->text(), QStringLiteral("Save User"));
    // A school administrator cannot pick the platform role.
    auto *roles = qobject_cast<QStandardItemModel *>(form->roleField()->model());
    EXPECT_FALSE(roles->item(form->roleField()->findText(QStringLiteral("Super Admin")))->isEnabled());

    std::vector<users::CreatedUser> shown;
    form->setPasswordPresenter([&](QWidget *, const users::CreatedUser &created, std::function<void()> done) {
        shown.push_back(created);
        done();
    });
    field(form, "email")->setText(QStringLiteral("no-at-sign"));
    form->form()->submit();
    EXPECT_EQ(form->form()->textField(QStringLiteral("firstName"))->errorText(), QStringLiteral("Required"));
    EXPECT_EQ(form->form()->textField(QStringLiteral("email"))->errorText(), QStringLiteral("Invalid email"));
    // Names of blanks pass and are saved empty.
    field(form, "firstName")->setText(QStringLiteral("  "));
    field(form, "lastName")->setText(QStringLiteral("Kumar "));
    field(form, "email")->setText(QStringLiteral("kumar@s1.in"));
    form->roleField()->setCurrentIndex(form->roleField()->findText(QStringLiteral("Teacher")));
    form->form()->submit();
    ASSERT_TRUE(test::waitUntil([&] { return !visited.isEmpty(); }, 8000));
    EXPECT_EQ(visited.last(), QStringLiteral("/dashboard/users"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].oneTimePassword.isEmpty());
    EXPECT_EQ(userScreensToast(window.get()), QStringLiteral("User created successfully."));
    const Json stored = get(QStringLiteral("users/") + shown[0].user.id);
    EXPECT_EQ(stored["firstName"], "");
    EXPECT_EQ(stored["lastName"], "Kumar");
    EXPECT_EQ(stored["role"], "teacher");
    EXPECT_EQ(stored["mustChangePassword"], true);
    EXPECT_EQ(signInElsewhere(QStringLiteral("kumar@s1.in"), shown[0].oneTimePassword), QString());

    // The default presenter: a dialog with the password, closed by "Done".
    bool closed = false;
    UserFormScreen::showOneTimePassword(form, shown[0], [&] { closed = true; });
    auto *dialog = form->findChild<QDialog *>(QStringLiteral("userOneTimePasswordDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("userOneTimePassword"))->text(), shown[0].oneTimePassword);
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("userLinkProblem")), nullptr);
    dialog->accept();
    EXPECT_TRUE(closed);

    // An account that could not be linked to the school's record of its person: the dialog says why.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    users::CreatedUser unlinked = shown[0];
    unlinked.linkProblem = QStringLiteral("unavailable");
    UserFormScreen::showOneTimePassword(form, unlinked, [] {});
    auto *told = form->findChild<QDialog *>(QStringLiteral("userOneTimePasswordDialog"));
    ASSERT_NE(told, nullptr);
    auto *problem = told->findChild<QLabel *>(QStringLiteral("userLinkProblem"));
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->text(), QStringLiteral("User created, but not linked to the school's record of this person: "
                                              "unavailable. Save the teacher's or staff member's record again to link it."));
    told->accept();
}

TEST_F(UserScreensTest, FormEditsAnAccountWithAFixedEmail)
{
    // The account behind u03 signs in; the form switches it off.
    const QString uid = account(QStringLiteral("user3@s1.in"), get(QStringLiteral("users/u03")));
    auto *form = openForm(uid);
    ASSERT_TRUE(test::waitUntil([&] { return form->isLoaded(); }));
    EXPECT_EQ(field(form, "lastName")->text(), QStringLiteral("3"));
    EXPECT_TRUE(field(form, "email")->isReadOnly());
    EXPECT_EQ(form->roleField()->currentText(), QStringLiteral("Parent"));
    field(form, "firstName")->setText(QStringLiteral("Meera"));
    form->activeField()->setChecked(false);
    form->form()->submit();
    ASSERT_TRUE(test::waitUntil([&] { return !visited.isEmpty(); }, 8000));
    EXPECT_EQ(userScreensToast(window.get()), QStringLiteral("User updated successfully."));
    EXPECT_EQ(get(QStringLiteral("users/") + uid)["firstName"], "Meera");
    EXPECT_EQ(signInElsewhere(QStringLiteral("user3@s1.in")), QStringLiteral("user-disabled"));

    // An id that is not an account of the school: the message, and back to the list.
    visited.clear();
    openForm(QStringLiteral("missing"));
    ASSERT_TRUE(test::waitUntil([&] { return !visited.isEmpty(); }));
    EXPECT_EQ(visited.last(), QStringLiteral("/dashboard/users"));
    EXPECT_EQ(userScreensToast(window.get()), QStringLiteral("User not found."));
}

TEST_F(UserScreensTest, GalleryInBothThemes)
{
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme() : theme::AppTheme::lightTheme());
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto *list = openList();
        ASSERT_TRUE(test::waitUntil([&] { return list->shownIds().size() == 20; }));
        QTest::qWait(300);
        EXPECT_TRUE(list->grab().save(dir + "/users_list_" + suffix + ".png"));
        delete list;
        auto *form = openForm(QStringLiteral("u01"));
        ASSERT_TRUE(test::waitUntil([&] { return form->isLoaded(); }));
        QTest::qWait(300);
        EXPECT_TRUE(form->grab().save(dir + "/users_form_" + suffix + ".png"));
        users::CreatedUser created;
        created.user.email = QStringLiteral("new.teacher@s1.in");
        created.oneTimePassword = QStringLiteral("Reset@x7Kp2mQ9aZ#V7");
        UserFormScreen::showOneTimePassword(form, created, [] {});
        auto *dialog = form->findChild<QDialog *>(QStringLiteral("userOneTimePasswordDialog"));
        ASSERT_NE(dialog, nullptr);
        QTest::qWait(300);
        EXPECT_TRUE(dialog->grab().save(dir + "/users_password_" + suffix + ".png"));
        dialog->accept();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        created.linkProblem = QStringLiteral("unavailable: the back end did not answer");
        UserFormScreen::showOneTimePassword(form, created, [] {});
        auto *unlinked = form->findChild<QDialog *>(QStringLiteral("userOneTimePasswordDialog"));
        ASSERT_NE(unlinked, nullptr);
        QTest::qWait(300);
        EXPECT_TRUE(unlinked->grab().save(dir + "/users_password_unlinked_" + suffix + ".png"));
        unlinked->accept();
        delete form;
    }
    theme::AppTheme::apply(theme::AppTheme::lightTheme());
}
