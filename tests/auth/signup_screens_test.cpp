/*
 * Drives the sign-up form and the office's approval list through their widgets, and checks both
 * what the screen shows and what the test back end has stored. One fixture supplies the provider
 * container, opens the sign-up screen and records the routes it asks for; a second builds on it,
 * signs in a school administrator and seeds three pending requests. Work finishes asynchronously,
 * so tests click, wait for a visible state with a time limit, and then read widgets or documents.
 * Answers to modal questions are armed on a timer before the click, because the click may not
 * return until the dialog closes.
 */
#include "core/forms/form_fields.h"
#include "core/presentation/action_list.h"
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "features/auth/data/user_approval_service.h"
#include "core/session/auth_providers.h"
#include "features/auth/presentation/school_signup_screen.h"
#include "features/auth/presentation/signup_providers.h"
#include "features/auth/presentation/user_approval_center_screen.h"
#include "signup_test_support.h"
#include "veltra/platform/cloud_values.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace veltra;
using namespace veltra::test;

namespace {

// Gives an empty string for a missing document, a missing key or a value that is not text. A
// comparison with QString() therefore means "not set or empty", which is how the tests check that
// a record has no userId.
QString signupScreenText(const Json &doc, const char *key)
{
    return doc.is_object() && doc.contains(key) && doc[key].is_string() ? QString::fromStdString(doc[key].get<std::string>())
                                                                         : QString();
}

// The toast showing now (a replaced one may linger until the event loop deletes it).
QString toastText(QWidget *window)
{
    QString text;
    // When several toasts are visible the last one found wins; when none is, the result is empty.
    for (auto *toast : window->findChildren<presentation::Toast *>()) {
        if (toast->isVisible()) {
            text = toast->text();
        }
    }
    return text;
}

// Answers the next modal dialog: types `text` and presses OK, or presses Cancel when `text` is none.
void answerNextPrompt(std::optional<QString> text)
{
    // Has to be called before the click that opens the dialog. It looks once, after 50 ms: if no
    // dialog is up by then nothing is answered, so it suits prompts that open straight away. The
    // text is captured by value because this function has returned by the time the timer fires.
    QTimer::singleShot(50, [text] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            return;
        }
        // No text means Cancel, while an empty string is still an answer and presses OK.
        if (!text) {
            dialog->findChild<QPushButton *>(QStringLiteral("approvalPromptCancel"))->click();
            return;
        }
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("approvalPromptText"))->setPlainText(*text);
        dialog->findChild<QPushButton *>(QStringLiteral("approvalPromptOk"))->click();
    });
}

} // namespace

// Fixture for the sign-up form. The screens take their services from the container, whose
// overrides point them at the test back end, and nothing really navigates: requested routes are
// only collected.
class SignupScreensTest : public SignupBackendTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, since the overrides below take the service and the store as
        // they are at this moment.
        SignupBackendTest::SetUp();
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            auth::signupServiceProvider.overrideWithValue(service),
            auth::userApprovalServiceProvider.overrideWithValue(std::make_shared<auth::UserApprovalService>(store)),
            auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("school-gv"))),
            auth::authProvider.overrideWith([](providers::Ref &) {
                // Built without its collaborators, so it cannot sign anyone in; a test that needs
                // a signed-in user puts the state in directly with setState.
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
    }
    void TearDown() override
    {
        // The screens were given the container by reference, so they go before it, and the
        // container goes before the back end whose services it holds.
        signup.reset();
        center.reset();
        container.reset();
        SignupBackendTest::TearDown();
    }

    // Opens a new screen in place of an earlier one, so a test can loop over account types. No
    // type stands for a link without the parameter. The routes are not cleared here; a test that
    // waits for a route on a second screen has to clear them itself.
    void openSignup(std::optional<QString> type)
    {
        signup = std::make_unique<auth::SchoolSignupScreen>(*container, type);
        QObject::connect(signup.get(), &auth::SchoolSignupScreen::navigateRequested,
                         [this](const QString &location) { routes << location; });
        signup->resize(900, 1100);
        signup->show();
    }
    // Null when the screen has no such field, which the locked-type test uses to check that a
    // widget is absent.
    QLineEdit *edit(const char *name) { return signup->findChild<QLineEdit *>(QString::fromLatin1(name)); }
    void type(const char *name, const QString &text)
    {
        // A failed assertion leaves only this helper, not the calling test. The text replaces
        // whatever the field held, so a test can correct an earlier entry by typing again.
        QLineEdit *field = edit(name);
        ASSERT_NE(field, nullptr) << name;
        field->setText(text);
    }
    // The error line under a field: the kit's text field around the line edit, or the password field's
    // own error line.
    QString errorOf(const char *name)
    {
        // A label named after the field, such as signupPasswordError, is tried first. It may exist
        // while hidden, and then there is no error to report.
        if (auto *label = signup->findChild<QLabel *>(QString::fromLatin1(name) + QStringLiteral("Error"))) {
            return label->isVisibleTo(signup.get()) ? label->text() : QString();
        }
        // Otherwise climbs from the line edit through its parents to the kit's field that wraps
        // it.
        for (QWidget *w = edit(name); w; w = w->parentWidget()) {
            if (auto *field = qobject_cast<presentation::VeltraTextField *>(w)) {
                return field->errorText();
            }
        }
        // Not empty, so a check that a field shows no error fails when the field itself is
        // missing.
        return QStringLiteral("(no field)");
    }

    std::unique_ptr<providers::ProviderContainer> container;
    std::unique_ptr<auth::SchoolSignupScreen> signup;
    std::unique_ptr<auth::UserApprovalCenterScreen> center;
    QStringList routes;
};

TEST_F(SignupScreensTest, TheTypeParameterChoosesAndLocksTheKind)
{
    // The kind is matched without regard to case, and an unknown one such as "librarian" falls
    // back to school. A given type locks the choice, except for the exact text "school", which
    // behaves like no type at all; "School" with a capital is locked.
    const struct
    {
        std::optional<QString> type;
        const char *kind;
        bool locked;
        const char *title;
    } cases[] = {
        {QStringLiteral("Teacher"), "teacher", true, "Teacher Registration"},
        {QStringLiteral("librarian"), "school", true, "School Signup"},
        {QStringLiteral("School"), "school", true, "School Signup"},
        {QStringLiteral("school"), "school", false, "School Signup"},
        {std::nullopt, "school", false, "School Signup"},
        {QStringLiteral("parent"), "parent", true, "Parent Registration"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type.value_or(QStringLiteral("(none)")).toStdString());
        openSignup(c.type);
        EXPECT_EQ(signup->accountType(), QString::fromLatin1(c.kind));
        EXPECT_EQ(signup->roleLocked(), c.locked);
        EXPECT_EQ(signup->findChild<QLabel *>(QStringLiteral("signupTitle"))->text(), QString::fromLatin1(c.title));
        auto *locked = edit("signupTypeLocked");
        auto *choice = signup->findChild<QComboBox *>(QStringLiteral("signupType"));
        // Just one of the two widgets is there: a read-only field when the kind is locked, a combo
        // box when it is open.
        EXPECT_EQ(locked != nullptr, c.locked);
        EXPECT_EQ(choice != nullptr, !c.locked);
        if (locked) {
            // Rebuilds the label from the kind by raising its first letter: "teacher" gives "T"
            // and "eacher". For "librarian" the expected text is "School", the kind it fell back
            // to.
            EXPECT_EQ(locked->text(), QString::fromLatin1(c.kind).left(1).toUpper() + QString::fromLatin1(c.kind).mid(1));
            EXPECT_TRUE(locked->isReadOnly());
        } else {
            EXPECT_EQ(choice->currentText(), QStringLiteral("School"));
        }
    }
}

