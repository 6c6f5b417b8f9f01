/*
 * Runs the student dashboard, the archived list and the admission screens against a test back end,
 * from the cards a role may see to an enquiry that becomes a student. The fixtures record
 * navigation in shared lists and counters, and repositories built over the shared faulty back end
 * can be made to fail in the middle of a test. Screens load and save asynchronously, so a test
 * acts, waits for a state or message and only then looks at the stored records. Confirmation
 * answers must be set before the action that asks for them.
 */
#include "students_screens_support.h"

#include "features/admissions/data/admission_repository_impl.h"
#include "features/admissions/presentation/admission_providers.h"
#include "features/admissions/presentation/admission_screens.h"
#include "features/students/presentation/student_dashboard_screen.h"
#include "core/forms/form_fields.h"
#include "core/presentation/leave_guard.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_text_field.h"
#include "core/session/auth_notifier.h"
#include "veltra/platform/printing.h"

#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QPushButton>

namespace veltra::students {
namespace {

using admissions::Admission;
using admissions::AdmissionStatus;

class StudentDashboardTest : public test::StudentScreensTest
{
};

TEST_F(StudentDashboardTest, CardsFollowThePermissions)
{
    // Gives an optional because cardsFor takes one; an empty optional stands for nobody signed in.
    const auto user = [](auth::UserRole role) {
        auth::AppUser u;
        u.uid = QStringLiteral("u1");
        u.role = role;
        return std::optional<auth::AppUser>(u);
    };
    const auto titles = [](const std::optional<auth::AppUser> &u) {
        QStringList names;
        for (const auto &[title, route] : StudentDashboardScreen::cardsFor(u)) {
            names << title;
        }
        return names;
    };
    EXPECT_EQ(titles(user(auth::UserRole::schoolAdmin)),
              (QStringList {"Active Students", "Add Student", "Lifecycle", "Archived Students", "Import Students", "Import History"}));
    EXPECT_EQ(titles(std::nullopt), QStringList {"Active Students"});
    // A role with staffView and without studentManage: two cards.
    for (auth::UserRole role : {auth::UserRole::teacher, auth::UserRole::hrManager}) {
        const auto u = user(role);
        // The two-card rule is checked only for a role whose permissions fit it. Other roles are
        // passed over, so a change of permissions does not fail this test.
        if (u->hasPermission(auth::AppPermission::staffView) && !u->hasPermission(auth::AppPermission::studentManage)) {
            EXPECT_EQ(titles(u), (QStringList {"Active Students", "Admission Enquiry"}));
        }
    }
    auto c = container(QStringLiteral("s1"), {studentDashboardUserProvider.overrideWithValue(user(auth::UserRole::schoolAdmin))});
    StudentDashboardScreen screen(*c, {[this](const QString &l) { went << l; }, {}, {}});
    EXPECT_EQ(screen.cardTitles().size(), 6);
    screen.openCard(QStringLiteral("Archived Students"));
    // The card hands its route to the first navigation callback, which records it.
    EXPECT_EQ(went, QStringList {"/dashboard/students/archived"});
}

TEST_F(StudentDashboardTest, ArchivedListPagesAndRestores)
{
    // Fifty-three makes one full page of fifty and a second page of three.
    for (int i = 0; i < 53; ++i) {
        putStudentDoc(QStringLiteral("z%1").arg(i, 2, 10, QLatin1Char('0')),
                      Json {{"archived", true}, {"admissionNumber", std::to_string(300 + i)}});
    }
    putStudentDoc(QStringLiteral("live"), Json {{"admissionNumber", "999"}});
    auto c = container();
    StudentQueryParams later;
    // An offset of 150 lies beyond all 53 archived students. If the screen kept it from the shared
    // query, its first page would be empty.
    later.offset = 150;
    later.limit = 50;
    c->read(studentQueryParamsProvider.notifier()).setQuery(later);
    ArchivedStudentsScreen screen(*c, {});
    screen.resize(900, 700);
    screen.show();
    // First page whatever the list showed; 50 a page, so every archived student can be reached.
    ASSERT_TRUE(test::waitUntil([&] { return screen.shownIds().size() == 50; }, 10000)) << screen.stateText().toStdString();
    EXPECT_EQ(c->read(studentQueryParamsProvider).offset, 0);
    EXPECT_FALSE(screen.shownIds().contains("live"));
    ASSERT_TRUE(screen.nextButton()->isEnabled());
    screen.nextPage();
    ASSERT_TRUE(test::waitUntil([&] { return screen.shownIds().size() == 3; }, 10000));
    EXPECT_EQ(screen.page(), 1);

    // No confirmation answer is prepared: a single restore goes ahead at once, unlike the bulk one
    // below.
    screen.restoreOne(screen.shownIds().front());
    ASSERT_TRUE(test::waitUntil([&] { return screen.shownIds().size() == 2; }, 10000));

    screen.toggle(screen.shownIds().at(0));
    screen.toggle(screen.shownIds().at(1));
    EXPECT_TRUE(screen.bulkBar()->isVisibleTo(&screen));
    // Declining must leave both students selected; the same selection is then restored with the
    // second answer.
    answerNextConfirmation(false);
    screen.bulkRestore();
    EXPECT_EQ(c->read(selectedStudentsProvider).size(), 2);
    answerNextConfirmation(true);
    screen.bulkRestore();
    // Three of the 53 are restored by now. The fifty still archived fill the first page, so it is
    // the second page, the one on show, that is empty.
    ASSERT_TRUE(test::waitUntil([&] { return screen.state() == QStringLiteral("empty"); }, 10000));
    EXPECT_EQ(screen.stateText(), "No archived students.");
    EXPECT_TRUE(c->read(selectedStudentsProvider).isEmpty());
}

TEST_F(StudentDashboardTest, FailedRestoreShowsItsMessage)
{
    putStudentDoc(QStringLiteral("z1"), Json {{"archived", true}});
    auto repository = std::make_shared<StudentRepositoryImpl>(faulty, QStringLiteral("s1"));
    auto c = container(QStringLiteral("s1"), {studentRepositoryProvider.overrideWithValue(std::static_pointer_cast<StudentRepository>(repository))});
    ArchivedStudentsScreen screen(*c, {});
    screen.show();
    ASSERT_TRUE(test::waitUntil([&] { return screen.shownIds().size() == 1; }, 10000));
    // Switched on only after the list has loaded, so the row to restore is there and the failure
    // belongs to the restore.
    faulty->setPermissionDenied(true);
    screen.restoreOne(QStringLiteral("z1"));
    // The failure is told and the list reloads (and fails too, under the same back end).
    ASSERT_TRUE(test::waitUntil([&] {
        // The toasts are looked up afresh on each try, since the message appears only after the
        // restore has failed.
        for (auto *toast : screen.window()->findChildren<presentation::Toast *>()) {
            if (toast->text().contains(QStringLiteral("permission-denied"))) {
                return true;
            }
        }
        return false;
    }, 10000));
    ASSERT_TRUE(test::waitUntil([&] { return screen.state() == QStringLiteral("error"); }, 10000));
}

// ---- admissions ----

class AdmissionScreensTest : public test::StudentScreensTest
{
protected:
    // The screens of "s1" for its administrator (u-admin), signed in as the program always is.
    std::unique_ptr<providers::ProviderContainer> admissionsContainer(std::vector<providers::Override> extra = {})
    {
        // The admissions go through the faulty back end, so a test can deny permission later
        // without building a new container.
        extra.push_back(admissions::admissionRepositoryProvider.overrideWithValue(
            std::static_pointer_cast<admissions::AdmissionRepository>(
                std::make_shared<admissions::AdmissionRepositoryImpl>(faulty, QStringLiteral("s1")))));
        extra.push_back(auth::authProvider.overrideWith([](providers::Ref &) {
            // The notifier gets no collaborators, as no sign-in takes place: the signed-in state
            // is put in directly below, once the container exists.
            return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
        }));
        auto c = container(QStringLiteral("s1"), std::move(extra));
        auth::AppUser admin;
        admin.uid = QStringLiteral("u-admin");
        admin.firstName = QStringLiteral("Office");
        admin.lastName = QStringLiteral("Admin");
        admin.role = auth::UserRole::schoolAdmin;
        admin.schoolId = QStringLiteral("s1");
        admin.approved = true;
        c->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(admin));
        return c;
    }
    StudentNavigation navigation()
    {
        // The order matters, as the callbacks are told apart by position: going to a route,
        // pushing one, and going back, which is only counted.
        return {[this](const QString &l) { went << l; }, [this](const QString &l) { pushed << l; }, [this] { ++backs; }};
    }
};

TEST_F(AdmissionScreensTest, DashboardCountsIgnoreRejectedAndCancelled)
{
    const AdmissionStatus statuses[] = {AdmissionStatus::enquiry, AdmissionStatus::enquiry, AdmissionStatus::pending,
                                        AdmissionStatus::approved, AdmissionStatus::rejected, AdmissionStatus::cancelled};
    int n = 0;
    for (AdmissionStatus status : statuses) {
        // The ids follow the array: ad0 is an enquiry, ad3 is approved and ad4 is rejected. The
        // checks below rely on these numbers.
        putAdmission(admission(QStringLiteral("ad%1").arg(n++), status));
    }
    auto c = admissionsContainer();
    admissions::AdmissionDashboardScreen screen(*c, navigation());
    ASSERT_TRUE(test::waitUntil([&] { return screen.state() == QStringLiteral("data"); }, 10000));
    const auto figures = screen.figures();
    // The three figures add up to 4 of the 6 admissions; the list further down still shows all
    // six.
    EXPECT_EQ(figures.at("Enquiries"), "2");
    EXPECT_EQ(figures.at("Pending"), "1");
    EXPECT_EQ(figures.at("Approved"), "1");

    admissions::AdmissionListScreen list(*c, navigation());
    ASSERT_TRUE(test::waitUntil([&] { return list.rows().size() == 6; }, 10000));
    EXPECT_EQ(list.rows().front(), "Meera Nair (ADM-ad0)\nClass: II | Status: Enquiry");
    list.openRow(3);
    EXPECT_EQ(went.back(), "/dashboard/admissions/details/ad3");
    // The administrator records a new enquiry from the list.
    QPushButton *newEnquiry = nullptr;
    // The button is found by its text, so renaming it fails the null check below instead of
    // crashing at the click.
    for (QPushButton *button : list.findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("New Enquiry")) {
            newEnquiry = button;
        }
    }
    ASSERT_NE(newEnquiry, nullptr);
    newEnquiry->click();
    EXPECT_EQ(went.back(), "/dashboard/admissions/new");

