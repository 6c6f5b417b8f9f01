/*
 * Drives the teacher list, archive, form, details and cover screens as live widgets over a
 * document store, then checks both what they show and what the store holds afterwards. A test
 * first writes teachers to the store, builds a provider container over it and opens a screen on
 * that container. Loads and saves finish asynchronously, so a step waits for a visible result
 * before the next one relies on it. Screens opened on one container share its query and selection
 * state, while routes taken are collected in went, pushed and backs. The last test needs none of
 * this and exercises the date handling of the assign dialog alone.
 */
#include "teachers_test_support.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/form_view.h"
#include "core/presentation/leave_guard.h"
#include "core/presentation/records/record_details.h"
#include "core/presentation/records/record_list.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/providers/provider_container.h"
#include "core/theme/appearance_controller.h"
#include "core/theme/theme_binding.h"
#include "core/forms/form_fields.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/teachers/data/teacher_substitute_service.h"
#include "features/teachers/presentation/teacher_details_screen.h"
#include "features/teachers/presentation/teacher_form_screen.h"
#include "features/teachers/presentation/teacher_list_screens.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "features/structure/presentation/structure_providers.h"
#include "support/confirm_answer.h"
#include "support/gallery_themes.h"
#include "support/record_screen_steps.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/preferences.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <nlohmann/json.hpp>

namespace veltra::teachers {
namespace {

using presentation::RecordList;
using providers::ProviderContainer;

// Joins the backend with the screen steps and adds what the screens read besides the store: a
// fixed clock, in-memory preferences and a signed-in viewer. The store the screens get is faulty,
// so a fault set on it in a test reaches the screens already open.
class TeacherScreensTest : public test::TeachersBackendTest, public test::RecordScreenSteps
{
protected:
    void SetUp() override
    {
        // The base is set up first and torn down last, so the clock is swapped while the backend
        // exists.
        TeachersBackendTest::SetUp();
        // Today is 4 March 2026, 10:00. The cover tests depend on it: the assign dialog proposes
        // 04/03/2026 to 05/03/2026, and a cover is current or past relative to this day.
        clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 4), QTime(10, 0)));
        Clock::setInstance(clock);
    }
    void TearDown() override
    {
        // The instance is shared by the whole process, so the fake one is taken out before the
        // next test runs.
        Clock::setInstance(nullptr);
        TeachersBackendTest::TearDown();
    }

    // Builds a fresh container, with its own selection and query state, over the same store. An
    // empty school gives screens that cannot create a teacher, and admin false gives a viewer
    // without the right to documents.
    std::unique_ptr<ProviderContainer> container(const QString &school = QStringLiteral("s1"), bool admin = true)
    {
        std::vector<providers::Override> overrides;
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::DocumentStore>(faulty)));
        overrides.push_back(teacherSchoolIdProvider.overrideWithValue(school));
        // The null needs its pointer type spelled out. With it the container holds no offline
        // bootstrap, and the store above is what the tests read and write.
        overrides.push_back(teacherOfflineBootstrapProvider.overrideWithValue(static_cast<hybrid::HybridOfflineBootstrap *>(nullptr)));
        TeacherViewer viewer;
        viewer.signedIn = true;
        viewer.uid = QStringLiteral("admin-uid");
        // Reappears as the "Approved By" value in the assign dialog and in the saved cover.
        viewer.approverName = QStringLiteral("Asha Rao");
        // Decides whether the details screen offers upload buttons or shows "Restricted" in their
        // place.
        viewer.canManageDocuments = admin;
        overrides.push_back(teacherViewerProvider.overrideWithValue(viewer));
        // Sign-in and appearance settings get the same in-memory object, so what one container
        // writes is still there for another one in the same test.
        overrides.push_back(auth::authPreferencesProvider.overrideWithValue(
            std::static_pointer_cast<platform::Preferences>(preferences)));
        overrides.push_back(theme::appearancePreferencesProvider.overrideWithValue(
            std::static_pointer_cast<platform::Preferences>(preferences)));
        return std::make_unique<ProviderContainer>(std::move(overrides));
    }
    // Answers the next confirmation with its confirm or cancel button and keeps its title and message.
    void answerNextConfirmation(bool confirm) { test::answerNextConfirmation(confirm, confirmation); }
    // Searches from the window, not the screen, because the toast need not be a child of the
    // screen. A missing and a hidden toast both give an empty string, so a wait on a message ends
    // only while that message is on display.
    static QString toastText(QWidget &screen)
    {
        auto *toast = screen.window()->findChild<presentation::Toast *>();
        return toast && toast->isVisible() ? toast->text() : QString();
    }
    // Reads the stored document past the screens. The result is empty when there is none, so
    // callers that dereference it straight away need the document to exist.
    std::optional<Json> teacherDoc(const QString &id) { return doc(QStringLiteral("teachers/") + id); }

    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<platform::MemoryPreferences> preferences = std::make_shared<platform::MemoryPreferences>();
    QString confirmation;
};

