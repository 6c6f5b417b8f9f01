/*
 * Drives the lifecycle hub, the promotion dialog and the student list as a user would, and checks
 * both what they show and what reaches the back end. A test stores its records first, then builds
 * a ProviderContainer whose overrides join the screens to the fixture's repositories, then opens a
 * screen on that container. Clicks start work that goes on in the event loop, so results are
 * awaited with waitUntil before they are checked. Confirmations block the click that opens them,
 * so their answer has to be armed beforehand.
 */
#include "students_lifecycle_support.h"

#include "core/forms/form_fields.h"
#include "core/presentation/action_list.h"
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/progress_dialog.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_text_field.h"
#include "core/providers/provider_container.h"
#include "core/theme/appearance_controller.h"
#include "core/theme/theme_binding.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/presentation/structure_pickers.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/presentation/student_lifecycle_hub_screen.h"
#include "features/students/presentation/student_lifecycle_providers.h"
#include "features/students/presentation/student_list_screen.h"
#include "features/students/presentation/student_promotion_dialog.h"
#include "features/students/presentation/student_providers.h"
#include "features/teachers/data/teacher_dto.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "support/gallery_themes.h"
#include "support/shown_toast.h"
#include "veltra/platform/preferences.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

namespace veltra::students {
namespace {

using providers::ProviderContainer;
using structure::AcademicYear;
using structure::ClassEntity;
using structure::Section;

// Adds to the back-end fixture what a screen needs: the container with its overrides, helpers that
// find widgets by object name, and a way to answer modal questions.
class LifecycleScreensTest : public test::LifecycleBackendTest
{
protected:
    void SetUp() override
    {
        LifecycleBackendTest::SetUp();
        putStructure();
    }