TEST_F(SignupScreensTest, TheSchoolPickerFiltersSelectsAndShowsAllAgain)
{
    // Green Valley has a city and no branch, Blue Hills a branch and no city, so each search below
    // can hit just one of them, and the summary has a missing city to show.
    listSchool({QStringLiteral("--code"), QStringLiteral("GVS"), QStringLiteral("--name"), QStringLiteral("Green Valley"),
                QStringLiteral("--school-id"), QStringLiteral("school-gv"), QStringLiteral("--city"), QStringLiteral("Pune")});
    listSchool({QStringLiteral("--code"), QStringLiteral("BLU"), QStringLiteral("--name"), QStringLiteral("Blue Hills"),
                QStringLiteral("--school-id"), QStringLiteral("school-bh"), QStringLiteral("--branch"), QStringLiteral("East")});
    openSignup(QStringLiteral("teacher"));
    ASSERT_TRUE(waitUntil([&] { return !signup->isLoadingSchools() && signup->shownSchools().size() == 2; }));
    auto *list = signup->findChild<QListWidget *>(QStringLiteral("signupSchoolList"));
    // Blue Hills comes first although it was listed second. Its row leaves the missing city out,
    // while the summary of the selected school further down shows a dash for it.
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Blue Hills\nCode: BLU · Branch: East"));

    // The search ignores case and outer spaces: " PUNE " finds the school whose city is Pune. The
    // next search finds the other school by its branch.
    type("signupSchoolSearch", QStringLiteral(" PUNE "));
    ASSERT_EQ(signup->shownSchools().size(), 1u);
    EXPECT_EQ(signup->shownSchools()[0].id, QStringLiteral("school-gv"));
    type("signupSchoolSearch", QStringLiteral("east"));
    ASSERT_EQ(signup->shownSchools().size(), 1u);
    EXPECT_EQ(signup->shownSchools()[0].id, QStringLiteral("school-bh"));

    // An item view takes mouse events on its viewport, and visualItemRect gives the row's position
    // in the viewport's coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(edit("signupSchoolSearch")->text(), QStringLiteral("Blue Hills (BLU)"));
    // The picker now holds "Blue Hills (BLU)", and the list closes instead of being filtered by
    // that text.
    EXPECT_TRUE(signup->shownSchools().empty());
    EXPECT_TRUE(signup->findChild<QLabel *>(QStringLiteral("signupSelectedSchool"))->text().contains(QStringLiteral("City: —")));
    // The school by its name, code, branch and city: never the tenant's id.
    EXPECT_FALSE(signup->findChild<QLabel *>(QStringLiteral("signupSelectedSchool"))->text().contains(QStringLiteral("Tenant")));
    for (int row = 0; row < list->count(); ++row) {
        EXPECT_FALSE(list->item(row)->text().contains(QStringLiteral("Tenant"))) << list->item(row)->text().toStdString();
    }
    QTest::mouseClick(edit("signupSchoolSearch"), Qt::LeftButton);
    EXPECT_EQ(signup->shownSchools().size(), 2u) << "a click on the empty picker shows every school again";
}

TEST_F(SignupScreensTest, TheFormValidatesBeforeAnythingIsSent)
{
    // With no type given the form is the school's, so it asks for the school's name besides the
    // owner's.
    openSignup(std::nullopt);
    signup->findChild<QPushButton *>(QStringLiteral("signupSubmit"))->click();
    EXPECT_EQ(errorOf("signupSchoolName"), QStringLiteral("Required"));
    EXPECT_EQ(errorOf("signupOwnerName"), QStringLiteral("Required"));
    EXPECT_FALSE(errorOf("signupEmail").isEmpty());
    // Read straight after the click: had the form been sent, it would be submitting now.
    EXPECT_FALSE(signup->isSubmitting());

    type("signupSchoolName", QStringLiteral("Green Valley"));
    type("signupSchoolCode", QStringLiteral("GVS"));
    type("signupOwnerName", QStringLiteral("Asha Rao"));
    type("signupEmail", QStringLiteral("owner@mail.in"));
    type("signupPassword", QStringLiteral("password-1"));
    type("signupConfirmPassword", QStringLiteral("password-2"));
    signup->submit();
    EXPECT_EQ(errorOf("signupConfirmPassword"), QStringLiteral("Passwords must match."));
    EXPECT_FALSE(signup->isSubmitting());
    EXPECT_FALSE(accountExists(QStringLiteral("owner@mail.in")));

    // The two passwords match and have seven characters, so the length rule is the one left to
    // refuse them.
    type("signupPassword", QStringLiteral("secret7"));
    type("signupConfirmPassword", QStringLiteral("secret7"));
    signup->submit();
    EXPECT_FALSE(errorOf("signupPassword").isEmpty()) << "the screen asks for 8 characters";
    EXPECT_FALSE(accountExists(QStringLiteral("owner@mail.in")));

    type("signupPassword", QStringLiteral("secret-pass"));
    type("signupConfirmPassword", QStringLiteral("secret-pass"));
    signup->submit();
    // The account is made and a code mailed; the form asks for it and registers nothing before.
    ASSERT_TRUE(waitUntil([&] { return signup->isAwaitingCode() && !signup->isSubmitting(); }, 8000));
    // Waiting for the code leaves nothing half registered: no route was asked for and no school
    // document exists yet.
    EXPECT_TRUE(routes.isEmpty());
    EXPECT_TRUE(all(QStringLiteral("schools")).empty());
    EXPECT_TRUE(signup->findChild<QLabel *>(QStringLiteral("signupCodeSent"))->text().contains(QStringLiteral("owner@mail.in")));
    // The same submit() now serves the code step, so an empty code is refused on the form.
    signup->submit();
    EXPECT_FALSE(errorOf("signupCode").isEmpty()) << "the code is asked for";
    // A wrong code for certain: 000000, unless that is the very code that was mailed, in which
    // case 111111.
    type("signupCode", QStringLiteral("000000") == mailedCode(QStringLiteral("owner@mail.in")) ? QStringLiteral("111111")
                                                                                             : QStringLiteral("000000"));
    signup->submit();
    ASSERT_TRUE(waitUntil([&] { return !signup->isSubmitting(); }, 8000));
    EXPECT_EQ(toastText(signup.get()), QStringLiteral("That code is not right. Check the latest e-mail and try again."));
    EXPECT_TRUE(routes.isEmpty());
    // "Resend code": a new message, and only its code holds.
    const QString first = mailedCode(QStringLiteral("owner@mail.in"));
    // Each message is a file in the outbox, so a resend must add exactly one.
    const auto sentBefore = QDir(outbox).entryList({QStringLiteral("*.eml")}, QDir::Files).size();
    signup->findChild<QPushButton *>(QStringLiteral("signupResendCode"))->click();
    ASSERT_TRUE(waitUntil([&] { return !signup->isSubmitting(); }, 8000));
    ASSERT_EQ(QDir(outbox).entryList({QStringLiteral("*.eml")}, QDir::Files).size(), sentBefore + 1);
    // Two codes can turn out the same by chance. The old one would then be valid, so this step
    // runs only when they differ.
    if (first != mailedCode(QStringLiteral("owner@mail.in"))) {
        type("signupCode", first);
        signup->submit();
        ASSERT_TRUE(waitUntil([&] { return !signup->isSubmitting(); }, 8000));
        EXPECT_TRUE(routes.isEmpty()) << "the code before the resend no longer holds";
    }
    // After the failed tries the form is still on the code step, and the code from the latest
    // message completes the registration.
    type("signupCode", mailedCode(QStringLiteral("owner@mail.in")));
    signup->submit();
    ASSERT_TRUE(waitUntil([&] { return !routes.isEmpty(); }, 8000));
    EXPECT_EQ(routes.last(), QStringLiteral("/waiting-approval"));
    EXPECT_TRUE(signup->isSubmitted());
    EXPECT_EQ(signup->findChild<QLabel *>(QStringLiteral("signupHeading"))->text(), QStringLiteral("Registration submitted"));
    EXPECT_TRUE(accountExists(QStringLiteral("owner@mail.in")));
}