// The data covers the cases the lists must tell apart: three working teachers of school s1, one
// archived teacher of s1 and one working teacher of s2. The archive must therefore count 1 and the
// working list 3.
TEST_F(TeacherScreensTest, ArchivedThenWorkingListSelectionAndBulkArchive)
{
    putTeacher(QStringLiteral("t1"), QStringLiteral("Anita"));
    putTeacher(QStringLiteral("t2"), QStringLiteral("Bhavesh"));
    {
        // One saved without a department.
        Json data = teachers::TeacherDto::fromDomain(teacherNamed(QStringLiteral("Chitra"))).toJson();
        // The id is part of the document path, so the field is dropped. School and archived flag
        // are then set by hand, as both lists select by them.
        data.erase("id");
        data["schoolId"] = "s1";
        data["archived"] = false;
        data["department"] = "";
        putDoc(QStringLiteral("teachers/t3"), std::move(data));
    }
    putTeacher(QStringLiteral("a1"), QStringLiteral("Dev"), QStringLiteral("s1"), true);
    putTeacher(QStringLiteral("x1"), QStringLiteral("Elsewhere"), QStringLiteral("s2"));
    auto c = container();

    auto archived = show(std::make_unique<ArchivedTeachersScreen>(*c, navigation()));
    // Rows arrive after the screen is shown. The wait ends the test here if they do not, before
    // rows()[0] is read from an empty list.
    ASSERT_TRUE(test::waitUntil([&] { return listed(*archived->list(), 1); }, 10000));
    EXPECT_EQ(archived->list()->rows()[0].title, "Dev Iyer");
    EXPECT_EQ(archived->list()->rows()[0].subtitle, "Emp: EMP-Dev");
    EXPECT_EQ(archived->addButton(), nullptr);
    // Closes the archive but keeps its container, so the archived query is still in place when the
    // working list opens.
    archived.reset();

    // The working list resets the query left in archived mode.
    auto screen = show(std::make_unique<TeacherListScreen>(*c, navigation()));
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 3); }, 10000));
    EXPECT_FALSE(c->read(teacherQueryParamsProvider).archived);
    EXPECT_EQ(titles(*screen->list()), (QStringList {"Anita Iyer", "Bhavesh Iyer", "Chitra Iyer"}));
    EXPECT_EQ(screen->list()->rows()[1].subtitle, "Emp ID: EMP-Bhavesh | Science");
    EXPECT_EQ(screen->list()->rows()[2].subtitle, "Emp ID: EMP-Chitra") << "no separator before a missing department";
    // The working list offers the teacher form; the archived one did not.
    ASSERT_NE(screen->addButton(), nullptr);
    EXPECT_EQ(screen->addButton()->text(), QStringLiteral("Add Teacher"));
    // Emptied before and after the add button, so that the later count of two routes covers just
    // the tap and the row action.
    went.clear();
    screen->addButton()->click();
    EXPECT_EQ(went, QStringList {teacherroutes::kNew});
    went.clear();
    EXPECT_FALSE(screen->bulkBar()->isVisible());

    // Nothing selected: a tap opens, the end button edits.
    RecordList *list = screen->list();
    list->tap(0);
    // Row 1 is t2, so its end button leads to the edit route of t2, while the tap on row 0 opens
    // t1.
    list->triggerRowAction(1);
    EXPECT_EQ(went, (QStringList {"/dashboard/teachers/t1", "/dashboard/teachers/t2/edit"}));

    // A real long press selects; then a tap toggles instead of opening.
    QListView *view = list->view();
    // The rectangle is in viewport coordinates, so the mouse events below go to the viewport and
    // not to the view itself.
    const QPoint first = view->visualRect(view->model()->index(0, 0)).center() - QPoint(80, 0);
    // The button stays down while the wait runs the event loop, which lets the press grow long
    // enough to count. Releasing right away would make it a tap, and a tap opens the teacher.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, first);
    ASSERT_TRUE(test::waitUntil([&] { return !c->read(selectedTeachersProvider).isEmpty(); }, 3000));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, first);
    // Checked after the release: letting go must neither drop t1 again nor open it.
    EXPECT_EQ(c->read(selectedTeachersProvider), QSet<QString> {QStringLiteral("t1")});
    EXPECT_TRUE(screen->bulkBar()->isVisible());
    EXPECT_EQ(screen->bulkBar()->countLabel()->text(), "1 selected");
    const QPoint second = view->visualRect(view->model()->index(1, 0)).center() - QPoint(80, 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, second);
    EXPECT_EQ(c->read(selectedTeachersProvider).size(), 2);
    // Still the two routes from before the selection, so the click on the second row did not open
    // it.
    EXPECT_EQ(went.size(), 2);
    // Keyboard: Space toggles the current row, Enter opens it.
    view->setFocus();
    // Row 2 is t3. Space takes the selection from 2 to 3 and then back to 2, which leaves t3 out
    // of the bulk archive below.
    view->setCurrentIndex(view->model()->index(2, 0));
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(c->read(selectedTeachersProvider).size(), 3);
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(c->read(selectedTeachersProvider).size(), 2);
    // Unlike a tap, Enter opens the row even while other rows are selected.
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(went.last(), "/dashboard/teachers/t3");

    // Cancelling keeps the selection; confirming archives both and empties it.
    answerNextConfirmation(false);
    // The answer has to be prepared before this call, because the confirmation is asked and
    // answered inside it. That is why the title can be checked on the next line without a wait.
    screen->bulkArchive();
    EXPECT_EQ(confirmation, "Bulk Archive");
    EXPECT_EQ(c->read(selectedTeachersProvider).size(), 2);
    answerNextConfirmation(true);
    screen->bulkArchive();
    // Of the three working teachers t1 and t2 leave, so t3 remains. Both the selection and its bar
    // must go with them.
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 1); }, 10000));
    EXPECT_TRUE(c->read(selectedTeachersProvider).isEmpty());
    EXPECT_FALSE(screen->bulkBar()->isVisible());
    EXPECT_EQ(teacherDoc(QStringLiteral("t1"))->at("archived"), true);
    EXPECT_EQ(teacherDoc(QStringLiteral("t2"))->at("archived"), true);

    // Search narrows and clearing shows the whole list again.
    auto *search = screen->findChild<QLineEdit *>(QStringLiteral("teacherSearch"));
    ASSERT_NE(search, nullptr);
    search->setText(QStringLiteral("zzz"));
    // The list may follow the text with a delay, so the test waits for the row count instead of
    // reading it at once.
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 0); }, 5000));
    EXPECT_EQ(screen->list()->emptyText(), "No teachers found.");
    search->clear();
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 1); }, 5000));
}