    // An approved admission offers no action; a rejected one still does.
    admissions::AdmissionDetailsScreen approved(*c, navigation(), QStringLiteral("ad3"));
    admissions::AdmissionDetailsScreen rejected(*c, navigation(), QStringLiteral("ad4"));
    admissions::AdmissionDetailsScreen missing(*c, navigation(), QStringLiteral("nope"));
    // All three load on their own. The unknown id ends in the "message" state rather than
    // "admission", so waiting for one common state would time out.
    ASSERT_TRUE(test::waitUntil([&] { return approved.state() == "admission" && rejected.state() == "admission" && missing.state() == "message"; }, 10000));
    EXPECT_FALSE(approved.hasActions());
    EXPECT_TRUE(rejected.hasActions());
    EXPECT_EQ(missing.messageText(), "Not found");
}

TEST_F(AdmissionScreensTest, EnquiryToStudentEndToEnd)
{
    auto printing = std::make_shared<platform::RecordingPrinting>();
    auto c = admissionsContainer({studentPrintingProvider.overrideWithValue(std::static_pointer_cast<platform::Printing>(printing))});
    admissions::AdmissionFormScreen form(*c, navigation());
    form.show();
    // The session choices arrive after the form is built, so the test waits for both before it
    // fills anything in.
    ASSERT_TRUE(test::waitUntil([&] { return form.sessionBox()->count() == 2; }));
    EXPECT_EQ(form.dateOfBirthField()->findChild<QLabel *>(QStringLiteral("fieldLabel"))->text(),
              QStringLiteral("Date of Birth *"));
    // Typed input asks before it is left, until it is saved.
    int asked = 0;
    // The confirmer refuses to leave and counts how often it is asked. A confirmLeave that returns
    // true therefore means that the guard did not ask at all, as for the untouched form on the
    // next line.
    form.leaveGuard()->setConfirmer([&] {
        ++asked;
        return false;
    });
    EXPECT_TRUE(presentation::LeaveGuard::confirmLeave({&form}));
    // Sent as real key presses, so the guard is tested on typing and not on text set by code.
    QTest::keyClicks(form.field(QStringLiteral("First Name"))->lineEdit(), QStringLiteral("Kavya"));
    EXPECT_FALSE(presentation::LeaveGuard::confirmLeave({&form}));
    EXPECT_EQ(asked, 1);
    form.field(QStringLiteral("Last Name"))->setText(QStringLiteral("Iyer"));
    form.field(QStringLiteral("Father Name"))->setText(QStringLiteral("Mohan"));
    form.field(QStringLiteral("Mobile"))->setText(QStringLiteral("9000011111"));
    form.field(QStringLiteral("Emergency Contact"))->setText(QStringLiteral("9000022222"));
    form.field(QStringLiteral("Class Applied For"))->setText(QStringLiteral("Class 6"));
    form.genderBox()->setCurrentText(QStringLiteral("Female"));
    // The date of birth is still missing, so this attempt must stop at the check and store
    // nothing.
    form.save();
    EXPECT_EQ(form.lastMessage(), "Date of Birth is required");
    form.dateOfBirthField()->setValue(QDateTime(QDate(2015, 7, 1), QTime(0, 0)));

    // Printing prints the enquiry's fields.
    form.print();
    ASSERT_TRUE(test::waitUntil([&] { return printing->printed().size() == 1; }));
    const QString printed = form.printDocument().html;
    for (const char *value : {"Kavya", "Iyer", "Mohan", "9000022222", "Class 6", "01/07/2015", "Female"}) {
        EXPECT_TRUE(printed.contains(QString::fromLatin1(value))) << value;
    }

    // A failed save keeps the form open with its input.
    faulty->setPermissionDenied(true);
    form.save();
    // Saving has to finish before the message is read, which would otherwise still be the one
    // about the date of birth.
    ASSERT_TRUE(test::waitUntil([&] { return !form.isSaving(); }, 10000));
    EXPECT_TRUE(form.lastMessage().contains(QStringLiteral("permission-denied"))) << form.lastMessage().toStdString();
    // Going back is how the form closes, so a count of 0 means that it is still open.
    EXPECT_EQ(backs, 0);
    EXPECT_EQ(form.field(QStringLiteral("First Name"))->text(), "Kavya");
    faulty->setPermissionDenied(false);
    form.save();
    ASSERT_TRUE(test::waitUntil([&] { return backs == 1; }, 10000)) << form.lastMessage().toStdString();
    // The confirmer would still refuse, so the true result and the unchanged count show that
    // saving cleared the unsaved state.
    EXPECT_TRUE(presentation::LeaveGuard::confirmLeave({&form}));
    EXPECT_EQ(asked, 1);
    const auto stored = all("admissions");
    // Save was called three times, once without a date and once without permission. A single
    // record shows that neither failure left anything behind.
    ASSERT_EQ(stored.size(), 1u);
    const Json &a = stored.front().data;
    EXPECT_EQ(a.at("status"), "enquiry");
    EXPECT_EQ(a.at("gender"), "Female");
    EXPECT_EQ(a.at("emergencyContact"), "9000022222");
    // The test does not touch the session box, so the stored session is the first entry, chosen by
    // default.
    EXPECT_EQ(a.at("academicSession"), form.sessionBox()->itemText(0).toStdString());
    // The number is generated, so only its prefix can be checked.
    EXPECT_TRUE(QString::fromStdString(a.at("admissionNumber").get<std::string>()).startsWith("ADM-"));
    const QString id = stored.front().id;

    // Verification under a permission-denied back end shows the failure and no success.
    admissions::AdmissionDetailsScreen details(*c, navigation(), id);
    ASSERT_TRUE(test::waitUntil([&] { return details.state() == "admission"; }, 10000));
    faulty->setPermissionDenied(true);
    details.verifyDocuments();
    ASSERT_TRUE(test::waitUntil([&] { return !details.isBusy(); }, 10000));
    EXPECT_NE(details.lastMessage(), "Documents marked verified (audit logged)");
    EXPECT_FALSE(details.lastMessage().isEmpty());
    // A refused verification must not change the admission held by the screen either.
    EXPECT_EQ(details.admission()->status, AdmissionStatus::enquiry);
    faulty->setPermissionDenied(false);
    details.verifyDocuments();
    // Both conditions are needed: the message of the failed attempt is still there until the new
    // one has finished.
    ASSERT_TRUE(test::waitUntil([&] { return !details.isBusy() && details.lastMessage() == "Documents marked verified (audit logged)"; }, 10000));
    // Verifying leaves the page open; only the confirmation below closes it.
    EXPECT_EQ(details.closes(), 0);

    details.confirm();
    ASSERT_TRUE(test::waitUntil([&] { return details.closes() == 1; }, 10000)) << details.lastMessage().toStdString();
    EXPECT_EQ(details.lastMessage(), "Confirmed — student record created");
    const auto created = where("students", "schoolId", "s1");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created.front().data.at("firstName"), "Kavya");
    // The list shows the new student.
    StudentQueryParams listed;
    listed.schoolId = QStringLiteral("s1");
    listed.limit = 50;
    // Read through the repository with a list query and not only from the raw record, so the
    // created student must have the form that the student list looks for.
    const auto page = wait(cloudRepo->getStudents(listed));
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->size(), 1u);
    EXPECT_EQ(page->front().firstName, "Kavya");

    // A second confirmation is refused with its message and the page stays.
    details.confirm();
    ASSERT_TRUE(test::waitUntil([&] { return !details.isBusy(); }, 10000));
    EXPECT_EQ(details.lastMessage(), "Admission already approved");
    // Both counts stay at 1: a repeated confirmation neither closes the page again nor creates a
    // second student.
    EXPECT_EQ(details.closes(), 1);
    EXPECT_EQ(where("students", "schoolId", "s1").size(), 1u);
}

} // namespace
} // namespace veltra::students