// A parent's child's date of birth, when given, is a day that exists and a possible birthday; nothing is sent
// before it is.
TEST_F(SignupScreensTest, AChildsDateOfBirthIsADayThatExists)
{
    openSignup(QStringLiteral("parent"));
    // A date field that reads and shows the one date form, never a typed "YYYY-MM-DD".
    auto *dobEdit = signup->findChild<QLineEdit *>(QStringLiteral("signupStudentDob"));
    ASSERT_NE(dobEdit, nullptr);
    const auto dateFields = signup->findChildren<forms::SafeDateField *>();
    // Compares pointers: the named line edit has to be the inner edit of one of the screen's date
    // fields, not a plain text field with the same name.
    EXPECT_TRUE(std::any_of(dateFields.begin(), dateFields.end(),
                            [&](const forms::SafeDateField *field) { return field->lineEdit() == dobEdit; }));
    EXPECT_EQ(dobEdit->placeholderText(), QStringLiteral("dd/MM/yyyy"));
    type("signupOwnerName", QStringLiteral("Rohit Sharma"));
    type("signupEmail", QStringLiteral("rohit@mail.in"));
    type("signupPassword", QStringLiteral("secret-pass"));
    type("signupConfirmPassword", QStringLiteral("secret-pass"));
    // Eight digits are read as day, month, year: 12191985 becomes 12, 19, 1985 and fails on the
    // month. The second date has a valid month but no such day. The third is read in its
    // year-first form and fails for lying in the future.
    for (const auto &[typed, error] : {std::pair {"12191985", "There is no month 19: use dd/MM/yyyy"},
                                       std::pair {"31/02/2015", "February 2015 has no day 31: use dd/MM/yyyy"},
                                       std::pair {"2999-01-01", "A date of birth cannot be in the future"}}) {
        type("signupStudentDob", QString::fromLatin1(typed));
        signup->submit();
        EXPECT_EQ(errorOf("signupStudentDob"), QString::fromLatin1(error)) << typed;
        // A refused date stops the submission at once, and the check after the loop confirms that
        // no account was made.
        EXPECT_FALSE(signup->isSubmitting()) << typed;
    }
    EXPECT_FALSE(accountExists(QStringLiteral("rohit@mail.in")));
    // Read as 12/03/2015, a real day in the past. Only the date's own error is checked after this
    // submit, since no school has been picked.
    type("signupStudentDob", QStringLiteral("12032015"));
    signup->submit();
    EXPECT_TRUE(errorOf("signupStudentDob").isEmpty());
}

// The code step's message belongs to the form that asks for the code; once the sign-up is registered the page
// shown is the waiting page, without a code field, and the message says what has happened.
TEST_F(SignupScreensTest, OnceRegisteredTheMessageFitsTheWaitingPage)
{
    // The parent's case needs a listed school to choose; the school's case names a new one.
    listSchool({QStringLiteral("--code"), QStringLiteral("GVS"), QStringLiteral("--name"), QStringLiteral("Green Valley"),
                QStringLiteral("--school-id"), QStringLiteral("school-gv")});
    const struct
    {
        std::optional<QString> type;
        // Each case has an address of its own, because the account made in the first would block
        // the second.
        const char *email;
    } cases[] = {{QStringLiteral("parent"), "pooja@mail.in"}, {std::nullopt, "owner@mail.in"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.email);
        const QString email = QString::fromLatin1(c.email);
        // The route left by the first case would end the second case's wait before anything had
        // happened.
        routes.clear();
        openSignup(c.type);
        if (c.type) {
            // A school can be selected only once the list has been read.
            ASSERT_TRUE(waitUntil([&] { return signup->shownSchools().size() == 1; }));
            signup->selectSchool(signup->shownSchools()[0]);
        } else {
            type("signupSchoolName", QStringLiteral("Sunrise Vidya"));
            type("signupSchoolCode", QStringLiteral("SVS"));
        }
        type("signupOwnerName", QStringLiteral("Pooja Sharma"));
        type("signupEmail", email);
        type("signupPassword", QStringLiteral("secret-pass"));
        type("signupConfirmPassword", QStringLiteral("secret-pass"));
        signup->submit();
        ASSERT_TRUE(waitUntil([&] { return signup->isAwaitingCode() && !signup->isSubmitting(); }, 8000))
            << toastText(signup.get()).toStdString();
        // While the code is awaited the message points at the field below it. The final check of
        // the loop expects a different message, as the waiting page has no such field.
        EXPECT_TRUE(toastText(signup.get()).contains(QStringLiteral("Enter it below"))) << "the form asks for the code";
        type("signupCode", mailedCode(email));
        signup->submit();
        ASSERT_TRUE(waitUntil([&] { return !routes.isEmpty(); }, 8000)) << toastText(signup.get()).toStdString();
        EXPECT_EQ(routes.last(), QStringLiteral("/waiting-approval"));
        EXPECT_EQ(toastText(signup.get()).toStdString(), "E-mail verified. Your registration is waiting for approval.");
    }
}