    // Builds a new container for each call. Tests declare it before the screen that uses it, so
    // that the screen is destroyed first.
    std::unique_ptr<ProviderContainer> container()
    {
        std::vector<providers::Override> overrides;
        // The casts up to the interface give the overrides the pointer type the provider is
        // declared with.
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::DocumentStore>(platform->cloud)));
        overrides.push_back(studentSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))));
        overrides.push_back(studentUserIdProvider.overrideWithValue(QStringLiteral("u-admin")));
        overrides.push_back(studentOfflineBootstrapProvider.overrideWithValue(bootstrap.get()));
        overrides.push_back(studentRepositoryProvider.overrideWithValue(std::static_pointer_cast<StudentRepository>(cloudRepo)));
        overrides.push_back(studentLifecycleRepositoryProvider.overrideWithValue(lifecycle));
        // The school's teachers as the back end holds them.
        overrides.push_back(teachers::teacherSchoolIdProvider.overrideWithValue(QStringLiteral("s1")));
        overrides.push_back(teachers::teacherOfflineBootstrapProvider.overrideWithValue(nullptr));
        overrides.push_back(auth::authPreferencesProvider.overrideWithValue(
            std::static_pointer_cast<platform::Preferences>(preferences)));
        overrides.push_back(theme::appearancePreferencesProvider.overrideWithValue(
            std::static_pointer_cast<platform::Preferences>(preferences)));
        // The school's structure as the structure lists give it (the same records the back end holds).
        const std::vector<ClassEntity> classes {
            {QStringLiteral("cls_7"), QStringLiteral("s1"), {}, QStringLiteral("Class 7"), 7, true},
            {QStringLiteral("cls_5"), QStringLiteral("s1"), {}, QStringLiteral("Class 5"), 5, true},
            {QStringLiteral("cls_6"), QStringLiteral("s1"), {}, QStringLiteral("Class 6"), 6, true}};
        // Class 7 has no sections; the dialog tests use it for the case of a class without any.
        // "A" occurs in both Class 5 and Class 6, so a section's name identifies it only within
        // its class.
        const std::vector<Section> sections {{QStringLiteral("sec_6a"), QStringLiteral("cls_6"), QStringLiteral("A"), true},
                                             {QStringLiteral("sec_6b"), QStringLiteral("cls_6"), QStringLiteral("B"), true},
                                             {QStringLiteral("sec_5a"), QStringLiteral("cls_5"), QStringLiteral("A"), true}};
        // Listed newest first, so the dialog has to order them itself to find the next session.
        // 2027-28 is the one that is not active. It is offered in the lists, yet a promotion into
        // it is answered with "Target academic year not found", which a dialog test uses to
        // provoke a failure.
        const std::vector<AcademicYear> years {
            {QStringLiteral("ay_2027"), QStringLiteral("s1"), QStringLiteral("2027-28"), QDateTime(QDate(2027, 4, 1), QTime(0, 0)), {}, false},
            {QStringLiteral("ay_2026"), QStringLiteral("s1"), QStringLiteral("2026-27"), QDateTime(QDate(2026, 4, 1), QTime(0, 0)), {}, true},
            {QStringLiteral("ay_2025"), QStringLiteral("s1"), QStringLiteral("2025-26"), QDateTime(QDate(2025, 4, 1), QTime(0, 0)), {}, true}};
        // The lists are captured by copy because the providers run these lambdas after container()
        // has returned. The student module and the structure module have providers of their own,
        // and both must give the same records or the names and ids on screen would not agree.
        overrides.push_back(studentModuleClassesProvider.overrideWith(
            [classes](providers::Ref &) -> QCoro::Task<std::vector<ClassEntity>> { co_return classes; }));
        overrides.push_back(studentModuleSectionsProvider.overrideWith(
            [sections](providers::Ref &) -> QCoro::Task<std::vector<Section>> { co_return sections; }));
        overrides.push_back(structure::classListProvider.overrideWith(
            [classes](providers::Ref &) -> QCoro::Task<std::vector<ClassEntity>> { co_return classes; }));
        overrides.push_back(structure::sectionListProvider.overrideWith(
            [sections](providers::Ref &) -> QCoro::Task<std::vector<Section>> { co_return sections; }));
        overrides.push_back(structure::academicYearListProvider.overrideWith(
            [years](providers::Ref &) -> QCoro::Task<std::vector<AcademicYear>> { co_return years; }));
        return std::make_unique<ProviderContainer>(std::move(overrides));
    }

    // Returns once the student list has loaded and pending events have been handled, so a test can
    // read counts and rows straight away. It uses EXPECT because ASSERT can't be used in a
    // function that returns a value.
    std::unique_ptr<StudentLifecycleHubScreen> openHub(ProviderContainer &c)
    {
        auto hub = std::make_unique<StudentLifecycleHubScreen>(c);
        hub->resize(1100, 760);
        hub->show();
        EXPECT_TRUE(test::waitUntil([&] { return c.read(studentListProvider).isData(); }));
        QCoreApplication::processEvents();
        return hub;
    }

    static presentation::VeltraTextField *field(QWidget &w, const char *name)
    {
        return w.findChild<presentation::VeltraTextField *>(QString::fromLatin1(name));
    }
    // Chooses `text` in the drop-down `name` as a person does, by the name shown.
    static void choose(QWidget &w, const char *name, const QString &text)
    {
        auto *field = w.findChild<forms::AppDropdownField *>(QString::fromLatin1(name));
        ASSERT_NE(field, nullptr) << name;
        QComboBox *combo = field->comboBox();
        // The lists load asynchronously, so the entry may not be there yet. Index 0 is the
        // placeholder and -1 means not found, hence the test for more than 0. A failed ASSERT
        // leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(test::waitUntil([&] { return combo->findText(text) > 0; })) << name << " has no " << text.toStdString();
        combo->setCurrentIndex(combo->findText(text));
    }
    // Gives null when no button has that name; the tests use the result unchecked, so a renamed
    // button crashes the test instead of failing it.
    static QPushButton *button(QWidget &w, const char *name)
    {
        return w.findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // Compares only the start of the message, because some messages go on with a run id or a TC
    // number that a test can't know.
    static bool waitForStatus(StudentLifecycleHubScreen &hub, const QString &prefix)
    {
        return test::waitUntil([&] { return hub.statusMessage().startsWith(prefix); }, 10000);
    }
    // Answers the next confirmation with confirm or cancel, and remembers its question.
    void answerNextConfirmation(bool confirm)
    {
        // Call this before the click that opens the dialog. That click does not return until the
        // question is answered, so the timer has to fire inside the dialog's own event loop. If no
        // confirmation is open by then, the ASSERT ends the lambda and not the test.
        QTimer::singleShot(30, [this, confirm] {
            auto *dialog = qobject_cast<presentation::ConfirmDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            // The text of all labels is joined with "|", so a test can look for a phrase without
            // knowing which label holds it.
            const auto labels = dialog->findChildren<QLabel *>();
            confirmation.clear();
            for (QLabel *label : labels) {
                confirmation += label->text() + QLatin1Char('|');
            }
            (confirm ? dialog->confirmButton() : dialog->cancelButton())->click();
        });
    }
    static QString shownToast() { return test::shownToast(); }

    // One store serves both the session and the appearance providers.
    std::shared_ptr<platform::MemoryPreferences> preferences = std::make_shared<platform::MemoryPreferences>();
    // Holds the text of the last answered question only, as each answer clears it first. It can be
    // read as soon as the click returns.
    QString confirmation;
};

