// The homework screens over the local store and the embedded back end, with a scripted file picker and the
// embedded file storage: the teacher's form and list, a student's submission, grading, files, a parent with
// two children.
#include "classroom_screens_support.h"

#include "core/presentation/action_list.h"
#include "core/presentation/form_view.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "features/homework/presentation/homework_screens.h"

#include <QComboBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace veltra;
using namespace veltra::homework;
using test::waitUntil;

namespace {

// Adds files on disk for the scripted picker and homework saved through the repository, so the
// screens under test start from records made the same way as real ones.
class HomeworkScreensTest : public test::ClassroomScreensTest
{
protected:
    // The content is the same whatever the name, so the tests tell files apart by name only. The
    // file is closed when the function returns, so the picker's path leads to a complete file.
    QString file(const QString &name)
    {
        const QString path = files.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("homework file");
        return path;
    }
    // Returns the homework as saved, with the id the repository gave it, which tests need for
    // selecting or editing it. The default class "10" matches the class of students added without
    // one, so such a student sees this homework and not one stored for "9".
    Homework stored(const QString &title, const QString &classId = QStringLiteral("10"))
    {
        Homework h = homeworkOf(title, classId, QStringLiteral("Math"));
        h.description = QStringLiteral("Exercise 4.2");
        h.dueDate = clock->now().addDays(2);
        auto saved = wait(homeworkRepo->createHomework(h));
        EXPECT_TRUE(saved.has_value());
        return *saved;
    }
    // The directory and the files in it are removed with the fixture, so paths from file() are
    // valid only within one test.
    QTemporaryDir files;
};

TEST_F(HomeworkScreensTest, TheTeacherCreatesWithAnAttachmentListsAndDeletesAfterConfirmation)
{
    setOnline(true);
    putCloud(QStringLiteral("classes/10"), Json {{"schoolId", "s1"}, {"name", "Class 10"}, {"displayOrder", 10}, {"active", true}});
    putCloud(QStringLiteral("sections/A"), Json {{"schoolId", "s1"}, {"classId", "10"}, {"name", "A"}, {"active", true}});
    putCloud(QStringLiteral("classes/9"), Json {{"schoolId", "s1"}, {"name", "Class 9"}, {"displayOrder", 9}, {"active", true}});
    // The school's own subjects, offered in its order; another school's are not.
    const std::tuple<const char *, const char *, int> subjects[] = {
        {"s1", "Mathematics", 2}, {"s1", "Hindi", 1}, {"s2", "Latin", 1}};
    for (const auto &[school, name, order] : subjects) {
        putCloud(QStringLiteral("subjects/") + QString::fromLatin1(name),
                 Json {{"schoolId", school}, {"name", name}, {"code", name}, {"displayOrder", order}});
    }
    stored(QStringLiteral("Essay"), QStringLiteral("9"));
    // The teacher teaches Class 10 only.
    teacherRepo->add(QStringLiteral("t1"), QStringLiteral("Meena")).assignedClassIds = {QStringLiteral("10")};
    // Sign in comes after the teacher's record is added and before the form is built, because the
    // form offers the classes of the user it finds signed in.
    signIn(auth::UserRole::teacher, QStringLiteral("t1"));
    QStringList visited;
    // The callback records each route the form asks for, so the test can check both that a refused
    // save stays on the form and that a good one leaves it once.
    HomeworkFormScreen form(*container, [&](const QString &to) { visited << to; }, std::nullopt);
    // The texts are returned in the order of the box, so comparing the whole list checks the order
    // and the absence of extra entries, not just that a name is there.
    const auto itemsOf = [](QComboBox *box) {
        QStringList names;
        for (int i = 0; i < box->count(); ++i) {
            names << box->itemText(i);
        }
        return names;
    };
    // Hindi has display order 1 and Mathematics 2, so Hindi comes first although it was stored
    // later. Latin belongs to school "s2" and must be absent.
    ASSERT_TRUE(waitUntil([&] { return itemsOf(form.subjectBox()) == QStringList {"Hindi", "Mathematics"}; }, 10000))
        << itemsOf(form.subjectBox()).join(u',').toStdString();
    auto *view = form.form();
    form.show();
    // The title is still empty, so the form shows the error at the field and neither saves nor
    // navigates.
    view->submit();
    EXPECT_EQ(view->textField(QStringLiteral("title"))->errorText(), QStringLiteral("Required"));
    EXPECT_TRUE(visited.isEmpty());

    // The scripted picker hands out answers queued beforehand, so the answer must be in place
    // before addAttachment asks for it.
    dialogs->queueAnswer(QStringList {file(QStringLiteral("worksheet.pdf"))});
    form.addAttachment();
    // The attachment is listed only after the upload has finished, and what is listed is the
    // stored file's location, not the local path.
    ASSERT_TRUE(waitUntil([&] { return form.attachments().size() == 1; }, 10000));
    EXPECT_TRUE(form.attachments().first().contains(QStringLiteral("homework_attachments")));
    EXPECT_EQ(dialogs->requests().size(), 1);
    view->textField(QStringLiteral("title"))->setText(QStringLiteral("Fractions"));
    form.descriptionEdit()->setPlainText(QStringLiteral("Exercise 4.2"));
    // The class and section are chosen by name; their ids are stored.
    ASSERT_TRUE(waitUntil([&] { return form.classBox()->findText(QStringLiteral("Class 10")) >= 0; }, 10000));
    // Class 9 exists in the school and even has homework, yet the form leaves it out because it is
    // not assigned to this teacher.
    EXPECT_EQ(itemsOf(form.classBox()), (QStringList {QStringLiteral("Choose a class"), QStringLiteral("Class 10")}));
    form.classBox()->setCurrentIndex(form.classBox()->findText(QStringLiteral("Class 10")));
    // Sections are loaded for the chosen class, so they can be waited for only after a class is
    // selected. Index 1 is expected because another entry comes first.
    ASSERT_TRUE(waitUntil([&] { return form.sectionBox()->findText(QStringLiteral("A")) == 1; }, 10000))
        << form.sectionBox()->count();
    form.sectionBox()->setCurrentIndex(1);
    form.subjectBox()->setCurrentIndex(form.subjectBox()->findText(QStringLiteral("Mathematics")));
    bool saved = false;
    // Connected before submit, so the signal cannot be missed however quickly the save ends.
    QObject::connect(&form, &HomeworkFormScreen::saved, [&] { saved = true; });
    view->submit();
    ASSERT_TRUE(waitUntil([&] { return saved; }));
    EXPECT_EQ(visited, QStringList {QStringLiteral("/dashboard/academics/homework/teacher")}) << "closed after the save";

    TeacherHomeworkScreen list(*container, {});
    // Before a class is picked there are two rows: the Essay stored for class 9 and the Fractions
    // just saved. Picking Class 10 leaves only the second.
    ASSERT_TRUE(waitUntil([&] { return list.list()->rowCount() == 2; }));
    // The class is picked by its name; the rows name the class and section.
    ASSERT_TRUE(waitUntil([&] { return list.classBox()->findText(QStringLiteral("Class 10")) > 0; }, 10000))
        << itemsOf(list.classBox()).join(u',').toStdString();
    EXPECT_EQ(itemsOf(list.classBox()), (QStringList {QStringLiteral("All Classes"), QStringLiteral("Class 10")}));
    list.classBox()->setCurrentIndex(list.classBox()->findText(QStringLiteral("Class 10")));
    ASSERT_TRUE(waitUntil([&] { return list.list()->rowCount() == 1; }));
    EXPECT_EQ(list.shown().front().title, QStringLiteral("Fractions"));
    EXPECT_EQ(list.shown().front().subject, QStringLiteral("Mathematics"));
    // The rows can appear before the names of classes and sections are loaded, so columns 3 and 4
    // are waited for instead of being read once.
    ASSERT_TRUE(waitUntil([&] {
        return list.list()->model()->index(0, 3).data().toString() == QLatin1String("Class 10") &&
               list.list()->model()->index(0, 4).data().toString() == QLatin1String("A");
    }, 10000)) << list.list()->model()->index(0, 3).data().toString().toStdString();
    EXPECT_EQ(list.shown().front().attachments.size(), 1);
    // The confirmer captures this variable by reference, so changing it to true below changes the
    // reply to the second deletion without setting a new confirmer.
    bool answer = false;
    list.setConfirmer([&](const QString &title) {
        EXPECT_EQ(title, QStringLiteral("Fractions"));
        return answer;
    });
    list.deleteRow(0);
    // A refused deletion gives no signal to wait for. The short pause lets a deletion started by
    // mistake show up before the row is counted.
    QTest::qWait(50);
    EXPECT_EQ(list.list()->rowCount(), 1);
    answer = true;
    list.deleteRow(0);
    ASSERT_TRUE(waitUntil([&] { return list.list()->rowCount() == 0; }));

    // The office chooses among every class of the school.
    signIn(auth::UserRole::schoolAdmin, QStringLiteral("office"));
    // Both screens are built after the office signs in. The class assignment that limited the
    // teacher does not apply to this role, so Class 9 and Class 10 must both be offered.
    TeacherHomeworkScreen office(*container, {});
    HomeworkFormScreen officeForm(*container, {}, std::nullopt);
    EXPECT_TRUE(waitUntil([&] {
        return itemsOf(office.classBox()).contains(QStringLiteral("Class 9")) && itemsOf(office.classBox()).contains(QStringLiteral("Class 10"))
            && itemsOf(officeForm.classBox()).contains(QStringLiteral("Class 9"))
            && itemsOf(officeForm.classBox()).contains(QStringLiteral("Class 10"));
    }, 10000)) << itemsOf(office.classBox()).join(u',').toStdString() << " / "
               << itemsOf(officeForm.classBox()).join(u',').toStdString();
}

TEST_F(HomeworkScreensTest, AnEditRouteOpenedFirstReadsTheHomeworkAndRefusesAnUnknownId)
{
    const Homework h = stored(QStringLiteral("Essay"));
    signIn(auth::UserRole::teacher, QStringLiteral("t1"));
    // The form is given nothing but the id, as when the route is opened without passing through
    // the list, so it has to read the record itself.
    HomeworkFormScreen form(*container, {}, h.id);
    ASSERT_TRUE(waitUntil([&] { return form.isReady(); }));
    EXPECT_TRUE(form.isEditing());
    EXPECT_EQ(form.form()->textField(QStringLiteral("title"))->text(), QStringLiteral("Essay"));
    HomeworkFormScreen unknown(*container, {}, QStringLiteral("missing"));
    // A form becomes ready when loading has ended, also when nothing was found. Callers must look
    // at loadError or isEditing to tell the two apart, and the save button stays disabled so that
    // a failed edit cannot turn into a new homework.
    ASSERT_TRUE(waitUntil([&] { return unknown.isReady(); }));
    EXPECT_FALSE(unknown.isEditing());
    EXPECT_EQ(unknown.loadError(), QStringLiteral("Homework not found"));
    EXPECT_FALSE(unknown.form()->saveButton()->isEnabled());
}

TEST_F(HomeworkScreensTest, AStudentSubmitsUnsubmitsAndSeesTheGrade)
{
    students->add(QStringLiteral("st1"), QStringLiteral("Ravi"));
    const Homework h = stored(QStringLiteral("Fractions"));
    stored(QStringLiteral("Other class"), QStringLiteral("9"));
    setOnline(true);
    signIn(auth::UserRole::student, QStringLiteral("st1"));
    StudentHomeworkScreen view(*container);
    // The list may not exist until the screen has loaded, so the pointer is tested before the rows
    // are counted.
    ASSERT_TRUE(waitUntil([&] { return view.list() && view.list()->rowCount() == 1; }, 10000)) << "the own class only";
    view.selectHomework(h.id);
    EXPECT_EQ(view.detailMode(), QStringLiteral("submit"));
    dialogs->queueAnswer(QStringList {file(QStringLiteral("answer.png"))});
    view.attachFile();
    // The wait covers the busy state as well as the file, so that submit is not called while the
    // upload is still being finished.
    ASSERT_TRUE(waitUntil([&] { return view.uploadedFiles(h.id).size() == 1 && !view.isBusy(); }, 10000));
    EXPECT_TRUE(view.uploadedFiles(h.id).first().contains(QStringLiteral("homework_submissions")));
    view.setRemarks(h.id, QStringLiteral("Done"));
    view.submit();
    ASSERT_TRUE(waitUntil([&] { return view.detailMode() == QLatin1String("completed"); }, 10000));
    // Built from the homework and the student, which lets the test read the document directly
    // without asking the screen for its id.
    const QString submissionId = HomeworkSubmission::idFor(h.id, QStringLiteral("st1"));
    auto doc = cloudDoc(QStringLiteral("homework_submissions/") + submissionId);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)["status"], "completed");
    EXPECT_EQ((*doc)["studentRemarks"], "Done");
    view.unsubmit();
    ASSERT_TRUE(waitUntil([&] { return view.detailMode() == QLatin1String("submit"); }, 10000));
    // Taking the work back keeps the document and sets its status to "pending"; it is not deleted.
    // The next submit therefore returns to the same document.
    EXPECT_EQ((*cloudDoc(QStringLiteral("homework_submissions/") + submissionId))["status"], "pending");
    view.submit();
    ASSERT_TRUE(waitUntil([&] { return view.detailMode() == QLatin1String("completed"); }, 10000));

    // The teacher grades it and opens the file.
    signIn(auth::UserRole::teacher, QStringLiteral("t1"));
    TeacherSubmissionsScreen submissions(*container, h.id);
    ASSERT_TRUE(waitUntil([&] { return submissions.list()->rowCount() == 1; }, 10000));
    submissions.viewFiles(0);
    // The launcher in the fixture records what it was asked to open. That answer.png is found here
    // also shows that the attached file survived taking the work back and submitting it again.
    ASSERT_TRUE(waitUntil([&] { return !launcher->opened().isEmpty(); }, 10000));
    ASSERT_EQ(launcher->opened().size(), 1);
    EXPECT_TRUE(launcher->opened().first().toString().contains(QStringLiteral("answer.png")));
    bool graded = false;
    // The hook receives the grading dialog and plays the teacher: it fills in the fields and
    // submits. It must be set before gradeRow, which brings the dialog up.
    submissions.setDialogHook([&](QWidget *dialog) {
        auto *form = dialog->findChild<presentation::FormView *>();
        form->textField(QStringLiteral("grade"))->setText(QStringLiteral("A"));
        form->textField(QStringLiteral("remarks"))->setText(QStringLiteral("Neat work"));
        // The dialog's destruction is taken as the sign that grading is over, so the stored
        // document is read only after that.
        QObject::connect(dialog, &QObject::destroyed, [&] { graded = true; });
        // The submit is put off to the next turn of the event loop, so the hook has returned
        // before the dialog can close. Because the form is the timer's context, the call is
        // dropped if the form is gone by then.
        QTimer::singleShot(0, form, [form] { form->submit(); });
    });
    submissions.gradeRow(0);
    ASSERT_TRUE(waitUntil([&] { return graded; }, 10000));
    doc = cloudDoc(QStringLiteral("homework_submissions/") + submissionId);
    EXPECT_EQ((*doc)["status"], "graded");
    EXPECT_EQ((*doc)["grade"], "A");

    signIn(auth::UserRole::student, QStringLiteral("st1"));
    // A new screen is built and not the earlier one reused, so the grade shown must have been read
    // from the stored submission.
    StudentHomeworkScreen after(*container);
    ASSERT_TRUE(waitUntil([&] { return after.list() && after.list()->rowCount() == 1; }, 10000));
    after.selectHomework(h.id);
    ASSERT_TRUE(waitUntil([&] { return after.detailMode() == QLatin1String("graded"); }, 10000));
    EXPECT_TRUE(after.detailText().contains(QStringLiteral("Grade: A")));
    EXPECT_TRUE(after.detailText().contains(QStringLiteral("Teacher Note: Neat work")));
    // Once the work is graded the student can no longer take it back, so the button is not there
    // at all, rather than just disabled.
    EXPECT_EQ(after.findChild<QPushButton *>(QStringLiteral("homeworkUnsubmit")), nullptr);
}