TEST_F(SignupScreensTest, ARoleApplicantMustPickASchoolAndSeesFailuresOnTheBar)
{
    listSchool({QStringLiteral("--code"), QStringLiteral("GVS"), QStringLiteral("--name"), QStringLiteral("Green Valley"),
                QStringLiteral("--school-id"), QStringLiteral("school-gv")});
    // Takes the address beforehand, so the later submit passes the form's own checks and fails
    // when the account is to be made.
    ASSERT_TRUE(admin->createAccount(QStringLiteral("taken@mail.in"), QStringLiteral("secret-pass")).has_value());
    openSignup(QStringLiteral("teacher"));
    ASSERT_TRUE(waitUntil([&] { return signup->shownSchools().size() == 1; }));
    type("signupOwnerName", QStringLiteral("Ravi Kumar"));
    type("signupEmail", QStringLiteral("taken@mail.in"));
    type("signupPassword", QStringLiteral("secret-pass"));
    type("signupConfirmPassword", QStringLiteral("secret-pass"));
    signup->submit();
    // Everything but the school is filled in, so the missing choice is what stops the form. The
    // message is there as soon as submit() returns.
    EXPECT_EQ(toastText(signup.get()), QStringLiteral("Select an approved school from the list (no typing)."));

    ASSERT_EQ(signup->shownSchools().size(), 1u);
    signup->selectSchool(signup->shownSchools()[0]);
    signup->submit();
    ASSERT_TRUE(waitUntil([&] { return !signup->isSubmitting(); }, 8000));
    // Only the start of the message is fixed here; what follows it is left open.
    EXPECT_TRUE(toastText(signup.get()).startsWith(QStringLiteral("An account already exists with this email.")))
        << toastText(signup.get()).toStdString();
    EXPECT_TRUE(routes.isEmpty());
    EXPECT_EQ(edit("signupEmail")->text(), QStringLiteral("taken@mail.in")) << "the inputs stay";
}

// Fixture for the approval list. It signs in a school administrator, stores three pending requests
// and waits until the screen lists them, so a test can press a button right away. A test that
// needs a matching school record adds it before pressing Approve.
class ApprovalCenterTest : public SignupScreensTest
{
protected:
    void SetUp() override
    {
        SignupScreensTest::SetUp();
        // The sign-in at the back end and the state the screens read are separate here, because
        // the auth notifier has no collaborators. Both have to name the same uid: the first
        // decides what may be read and written, the second who the screen takes the user to be.
        adminUid = signInWith(QStringLiteral("head@gv.in"), Json {{"firstName", "Meera"}, {"lastName", "Iyer"},
                                                                  {"role", "schooladmin"}, {"schoolId", "school-gv"},
                                                                  {"approved", true}, {"approvalStatus", "approved"}});
        auth::AppUser user;
        user.uid = adminUid;
        user.firstName = QStringLiteral("Meera");
        user.lastName = QStringLiteral("Iyer");
        user.role = auth::UserRole::schoolAdmin;
        user.schoolId = QStringLiteral("school-gv");
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
        // The seconds set the age of each request. The order expected later is tea1 (300), sta1
        // (200), stu1 (100), which differs from the order they are stored in.
        for (const auto &[uid, kind, seconds] : std::initializer_list<std::tuple<const char *, const char *, int>> {
                 {"stu1", "student", 100}, {"tea1", "teacher", 300}, {"sta1", "staff", 200}}) {
            // These profiles hold no e-mail and no address has been proved for them; tests about
            // linking add both.
            put(QStringLiteral("users/") + QString::fromLatin1(uid),
                Json {{"schoolId", "school-gv"}, {"approved", false}, {"approvalStatus", "pending_school_approval"}});
            put(QStringLiteral("user_approvals/") + QString::fromLatin1(uid),
                Json {{"userId", uid}, {"schoolId", "school-gv"}, {"status", "pending"}, {"signupType", kind},
                      {"role", kind}, {"fullName", std::string("Applicant ") + uid}, {"email", std::string(uid) + "@mail.in"},
                      {"createdAt", platform::cloud::timestampValue(Timestamp(1700000000 + seconds, 0))},
                      {"extra", Json {{"admissionNumber", "A-7"}}}});
        }
        // Built last, once the auth state and the requests are in place.
        center = std::make_unique<auth::UserApprovalCenterScreen>(*container);
        center->resize(1000, 800);
        center->show();
        ASSERT_TRUE(waitUntil([&] { return center->shownIds().size() == 3; }));
    }
    // The action `name` with the request `requestId` selected in the list.
    QPushButton *button(const char *requestId, const char *name)
    {
        // The action buttons work on the selected request, so selecting comes first. A request
        // that is not listed gives null; callers that click the result at once rely on it being
        // listed.
        if (!center->list()->selectId(QString::fromLatin1(requestId))) {
            return nullptr;
        }
        return center->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // Presses "Approve" on the request `requestId` and answers the question it asks with its confirm or cancel
    // button; `shown` is what the question said (its title, then its texts, a line each). False when the screen
    // was still asking or busy after five seconds.
    bool approveAnswering(const char *requestId, bool confirm, QString &shown)
    {
        // Polls every 20 ms instead of waiting once, because the question may appear only after
        // the school's records have been looked up.
        QTimer answer;
        answer.setInterval(20);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            // Other dialogs are left alone, so a different question runs into the time limit and
            // is not answered by mistake.
            auto *dialog = qobject_cast<presentation::ConfirmDialog *>(QApplication::activeModalWidget());
            if (!dialog) {
                return;
            }
            // Stopped before the button is pressed, so the dialog is answered once. A stopped
            // timer is also how the wait below knows that the question was seen.
            answer.stop();
            shown = dialog->windowTitle();
            for (const QLabel *label : dialog->findChildren<QLabel *>()) {
                shown += QLatin1Char('\n') + label->text();
            }
            (confirm ? dialog->confirmButton() : dialog->cancelButton())->click();
        });
        answer.start();
        button(requestId, "approvalApprove")->click();
        // Both conditions are needed: the question was answered, and the decision that follows it
        // has finished. If no question appears, the timer stays active and the result is false.
        return waitUntil([&] { return !answer.isActive() && !center->isBusy(); }, 5000);
    }
    // The request `uid` leaves the list approved, joined to the record `record` of `collection`, which its
    // profile names in `recordField`; no second record is made under its uid.
    void expectApprovedInto(const QString &uid, const QString &collection, const QString &record, const char *recordField)
    {
        // A failed assertion only leaves this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(waitUntil([&] { return !center->shownIds().contains(uid); }, 5000));
        EXPECT_EQ(toastText(center.get()), QStringLiteral("User approved and activated."));
        // The link is checked from both sides: the record names the account, and the profile names
        // the record.
        EXPECT_EQ(signupScreenText(get(collection + QLatin1Char('/') + record), "userId"), uid);
        EXPECT_EQ(signupScreenText(get(QStringLiteral("users/") + uid), recordField), record);
        EXPECT_FALSE(get(collection + QLatin1Char('/') + uid).is_object()) << "no second record";
    }
    QString adminUid;
};