// The only stored student is not active, so the hub has nobody to offer for promotion or transfer.
TEST_F(LifecycleScreensTest, HubTabsAndAnEmptyPromotion)
{
    putStudent(QStringLiteral("old"), false, false);
    auto c = container();
    auto hub = openHub(*c);
    QStringList titles;
    for (int i = 0; i < hub->tabs()->count(); ++i) {
        titles << hub->tabs()->tabText(i);
    }
    EXPECT_EQ(titles, (QStringList {QStringLiteral("Promotion"), QStringLiteral("Transfer / Withdraw"),
                                    QStringLiteral("Session"), QStringLiteral("Assignments")}));
    EXPECT_EQ(button(*hub, "lifecyclePromote")->text(), "Promote selected / first 50 active (0 active)");
    EXPECT_EQ(hub->findChild<presentation::ActionList *>(QStringLiteral("lifecycleTransferList"))->rowCount(), 0);

    // Nothing selected and no active student: nothing is called.
    button(*hub, "lifecyclePromote")->click();
    // No answer was armed for this click, so the message has to come without a confirmation being
    // asked.
    EXPECT_EQ(hub->statusMessage(), "No students selected");
    EXPECT_TRUE(all("student_promotion_runs").empty());
    auto *banner = hub->findChild<QWidget *>(QStringLiteral("lifecycleBanner"));
    EXPECT_TRUE(banner->isVisible());
    // Dismissing hides the banner and also empties the status message.
    button(*hub, "lifecycleDismiss")->click();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(hub->statusMessage(), "");
}

// Follows a promotion through the hub: declined, confirmed with progress, then refused for an
// unknown class. Of the three students p3 is archived, so the button and the list count two.
TEST_F(LifecycleScreensTest, HubPromotesWithConfirmationAndProgress)
{
    putStudent(QStringLiteral("p1"));
    putStudent(QStringLiteral("p2"));
    putStudent(QStringLiteral("p3"), true, true);
    auto c = container();
    auto hub = openHub(*c);
    // The loaded page holds the students that are not archived.
    EXPECT_EQ(button(*hub, "lifecyclePromote")->text(), "Promote selected / first 50 active (2 active)");
    EXPECT_EQ(hub->findChild<presentation::ActionList *>(QStringLiteral("lifecycleTransferList"))->rowCount(), 2);

    // The target is chosen by name: the sections offered are the chosen class's.
    choose(*hub, "promotionTargetClass", QStringLiteral("Class 6"));
    // The section field follows the class field, so the class has to be chosen first.
    QComboBox *targetSections = hub->promotionTarget()->sectionField()->comboBox();
    EXPECT_EQ(targetSections->count(), 3) << "none, A and B of Class 6";
    choose(*hub, "promotionTargetSection", QStringLiteral("B"));
    choose(*hub, "promotionTargetYear", QStringLiteral("2026-27"));
    // Declined: nothing runs.
    answerNextConfirmation(false);
    button(*hub, "lifecyclePromote")->click();
    // The click has already returned here, so the dialog is closed and its text recorded.
    EXPECT_TRUE(confirmation.contains(QStringLiteral("Promote 2 students?")));
    EXPECT_TRUE(all("student_promotion_runs").empty());

    // Slows the back end down so that the run lasts long enough to be watched. Without the delay
    // both students could be done before the wait below sees the bar at 1.
    faulty->setDelay(std::chrono::milliseconds(40));
    answerNextConfirmation(true);
    button(*hub, "lifecyclePromote")->click();
    // The click returns while the promotion is still running. Until it ends the hub is busy, and
    // the session buttons are disabled along with the promote button.
    EXPECT_TRUE(hub->isBusy());
    EXPECT_EQ(button(*hub, "lifecyclePromote")->text(), "Working…");
    EXPECT_FALSE(button(*hub, "session_open")->isEnabled());
    auto *progress = hub->findChild<presentation::ProgressDialog *>(QStringLiteral("lifecyclePromotionProgress"));
    ASSERT_NE(progress, nullptr);
    // Stops after the first of the two students. The labels are read next without handling further
    // events, so the count still says "1 of 2".
    EXPECT_TRUE(test::waitUntil([&] { return progress->bar()->value() == 1; }));
    EXPECT_TRUE(progress->findChildren<QLabel *>().size() > 0);
    bool sawCount = false;
    for (QLabel *label : progress->findChildren<QLabel *>()) {
        sawCount = sawCount || label->text() == QLatin1String("1 of 2");
    }
    EXPECT_TRUE(sawCount);
    ASSERT_TRUE(waitForStatus(*hub, QStringLiteral("Run PROM-")));
    // Back to full speed for the rest of the test.
    faulty->setDelay(std::chrono::milliseconds(0));
    // The run id stands in the middle of the message, so the start and the end are checked
    // separately.
    EXPECT_TRUE(hub->statusMessage().endsWith(QStringLiteral(": promoted 2, detained 0, failed 0"))) << hub->statusMessage().toStdString();
    EXPECT_FALSE(hub->isBusy());
    // The choice was made by name, "Class 6" and "B", but the record holds the ids.
    EXPECT_EQ(doc(QStringLiteral("students/p2"))->at("classId"), "cls_6");
    EXPECT_EQ(doc(QStringLiteral("students/p2"))->at("sectionId"), "sec_6b");

    // A selection wins over the loaded page; a class gone from the structure is refused without moving anyone.
    c->read(selectedStudentsProvider.notifier()).toggle(QStringLiteral("p1"));
    // Sets the ids directly, because a class that is not in the list can't be chosen by name.
    hub->promotionTarget()->select(QStringLiteral("cls_66"), QStringLiteral("sec_6a"), QStringLiteral("ay_2026"));
    answerNextConfirmation(true);
    button(*hub, "lifecyclePromote")->click();
    EXPECT_TRUE(confirmation.contains(QStringLiteral("Promote 1 student?")));
    ASSERT_TRUE(waitForStatus(*hub, QStringLiteral("Target class not found")));
    // The selection survives the refusal, so the user can correct the target and try again.
    EXPECT_EQ(c->read(selectedStudentsProvider).size(), 1);
}