TEST_F(HomeworkScreensTest, AParentSeesATabPerChildAndCannotSubmitForThem)
{
    students->add(QStringLiteral("k1"), QStringLiteral("Anu"));
    // The second child is put in class 9 and the first keeps the default class, so each tab must
    // show a different homework.
    students->add(QStringLiteral("k2"), QStringLiteral("Dev"), QStringLiteral("9"));
    stored(QStringLiteral("Fractions"));
    stored(QStringLiteral("Poem"), QStringLiteral("9"));
    parents::Parent parent;
    parent.id = QStringLiteral("p1");
    parent.linkedStudentIds = {QStringLiteral("k1"), QStringLiteral("k2")};
    // The parent record is stored under the same id as the signed-in user, which is the plain
    // case. The next test covers a record kept under another id.
    parentRepo->byId.insert(parent.id, parent);
    signIn(auth::UserRole::parent, QStringLiteral("p1"));
    ParentHomeworkScreen view(*container);
    ASSERT_TRUE(waitUntil([&] { return view.tabs()->count() == 2; }));
    // The tabs follow the order of linkedStudentIds and show the full name, with the last name
    // supplied by the fixture.
    EXPECT_EQ(view.tabs()->tabText(0), QStringLiteral("Anu Kumar"));
    EXPECT_EQ(view.tabs()->tabText(1), QStringLiteral("Dev Kumar"));
    // Each tab holds the student's own homework screen, so the list and the selection work as they
    // do for a student, and only the submitting differs.
    auto *second = qobject_cast<StudentHomeworkScreen *>(view.tabs()->widget(1));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(waitUntil([&] { return second->list()->rowCount() == 1; }));
    EXPECT_EQ(second->shown().front().title, QStringLiteral("Poem"));
    second->selectHomework(second->shown().front().id);
    // For a student the same unsubmitted homework gives the mode "submit". For a parent the mode
    // is empty, so no form to submit is offered.
    EXPECT_EQ(second->detailMode(), QString()) << "a parent sees the work, never submits it";

    // There is no parent record for this user, and the screen answers with a message instead of an
    // empty row of tabs.
    signIn(auth::UserRole::parent, QStringLiteral("nobody"));
    ParentHomeworkScreen none(*container);
    ASSERT_TRUE(waitUntil([&] { return none.message() == QLatin1String("No linked children found."); }));
}