TEST_F(ApprovalCenterTest, ListsNewestFirstAndFiltersByKind)
{
    EXPECT_EQ(center->shownIds(), (QStringList {QStringLiteral("tea1"), QStringLiteral("sta1"), QStringLiteral("stu1")}));
    center->findChild<QPushButton *>(QStringLiteral("approvalFilter_staff"))->click();
    EXPECT_EQ(center->shownIds(), QStringList {QStringLiteral("sta1")});
    // None of the three requests is a parent's, so this filter gives the empty panel without
    // removing any request.
    center->findChild<QPushButton *>(QStringLiteral("approvalFilter_parent"))->click();
    EXPECT_TRUE(center->shownIds().isEmpty());
    EXPECT_EQ(center->list()->visiblePanel(), QStringLiteral("empty"));
    EXPECT_EQ(center->list()->list()->emptyState()->title(), QStringLiteral("No pending approvals."));
    center->setFilter(QStringLiteral("all"));
    // The row is looked up by id, so the check on its texts does not depend on the sort order.
    const int row = center->list()->rowOf(QStringLiteral("stu1"));
    ASSERT_GE(row, 0);
    QStringList texts;
    for (int column = 0; column < center->list()->model()->columnCount(); ++column) {
        texts << center->list()->model()->index(row, column).data().toString();
    }
    // The fifth text is compared with itself, which leaves its content open. The last one shows
    // the request's extra data with a readable label.
    EXPECT_EQ(texts, (QStringList {QStringLiteral("Applicant stu1"), QStringLiteral("stu1@mail.in"), QStringLiteral("—"),
                                   QStringLiteral("Student"), texts.at(4), QString(), QStringLiteral("Admission number: A-7")}));
}

TEST(ApprovalExtraText, ShowsLabelledValuesAndLeavesEmptyOnesOut)
{
    // Known keys come out in one order, whatever was filled in: child, admission number, date of
    // birth, family ID. "2015-03-12" is shown as 12/03/2015, and a date already in that form stays
    // as it is.
    const std::vector<std::pair<Json, QString>> cases {
        {Json {{"admissionNumber", ""}, {"studentName", ""}, {"studentDob", ""}, {"familyId", ""}}, QString()},
        {Json {{"admissionNumber", "A-7"}, {"studentName", "  Asha  Rao "}, {"studentDob", "2015-03-12"}, {"familyId", ""}},
         QStringLiteral("Child: Asha Rao · Admission number: A-7 · Child's date of birth: 12/03/2015")},
        {Json {{"studentDob", "12/03/2015"}, {"familyId", "F-9"}},
         QStringLiteral("Child's date of birth: 12/03/2015 · Family ID: F-9")},
        {Json {{"previousSchool", "St. Mary's"}, {"transport_needed", true}, {"note", nullptr}},
         QStringLiteral("Previous school: St. Mary's · Transport needed: Yes")},
        {Json::array(), QString()},
    };
    for (const auto &[extra, expected] : cases) {
        EXPECT_EQ(auth::UserApprovalCenterScreen::extraText(extra), expected) << extra.dump();
    }
}

TEST_F(ApprovalCenterTest, DecisionsLeaveTheListAndPromptsCanBeCancelled)
{
    // No record of the school matches this applicant, so the approval goes through without a
    // question and makes a teacher record under the account's own uid.
    button("tea1", "approvalApprove")->click();
    ASSERT_TRUE(waitUntil([&] { return !center->shownIds().contains(QStringLiteral("tea1")); }, 5000));
    EXPECT_EQ(toastText(center.get()), QStringLiteral("User approved and activated."));
    EXPECT_EQ(signupScreenText(get(QStringLiteral("users/tea1")), "approvalStatus"), QStringLiteral("approved"));
    EXPECT_TRUE(get(QStringLiteral("teachers/tea1")).is_object());

    // Cancel leaves the request pending, so sta1 can be used again for the next two prompts.
    answerNextPrompt(std::nullopt);
    button("sta1", "approvalReject")->click();
    EXPECT_EQ(signupScreenText(get(QStringLiteral("user_approvals/sta1")), "status"), QStringLiteral("pending"));

    // OK is pressed here, but a note of spaces counts as none, and a change request needs one.
    answerNextPrompt(QStringLiteral("   "));
    button("sta1", "approvalRequestChanges")->click();
    EXPECT_EQ(signupScreenText(get(QStringLiteral("user_approvals/sta1")), "status"), QStringLiteral("pending"))
        << "a blank note sends nothing";

    // The note is stored without its outer spaces, in the profile's rejectionReason, the field a
    // change request writes to.
    answerNextPrompt(QStringLiteral("  Upload your ID  "));
    button("sta1", "approvalRequestChanges")->click();
    ASSERT_TRUE(waitUntil([&] { return !center->shownIds().contains(QStringLiteral("sta1")); }, 5000));
    EXPECT_EQ(signupScreenText(get(QStringLiteral("users/sta1")), "rejectionReason"), QStringLiteral("Upload your ID"));
    EXPECT_EQ(toastText(center.get()), QStringLiteral("Change request sent."));

    // A rejection needs no reason: OK with an empty text goes through, unlike the blank change
    // request above.
    answerNextPrompt(QString());
    button("stu1", "approvalReject")->click();
    // This was the last of the three requests, so the list is empty after it.
    ASSERT_TRUE(waitUntil([&] { return center->shownIds().isEmpty(); }, 5000));
    EXPECT_EQ(signupScreenText(get(QStringLiteral("users/stu1")), "approvalStatus"), QStringLiteral("rejected"));
    EXPECT_EQ(toastText(center.get()), QStringLiteral("User rejected."));
}