// Takes three archived teachers down to none by a single restore, a bulk restore and a bulk
// delete, with a failed delete in between that must not change the count.
TEST_F(TeacherScreensTest, ArchivedListRestoresAndDeletesAndShowsFailures)
{
    putTeacher(QStringLiteral("a1"), QStringLiteral("Anita"), QStringLiteral("s1"), true);
    putTeacher(QStringLiteral("a2"), QStringLiteral("Bhavesh"), QStringLiteral("s1"), true);
    putTeacher(QStringLiteral("a3"), QStringLiteral("Chitra"), QStringLiteral("s1"), true);
    auto c = container();
    auto screen = show(std::make_unique<ArchivedTeachersScreen>(*c, navigation()));
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 3); }, 10000));

    // The end button restores at once.
    screen->list()->triggerRowAction(0);
    // No confirmation was prepared: a single restore goes through without a question. Row 0 was
    // a1, so a2 and a3 are left.
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 2); }, 10000));
    EXPECT_EQ(teacherDoc(QStringLiteral("a1"))->at("archived"), false);

    // A failed bulk delete shows its message; nothing is deleted and the list reloads.
    screen->list()->longPress(0);
    screen->list()->longPress(1);
    // The rows are selected while the store still answers. The fault then lasts until it is
    // cleared, so it hits the delete and also the reload that follows, which is why the list ends
    // on its error panel.
    faulty->setUnreachable(true);
    answerNextConfirmation(true);
    screen->bulkDelete();
    EXPECT_EQ(confirmation, "Bulk Delete");
    ASSERT_TRUE(test::waitUntil([&] { return toastText(*screen).contains(QStringLiteral("unavailable")); }, 10000));
    ASSERT_TRUE(test::waitUntil([&] { return screen->list()->visiblePanel() == QLatin1String("error"); }, 10000));
    EXPECT_TRUE(screen->list()->errorText().startsWith(QStringLiteral("Error: ")));
    // The selection is emptied although the delete failed, so the user has to select again before
    // another try.
    EXPECT_TRUE(c->read(selectedTeachersProvider).isEmpty());
    faulty->clearFaults();
    // The error panel was left by a failed load, so the list is loaded again once the store
    // answers. Two rows prove that the failed delete removed neither a2 nor a3.
    screen->reload();
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 2); }, 10000));

    screen->list()->longPress(0);
    answerNextConfirmation(true);
    // Row 0 is a2 at this point. Once it is restored the rows move up, so the next long press on
    // row 0 picks a3.
    screen->bulkRestore();
    EXPECT_EQ(confirmation, "Bulk Restore");
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 1); }, 10000));
    screen->list()->longPress(0);
    answerNextConfirmation(true);
    screen->bulkDelete();
    ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 0); }, 10000));
    EXPECT_EQ(screen->list()->emptyText(), "No archived teachers.");
    // Deleting removes the document itself, whereas restoring only turned its archived flag to
    // false.
    EXPECT_FALSE(teacherDoc(QStringLiteral("a3")).has_value());
}

// Fills the text fields, date of birth, state and PIN code of a form. Gender, employment status
// and classes keep what the form already holds, so a test that cares about them sets them itself.
void teacherScreensFill(TeacherFormScreen &form)
{
    // Fields are looked up by their label without the " *" that marks them as required. The
    // experience is deliberately not a number, to show what the form stores for it.
    const std::pair<const char *, const char *> values[] = {
        {"Employee ID", "EMP-77"},       {"First Name", "Kavya"},          {"Last Name", "Menon"},
        {"Department", "Maths"},         {"Designation", "PGT"},           {"Qualification", "M.Sc"},
        {"Experience (Years)", "ten"},   {"Mobile", "9123456780"},         {"Email", "kavya@school.in"},
        {"Emergency Name", "Ravi"},      {"Emergency Number", "9000000001"}, {"Emergency Relation", "Brother"},
        {"Address", "4 Lake Road"},      {"City / Village / Locality", "Kochi"}};
    for (const auto &[label, value] : values) {
        form.field(QString::fromLatin1(label))->setText(QString::fromLatin1(value));
    }
    // Local midnight, so that the calendar day stays 15 June when the saved value is read back in
    // local time.
    form.dateOfBirthField()->setValue(QDateTime(QDate(1988, 6, 15), QTime(0, 0), Qt::LocalTime));
    form.stateField()->setText(QStringLiteral("Kerala"));
    form.pinCodeField()->pinField()->setText(QStringLiteral("682001"));
}

TEST_F(TeacherScreensTest, FormRequiresEveryFieldAndSavesANewTeacher)
{
    auto c = container();
    auto form = show(std::make_unique<TeacherFormScreen>(*c, navigation()));
    // Saving the empty form is stopped by validation before any saving begins, so the errors and
    // isSaving() can be checked straight away.
    form->save();
    EXPECT_EQ(form->field(QStringLiteral("Employee ID"))->errorText(), "Required");
    EXPECT_EQ(form->field(QStringLiteral("City / Village / Locality"))->errorText(), "Required");
    EXPECT_EQ(form->dateOfBirthField()->errorText(), "Date of Birth is required");
    EXPECT_EQ(form->stateField()->errorText(), "State is required");
    EXPECT_FALSE(form->isSaving());
    // The country starts out filled in, which is why the helper that fills the form leaves it
    // alone.
    EXPECT_EQ(form->countryField()->text(), "India");

    // Upload routes of a teacher not saved yet carry no owner.
    form->documentButton(QStringLiteral("Profile Photo"))->click();
    form->documentButton(QStringLiteral("Aadhaar Card"))->click();
    EXPECT_EQ(pushed, (QStringList {"/dashboard/documents/upload?category=Identity&kind=ProfilePhoto",
                                    "/dashboard/documents/upload?category=Joining&kind=AadhaarCard"}));

    // Tab walks the fields in the order they are shown.
    QStringList order;
    // Starts at the first field and follows the focus chain until eight labels are collected. The
    // chain is a ring, so a form with fewer fields would repeat labels and fail the comparison
    // instead of ending the loop early.
    for (QWidget *w = form->field(QStringLiteral("Employee ID"))->lineEdit(); order.size() < 8; w = w->nextInFocusChain()) {
        // The chain also holds labels and containers, which Tab does not stop at. The loop step
        // still moves on to the next widget after the continue.
        if (!(w->focusPolicy() & Qt::TabFocus)) {
            continue;
        }
        // A line edit is named by the first label beside it and a combo box by its label called
        // fieldLabel. Other Tab stops add nothing to the order.
        if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            order << edit->parentWidget()->findChild<QLabel *>()->text();
        } else if (qobject_cast<QComboBox *>(w)) {
            order << w->parentWidget()->findChild<QLabel *>(QStringLiteral("fieldLabel"))->text();
        }
    }
    // Every text field of the form is required, and its label says so.
    EXPECT_EQ(order, (QStringList {"Employee ID *", "First Name *", "Last Name *", "Date of Birth *", "Gender",
                                   "Department *", "Designation *", "Qualification *"}));

    teacherScreensFill(*form);
    // Replaces the relation with two blanks. They count as filled in and are stored as typed,
    // which is checked below.
    form->field(QStringLiteral("Emergency Relation"))->setText(QStringLiteral("  "));
    form->genderField()->setValue(QStringLiteral("Female"));
    form->employmentStatusField()->setValue(QStringLiteral("Contract"));
    // Goes through the real button, so its connection to save() is covered too; other tests call
    // save() directly.
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    // A new teacher is shown in the teacher list, not on the page the form was opened from.
    ASSERT_TRUE(test::waitUntil([&] { return !went.isEmpty() && went.last() == QLatin1String("/dashboard/teachers/list"); }, 10000));
    EXPECT_EQ(backs, 0);
    // The new teacher's id is not known here, so the whole collection is read. Exactly one
    // document also shows that the earlier refused save wrote nothing.
    const auto stored = QCoro::waitFor(faulty->runQuery(platform::Query(QStringLiteral("teachers"))));
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->docs.size(), 1U);
    const Json &d = stored->docs[0].data;
    EXPECT_EQ(d.at("schoolId"), "s1");
    EXPECT_EQ(d.at("firstName"), "Kavya");
    // The form was given "ten", which is not a number and is stored as 0.
    EXPECT_EQ(d.at("experienceYears"), 0);
    EXPECT_EQ(d.at("gender"), "Female");
    EXPECT_EQ(d.at("employmentStatus"), "Contract");
    EXPECT_EQ(d.at("emergencyContactRelation"), "  ");
    EXPECT_EQ(d.at("pincode"), "682001");
    EXPECT_EQ(d.at("active"), true);
    EXPECT_EQ(d.at("archived"), false);
    // The date of birth typed, never a made-up one.
    const Teacher saved = TeacherRepositoryImpl::teacherFromDocument(stored->docs[0].id, d);
    EXPECT_EQ(saved.dateOfBirth.date(), QDate(1988, 6, 15));
}