// Goes through the three other tabs in one hub: a withdrawal from the transfer list, session
// actions on one academic year, and the assignment of a class teacher.
TEST_F(LifecycleScreensTest, HubTransfersSessionsAndAssignments)
{
    putStudent(QStringLiteral("w1"));
    // Teachers: two of this school (one without an employee number), one of another school.
    const std::tuple<const char *, const char *, const char *, const char *, const char *> people[] = {
        {"t7", "s1", "Meena", "Iyer", "T-7"}, {"t3", "s1", "Arun", "Das", ""}, {"t9", "s2", "Other", "School", "X-1"}};
    for (const auto &[id, school, first, last, number] : people) {
        teachers::Teacher teacher;
        teacher.firstName = QString::fromLatin1(first);
        teacher.lastName = QString::fromLatin1(last);
        teacher.employeeId = QString::fromLatin1(number);
        teacher.active = true;
        // Going through the DTO gives the record the stored form that the teacher list reads. The
        // id is taken out because the document path carries it, and the school is set on the JSON
        // itself.
        Json data = teachers::TeacherDto::fromDomain(teacher).toJson();
        data.erase("id");
        data["schoolId"] = school;
        putDoc(QStringLiteral("teachers/") + QString::fromLatin1(id), data);
    }
    auto c = container();
    auto hub = openHub(*c);

    // Transfer / Withdraw: the row menu opens from the keyboard and asks first, naming the student.
    auto *transferList = hub->findChild<presentation::ActionList *>(QStringLiteral("lifecycleTransferList"));
    ASSERT_EQ(transferList->rowCount(), 1);
    hub->tabs()->setCurrentIndex(1);
    auto *list = transferList->list()->view();
    // The key press goes to the view, so the view needs the focus and a current row.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    // The menu opens without blocking, so it can be checked and closed here. Left open, it would
    // stay in the way of the later steps.
    auto *keyboardMenu = hub->findChild<QMenu *>(QStringLiteral("lifecycleTransferMenu"));
    ASSERT_NE(keyboardMenu, nullptr);
    EXPECT_TRUE(keyboardMenu->isVisible());
    keyboardMenu->close();
    // The class and section by their names.
    ASSERT_TRUE(test::waitUntil([&] { return transferList->model()->row(0).value(2) == QStringLiteral("Class 5 - A"); }, 10000))
        << transferList->model()->row(0).value(2).toString().toStdString();
    // The second cell is empty for this student, and the third joins the names of class and
    // section, not their ids.
    EXPECT_EQ(transferList->model()->row(0), (QVariantList {QStringLiteral("w1 Rao"), QString(), QStringLiteral("Class 5 - A")}));
    const Student student = *wait(cloudRepo->getStudentById(QStringLiteral("w1")));
    // Asks for the menu directly instead of through the list. The test deletes it when done, so it
    // does not linger until the hub is destroyed.
    QMenu *menu = hub->transferMenu(student, hub.get());
    QStringList items;
    for (QAction *action : menu->actions()) {
        items << action->text();
    }
    EXPECT_EQ(items, (QStringList {QStringLiteral("Transfer"), QStringLiteral("Withdraw"), QStringLiteral("Migration")}));
    answerNextConfirmation(true);
    // Index 1 is "Withdraw", as the list of items above has just confirmed. The trigger blocks
    // until the armed answer is given.
    menu->actions().at(1)->trigger();
    EXPECT_TRUE(confirmation.contains(QStringLiteral("Withdraw w1 Rao")));
    ASSERT_TRUE(waitForStatus(*hub, QStringLiteral("Withdrawal complete. TC number: ")));
    // A withdrawn student is archived and no longer active, so the list reloads without the row.
    EXPECT_TRUE(test::waitUntil([&] { return transferList->rowCount() == 0; }));
    delete menu;

    // Session actions.
    hub->tabs()->setCurrentIndex(2);
    // The buttons and the page say what they do in words.
    EXPECT_EQ(button(*hub, "session_set_current")->text(), QStringLiteral("Make current"));
    for (QLabel *label : hub->findChildren<QLabel *>()) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("Repository")) || label->text().contains(QStringLiteral("masters"))
                     || label->text().contains(QStringLiteral("source of")))
            << label->text().toStdString();
    }
    // Without a year the action stops at a message; nothing is sent.
    button(*hub, "session_open")->click();
    EXPECT_EQ(hub->statusMessage(), "Select an academic year");
    choose(*hub, "sessionYear", QStringLiteral("2026-27"));
    // The steps build on each other. Making the year current leaves it unlocked, locking keeps it
    // current, and closing is then refused because the permission table does not let a locked
    // session be closed. The message names the year as "2026-27", not by its id.
    button(*hub, "session_set_current")->click();
    ASSERT_TRUE(waitForStatus(*hub, QStringLiteral("Session 2026-27: current yes, locked no, closed no")));
    button(*hub, "session_lock")->click();
    ASSERT_TRUE(waitForStatus(*hub, QStringLiteral("Session 2026-27: current yes, locked yes, closed no")));
    button(*hub, "session_close")->click();
    ASSERT_TRUE(waitForStatus(*hub, QStringLiteral("Session action not allowed: close")));

    // Class-teacher assignment.
    // The teacher is chosen by name among the school's teachers; the teacher record's id is stored.
    hub->tabs()->setCurrentIndex(3);
    auto *teacherField = hub->findChild<forms::AppDropdownField *>(QStringLiteral("assignTeacher"));
    ASSERT_NE(teacherField, nullptr);
    // Reads the entries anew on each call, since the teachers arrive after the hub is shown.
    const auto offered = [teacherField] {
        QStringList names;
        for (int i = 0; i < teacherField->comboBox()->count(); ++i) {
            names << teacherField->comboBox()->itemText(i);
        }
        return names;
    };
    // Three entries are the placeholder and the two teachers of s1; the one of s2 must not appear.
    ASSERT_TRUE(test::waitUntil([&] { return offered().size() == 3; }, 10000)) << offered().join(u',').toStdString();
    // Arun Das comes first although Meena Iyer was stored before him. The employee number is added
    // in brackets only when there is one.
    EXPECT_EQ(offered(), (QStringList {"Select teacher", "Arun Das", "Meena Iyer (T-7)"}));
    choose(*hub, "assignClass", QStringLiteral("Class 6"));
    choose(*hub, "assignYear", QStringLiteral("2026-27"));
    // Class and year are set and only the teacher is missing, so the message must name that, and
    // no assignment may be stored.
    button(*hub, "assignClassTeacher")->click();
    EXPECT_EQ(hub->statusMessage(), "Select a teacher");
    EXPECT_TRUE(where("teacher_assignments", "schoolId", "s1").empty());
    choose(*hub, "assignTeacher", QStringLiteral("Meena Iyer (T-7)"));
    button(*hub, "assignClassTeacher")->click();
    ASSERT_TRUE(waitForStatus(*hub, QStringLiteral("Assigned class teacher Meena Iyer (T-7) to Class 6")))
        << hub->statusMessage().toStdString();
    // Looks the assignment up by "t7", the id of the teacher's document; "T-7" is the employee
    // number and appears only in the shown name.
    const auto assigned = where("teacher_assignments", "teacherId", "t7");
    ASSERT_EQ(assigned.size(), 1u);
    EXPECT_EQ(assigned.front().data.at("classId"), "cls_6");
    EXPECT_EQ(assigned.front().data.at("academicYearId"), "ay_2026");
}