// A teacher whose verified e-mail the school's record of a person holds becomes that person only when the office,
// shown the address and the record, says so; otherwise the request stays pending.
TEST_F(ApprovalCenterTest, ApprovingATeacherWhoseVerifiedAddressARecordHoldsAsksTheOfficeFirst)
{
    // The identity proved tea1@mail.in; the profile holds what an earlier release let the account write there.
    provedAccount(QStringLiteral("tea1"), QStringLiteral("tea1@mail.in"));
    // Replaces the fixture's profile with one whose address differs from the proved one, so the
    // test can tell which of the two is matched.
    put(QStringLiteral("users/tea1"), Json {{"schoolId", "school-gv"}, {"approved", false},
                                            {"approvalStatus", "pending_school_approval"}, {"email", "tara@mail.in"}});
    // Holds the address from the profile, not the proved one. It must be neither offered nor
    // linked.
    put(QStringLiteral("teachers/rec-other"), Json {{"schoolId", "school-gv"}, {"firstName", "Tara"}, {"lastName", "Iyer"},
                                                    {"employeeId", "T-4"}, {"email", "tara@mail.in"}});
    // Holds the proved address in other letter case, so finding it shows that the match ignores
    // case.
    put(QStringLiteral("teachers/rec-tara"), Json {{"schoolId", "school-gv"}, {"firstName", "Tara"}, {"lastName", "Rao"},
                                                   {"employeeId", "T-9"}, {"email", "TEA1@mail.in"}});
    // Cancel has to come first: it leaves the request in the list for the second round, while
    // confirming takes it out.
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        QString shown;
        ASSERT_TRUE(approveAnswering("tea1", confirm, shown));
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Link to an existing record?"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("Applicant tea1 verified the e-mail tea1@mail.in, which the school's "
                                                  "record of Tara Rao (T-9) holds.")))
            << shown.toStdString();
        if (!confirm) {
            // Declined: the office is told how to approve her after all.
            EXPECT_EQ(toastText(center.get()),
                      QStringLiteral("Not approved. To approve Applicant tea1 without the record of Tara Rao (T-9), change "
                                     "the e-mail on that record first, or reject the application."));
            EXPECT_EQ(signupScreenText(get(QStringLiteral("user_approvals/tea1")), "status"), QStringLiteral("pending"));
            EXPECT_EQ(signupScreenText(get(QStringLiteral("teachers/rec-tara")), "userId"), QString());
            EXPECT_TRUE(center->shownIds().contains(QStringLiteral("tea1")));
        }
    }
    ASSERT_NO_FATAL_FAILURE(
        expectApprovedInto(QStringLiteral("tea1"), QStringLiteral("teachers"), QStringLiteral("rec-tara"), "teacherRecordId"));
    // The record that shares only the profile's address is still unlinked after the approval.
    EXPECT_EQ(signupScreenText(get(QStringLiteral("teachers/rec-other")), "userId"), QString());
}

// A student whose verified e-mail the school's enrolled record holds joins it once the office says so, in words for
// a student; a staff member's question speaks of her HR details, never of classes; a student whose address no
// record holds is approved with a record of her own, and the office is told it may be a second one.
TEST_F(ApprovalCenterTest, ApprovingAStudentOrAStaffMemberAsksInTheWordsOfTheirKind)
{
    // Gives the class a name, so the question can say "Class 5" instead of the id c5.
    put(QStringLiteral("classes/c5"), Json {{"schoolId", "school-gv"}, {"name", "Class 5"}});
    provedAccount(QStringLiteral("stu1"), QStringLiteral("stu1@mail.in"));
    put(QStringLiteral("users/stu1"), Json {{"schoolId", "school-gv"}, {"approved", false},
                                            {"approvalStatus", "pending_school_approval"}, {"email", "stu1@mail.in"}});
    // A student is identified by class and admission number in the question, the staff member
    // below by employee id.
    put(QStringLiteral("students/rec-anu"), Json {{"schoolId", "school-gv"}, {"firstName", "Anu"}, {"lastName", "Rao"},
                                                  {"classId", "c5"}, {"admissionNumber", "A-7"}, {"email", "stu1@mail.in"}});
    provedAccount(QStringLiteral("sta1"), QStringLiteral("sta1@mail.in"));
    put(QStringLiteral("users/sta1"), Json {{"schoolId", "school-gv"}, {"approved", false},
                                            {"approvalStatus", "pending_school_approval"}, {"email", "sta1@mail.in"}});
    put(QStringLiteral("staff/rec-ravi"), Json {{"schoolId", "school-gv"}, {"firstName", "Ravi"}, {"lastName", "Nair"},
                                                {"employeeId", "S-3"}, {"email", "sta1@mail.in"}});
    // The staff member's question is cancelled and the student's is confirmed, so one record has
    // to stay unlinked and the other has to be joined.
    const struct
    {
        const char *uid;
        const char *said;
        bool confirm;
    } cases[] = {
        {"sta1", "Applicant sta1 verified the e-mail sta1@mail.in, which the school's record of Ravi Nair (S-3) holds. "
                 "Approving links the account to that record: its HR details and payslips.", false},
        {"stu1", "Applicant stu1 verified the e-mail stu1@mail.in, which the school's record of Anu Rao (Class 5, "
                 "admission no. A-7) holds. Approving links the account to that record: its class, attendance, marks "
                 "and fees.", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uid);
        QString shown;
        ASSERT_TRUE(approveAnswering(c.uid, c.confirm, shown));
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.said))) << shown.toStdString();
        // Looks for the plural, so the student's "its class" and "Class 5" do not set it off.
        EXPECT_FALSE(shown.contains(QStringLiteral("classes"))) << shown.toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(
        expectApprovedInto(QStringLiteral("stu1"), QStringLiteral("students"), QStringLiteral("rec-anu"), "studentRecordId"));
    EXPECT_EQ(signupScreenText(get(QStringLiteral("staff/rec-ravi")), "userId"), QString());

    // No record holds her address: approved with a record of her own, which may double an enrolled student's.
    provedAccount(QStringLiteral("stu2"), QStringLiteral("stu2@mail.in"));
    put(QStringLiteral("users/stu2"), Json {{"schoolId", "school-gv"}, {"approved", false},
                                            {"approvalStatus", "pending_school_approval"}, {"email", "stu2@mail.in"}});
    // Stored while the screen is open: the wait below passes only if the list picks up the new
    // request without being opened again.
    put(QStringLiteral("user_approvals/stu2"),
        Json {{"userId", "stu2"}, {"schoolId", "school-gv"}, {"status", "pending"}, {"signupType", "student"},
              {"role", "student"}, {"fullName", "Bina Das"}, {"email", "stu2@mail.in"}});
    ASSERT_TRUE(waitUntil([&] { return center->shownIds().contains(QStringLiteral("stu2")); }));
    button("stu2", "approvalApprove")->click();
    ASSERT_TRUE(waitUntil([&] { return !center->shownIds().contains(QStringLiteral("stu2")); }, 5000));
    EXPECT_EQ(toastText(center.get()), QStringLiteral("Student approved with a new student record. It may be a second "
                                                      "record of a student the school has enrolled already."));
    // The new record has the account's own uid as its id and names the account as its user.
    EXPECT_EQ(signupScreenText(get(QStringLiteral("students/stu2")), "userId"), QStringLiteral("stu2"));
}