// The classes a teacher teaches are ticked by name on the form and saved as the record's class ids, which
// decide what the teacher's desktop may read; an edit shows them ticked and keeps an id the list lacks.
TEST_F(TeacherScreensTest, FormAssignsClassesByName)
{
    // Builds its own overrides because container() has no way to replace the class list. Approver
    // and preferences are left out, as nothing below checks them.
    std::vector<providers::Override> overrides;
    overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
        std::static_pointer_cast<platform::DocumentStore>(faulty)));
    overrides.push_back(teacherSchoolIdProvider.overrideWithValue(QStringLiteral("s1")));
    overrides.push_back(teacherOfflineBootstrapProvider.overrideWithValue(static_cast<hybrid::HybridOfflineBootstrap *>(nullptr)));
    TeacherViewer viewer;
    viewer.signedIn = true;
    viewer.uid = QStringLiteral("admin-uid");
    viewer.canManageDocuments = true;
    overrides.push_back(teacherViewerProvider.overrideWithValue(viewer));
    overrides.push_back(structure::classListProvider.overrideWith(
        [](providers::Ref &) -> QCoro::Task<std::vector<structure::ClassEntity>> {
            std::vector<structure::ClassEntity> classes;
            // Handed over as 6 then 5, so the expected "Class 5", "Class 6" shows that the form
            // puts the classes in order itself.
            for (int n : {6, 5}) {
                structure::ClassEntity entity;
                entity.id = QStringLiteral("c%1").arg(n);
                entity.name = QStringLiteral("Class %1").arg(n);
                entity.displayOrder = n;
                classes.push_back(entity);
            }
            co_return classes;
        }));
    // Declared before the two forms built on it, so it is destroyed after them.
    ProviderContainer withClasses(std::move(overrides));

    auto form = show(std::make_unique<TeacherFormScreen>(withClasses, navigation()));
    // The class list comes from a coroutine, so the boxes may appear only after the form is shown.
    ASSERT_TRUE(test::waitUntil([&] { return form->classBoxes().size() == 2; }, 10000));
    QStringList names;
    for (QCheckBox *box : form->classBoxes()) {
        names << box->text();
    }
    EXPECT_EQ(names, (QStringList {"Class 5", "Class 6"}));
    teacherScreensFill(*form);
    // A box is found by the class name, while the id c6 is what gets saved.
    form->findChild<QCheckBox *>(QStringLiteral("teacherClass:Class 6"))->click();
    form->save();
    ASSERT_TRUE(test::waitUntil([&] { return went.contains(QStringLiteral("/dashboard/teachers/list")); }, 10000))
        << toastText(*form).toStdString();
    const auto stored = QCoro::waitFor(faulty->runQuery(platform::Query(QStringLiteral("teachers"))));
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->docs.size(), 1U);
    // The braces make an array with one entry, not a plain string.
    EXPECT_EQ(stored->docs[0].data.at("assignedClassIds"), (Json {"c6"}));

    // Editing: the assigned class shows ticked; an id no longer in the list is kept.
    Json data = stored->docs[0].data;
    // Adds an id that has no box on the form, so an edit that saved just the ticked boxes would
    // lose it.
    data["assignedClassIds"] = Json {"c6", "gone"};
    putDoc(QStringLiteral("teachers/t9"), data);
    auto edit = show(std::make_unique<TeacherFormScreen>(withClasses, navigation(), QStringLiteral("t9")));
    // The teacher and the classes load independently and either may come first. The tick on Class
    // 6 is certain only once both are there.
    ASSERT_TRUE(test::waitUntil([&] { return edit->loaded().has_value() && edit->classBoxes().size() == 2; }, 10000));
    EXPECT_TRUE(edit->findChild<QCheckBox *>(QStringLiteral("teacherClass:Class 6"))->isChecked());
    edit->findChild<QCheckBox *>(QStringLiteral("teacherClass:Class 5"))->click();
    edit->save();
    // An edit goes back to the page it came from, whereas the new teacher above went to the list.
    // This is therefore the first step back in the test.
    ASSERT_TRUE(test::waitUntil([&] { return backs == 1; }, 10000)) << toastText(*edit).toStdString();
    // Ids already on the record keep their places and the newly ticked class is added at the end:
    // c6 and gone, then c5.
    EXPECT_EQ(teacherDoc(QStringLiteral("t9"))->at("assignedClassIds"), (Json {"c6", "gone", "c5"}));
}