// Builds its own container, because the usual one has a student list that loads. The error has to
// show on both tabs that depend on that list.
TEST_F(LifecycleScreensTest, HubShowsAListThatFailsToLoad)
{
    std::vector<providers::Override> overrides;
    overrides.push_back(studentSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))));
    overrides.push_back(studentLifecycleRepositoryProvider.overrideWithValue(lifecycle));
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // error then travels in the task, as a failed load does, instead of being thrown at the call.
    overrides.push_back(studentListProvider.overrideWith([](providers::Ref &) -> QCoro::Task<std::vector<Student>> {
        throw providers::FailureError(ServerFailure(QStringLiteral("Failed to load students")));
        co_return std::vector<Student> {};
    }));
    ProviderContainer failing(std::move(overrides));
    StudentLifecycleHubScreen hub(failing);
    hub.show();
    auto *promoteError = hub.findChild<QLabel *>(QStringLiteral("lifecyclePromoteError"));
    auto *transferList = hub.findChild<presentation::ActionList *>(QStringLiteral("lifecycleTransferList"));
    // The failure arrives through the event loop, so the label is not yet visible right after
    // show().
    ASSERT_TRUE(test::waitUntil([&] { return promoteError->isVisible(); }));
    EXPECT_EQ(promoteError->text(), "Failed to load students");
    EXPECT_EQ(transferList->visiblePanel(), "error");
    EXPECT_EQ(transferList->errorText(), "Failed to load students");
    // Without a list there is nobody to promote, so the button gives way to the error.
    EXPECT_FALSE(button(hub, "lifecyclePromote")->isVisible());
}