// A parent joined to the record the office made: her children are those of the record her profile names.
TEST_F(HomeworkScreensTest, AParentsChildrenAreThoseOfTheParentRecordHerProfileNames)
{
    students->add(QStringLiteral("k1"), QStringLiteral("Anu"));
    students->add(QStringLiteral("k2"), QStringLiteral("Dev"), QStringLiteral("9"));
    parents::Parent parent;
    parent.id = QStringLiteral("office-parent");
    parent.linkedStudentIds = {QStringLiteral("k1"), QStringLiteral("k2")};
    parentRepo->byId.insert(parent.id, parent);
    // The profile of p9 points to the record "office-parent", and no parent record exists under
    // "p9" itself. The two tabs can therefore appear only if the screen follows parentRecordId and
    // does not look up the user's own id.
    ASSERT_TRUE(wait(faulty->set(QStringLiteral("users/p9"), Json {{"role", "parent"}, {"schoolId", "s1"},
                                                                   {"parentRecordId", "office-parent"}}))
                    .has_value());
    signIn(auth::UserRole::parent, QStringLiteral("p9"));
    ParentHomeworkScreen view(*container);
    ASSERT_TRUE(waitUntil([&] { return view.tabs()->count() == 2; })) << view.message().toStdString();
    EXPECT_EQ(view.tabs()->tabText(0), QStringLiteral("Anu Kumar"));
    EXPECT_EQ(view.tabs()->tabText(1), QStringLiteral("Dev Kumar"));
}

} // namespace