// Edits a teacher that has values the test never enters in the form, and checks that saving
// carries them over instead of writing them out empty.
TEST_F(TeacherScreensTest, FormEditsKeepHiddenFieldsAndFilesDocumentsUnderTheTeacher)
{
    Teacher t = test::teacherNamed(QStringLiteral("Meera"));
    t.middleName = QStringLiteral("Devi");
    t.photoUrl = QStringLiteral("file:///nowhere/meera.png");
    t.assignedSubjectIds = {QStringLiteral("sub-1"), QStringLiteral("sub-2")};
    // The form is given no class of this id to tick, yet it must still be on the record after the
    // save.
    t.assignedClassIds = {QStringLiteral("class-5")};
    t.dateOfBirth = QDateTime(QDate(1985, 2, 3), QTime(0, 0));
    Json data = TeacherDto::fromDomain(t).toJson();
    data.erase("id");
    data["schoolId"] = "s1";
    putDoc(QStringLiteral("teachers/t1"), data);

    auto c = container();
    auto form = show(std::make_unique<TeacherFormScreen>(*c, navigation(), QStringLiteral("t1")));
    ASSERT_TRUE(test::waitUntil([&] { return form->loaded().has_value(); }, 10000));
    EXPECT_EQ(form->field(QStringLiteral("First Name"))->text(), "Meera");
    EXPECT_EQ(form->field(QStringLiteral("Experience (Years)"))->text(), "6");
    form->documentButton(QStringLiteral("Resume"))->click();
    // Once the teacher has an id, the upload route names it as owner; the route of an unsaved
    // teacher has no ownerId.
    EXPECT_EQ(pushed.last(), "/dashboard/documents/upload?category=Joining&kind=Resume&ownerId=t1");

    // The loaded teacher is no edit; a choice or typing is, until it is saved.
    int asked = 0;
    form->form()->leaveGuard()->setConfirmer([&] {
        ++asked;
        return false;
    });
    // Passes without calling the confirmer, which is why the count after the first real edit is 1
    // and not 2.
    EXPECT_TRUE(presentation::LeaveGuard::confirmLeave({form.get()}));
    QComboBox *gender = form->genderField()->comboBox();
    // The same genders as a student's.
    EXPECT_GE(gender->findText(QStringLiteral("Other")), 0);
    gender->setFocus();
    // A key press changes the choice the way a user does. Down is used from the first entry and Up
    // from the others, so the choice moves wherever it starts.
    QTest::keyClick(gender, gender->currentIndex() == 0 ? Qt::Key_Down : Qt::Key_Up);
    // The confirmer answers false, which means stay, and confirmLeave passes that answer on.
    EXPECT_FALSE(presentation::LeaveGuard::confirmLeave({form.get()}));
    EXPECT_EQ(asked, 1);

    form->field(QStringLiteral("Designation"))->setText(QStringLiteral("HOD"));
    form->save();
    ASSERT_TRUE(test::waitUntil([&] { return backs == 1; }, 10000));
    // Saving makes the form count as unchanged again, so leaving is allowed and the confirmer is
    // not called a second time.
    EXPECT_TRUE(presentation::LeaveGuard::confirmLeave({form.get()}));
    EXPECT_EQ(asked, 1);
    const auto stored = teacherDoc(QStringLiteral("t1"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->at("designation"), "HOD");
    EXPECT_EQ(stored->at("middleName"), "Devi");
    EXPECT_EQ(stored->at("photoUrl"), "file:///nowhere/meera.png");
    EXPECT_EQ(stored->at("assignedSubjectIds"), (Json {"sub-1", "sub-2"}));
    EXPECT_EQ(stored->at("assignedClassIds"), (Json {"class-5"}));
    const Teacher reread = TeacherRepositoryImpl::teacherFromDocument(QStringLiteral("t1"), *stored);
    EXPECT_EQ(reread.dateOfBirth.date(), QDate(1985, 2, 3));
}

TEST_F(TeacherScreensTest, FormShowsAFailedSaveAndStaysOpen)
{
    // With no school the filled form passes its own validation, so the failure comes from creating
    // the teacher and reaches the user as a toast.
    auto c = container(QString());
    auto form = show(std::make_unique<TeacherFormScreen>(*c, navigation()));
    teacherScreensFill(*form);
    form->save();
    ASSERT_TRUE(test::waitUntil([&] { return toastText(*form) == kTeacherCreateNoSchool; }, 10000));
    EXPECT_EQ(backs, 0);
    EXPECT_FALSE(form->isSaving());

    // A teacher that cannot be loaded leaves the form empty with the message.
    auto c2 = container();
    // This container does have a school, so the unknown id is the one thing that can fail here.
    auto missing = show(std::make_unique<TeacherFormScreen>(*c2, navigation(), QStringLiteral("nobody")));
    ASSERT_TRUE(test::waitUntil([&] { return toastText(*missing) == kTeacherNotFound; }, 10000));
    EXPECT_TRUE(missing->field(QStringLiteral("First Name"))->text().isEmpty());
    // Nor can it be edited: nothing can be typed, and a Save of the empty form adds no teacher.
    EXPECT_FALSE(missing->field(QStringLiteral("First Name"))->isEnabled());
    // Setting text from code works on disabled fields too. Save therefore meets a filled form, and
    // it must be the failed load, not empty fields, that stops it.
    teacherScreensFill(*missing);
    missing->save();
    // Checked right after save() with no wait: saving must not even start.
    EXPECT_FALSE(missing->isSaving());
}

// Opens the same teacher once with and once without the right to documents, and checks the width
// at which the profile changes its columns.
TEST_F(TeacherScreensTest, DetailsSwitchColumnsAndOfferDocumentsByRights)
{
    putTeacher(QStringLiteral("t1"), QStringLiteral("Anita"));
    auto c = container();
    auto screen = show(std::make_unique<TeacherDetailsScreen>(*c, navigation(), QStringLiteral("t1")), {700, 900});
    ASSERT_TRUE(test::waitUntil([&] { return screen->state() == TeacherDetailsScreen::State::ready; }, 10000));
    EXPECT_TRUE(screen->profileLayout()->isTwoColumns());
    // The limit is 700: at 699 the profile has one column, at 700 it has two. The switch happens
    // during the resize, so no wait is needed.
    screen->resize(699, 900);
    EXPECT_FALSE(screen->profileLayout()->isTwoColumns());
    screen->resize(700, 900);
    EXPECT_TRUE(screen->profileLayout()->isTwoColumns());

    auto *professional = screen->section(QStringLiteral("Professional Info"));
    ASSERT_NE(professional, nullptr);
    EXPECT_EQ(professional->valueOf(QStringLiteral("Experience")), "6 Years");
    EXPECT_EQ(professional->valueOf(QStringLiteral("Joining Date")), "01/06/2019");
    EXPECT_EQ(screen->section(QStringLiteral("Personal Info"))->valueOf(QStringLiteral("Address")),
              "12 MG Road, Pune, Maharashtra - 411001");
    EXPECT_FALSE(screen->avatar()->showsPhoto());
    auto *documents = screen->section(QStringLiteral("Documents & Verification"));
    // The button is found by the document's label. The route it opens carries the kind without the
    // space, PoliceVerification.
    auto *upload = documents->findChild<QPushButton *>(QStringLiteral("upload:Police Verification"));
    ASSERT_NE(upload, nullptr);
    upload->click();
    EXPECT_EQ(pushed.last(), "/dashboard/documents/upload?category=Joining&kind=PoliceVerification&ownerId=t1");

    // The viewer is fixed when a container is built, so a viewer without rights needs a second one
    // over the same store.
    auto viewerOnly = container(QStringLiteral("s1"), false);
    auto restricted = show(std::make_unique<TeacherDetailsScreen>(*viewerOnly, navigation(), QStringLiteral("t1")), {699, 900});
    ASSERT_TRUE(test::waitUntil([&] { return restricted->state() == TeacherDetailsScreen::State::ready; }, 10000));
    EXPECT_FALSE(restricted->profileLayout()->isTwoColumns());
    auto *restrictedDocs = restricted->section(QStringLiteral("Documents & Verification"));
    // Without the right there must be no button at all, not just a disabled one. A label takes its
    // place, and the photo button stays but is disabled.
    EXPECT_EQ(restrictedDocs->findChild<QPushButton *>(QStringLiteral("upload:Resume")), nullptr);
    ASSERT_NE(restrictedDocs->findChild<QLabel *>(QStringLiteral("restricted:Resume")), nullptr);
    EXPECT_EQ(restrictedDocs->findChild<QLabel *>(QStringLiteral("restricted:Resume"))->text(), "Restricted");
    EXPECT_FALSE(restricted->avatar()->button()->isEnabled());

    auto unknown = show(std::make_unique<TeacherDetailsScreen>(*c, navigation(), QStringLiteral("ghost")));
    // An unknown id ends in the failed state with its message on the screen itself, not in a
    // toast.
    ASSERT_TRUE(test::waitUntil([&] { return unknown->state() == TeacherDetailsScreen::State::failed; }, 10000));
    EXPECT_EQ(unknown->message(), kTeacherNotFound);
}

TEST_F(TeacherScreensTest, CoverSectionAssignsClearsAndListsHistory)
{
    putTeacher(QStringLiteral("t1"), QStringLiteral("Anita"));
    putTeacher(QStringLiteral("t2"), QStringLiteral("Bhavesh"));
    // Archived, so the dialog must not offer this teacher: with t1 being the one covered, t2 is
    // the single choice.
    putTeacher(QStringLiteral("t3"), QStringLiteral("Chitra"), QStringLiteral("s1"), true);
    auto c = container();
    auto screen = show(std::make_unique<TeacherDetailsScreen>(*c, navigation(), QStringLiteral("t1")));
    // Teacher and covers load separately, and ready speaks for the teacher alone. Without the
    // second condition the cover values could be read too early.
    ASSERT_TRUE(test::waitUntil([&] { return screen->state() == TeacherDetailsScreen::State::ready && !screen->isCoverLoading(); },
                                10000));
    // Looks the section up again on each use, so no pointer to it is kept across a reload.
    auto cover = [&] { return screen->section(QStringLiteral("Substitute Teacher Assignment")); };
    EXPECT_EQ(cover()->valueOf(QStringLiteral("Primary Teacher")), "Anita Iyer");
    EXPECT_EQ(cover()->valueOf(QStringLiteral("Current Status")), "Present");
    EXPECT_EQ(cover()->valueOf(QStringLiteral("Substitute Teacher")), "—");
    // There is a clear button only while a cover is active.
    EXPECT_EQ(screen->clearCoverButton(), nullptr);

    // The dialog offers the active teachers other than this one; Escape closes it and writes nothing.
    screen->assignButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->assignDialog() != nullptr; }, 10000));
    // Used only until Escape closes the dialog. Later steps ask the screen for the current dialog
    // instead.
    AssignSubstituteDialog *dialog = screen->assignDialog();
    EXPECT_EQ(dialog->substituteBox()->count(), 1);
    EXPECT_EQ(dialog->substituteBox()->currentText(), "Bhavesh Iyer");
    EXPECT_EQ(dialog->statusBox()->currentText(), "Absent");
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("assignApprovedBy"))->text(), "Approved By: Asha Rao");
    // Both dates come from the fixed clock: today, and the day after as the proposed end.
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("assignFromDate"))->text(), "From Date: 04/03/2026");
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("assignToDate"))->text(), "To Date: 05/03/2026");
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return screen->assignDialog() == nullptr; }));

    // Assigning from today to tomorrow.
    screen->assignButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->assignDialog() != nullptr; }, 10000));
    // The blanks around the word are cut off before saving, as the "Fever" below shows.
    screen->assignDialog()->reasonField()->setText(QStringLiteral("  Fever "));
    screen->assignDialog()->assignButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->activeCover().has_value(); }, 10000));
    EXPECT_EQ(toastText(*screen),
              "Substitute assigned. Dashboard, Timetable and Attendance will use the substitute during this period.");
    EXPECT_EQ(cover()->valueOf(QStringLiteral("Current Status")), "Absent");
    // The section shows the substitute's id, not the name that the dialog lists.
    EXPECT_EQ(cover()->valueOf(QStringLiteral("Substitute Teacher")), "t2");
    EXPECT_EQ(cover()->valueOf(QStringLiteral("From Date")), "04/03/2026");
    EXPECT_EQ(cover()->valueOf(QStringLiteral("To Date")), "05/03/2026");
    EXPECT_EQ(cover()->valueOf(QStringLiteral("Reason")), "Fever");
    EXPECT_EQ(cover()->valueOf(QStringLiteral("Approved By")), "Asha Rao");
    ASSERT_NE(screen->clearCoverButton(), nullptr);
    // One cover alone makes no history; the lines appear from the second one on.
    EXPECT_TRUE(screen->historyLines().isEmpty());

    // A cover ending before it starts is refused with a message and not saved.
    screen->assignButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->assignDialog() != nullptr; }, 10000));
    screen->assignDialog()->pickFromDate(QDate(2026, 3, 9));
    // Moving the start to 9 March leaves the end on 5 March. The dialog does not drag it along,
    // and so the range becomes invalid.
    EXPECT_EQ(screen->assignDialog()->toDate().date(), QDate(2026, 3, 5));
    screen->assignDialog()->assignButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return toastText(*screen) == kSubstituteCoverEndsBeforeStart; }, 10000));
    EXPECT_EQ(screen->coverHistory().size(), 1U);

    // A second cover brings the history; at most five lines.
    screen->assignButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->assignDialog() != nullptr; }, 10000));
    screen->assignDialog()->statusBox()->setCurrentText(QStringLiteral("On Leave"));
    // From 1 to 2 March lies before today, so this cover joins the history while the first one
    // stays active.
    screen->assignDialog()->pickFromDate(QDate(2026, 3, 1));
    screen->assignDialog()->pickToDate(QDate(2026, 3, 2));
    screen->assignDialog()->assignButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->coverHistory().size() == 2; }, 10000));
    // The latest start comes first, although this cover was the last one saved.
    EXPECT_EQ(screen->historyLines(),
              (QStringList {"Absent: 04/03/2026 → 05/03/2026 → t2", "On Leave: 01/03/2026 → 02/03/2026 → t2"}));
    EXPECT_NE(screen->findChild<QLabel *>(QStringLiteral("teacherCoverHistoryHeading")), nullptr);
    EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("teacherCoverHistoryHeading"))->text(), "History (2)");
    // Writes straight to the store the screen reads from. The screen does not learn of these
    // covers by itself, hence the reloadCover() after the loop.
    TeacherSubstituteService service(faulty, QStringLiteral("s1"));
    // Adds five one-day covers, 10 to 14 February, which makes seven with the two from the dialog.
    // They name no substitute, so their lines end after the dates.
    for (int day = 10; day < 15; ++day) {
        ASSERT_TRUE(QCoro::waitFor(service.assign({QStringLiteral("t1"), std::nullopt, QDateTime(QDate(2026, 2, day), QTime(9, 0)),
                                                   QDateTime(QDate(2026, 2, day), QTime(9, 0)), QStringLiteral("Present"),
                                                   std::nullopt, std::nullopt}))
                        .has_value());
    }
    screen->reloadCover();
    ASSERT_TRUE(test::waitUntil([&] { return screen->coverHistory().size() == 7; }, 10000));
    EXPECT_EQ(screen->historyLines().size(), 5);
    EXPECT_EQ(screen->findChildren<QLabel *>(QStringLiteral("teacherCoverHistoryLine")).size(), 5);
    // The five lines shown start on 4 March, 1 March, 14, 13 and 12 February. The covers of 11 and
    // 10 February are loaded but not listed.
    EXPECT_EQ(screen->historyLines().last(), "Present: 12/02/2026 → 12/02/2026");

    // A failed clear shows its message and keeps the cover; a clear that goes through ends it.
    const QString activeId = screen->activeCover()->id;
    // Set just before the click so that the clear itself fails. It is lifted again before the
    // cover is read back and the screen reloads.
    faulty->setUnreachable(true);
    screen->clearCoverButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return toastText(*screen).contains(QStringLiteral("unavailable")); }, 10000));
    faulty->clearFaults();
    EXPECT_TRUE(doc(QStringLiteral("substitute_assignments/") + activeId).has_value());
    screen->reloadCover();
    // The button is waited for and fetched anew after the reload, before the second click.
    ASSERT_TRUE(test::waitUntil([&] { return screen->clearCoverButton() != nullptr; }, 10000));
    screen->clearCoverButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->activeCover().has_value() && screen->clearCoverButton() == nullptr; },
                                10000));
    // The status follows the active cover, so it returns to Present although older covers are
    // still on record.
    EXPECT_EQ(cover()->valueOf(QStringLiteral("Current Status")), "Present");
}