// Reuses the overrides and helpers of the hub tests and adds a host window for the dialogs to open
// on.
class PromotionDialogTest : public LifecycleScreensTest
{
protected:
    // The defaults are worked out from the structure lists, so the dialog is ready only once all
    // three classes are in. The caller owns the dialog although it has a parent; it goes out of
    // scope in the test, before the host does.
    std::unique_ptr<StudentPromotionDialog> openDialog(ProviderContainer &c, const Student &student)
    {
        auto dialog = std::make_unique<StudentPromotionDialog>(c, student, host.get());
        dialog->show();
        EXPECT_TRUE(test::waitUntil([&] { return dialog->classBox()->count() == 3; }));
        return dialog;
    }
    // Makes a student in memory only. The defaults depend on where the student is placed, so
    // nothing has to be stored for them.
    static Student placed(const QString &classId, const QString &sectionId, const QString &yearId)
    {
        Student s;
        s.id = QStringLiteral("p1");
        s.firstName = QStringLiteral("p1");
        s.lastName = QStringLiteral("Rao");
        s.schoolId = QStringLiteral("s1");
        s.classId = classId;
        s.sectionId = sectionId;
        s.academicYearId = yearId;
        return s;
    }

    // A shown window as parent, kept for the whole test. As a fixture member it outlives the
    // dialogs created in the test body.
    std::unique_ptr<QWidget> host = [] {
        auto w = std::make_unique<QWidget>();
        w->resize(900, 700);
        w->show();
        return w;
    }();
};

// Checks which class, session and section the dialog proposes, and when a pick by the user gives
// way to a computed default.
TEST_F(PromotionDialogTest, Defaults)
{
    auto c = container();
    struct Case
    {
        const char *classId, *yearId;
        int step;
        const char *targetClass, *targetSession;
    };
    // In display order the classes are 5, 6 and 7. From cls_5 a step of 2 leads to cls_7, and from
    // cls_7 it would run past the end, so it stays at the last. The next session is taken even
    // when it is not active: ay_2026 leads to ay_2027. Only when none comes later is the last
    // active one used.
    const Case cases[] = {
        {"Class 9", "ay_2025", 1, "cls_5", "ay_2026"},   // class not listed: the first
        {"class 5", "ay_2025", 1, "cls_6", "ay_2026"},   // found by name
        {"cls_7", "ay_2026", 2, "cls_7", "ay_2027"},     // last class with +2: the last; the next session
        {"cls_6", "ay_2027", 1, "cls_7", "ay_2026"},     // latest session: the last active
        {"cls_5", "2025-26", 2, "cls_7", "ay_2026"},     // session found by name
        {"cls_5", "", 1, "cls_6", "ay_2026"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.classId);
        auto dialog = openDialog(*c, placed(QString::fromLatin1(cs.classId), QString(), QString::fromLatin1(cs.yearId)));
        // Each case has a dialog of its own, so no earlier pick can influence the default.
        dialog->setStep(cs.step);
        EXPECT_EQ(dialog->classBox()->currentData().toString(), cs.targetClass);
        EXPECT_EQ(dialog->sessionBox()->currentData().toString(), cs.targetSession);
    }
    // Classes in display order; the sections of the target class.
    auto dialog = openDialog(*c, placed(QStringLiteral("cls_5"), QStringLiteral("sec_5a"), QStringLiteral("ay_2025")));
    EXPECT_EQ(dialog->classBox()->itemText(0), "Class 5");
    EXPECT_EQ(dialog->classBox()->itemText(2), "Class 7");
    EXPECT_EQ(dialog->sectionBox()->count(), 2);
    // The first section of the target class is proposed, not the one with the same name as the
    // student's.
    EXPECT_EQ(dialog->sectionBox()->currentData().toString(), "sec_6a");
    // A class without sections offers the student's own section.
    dialog->setStep(2);
    // Two steps from Class 5 lead to Class 7, which has no sections. The single entry shows the
    // section's id, since its name is not among those of the target class.
    ASSERT_EQ(dialog->sectionBox()->count(), 1);
    EXPECT_EQ(dialog->sectionBox()->itemText(0), "sec_5a");

    // "+2 Classes" after a pick discards the pick and shows the computed default.
    dialog->setStep(1);
    dialog->classBox()->setCurrentIndex(2);
    // Setting the index from code does not emit activated; Qt sends it only when the user chooses.
    // The dialog counts a pick by that signal, so the test has to emit it.
    emit dialog->classBox()->activated(2);
    EXPECT_EQ(dialog->classBox()->currentData().toString(), "cls_7");
    dialog->findChild<QRadioButton *>(QStringLiteral("promotionStepTwo"))->click();
    EXPECT_EQ(dialog->step(), 2);
    EXPECT_EQ(dialog->classBox()->currentData().toString(), "cls_7");
    // Picks Class 5 and then goes back to one step. The box shows Class 6, the default for a
    // student of Class 5, so the pick is gone and not merely equal to the default.
    dialog->classBox()->setCurrentIndex(0);
    emit dialog->classBox()->activated(0);
    dialog->findChild<QRadioButton *>(QStringLiteral("promotionStepOne"))->click();
    EXPECT_EQ(dialog->classBox()->currentData().toString(), "cls_6");

    // Pure rules with no structure at all.
    EXPECT_EQ(StudentPromotionDialog::defaultTargetClass({}, QStringLiteral("cls_5"), 1), std::nullopt);
    EXPECT_EQ(StudentPromotionDialog::suggestNextYear({}, QStringLiteral("ay_own")), "ay_own");
}