// A parent's children are the ones the office ticks beside what the application names: two pupils share the
// name the applicant typed, neither is ticked by default, and only the ticked one is linked.
TEST_F(ApprovalCenterTest, ApprovingAParentAsksWhichOfTheMatchingStudentsAreHersNoneTicked)
{
    put(QStringLiteral("classes/c5"), Json {{"schoolId", "school-gv"}, {"name", "Class 5"}});
    put(QStringLiteral("classes/c6"), Json {{"schoolId", "school-gv"}, {"name", "Class 6"}});
    // Two pupils with the same name in different classes. Only this one has a section, and no
    // family record names it.
    put(QStringLiteral("students/st-asha"), Json {{"schoolId", "school-gv"}, {"firstName", "Asha"}, {"lastName", "Rao"},
                                                  {"classId", "c5"}, {"sectionId", "A"}, {"admissionNumber", "A-7"}});
    put(QStringLiteral("students/st-asha6"), Json {{"schoolId", "school-gv"}, {"firstName", "Asha"}, {"lastName", "Rao"},
                                                   {"classId", "c6"}, {"admissionNumber", "B-2"}});
    // A family that already has the other pupil and whose contact number is the one the applicant
    // typed. It is there to show that a matching number joins nobody to a family.
    put(QStringLiteral("parents/fam-rao"), Json {{"schoolId", "school-gv"}, {"fatherName", "Vik Rao"},
                                                 {"primaryContactName", "Vik Rao"}, {"primaryContactNumber", "9000000001"},
                                                 {"linkedStudentIds", Json::array({"st-asha6"})}});
    provedAccount(QStringLiteral("par1"), QStringLiteral("par1@mail.in"));
    put(QStringLiteral("users/par1"), Json {{"schoolId", "school-gv"}, {"approved", false},
                                            {"approvalStatus", "pending_school_approval"}, {"email", "par1@mail.in"}});
    // The application names the child by name alone, so both pupils match and the office has to
    // choose.
    put(QStringLiteral("user_approvals/par1"),
        Json {{"userId", "par1"}, {"schoolId", "school-gv"}, {"status", "pending"}, {"signupType", "parent"},
              {"role", "parent"}, {"fullName", "Lata Rao"}, {"email", "par1@mail.in"}, {"mobile", "9000000001"},
              {"extra", Json {{"studentName", "Asha Rao"}}}});
    ASSERT_TRUE(waitUntil([&] { return center->shownIds().contains(QStringLiteral("par1")); }));

    QStringList shown;
    QStringList boxes;
    bool ticked = false;
    QTimer answer;
    answer.setInterval(20);
    // Its own timer, because the question for a parent is a dialog with a box per child, which
    // approveAnswering does not handle.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // The dialog is recognised by its object name, so no other question is answered here.
        if (!dialog || dialog->objectName() != QLatin1String("approvalParentQuestion")) {
            return;
        }
        answer.stop();
        for (const QLabel *label : dialog->findChildren<QLabel *>()) {
            shown << label->text();
        }
        for (QCheckBox *box : dialog->findChildren<QCheckBox *>()) {
            boxes << box->text();
            // Noted before the box is ticked below. The other way round, the test would count its
            // own tick as a default.
            ticked = ticked || box->isChecked();
            // The object name carries the student's id, the one way to tell the two boxes apart
            // without relying on their texts or order.
            if (box->objectName() == QLatin1String("approvalChild_st-asha")) {
                box->setChecked(true);
            }
        }
        dialog->findChild<QPushButton *>(QStringLiteral("approvalParentApprove"))->click();
    });
    answer.start();
    button("par1", "approvalApprove")->click();
    ASSERT_TRUE(waitUntil([&] { return !center->shownIds().contains(QStringLiteral("par1")); }, 5000))
        << shown.join(QLatin1Char('\n')).toStdString();
    const QString said = shown.join(QLatin1Char('\n'));
    EXPECT_TRUE(said.contains(QStringLiteral("Lata Rao verified the e-mail par1@mail.in."))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("The application names: Child: Asha Rao"))) << said.toStdString();
    // Each box has enough to tell the pupils apart: class with its section if there is one,
    // admission number, and the contact found through the family record that lists the student.
    EXPECT_EQ(boxes, (QStringList {QStringLiteral("Asha Rao · Class 5 A · Admission no. A-7 · No family contact on record"),
                                   QStringLiteral("Asha Rao · Class 6 · Admission no. B-2 · Family contact: Vik Rao, 9000000001")}));
    EXPECT_FALSE(ticked) << "no child is ticked by default";
    EXPECT_EQ(toastText(center.get()), QStringLiteral("Parent approved and linked to 1 child."));
    // The parent gets a record under her own uid holding the ticked child only; the existing
    // family keeps the pupil it had.
    EXPECT_EQ(get(QStringLiteral("parents/par1"))["linkedStudentIds"], Json::array({"st-asha"}));
    EXPECT_EQ(signupScreenText(get(QStringLiteral("users/par1")), "parentRecordId"), QStringLiteral("par1"));
    EXPECT_EQ(get(QStringLiteral("parents/fam-rao"))["linkedStudentIds"], Json::array({"st-asha6"}));
    EXPECT_FALSE(get(QStringLiteral("parents/fam-rao")).contains("userId")) << "the typed mobile joins no family";
}

TEST_F(ApprovalCenterTest, AFailedDecisionIsShownAndTheRequestStays)
{
    // Makes the back end's commit fail, so the decision is refused after the button was pressed.
    faulty->failCommit = true;
    button("tea1", "approvalApprove")->click();
    ASSERT_TRUE(waitUntil([&] { return toastText(center.get()).startsWith(QStringLiteral("Approve failed: ")); }, 5000));
    EXPECT_EQ(toastText(center.get()), QStringLiteral("Approve failed: unavailable: commit failed"));
    EXPECT_FALSE(center->isBusy());
    EXPECT_TRUE(center->shownIds().contains(QStringLiteral("tea1")));
    // The failure leaves the screen usable: the request can be selected again and its button
    // pressed for another try.
    EXPECT_TRUE(button("tea1", "approvalApprove")->isEnabled());
}