// Covers the two cases in which nothing can be assigned: no other active teacher to choose, and no
// school to save the cover for.
TEST_F(TeacherScreensTest, CoverNeedsASchoolAndAnotherActiveTeacher)
{
    putTeacher(QStringLiteral("t1"), QStringLiteral("Anita"));
    auto c = container();
    auto screen = show(std::make_unique<TeacherDetailsScreen>(*c, navigation(), QStringLiteral("t1")));
    ASSERT_TRUE(test::waitUntil([&] { return screen->state() == TeacherDetailsScreen::State::ready && !screen->isCoverLoading(); },
                                10000));
    screen->assignButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->assignDialog() != nullptr; }, 10000));
    EXPECT_EQ(screen->assignDialog()->substituteBox()->count(), 0);
    // With an empty choice the button closes the dialog and no cover comes of it.
    screen->assignDialog()->assignButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen->assignDialog() == nullptr; }));
    // A save that must not happen cannot be waited for. The short pause gives a wrong one time to
    // reach the store before the store is checked.
    QTest::qWait(100);
    const auto covers = QCoro::waitFor(platform->cloud->runQuery(platform::Query(QStringLiteral("substitute_assignments"))));
    ASSERT_TRUE(covers.has_value());
    EXPECT_TRUE(covers->docs.empty());

    // A teacher of no school (read through a school-less screen) has no cover to load or assign.
    std::vector<providers::Override> overrides;
    // The repository is given directly and has a school, so the teacher still loads. Just the
    // cover service is null, which is how the screen sees that there is no school.
    overrides.push_back(teacherRepositoryProvider.overrideWithValue(
        std::static_pointer_cast<TeacherRepository>(std::make_shared<TeacherRepositoryImpl>(faulty, QStringLiteral("s1")))));
    overrides.push_back(teacherSubstituteServiceProvider.overrideWithValue(std::shared_ptr<TeacherSubstituteService>()));
    overrides.push_back(teacherViewerProvider.overrideWithValue(TeacherViewer {}));
    ProviderContainer noSchool(std::move(overrides));
    auto none = show(std::make_unique<TeacherDetailsScreen>(noSchool, navigation(), QStringLiteral("t1")));
    ASSERT_TRUE(test::waitUntil([&] { return none->state() == TeacherDetailsScreen::State::ready; }, 10000));
    // Without a service there is nothing to load, so loading is already over when the teacher is
    // ready.
    EXPECT_FALSE(none->isCoverLoading());
    EXPECT_EQ(none->section(QStringLiteral("Substitute Teacher Assignment"))->valueOf(QStringLiteral("Current Status")), "Present");
    none->assignButton()->click();
    // Refused at once and without a dialog, so the toast is there as soon as the click returns.
    EXPECT_EQ(toastText(*none), "School context required");
}