// Accepts the proposed targets as they are: from Class 5 in 2025-26 to Class 6, section A, in
// 2026-27.
TEST_F(PromotionDialogTest, PromotesAndToasts)
{
    putStudent(QStringLiteral("p1"));
    auto c = container();
    const Student student = *wait(cloudRepo->getStudentById(QStringLiteral("p1")));
    auto *dialog = showStudentPromotionDialog(*c, host.get(), student);
    // The dialog deletes itself after a successful promotion. The QPointer turns null at that
    // moment, while the plain pointer must not be used after the click has done its work.
    QPointer<StudentPromotionDialog> alive(dialog);
    ASSERT_TRUE(test::waitUntil([&] { return dialog->classBox()->count() == 3; }));
    dialog->promoteButton()->click();
    // Who went where, by name: never the run's id.
    ASSERT_TRUE(test::waitUntil([&] { return shownToast().startsWith(QStringLiteral("Promoted ")); }))
        << shownToast().toStdString();
    EXPECT_EQ(shownToast(), QStringLiteral("Promoted %1 to Class 6 \u00b7 A").arg(student.fullName()));
    EXPECT_TRUE(test::waitUntil([&] { return alive.isNull(); }));
    const Json moved = *doc(QStringLiteral("students/p1"));
    EXPECT_EQ(moved.at("classId"), "cls_6");
    EXPECT_EQ(moved.at("sectionId"), "sec_6a");
    EXPECT_EQ(moved.at("academicYearId"), "ay_2026");
    const auto runs = all("student_promotion_runs");
    // One click gives one run record, even for a single student.
    ASSERT_EQ(runs.size(), 1u);
    // The reason names the step and the screen it came from.
    EXPECT_EQ(runs.front().data.at("reason"), "Upgrade Class (+1) from Active Students");
}