TEST_F(ApprovalCenterTest, AnUnreadableListShowsItsErrorAndRetryReadsAgain)
{
    // Set before a new screen is built, because the fixture's own has already read its list.
    faulty->setPermissionDenied(true);
    center = std::make_unique<auth::UserApprovalCenterScreen>(*container);
    center->show();
    ASSERT_TRUE(waitUntil([&] { return center->list()->visiblePanel() == QLatin1String("error"); }));
    EXPECT_TRUE(center->list()->errorText().contains(QStringLiteral("permission-denied")));
    // The list has no rows to select in this state, so the helper gives null.
    EXPECT_FALSE(button("tea1", "approvalApprove"));
    // The fault has to be lifted before the retry, which would otherwise meet the same refusal.
    faulty->clearFaults();
    // The button is found by its type, so the check for null guards against an error panel without
    // one.
    auto *retry = center->list()->list()->errorPanel()->findChild<QPushButton *>();
    ASSERT_NE(retry, nullptr);
    retry->click();
    ASSERT_TRUE(waitUntil([&] { return center->shownIds().size() == 3; }));
}

TEST_F(ApprovalCenterTest, GalleryInBothThemes)
{
    // Renders pictures for a person to look at, so it runs only when a folder is named in the
    // environment.
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    // Saving a picture does not create missing folders.
    QDir().mkpath(dir);
    listSchool({QStringLiteral("--code"), QStringLiteral("GVS"), QStringLiteral("--name"), QStringLiteral("Green Valley Public School"),
                QStringLiteral("--school-id"), QStringLiteral("school-gv"), QStringLiteral("--city"), QStringLiteral("Pune"),
                QStringLiteral("--tenant-id"), QStringLiteral("tenant-gv")});
    listSchool({QStringLiteral("--code"), QStringLiteral("BLU"), QStringLiteral("--name"), QStringLiteral("Blue Hills Academy"),
                QStringLiteral("--school-id"), QStringLiteral("school-bh"), QStringLiteral("--branch"), QStringLiteral("East")});
    // A teacher whose verified e-mail the school's record of a person holds: the office is asked first.
    provedAccount(QStringLiteral("tea1"), QStringLiteral("tea1@mail.in"));
    // The parent's address is proved once here; her request is stored inside the loop.
    provedAccount(QStringLiteral("par1"), QStringLiteral("lata@mail.in"));
    put(QStringLiteral("users/tea1"), Json {{"schoolId", "school-gv"}, {"approved", false},
                                            {"approvalStatus", "pending_school_approval"}, {"email", "tea1@mail.in"}});
    put(QStringLiteral("teachers/rec-tara"), Json {{"schoolId", "school-gv"}, {"firstName", "Tara"}, {"lastName", "Rao"},
                                                   {"employeeId", "T-9"}, {"email", "tea1@mail.in"}});
    for (const bool dark : {false, true}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme() : theme::AppTheme::lightTheme());
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        center->resize(1200, 800);
        // Lets the event loop restyle and lay out the screen before it is drawn.
        QTest::qWait(300);
        EXPECT_TRUE(center->grab().save(dir + "/approvals_" + suffix + ".png"));
        // The picture has to be taken from the timer, while the question is on the screen and the
        // test is waiting for it.
        QTimer answer;
        answer.setInterval(100);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto *dialog = qobject_cast<presentation::ConfirmDialog *>(QApplication::activeModalWidget())) {
                answer.stop();
                EXPECT_TRUE(dialog->grab().save(dir + "/approvals_link_" + suffix + ".png"));
                // Cancelling keeps the request pending, so the dark round meets the same question
                // again.
                dialog->cancelButton()->click();
            }
        });
        answer.start();
        button("tea1", "approvalApprove")->click();
        ASSERT_TRUE(waitUntil([&] { return !answer.isActive() && !center->isBusy(); }, 5000));
        // A parent's application: the office ticks the children who are hers.
        put(QStringLiteral("classes/c5"), Json {{"schoolId", "school-gv"}, {"name", "Class 5"}});
        // Two pupils share the name; only this one also has the admission number given in the
        // application. Writing the same documents again in the second round changes nothing.
        put(QStringLiteral("students/st-asha"), Json {{"schoolId", "school-gv"}, {"firstName", "Asha"}, {"lastName", "Rao"},
                                                      {"classId", "c5"}, {"sectionId", "A"}, {"admissionNumber", "A-7"}});
        // Carries its father's name and mobile on the student record itself, with no family record
        // behind it.
        put(QStringLiteral("students/st-asha2"), Json {{"schoolId", "school-gv"}, {"firstName", "Asha"}, {"lastName", "Rao"},
                                                       {"classId", "c5"}, {"sectionId", "B"}, {"admissionNumber", "A-19"},
                                                       {"fatherName", "Vik Rao"}, {"mobile", "9000000001"}});
        put(QStringLiteral("users/par1"), Json {{"schoolId", "school-gv"}, {"approved", false},
                                                {"approvalStatus", "pending_school_approval"}, {"email", "lata@mail.in"}});
        put(QStringLiteral("user_approvals/par1"),
            Json {{"userId", "par1"}, {"schoolId", "school-gv"}, {"status", "pending"}, {"signupType", "parent"},
                  {"role", "parent"}, {"fullName", "Lata Rao"}, {"email", "lata@mail.in"}, {"mobile", "9000000002"},
                  {"extra", Json {{"studentName", "Asha Rao"}, {"admissionNumber", "A-7"}}}});
        ASSERT_TRUE(waitUntil([&] { return center->shownIds().contains(QStringLiteral("par1")); }));
        QTimer parentAnswer;
        parentAnswer.setInterval(100);
        QObject::connect(&parentAnswer, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (dialog && dialog->objectName() == QLatin1String("approvalParentQuestion")) {
                // Stopped before the wait below, which runs the event loop: a running timer could
                // fire again there and enter this handler a second time.
                parentAnswer.stop();
                QTest::qWait(200);
                EXPECT_TRUE(dialog->grab().save(dir + "/approvals_parent_" + suffix + ".png"));
                // Closes the question without a decision, so the request is still there for the
                // other theme.
                dialog->reject();
            }
        });
        parentAnswer.start();
        button("par1", "approvalApprove")->click();
        ASSERT_TRUE(waitUntil([&] { return !parentAnswer.isActive() && !center->isBusy(); }, 5000));
        openSignup(QStringLiteral("parent"));
        signup->resize(1000, 1300);
        // The picture should show the picker filled, so both schools have to be loaded first.
        ASSERT_TRUE(waitUntil([&] { return signup->shownSchools().size() == 2; }));
        QTest::qWait(300);
        EXPECT_TRUE(signup->grab().save(dir + "/signup_parent_" + suffix + ".png"));
        openSignup(std::nullopt);
        signup->resize(1000, 1000);
        // Submitted empty, so the picture shows the error lines under the fields.
        signup->submit();
        QTest::qWait(300);
        EXPECT_TRUE(signup->grab().save(dir + "/signup_school_" + suffix + ".png"));
    }
    // The theme is applied outside the fixture's own objects, so the light one is put back for the
    // tests that follow.
    theme::AppTheme::apply(theme::AppTheme::lightTheme());
}