// Renders the teacher screens in both themes for a look:
//     VELTRA_GALLERY_DIR=/tmp/gallery xvfb-run -a build/dev/bin/veltra_teachers_tests --gtest_filter='*Gallery*'
TEST_F(TeacherScreensTest, Gallery)
{
    // Renders on request only: without the variable the test is reported as skipped.
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    QDir().mkpath(dir);
    const char *names[] = {"Anita", "Bhavesh", "Chitra", "Dev", "Esha", "Farhan"};
    for (int i = 0; i < 6; ++i) {
        // The sixth teacher is archived, so the working list waits for 5 rows and the archive for
        // 1.
        putTeacher(QStringLiteral("t%1").arg(i + 1), QString::fromLatin1(names[i]), QStringLiteral("s1"), i == 5);
    }
    TeacherSubstituteService service(faulty, QStringLiteral("s1"));
    // This cover runs from 4 to 6 March and is active on the fixed date. With the past one that
    // follows, the details picture shows a current cover as well as a history.
    QCoro::waitFor(service.assign({QStringLiteral("t1"), QStringLiteral("t2"), QDateTime(QDate(2026, 3, 4), QTime(9, 0)),
                                   QDateTime(QDate(2026, 3, 6), QTime(9, 0)), QStringLiteral("On Leave"), QStringLiteral("Fever"),
                                   QStringLiteral("Asha Rao")}));
    QCoro::waitFor(service.assign({QStringLiteral("t1"), QStringLiteral("t3"), QDateTime(QDate(2026, 2, 10), QTime(9, 0)),
                                   QDateTime(QDate(2026, 2, 11), QTime(9, 0)), QStringLiteral("Absent"), std::nullopt,
                                   QStringLiteral("Asha Rao")}));
    auto c = container();
    theme::ThemeBinding binding(*c);
    // The callback runs once per theme on the same container and store, so it has to leave both as
    // it found them.
    test::inBothModes(c->read(theme::appearanceControllerProvider.notifier()), dir, QStringLiteral("teachers_"), 400,
                      [&](const test::ModeSaver &save) {
        {
            auto screen = show(std::make_unique<TeacherDashboardScreen>(navigation()), {1100, 500});
            save(screen.get(), QStringLiteral("dashboard"));
        }
        {
            auto screen = show(std::make_unique<TeacherListScreen>(*c, navigation()), {1000, 600});
            // A failed ASSERT in here returns from the callback, not from the whole test.
            ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 5); }, 10000));
            screen->list()->longPress(1);
            screen->list()->longPress(2);
            save(screen.get(), QStringLiteral("list"));
            // The selection belongs to the container and outlives the screen. Left in place, the
            // second theme would start with two rows already selected.
            c->read(selectedTeachersProvider.notifier()).clear();
        }
        {
            auto screen = show(std::make_unique<ArchivedTeachersScreen>(*c, navigation()), {1000, 400});
            ASSERT_TRUE(test::waitUntil([&] { return listed(*screen->list(), 1); }, 10000));
            save(screen.get(), QStringLiteral("archived"));
        }
        {
            auto screen = show(std::make_unique<TeacherFormScreen>(*c, navigation(), QStringLiteral("t2")), {1000, 1500});
            ASSERT_TRUE(test::waitUntil([&] { return screen->loaded().has_value(); }, 10000));
            // Emptying a required field makes the save fail validation, so the picture shows the
            // form with an error and the stored teacher stays unchanged.
            screen->field(QStringLiteral("Mobile"))->setText(QString());
            screen->save();
            save(screen.get(), QStringLiteral("form"));
        }
        {
            auto screen = show(std::make_unique<TeacherDetailsScreen>(*c, navigation(), QStringLiteral("t1")), {1100, 1300});
            ASSERT_TRUE(test::waitUntil([&] { return screen->state() == TeacherDetailsScreen::State::ready
                                                     && !screen->isCoverLoading(); }, 10000));
            save(screen.get(), QStringLiteral("details"));
            // Well below 700, so this picture shows the profile in one column.
            screen->resize(600, 1500);
            save(screen.get(), QStringLiteral("details_narrow"));
            screen->assignButton()->click();
            ASSERT_TRUE(test::waitUntil([&] { return screen->assignDialog() != nullptr; }, 10000));
            save(screen->assignDialog(), QStringLiteral("assign"));
            // Closes the dialog without assigning, so the second theme finds the same two covers.
            screen->assignDialog()->reject();
        }
    });
}