// Covers a student without a section, a refused promotion and a second try from the same dialog.
TEST_F(PromotionDialogTest, KeepsAnEmptySectionAndShowsFailures)
{
    // Written by hand because the test needs an empty section id and a student in Class 6, from
    // which one step leads to Class 7.
    putDoc(QStringLiteral("students/p1"), Json {{"schoolId", "s1"}, {"firstName", "p1"}, {"classId", "cls_6"},
                                                {"sectionId", ""}, {"academicYearId", "ay_2025"}, {"active", true}});
    auto c = container();
    const Student student = *wait(cloudRepo->getStudentById(QStringLiteral("p1")));
    // Into the class without sections: "Same section" stands for the empty section id.
    auto dialog = openDialog(*c, student);
    ASSERT_EQ(dialog->classBox()->currentData().toString(), "cls_7");
    ASSERT_EQ(dialog->sectionBox()->count(), 1);
    EXPECT_EQ(dialog->sectionBox()->itemText(0), "Same section");
    // Picks the only entry explicitly, so the empty id counts as the user's choice and has to last
    // through both attempts.
    emit dialog->sectionBox()->activated(0);
    // A session the structure does not hold: the error stays in the dialog.
    dialog->sessionBox()->setCurrentIndex(dialog->sessionBox()->findData(QStringLiteral("ay_2027")));
    // As with the class box, the signal makes this a pick; the changed index alone would not.
    emit dialog->sessionBox()->activated(dialog->sessionBox()->currentIndex());
    dialog->promoteButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return dialog->errorLabel()->isVisible(); }));
    EXPECT_EQ(dialog->errorLabel()->text(), "Target academic year not found");
    EXPECT_TRUE(dialog->isVisible());
    // After the failure the button has its usual text again, so the user can try once more.
    EXPECT_EQ(dialog->promoteButton()->text(), "Promote");

    dialog->sessionBox()->setCurrentIndex(dialog->sessionBox()->findData(QStringLiteral("ay_2026")));
    emit dialog->sessionBox()->activated(dialog->sessionBox()->currentIndex());
    dialog->promoteButton()->click();
    // Waits for the stored record, not for the dialog, as the class id changes only when the
    // promotion has reached the back end.
    ASSERT_TRUE(test::waitUntil([&] { return doc(QStringLiteral("students/p1"))->at("classId") == "cls_7"; }));
    // The empty section is stored as it is. That is accepted because the target class has no
    // sections; for a class that has some, a section would be required.
    EXPECT_EQ(doc(QStringLiteral("students/p1"))->at("sectionId"), "");
}

// Follows the way from a row's menu in the student list to the dialog, without promoting anyone.
TEST_F(PromotionDialogTest, UpgradeClassOpensTheDialogFromTheList)
{
    putStudent(QStringLiteral("p1"));
    auto c = container();
    StudentListScreen list(*c, StudentNavigation {});
    list.resize(1200, 700);
    list.show();
    const Student student = *wait(cloudRepo->getStudentById(QStringLiteral("p1")));
    QMenu *menu = list.rowActionsMenu(student, &list);
    QAction *upgrade = nullptr;
    // Looks the action up by its text, so the test does not depend on its place in the menu.
    for (QAction *action : menu->actions()) {
        if (action->text() == QLatin1String("Upgrade Class")) {
            upgrade = action;
        }
    }
    ASSERT_NE(upgrade, nullptr);
    upgrade->trigger();
    // The trigger returns with the dialog open, so it does not block. The dialog is a child of the
    // list and can be found there.
    auto *dialog = list.findChild<StudentPromotionDialog *>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Upgrade Class");
    bool namesStudent = false;
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        namesStudent = namesStudent || label->text() == QLatin1String("Student: p1 Rao");
    }
    EXPECT_TRUE(namesStudent);
    dialog->cancelButton()->click();
    delete menu;
}

//     VELTRA_GALLERY_DIR=/tmp/gallery xvfb-run -a build/dev/bin/veltra_students_tests --gtest_filter='*LifecycleGallery*'
TEST_F(LifecycleScreensTest, LifecycleGallery)
{
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    // The gallery only renders pictures, so an ordinary test run without the variable skips it.
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    QDir().mkpath(dir);
    // putStudent uses the id as the first name, so these ids are the names seen in the pictures.
    for (const char *id : {"Aarav", "Diya", "Ishaan", "Meera"}) {
        putStudent(QString::fromLatin1(id));
    }
    auto c = container();
    theme::ThemeBinding binding(*c);
    // The lambda runs once for each appearance mode and opens a new hub each time. The container
    // and its students are shared between the runs.
    test::inBothModes(c->read(theme::appearanceControllerProvider.notifier()), dir, QStringLiteral("lifecycle_"), 400,
                      [&](const test::ModeSaver &save) {
        auto hub = openHub(*c);
        choose(*hub, "promotionTargetClass", QStringLiteral("Class 6"));
        choose(*hub, "sessionYear", QStringLiteral("2026-27"));
        button(*hub, "session_set_current")->click();
        // The result is not checked, as only the pictures matter here. The wait lets the message
        // appear before the first one is taken.
        waitForStatus(*hub, QStringLiteral("Session"));
        save(hub.get(), QStringLiteral("promotion"));
        hub->tabs()->setCurrentIndex(1);
        save(hub.get(), QStringLiteral("transfer"));
        hub->tabs()->setCurrentIndex(2);
        save(hub.get(), QStringLiteral("session"));
        hub->tabs()->setCurrentIndex(3);
        save(hub.get(), QStringLiteral("assignments"));
        const Student student = *wait(cloudRepo->getStudentById(QStringLiteral("Aarav")));
        // Declared after the hub, its parent, so it is destroyed first. The other way round the
        // hub would try to delete an object that lives on the stack.
        StudentPromotionDialog dialog(*c, student, hub.get());
        dialog.show();
        save(&dialog, QStringLiteral("dialog"));
    });
}

} // namespace
} // namespace veltra::students