TEST(AssignSubstituteDialogDates, APickedDayWhoseMidnightIsSkippedStartsAtItsFirstHour)
{
    // Sao Paulo's clocks went from 00:00 to 01:00 on 4 November 2018.
    const test::ScopedTimeZone zone("America/Sao_Paulo");
    // The dialog takes its current time as an argument, so neither the fake clock nor a screen is
    // needed. The zone is set before it, so the dates are worked out in that zone from the start.
    AssignSubstituteDialog dialog(test::teacherNamed(QStringLiteral("Anita")), {}, QStringLiteral("Asha Rao"),
                                  QDateTime(QDate(2018, 11, 1), QTime(10, 0)));
    dialog.pickFromDate(QDate(2018, 11, 4));
    // The next day has a normal midnight, so one request holds both a shifted and an ordinary
    // start of day.
    dialog.pickToDate(QDate(2018, 11, 5));
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("assignFromDate"))->text(), "From Date: 04/11/2018");
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("assignToDate"))->text(), "To Date: 05/11/2018");
    const SubstituteAssignmentRequest request = dialog.request(QStringLiteral("t1"));
    // 00:00 does not exist on this day, so the cover starts at 01:00, still on 4 November. Falling
    // back an hour instead would put it on the 3rd.
    EXPECT_EQ(request.fromDate.toLocalTime(), QDateTime(QDate(2018, 11, 4), QTime(1, 0)));
    // Midnight of the 5th exists and is kept as it is, so the shift applies to the skipped hour
    // alone.
    EXPECT_EQ(request.toDate.toLocalTime(), QDateTime(QDate(2018, 11, 5), QTime(0, 0)));
}

} // namespace
} // namespace veltra::teachers
