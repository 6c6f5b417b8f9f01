// The examination and report-card screens over the local store and the embedded back end: the dashboard by
// permission, search and delete, the form with the school structure, marks entry of a section with absent
// flags and locks, the result hub, and the report cards.
#include "classroom_screens_support.h"

#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/form_view.h"
#include "core/presentation/leave_guard.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "features/examinations/data/examination_result_service.h"
#include "features/examinations/data/report_card_repository_impl.h"
#include "features/examinations/presentation/examination_screens.h"
#include "features/homework/presentation/homework_screens.h"
#include "features/structure/presentation/structure_pickers.h"
#include "core/forms/form_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>


using namespace veltra;
using namespace veltra::examinations;
using test::waitUntil;

namespace {

// Runs real screen objects against the fixture's shared container and checks both what they show
// and what was stored. A test usually writes its records through examRepo or putCloud, signs in
// with a role, and only then builds a screen, because the rights and contents it asserts belong to
// that user and data. Loading and saving finish later, so a test waits with waitUntil for a signal
// or a visible value before it asserts. The helpers create an examination for class "10" section
// "A", fill that section with pupils, and load, type into and save the marks grid.
class ExaminationScreensTest : public test::ClassroomScreensTest
{
protected:
    // Returns the stored copy, not the one built here, because later steps address the examination
    // by the id the stored copy carries. The class and section are fixed to "10" and "A", which
    // the tests pass again when they process results.
    Examination makeExam(const QString &name, int maxMarks, QStringList subjects = {QStringLiteral("Math")})
    {
        Examination e = examinationOf(name, maxMarks);
        e.classId = QStringLiteral("10");
        e.sectionId = QStringLiteral("A");
        e.subjects = std::move(subjects);
        auto saved = wait(examRepo->createExamination(e));
        EXPECT_TRUE(saved.has_value());
        return *saved;
    }
    void addSection(int count)
    {
        // The number is padded to three digits, so i = 7 gives "st007" and sorting ids as text
        // keeps the order in which they were added. Tests rely on grid row 7 being pupil st007.
        for (int i = 0; i < count; ++i) {
            students->add(QStringLiteral("st%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Pupil%1").arg(i));
        }
    }
    // Opens marks entry on the examination and loads its section.
    std::unique_ptr<MarksEntryScreen> loadMarks(const Examination &exam)
    {
        auto screen = std::make_unique<MarksEntryScreen>(*container);
        // The examination box fills after construction, so selecting by id has to wait until that
        // id is among its entries.
        EXPECT_TRUE(waitUntil([&] { return screen->examBox()->findData(exam.id) >= 0; }));
        screen->selectExamination(exam.id);
        bool loaded = false;
        QObject::connect(screen.get(), &MarksEntryScreen::loaded, [&] { loaded = true; });
        screen->loadStudents();
        EXPECT_TRUE(waitUntil([&] { return loaded; }, 10000));
        return screen;
    }
    // Presses "Save Marks" and waits for the save to succeed; false when it fails or never ends.
    static bool saveGrid(MarksEntryScreen &screen)
    {
        // A failed save leaves this false, so the helper then waits out the full ten seconds
        // before it returns false.
        bool done = false;
        // The slot writes to a local of this call, and tests save the same screen more than once.
        // The single-shot connection drops the slot after one signal, so a second save does not
        // write through a reference to a finished call.
        QObject::connect(&screen, &MarksEntryScreen::savedMarks, &screen, [&](bool ok) { done = ok; },
                         Qt::SingleShotConnection);
        screen.saveMarks();
        return waitUntil([&] { return done; }, 10000);
    }
    // Goes through the model's setData, as a cell editor would, so validation and the unsaved
    // state follow. The absent box is set with the same helper by passing kAbsentColumn and
    // Qt::CheckStateRole. The assertion ends only this helper, not the calling test.
    static void type(MarksEntryModel *model, int row, const QVariant &value, int column = MarksEntryModel::kMarksColumn,
                     int role = Qt::EditRole)
    {
        ASSERT_TRUE(model->setData(model->index(row, column), value, role));
    }
    // The screen's question before it drops typed marks: counted in `asked`, answered with `discard`.
    static void answerDropQuestions(MarksEntryScreen &screen, int &asked, const bool &discard)
    {
        // The guard is looked up among the screen's children. A missing one is a fatal failure
        // that leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
        // stop there as well.
        auto *guard = screen.findChild<presentation::LeaveGuard *>();
        ASSERT_NE(guard, nullptr);
        // Both variables are captured by reference: the test reads the running count and can
        // change the answer between two actions without installing a new confirmer.
        guard->setConfirmer([&asked, &discard] {
            ++asked;
            return discard;
        });
    }
};

TEST_F(ExaminationScreensTest, DashboardCardsFollowThePermissions)
{
    const QString base = kExamBase;
    // One role with the dashboard it should get. Each card is a label and the route it opens, and
    // the lists are compared whole, so a missing, extra or reordered card fails the case.
    struct Case
    {
        const char *name;
        auth::UserRole role;
        QString heading;
        QList<QPair<QString, QString>> cards;
        bool statistics;
    };
    // The teacher's and the student's lists differ by the single "Marks Entry" card, which shows
    // that this card hangs on a right and not on the shared heading. The manager's last card leads
    // to a route that is not built from the examination base.
    const std::vector<Case> cases {
        {"manager", auth::UserRole::principal, QStringLiteral("Examination & Marks"),
         {{QStringLiteral("Exam Management"), base + QStringLiteral("/list")},
          {QStringLiteral("Marks Entry"), base + QStringLiteral("/marks-entry")},
          {QStringLiteral("Result Engine"), base + QStringLiteral("/result-engine")},
          {QStringLiteral("Student Results"), base + QStringLiteral("/results")},
          {QStringLiteral("Exam Schedule"), base + QStringLiteral("/schedule")},
          {QStringLiteral("Result Analytics"), base + QStringLiteral("/analytics")},
          {QStringLiteral("Reports"), QStringLiteral("/dashboard/reports")}},
         true},
        {"teacher with marksEnter", auth::UserRole::teacher, QStringLiteral("My Examinations"),
         {{QStringLiteral("My Exams"), base + QStringLiteral("/list")},
          {QStringLiteral("Exam Schedule"), base + QStringLiteral("/schedule")},
          {QStringLiteral("Marks Entry"), base + QStringLiteral("/marks-entry")},
          {QStringLiteral("My Results"), base + QStringLiteral("/student-report-cards/u1")}},
         false},
        {"student", auth::UserRole::student, QStringLiteral("My Examinations"),
         {{QStringLiteral("My Exams"), base + QStringLiteral("/list")},
          {QStringLiteral("Exam Schedule"), base + QStringLiteral("/schedule")},
          {QStringLiteral("My Results"), base + QStringLiteral("/student-report-cards/u1")}},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signIn(c.role);
        QStringList visited;
        // Built inside the loop, after signIn, so that each role is checked on a fresh screen. The
        // callback records routes in place of real navigation.
        ExaminationDashboardScreen screen(*container, [&](const QString &to) { visited << to; });
        EXPECT_EQ(screen.heading(), c.heading);
        EXPECT_EQ(screen.cards(), c.cards);
        EXPECT_EQ(screen.showsStatistics(), c.statistics);
        // Opens the last card by its label. The comparison with a one-element list also proves
        // that opening it navigates exactly once.
        screen.open(c.cards.last().first);
        EXPECT_EQ(visited, QStringList {c.cards.last().second});
    }
}

// The homework and examination hubs count the school's own records: a new school shows noughts (and "—"
// where there is nothing to average); records of the school appear in the figures as they are added.
TEST_F(ExaminationScreensTest, HubFiguresAreCountedFromTheSchoolsRecords)
{
    setOnline(true);
    signIn(auth::UserRole::schoolAdmin);
    // Dates come from the fixture's clock, as the records' times do, so "due today" and "upcoming"
    // are set relative to one day throughout the test.
    const QDate today = clock->now().date();
    // The due time is local midnight of the given day. The assertion inside returns from the
    // lambda only, so a failed write shows up again as a wrong figure below.
    auto addHomework = [&](const QString &title, const QDate &due) {
        homework::Homework h = homeworkOf(title, QStringLiteral("10"), QStringLiteral("Maths"));
        h.dueDate = QDateTime(due, QTime(0, 0), Qt::LocalTime);
        ASSERT_TRUE(wait(homeworkRepo->createHomework(h)).has_value());
    };
    // Written directly to the back end under homework_submissions. The id serves as the student id
    // too, so each call stands for a different pupil, while the homework id is a fixed "hw" that
    // matches no created homework by name.
    auto addSubmission = [&](const QString &id, const QString &status) {
        homework::HomeworkSubmission sub;
        sub.id = id;
        sub.schoolId = QStringLiteral("s1");
        sub.homeworkId = QStringLiteral("hw");
        sub.studentId = id;
        sub.status = status;
        putCloud(QStringLiteral("homework_submissions/") + id, sub.toJson());
    };
    // Only the percentage, the status, the examination and the id vary between cards; these are
    // what the "Class Average" and "Published Results" figures are checked against. The same id is
    // used for the card and its student.
    auto addCard = [&](const QString &id, const QString &examId, double percentage, const QString &status) {
        ReportCard card;
        card.id = id;
        card.schoolId = QStringLiteral("s1");
        card.studentId = id;
        card.classId = QStringLiteral("10");
        card.sectionId = QStringLiteral("A");
        card.examId = examId;
        card.academicYear = QStringLiteral("2025-26");
        card.term = QStringLiteral("Term 1");
        card.percentage = percentage;
        card.finalGrade = QStringLiteral("B");
        card.passFailStatus = QStringLiteral("Pass");
        card.status = status;
        card.createdAt = clock->now();
        putCloud(QStringLiteral("report_cards/") + id, card.toJson());
    };
    // A step that adds records, with the texts both hubs should show afterwards. Stages build on
    // one another in the same store, so the expected figures are running totals and the order of
    // the stages matters.
    struct Stage
    {
        const char *name;
        std::function<void()> add;
        QStringList homework;
        QStringList exams;
    };
    const std::vector<Stage> stages {
        {"a new school", [] {},
         {"Total Homework: 0", "Pending: 0", "Completed: 0", "Due Today: 0"},
         {"Upcoming Exams: 0", "Published Results: 0", "Pending Marks: 0", "Class Average: —"}},
        {"homework set and submitted",
         [&] {
             // Two homeworks, one due today and one in three days, give a total of 2 and "Due
             // Today: 1". Of the three submissions, "completed" and "graded" both count as
             // completed, which gives 2 completed and 1 pending.
             addHomework(QStringLiteral("Fractions"), today);
             addHomework(QStringLiteral("Decimals"), today.addDays(3));
             addSubmission(QStringLiteral("st1"), QStringLiteral("pending"));
             addSubmission(QStringLiteral("st2"), QStringLiteral("completed"));
             addSubmission(QStringLiteral("st3"), QStringLiteral("graded"));
         },
         {"Total Homework: 2", "Pending: 1", "Completed: 2", "Due Today: 1"},
         {"Upcoming Exams: 0", "Published Results: 0", "Pending Marks: 0", "Class Average: —"}},
        {"an examination ahead, one held with marks in one of two subjects and processed",
         [&] {
             makeExam(QStringLiteral("Annual"), 100); // starts after today
             // This examination began two days ago, so it does not count as upcoming; only
             // "Annual" does. It has marks for Maths but none for Science, and that gap makes it
             // the one under "Pending Marks".
             Examination held = examinationOf(QStringLiteral("Weekly"), 50);
             held.subjects = {QStringLiteral("Maths"), QStringLiteral("Science")};
             held.startDate = QDateTime(today.addDays(-2), QTime(0, 0), Qt::LocalTime);
             const auto saved = wait(examRepo->createExamination(held));
             ASSERT_TRUE(saved.has_value());
             ASSERT_TRUE(wait(examRepo->saveMarks({markOf(saved->id, QStringLiteral("st1"), QStringLiteral("Maths"), 40)}))
                             .has_value());
             // The average takes both cards, (80 + 60) / 2 = 70.0%, whatever their status, while
             // only the published one counts under "Published Results".
             addCard(QStringLiteral("rc1"), saved->id, 80, kReportCardPublished);
             addCard(QStringLiteral("rc2"), saved->id, 60, kReportCardGenerated);
         },
         {"Total Homework: 2", "Pending: 1", "Completed: 2", "Due Today: 1"},
         {"Upcoming Exams: 1", "Published Results: 1", "Pending Marks: 1", "Class Average: 70.0%"}},
    };
    // New hubs are built for every stage, after its records are in place, so the figures come from
    // a full count and do not depend on an open screen noticing a change.
    for (const Stage &stage : stages) {
        SCOPED_TRACE(stage.name);
        stage.add();
        homework::HomeworkDashboardScreen homeworkHub(*container, {});
        ExaminationDashboardScreen examHub(*container, {});
        // Both hubs must have finished counting before their texts are compared, or figures from
        // before the count could be read. On a timeout the texts reached so far are printed.
        ASSERT_TRUE(waitUntil([&] { return homeworkHub.figuresCounted() && examHub.figuresCounted(); }, 10000))
            << homeworkHub.figureTexts().join(QStringLiteral(", ")).toStdString()
            << examHub.figureTexts().join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(homeworkHub.figureTexts(), stage.homework);
        EXPECT_EQ(examHub.figureTexts(), stage.exams);
    }
}

TEST_F(ExaminationScreensTest, ListSearchesByNameAndDeletesOnlyAfterConfirmation)
{
    makeExam(QStringLiteral("Midterm"), 100);
    makeExam(QStringLiteral("Unit Test 1"), 25);
    // The examinations carry the class id "10"; this record supplies the name that the list has to
    // show in its place.
    putCloud(QStringLiteral("classes/10"), Json {{"schoolId", "s1"}, {"name", "Class 10"}, {"displayOrder", 10}, {"active", true}});
    signIn(auth::UserRole::schoolAdmin);
    ExaminationListScreen screen(*container, {});
    ASSERT_TRUE(waitUntil([&] { return screen.list()->rowCount() == 2; }));
    // The class column names the class, never its id.
    ASSERT_TRUE(waitUntil([&] { return screen.list()->model()->index(0, 2).data().toString() == QLatin1String("Class 10"); }, 10000))
        << screen.list()->model()->index(0, 2).data().toString().toStdString();
    // Upper-case input finds "Midterm", so the search ignores case. The filter stays set during
    // the deletions below, which is why they address row 0 of the filtered list.
    screen.setSearchText(QStringLiteral("MID"));
    ASSERT_EQ(screen.list()->rowCount(), 1);
    EXPECT_EQ(screen.shown().front().name, QStringLiteral("Midterm"));
    ASSERT_NE(screen.deleteButton(), nullptr);
    int asked = 0;
    // Declines the first question and accepts the second, so one confirmer serves both attempts.
    // It also checks that the question names the examination of the filtered row.
    screen.setConfirmer([&](const QString &name) {
        ++asked;
        EXPECT_EQ(name, QStringLiteral("Midterm"));
        return asked > 1;
    });
    screen.deleteRow(0);
    // Nothing signals that a deletion did not happen, so the test gives a wrongly started one a
    // moment to show itself.
    QTest::qWait(50);
    EXPECT_EQ(screen.list()->rowCount(), 1) << "declined: nothing deleted";
    screen.deleteRow(0);
    // The count falls to zero because the filter still hides "Unit Test 1". Clearing the search
    // then shows that one examination, which proves that only the chosen one went.
    ASSERT_TRUE(waitUntil([&] { return screen.list()->rowCount() == 0; }));
    screen.setSearchText(QString());
    EXPECT_EQ(screen.list()->rowCount(), 1);

    signIn(auth::UserRole::teacher);
    ExaminationListScreen teacherList(*container, {});
    // A user without the right gets no button at all, not a disabled one, so code that uses
    // deleteButton() must expect null.
    EXPECT_EQ(teacherList.deleteButton(), nullptr);
}

TEST_F(ExaminationScreensTest, TheFormRefusesBadInputAndSavesTheSchoolStructure)
{
    // The active year is deliberately the second one: a form that simply took the first entry
    // would show 2025-26 and fail.
    putCloud(QStringLiteral("academic_years/y1"), Json {{"schoolId", "s1"}, {"name", "2025-26"}, {"active", false}});
    putCloud(QStringLiteral("academic_years/y2"), Json {{"schoolId", "s1"}, {"name", "2026-27"}, {"active", true}});
    putCloud(QStringLiteral("classes/c10"), Json {{"schoolId", "s1"}, {"name", "Class 10"}, {"displayOrder", 10}, {"active", true}});
    putCloud(QStringLiteral("sections/c10A"), Json {{"schoolId", "s1"}, {"classId", "c10"}, {"name", "A"}, {"active", true}});
    for (const char *subject : {"Physics", "Chemistry"}) {
        putCloud(QStringLiteral("subjects/") + QString::fromLatin1(subject),
                 Json {{"schoolId", "s1"}, {"name", subject}, {"code", subject}, {"displayOrder", 1}});
    }
    signIn(auth::UserRole::schoolAdmin);
    QStringList visited;
    // No examination id means the form creates a new one. The edit test further down passes an id
    // instead.
    ExaminationFormScreen form(*container, [&](const QString &to) { visited << to; }, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return form.isReady(); }));
    EXPECT_EQ(form.yearBox()->currentText(), QStringLiteral("2026-27")) << "the active year by default";

    struct Case
    {
        const char *name;
        std::function<void()> change;
        QString fieldError;
    };
    auto *view = form.form();
    // Gathers the texts of error labels as a user would see them. Labels that are hidden or empty
    // are left out, so an error that was corrected does not linger in the result. The labels are
    // recognised by their "kitText" property, not by position.
    const auto errors = [&] {
        QStringList shown;
        for (QLabel *label : view->findChildren<QLabel *>()) {
            if (label->isVisibleTo(view) && label->property("kitText").toString() == QLatin1String("error") &&
                !label->text().isEmpty()) {
                shown << label->text();
            }
        }
        return shown;
    };
    form.show();
    // Submitting the untouched form must report the missing name, class and subjects together, not
    // stop at the first one.
    view->submit();
    EXPECT_TRUE(errors().contains(QStringLiteral("Required")));
    EXPECT_TRUE(errors().contains(QStringLiteral("Choose a class")));
    EXPECT_TRUE(errors().contains(QStringLiteral("Choose at least one subject")));
    view->textField(QStringLiteral("name"))->setText(QStringLiteral("Midterm"));
    // Choosing a class loads its sections afterwards. c10 has one section, and the test chooses
    // none itself, yet the stored examination carries c10A.
    form.classBox()->setCurrentIndex(0);
    ASSERT_TRUE(waitUntil([&] { return form.sectionBox()->count() == 1; }));
    form.setSubjects({QStringLiteral("Physics")});
    // 120 is above the form's starting maximum, which the test leaves alone. Together with an end
    // date one day before the start, this makes two rules fail that each compare a pair of fields,
    // and a single submit must report both.
    view->textField(QStringLiteral("passingMarks"))->setText(QStringLiteral("120"));
    form.endField()->setValue(form.startField()->value()->addDays(-1));
    view->submit();
    EXPECT_TRUE(errors().contains(QStringLiteral("Passing marks cannot exceed max marks")));
    EXPECT_TRUE(errors().contains(QStringLiteral("End date must not be before start date")));
    EXPECT_EQ(view->textField(QStringLiteral("name"))->text(), QStringLiteral("Midterm")) << "nothing typed is lost";
    // A refused form must not leave the page: the route callback has not been called so far.
    EXPECT_TRUE(visited.isEmpty());

    // Only the two refused values are corrected. That the next submit succeeds shows that the
    // other fields kept their contents and that earlier errors do not block a valid form.
    view->textField(QStringLiteral("passingMarks"))->setText(QStringLiteral("33"));
    form.endField()->setValue(form.startField()->value()->addDays(5));
    // The type the list shows is chosen here, by its name.
    form.typeBox()->setCurrentIndex(form.typeBox()->findText(QStringLiteral("Half Yearly")));
    // findText gives -1 for a name that is not in the list, and setting that index would clear the
    // choice, so the test stops here if the label is missing.
    ASSERT_GE(form.typeBox()->currentIndex(), 0);
    bool saved = false;
    QObject::connect(&form, &ExaminationFormScreen::saved, [&] { saved = true; });
    view->submit();
    ASSERT_TRUE(waitUntil([&] { return saved; }));
    EXPECT_EQ(visited, QStringList {kExamBase + QStringLiteral("/list")});
    // Reads the examination back through the repository. The class and section are stored by id
    // (c10, c10A), while the subjects and the year are stored by name, and a new examination
    // starts as "Draft".
    const auto stored = wait(examRepo->getExaminations(QStringLiteral("s1"), std::nullopt, std::nullopt));
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 1u);
    const Examination &e = stored->front();
    EXPECT_EQ(e.classId, QStringLiteral("c10"));
    EXPECT_EQ(e.sectionId, QStringLiteral("c10A"));
    EXPECT_EQ(e.subjects, QStringList {QStringLiteral("Physics")});
    EXPECT_EQ(e.academicYear, QStringLiteral("2026-27"));
    EXPECT_EQ(e.passingMarks, 33);
    EXPECT_EQ(e.status, QStringLiteral("Draft"));
    EXPECT_EQ(e.type, ExamType::halfYearly);
}

TEST_F(ExaminationScreensTest, AnEditRouteOpenedFirstReadsTheExaminationAndRefusesAnUnknownId)
{
    const Examination exam = makeExam(QStringLiteral("Annual"), 80);
    signIn(auth::UserRole::schoolAdmin);
    // No list screen has been opened before, so the form has only the id and must fetch the
    // examination itself. isReady marks the end of that fetch.
    ExaminationFormScreen form(*container, {}, exam.id);
    ASSERT_TRUE(waitUntil([&] { return form.isReady(); }));
    EXPECT_TRUE(form.isEditing());
    EXPECT_EQ(form.form()->textField(QStringLiteral("name"))->text(), QStringLiteral("Annual"));
    EXPECT_EQ(form.form()->textField(QStringLiteral("maxMarks"))->text(), QStringLiteral("80"));
    EXPECT_EQ(form.typeBox()->currentText(), examTypeLabel(exam.type));

    // A failed lookup also ends in the ready state, so waiting on isReady does not hang. The form
    // is then not in edit mode, and its save button is disabled so that it cannot be saved as a
    // new examination by mistake.
    ExaminationFormScreen unknown(*container, {}, QStringLiteral("nope"));
    ASSERT_TRUE(waitUntil([&] { return unknown.isReady(); }));
    EXPECT_FALSE(unknown.isEditing());
    EXPECT_EQ(unknown.loadError(), QStringLiteral("Examination not found"));
    EXPECT_FALSE(unknown.form()->saveButton()->isEnabled());
}

TEST_F(ExaminationScreensTest, MarksOfASectionOfFortyFiveWithAbsentFlagsThenResultsAndAnalytics)
{
    addSection(45);
    // Two subjects, though only Math is marked at first: the gap in Science is needed for the
    // refused processing below.
    const Examination exam = makeExam(QStringLiteral("Midterm"), 50, {QStringLiteral("Math"), QStringLiteral("Science")});
    // The school's structure names the examination's class and section.
    setOnline(true);
    putCloud(QStringLiteral("classes/10"), Json {{"schoolId", "s1"}, {"name", "Class 10"}, {"displayOrder", 10}, {"active", true}});
    putCloud(QStringLiteral("sections/A"), Json {{"schoolId", "s1"}, {"classId", "10"}, {"name", "Rose"}, {"active", true}});
    signIn(auth::UserRole::schoolAdmin);
    auto screen = loadMarks(exam);
    MarksEntryModel *model = screen->model();
    ASSERT_EQ(model->rowCount(), 45) << "the whole section, not a first page";
    // The admission number is labelled as one, not as an id.
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Admission No."));
    EXPECT_EQ(model->data(model->index(0, 1)).toString(), QStringLiteral("ADM-st000"));
    EXPECT_EQ(screen->subjectBox()->count(), 2) << "the examination's own subjects";
    // The "Absent" heading sits over the check boxes, at the start of its cells.
    EXPECT_EQ(model->headerData(MarksEntryModel::kAbsentColumn, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>()
                  & Qt::AlignHorizontal_Mask,
              Qt::Alignment(Qt::AlignLeft));
    // The class and section are shown by name, and only names of the structure are offered.
    ASSERT_TRUE(waitUntil([&] { return screen->classBox()->currentText() == QLatin1String("Class 10"); }, 10000))
        << screen->classBox()->currentText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return screen->sectionBox()->currentText() == QLatin1String("Rose"); }, 10000))
        << screen->sectionBox()->currentText().toStdString();
    EXPECT_FALSE(screen->classBox()->isEditable());
    // Gives marks from 10 to 49: row 39 gets 49 and row 40 starts again at 10. All lie within the
    // maximum of 50, so every later refusal comes from the one mark changed on purpose.
    for (int row = 0; row < 45; ++row) {
        type(model, row, QString::number(10 + row % 40));
    }
    // A mark above the maximum is shown where it was typed and stops the save.
    type(model, 3, QStringLiteral("75"));
    // One bad cell is enough to block the whole save. The lock text carries the count, and the
    // invalid rows are row indexes, here the row that was just typed.
    EXPECT_EQ(model->invalidRows(), QList<int> {3});
    EXPECT_EQ(screen->lockText(), QStringLiteral("Marks must be between 0 and 50 (1 to correct)"));
    EXPECT_FALSE(screen->saveButton()->isEnabled());
    type(model, 3, QStringLiteral("45"));
    // Typed marks stay when the absent box is ticked.
    type(model, 7, Qt::Checked, MarksEntryModel::kAbsentColumn, Qt::CheckStateRole);
    // The second tick makes two absent pupils, the number counted after the save.
    type(model, 8, Qt::Checked, MarksEntryModel::kAbsentColumn, Qt::CheckStateRole);
    EXPECT_TRUE(screen->saveButton()->isEnabled());
    bool ok = false;
    bool done = false;
    // Records the outcome and the end separately, so a failed save ends the wait at once and is
    // then reported by the check on `ok`.
    QObject::connect(screen.get(), &MarksEntryScreen::savedMarks, [&](bool saved) {
        ok = saved;
        done = true;
    });
    screen->saveMarks();
    ASSERT_TRUE(waitUntil([&] { return done; }, 10000));
    EXPECT_TRUE(ok);
    const auto marks = wait(examRepo->getStudentMarks(QStringLiteral("s1"), exam.id, QStringLiteral("Math")));
    ASSERT_TRUE(marks.has_value());
    ASSERT_EQ(marks->size(), 45u);
    int absent = 0;
    for (const StudentMark &m : *marks) {
        absent += m.isAbsent ? 1 : 0;
        // Row 7 was given 10 + 7 = 17 and then ticked absent. Both facts must survive the save, so
        // absence is kept as a flag beside the mark and does not replace it.
        if (m.studentId == QLatin1String("st007")) {
            EXPECT_EQ(m.marksObtained, 17);
            EXPECT_TRUE(m.isAbsent);
        }
    }
    EXPECT_EQ(absent, 2);

    QStringList opened;
    ExaminationResultHubScreen hub(*container, [&](const QString &to) { opened << to; });
    auto *reportCards = hub.findChild<QPushButton *>(QStringLiteral("resultHubReportCards"));
    ASSERT_NE(reportCards, nullptr);
    EXPECT_FALSE(reportCards->isEnabled()) << "no examination chosen yet";
    // Without a chosen examination the hub answers immediately, so the message is checked without
    // a wait.
    hub.process();
    EXPECT_EQ(hub.message(), QStringLiteral("Select an examination"));
    ASSERT_TRUE(waitUntil([&] { return hub.examBox()->findData(exam.id) >= 0; }));
    // The examination by its name and its type in words, never the type's key ("halfYearly").
    EXPECT_EQ(hub.examBox()->itemText(hub.examBox()->findData(exam.id)), QStringLiteral("Midterm (Half Yearly)"));
    // Choosing the examination sets its class and section in the picker. The ids are there at
    // once; the names follow when the structure has loaded, hence the wait before they are
    // compared.
    hub.examBox()->setCurrentIndex(hub.examBox()->findData(exam.id));
    EXPECT_EQ(hub.picker()->classId(), QStringLiteral("10"));
    EXPECT_EQ(hub.picker()->sectionId(), QStringLiteral("A"));
    ASSERT_TRUE(waitUntil([&] { return hub.picker()->className() == QLatin1String("Class 10"); }, 10000));
    EXPECT_EQ(hub.picker()->sectionName(), QStringLiteral("Rose"));
    EXPECT_EQ(hub.subjectField()->comboBox()->count(), 2) << "the examination's own subjects, not a typed name";
    bool finished = false;
    QObject::connect(&hub, &ExaminationResultHubScreen::finished, [&] { finished = true; });
    // Processing reads the school's marks from the cloud. A subject of the examination without marks is named
    // before any card is written from the other subjects alone.
    setOnline(true);
    hub.process();
    ASSERT_TRUE(waitUntil([&] { return finished; }, 20000));
    EXPECT_EQ(hub.message(), QStringLiteral("No marks entered for Science. Enter them in Marks Entry, then process the results."));
    // Zero passes and zero failures show that the refused run wrote nothing, not even cards based
    // on the complete Math marks.
    EXPECT_TRUE(wait(container->read(examinationResultServiceProvider)->analyticsFromCards(exam.id, QStringLiteral("s1")))
                    ->map["classResultSummary"] == (Json {{"pass", 0}, {"fail", 0}}))
        << "no card written";
    // Gives every pupil of the Math list 30 in Science, including the two who were absent in Math,
    // so that no subject is without marks any more.
    std::vector<StudentMark> science;
    for (const StudentMark &m : *marks) {
        science.push_back(markOf(exam.id, m.studentId, QStringLiteral("Science"), 30));
    }
    ASSERT_TRUE(wait(examRepo->saveMarks(science)).has_value());
    // The connection made earlier stays in place, so the flag must be cleared before each new run.
    // Otherwise the wait would return on the previous result.
    finished = false;
    hub.process();
    ASSERT_TRUE(waitUntil([&] { return finished; }, 20000));
    // Absent pupils get a card as well: the count is the whole section of 45, not 43.
    EXPECT_EQ(hub.message(), QStringLiteral("Generated 45 report cards with ranks"));
    // The cards just made are one click away.
    ASSERT_TRUE(reportCards->isEnabled());
    reportCards->click();
    EXPECT_EQ(opened, QStringList {kExamBase + QStringLiteral("/report-cards/") + exam.id});
    finished = false;
    hub.loadAnalytics();
    ASSERT_TRUE(waitUntil([&] { return finished; }, 10000));
    EXPECT_EQ(hub.message(), QStringLiteral("Analytics refreshed"));
    // Only the labels are checked here, since the figures themselves are compared in the analytics
    // test with a small, hand-worked section.
    EXPECT_TRUE(hub.analyticsText().contains(QStringLiteral("Pass / Fail %: Pass "))) << hub.analyticsText().toStdString();
    EXPECT_TRUE(hub.analyticsText().contains(QStringLiteral("Strong subjects: "))) << hub.analyticsText().toStdString();
}

TEST_F(ExaminationScreensTest, TypedMarksAreNotLostAcrossASubjectChange)
{
    addSection(3);
    const Examination exam = makeExam(QStringLiteral("Midterm"), 50, {QStringLiteral("Math"), QStringLiteral("Science")});
    signIn(auth::UserRole::schoolAdmin);
    auto screen = loadMarks(exam);
    MarksEntryModel *model = screen->model();
    ASSERT_EQ(model->rowCount(), 3);
    int asked = 0;
    bool discard = false;
    ASSERT_NO_FATAL_FAILURE(answerDropQuestions(*screen, asked, discard));
    bool loaded = false;
    // Connected after loadMarks has returned, so the first load does not set this flag and only
    // loads caused by a change of subject do.
    QObject::connect(screen.get(), &MarksEntryScreen::loaded, [&] { loaded = true; });
    const auto shown = [&](int row) { return model->data(model->index(row, MarksEntryModel::kMarksColumn)).toString(); };
    const auto saveNow = [&] { return saveGrid(*screen); };
    type(model, 0, QStringLiteral("41"));
    type(model, 1, QStringLiteral("42"));

    // Keeping the typed marks keeps their subject and its grid, still savable.
    screen->subjectBox()->setCurrentIndex(screen->subjectBox()->findText(QStringLiteral("Science")));
    EXPECT_EQ(asked, 1) << "typed marks are not dropped without asking";
    EXPECT_EQ(screen->subjectBox()->currentText(), QStringLiteral("Math"));
    EXPECT_EQ(shown(0), QStringLiteral("41"));
    EXPECT_EQ(shown(1), QStringLiteral("42"));
    EXPECT_TRUE(screen->saveButton()->isEnabled());
    EXPECT_TRUE(screen->loadButton()->isEnabled());

    // Once saved, the grid follows the subject without a question, and each subject shows its own marks.
    ASSERT_TRUE(saveNow());
    screen->subjectBox()->setCurrentIndex(screen->subjectBox()->findText(QStringLiteral("Science")));
    ASSERT_TRUE(waitUntil([&] { return loaded; }, 10000));
    EXPECT_EQ(asked, 1);
    // Science has no marks yet, so a pupil without a record shows "0". This also proves that the
    // 41 of Math was not carried into the new grid.
    EXPECT_EQ(shown(0), QStringLiteral("0"));
    EXPECT_TRUE(screen->saveButton()->isEnabled()) << "the grid shown is the subject chosen";
    // Only row 2 is typed; the other two rows keep their 0 and are saved with it.
    type(model, 2, QStringLiteral("37"));
    ASSERT_TRUE(saveNow());
    // Cleared before the subject changes, not after, so that a load that finishes quickly is not
    // missed.
    loaded = false;
    screen->subjectBox()->setCurrentIndex(screen->subjectBox()->findText(QStringLiteral("Math")));
    ASSERT_TRUE(waitUntil([&] { return loaded; }, 10000));
    EXPECT_EQ(shown(0), QStringLiteral("41"));
    EXPECT_EQ(shown(1), QStringLiteral("42"));
    const auto science = wait(examRepo->getStudentMarks(QStringLiteral("s1"), exam.id, QStringLiteral("Science")));
    ASSERT_TRUE(science.has_value());
    // The save wrote a record for all three rows, not only for the one typed. Adding up the marks
    // (0 + 0 + 37) checks the values without relying on the order in which the records come back.
    ASSERT_EQ(science->size(), 3u);
    EXPECT_EQ(science->at(2).marksObtained + science->at(1).marksObtained + science->at(0).marksObtained, 37);

    // Discarding on the question drops them, as asked.
    type(model, 0, QStringLiteral("5"));
    discard = true;
    loaded = false;
    screen->subjectBox()->setCurrentIndex(screen->subjectBox()->findText(QStringLiteral("Science")));
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(waitUntil([&] { return loaded; }, 10000));
    EXPECT_EQ(screen->subjectBox()->currentText(), QStringLiteral("Science"));
    // The 37 comes from the earlier save, so the discarded edit in Math did not disturb what was
    // stored for Science.
    EXPECT_EQ(shown(2), QStringLiteral("37"));
}

// "Save, correct a typo, Save" in Marks Entry: the grid holds the stored ids after the first save, the desk and
// the back end keep one mark per student and subject, and the report card lists the subject once. Making the
// cards moves the examination to "Generated"; the class's figures are shown rounded.
TEST_F(ExaminationScreensTest, AGridSavedTwiceKeepsOneMarkPerStudentAndTheCardListsEachSubjectOnce)
{
    addSection(3);
    const Examination exam = makeExam(QStringLiteral("Midterm"), 50);
    EXPECT_EQ(exam.status, QStringLiteral("Draft"));
    signIn(auth::UserRole::schoolAdmin);
    auto screen = loadMarks(exam);
    MarksEntryModel *model = screen->model();
    ASSERT_EQ(model->rowCount(), 3);
    const auto saveNow = [&] { return saveGrid(*screen); };
    type(model, 0, QStringLiteral("10"));
    type(model, 1, QStringLiteral("24"));
    type(model, 2, QStringLiteral("45"));
    ASSERT_TRUE(saveNow());
    // The ids must be in the grid after the first save. If the rows kept no id, the second save
    // could add new records beside the old ones, and the counts below would exceed three.
    for (const StudentMark &mark : model->marks()) {
        EXPECT_EQ(mark.id, mark.markRecordId()) << "the grid holds the stored ids";
    }
    // The typing error is 24 for 42. The two values differ, so the card's total shows later which
    // save was used.
    type(model, 1, QStringLiteral("42"));
    ASSERT_TRUE(saveNow());

    const auto desk = wait(examRepo->getStudentMarks(QStringLiteral("s1"), exam.id, QStringLiteral("Math")));
    ASSERT_TRUE(desk.has_value());
    ASSERT_EQ(desk->size(), 3u) << "on the desk";
    // Both saves were made before this point, so the upload has to settle them together into one
    // record per pupil on the back end.
    setOnline(true);
    ASSERT_TRUE(uploadAll());
    // Queries the back end itself and not the repository, so a duplicate that the local store
    // would hide is still counted.
    const auto stored = test::awaitTask(platform->cloud->runQuery(
        platform::Query(QStringLiteral("student_marks")).whereEqualTo(QStringLiteral("examId"), exam.id.toStdString())));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->docs.size(), 3u) << "on the back end";

    const auto made = wait(container->read(examinationResultServiceProvider)
                               ->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")));
    ASSERT_TRUE(made.has_value()) << made.error().message().toStdString();
    EXPECT_EQ(*made, 3);
    const auto cards = wait(container->read(reportCardRepositoryProvider)->getReportCardsByExam(exam.id, QStringLiteral("s1")));
    ASSERT_TRUE(cards.has_value());
    ASSERT_EQ(cards->size(), 3u);
    for (const ReportCard &card : *cards) {
        ASSERT_EQ(card.subjectMarks.size(), 1u) << card.studentId.toStdString();
        EXPECT_EQ(card.subjectMarks.front().subject, QStringLiteral("Math"));
        // Row 1 is st001. A total of 42 means the corrected mark replaced the first; using the
        // first would give 24, and adding both would give 66.
        if (card.studentId == QLatin1String("st001")) {
            EXPECT_EQ(card.totalMarksObtained, 42);
        }
    }
    // Making the cards also changed the examination's status locally. This upload carries the
    // change to the back end, where it is read directly a few lines further down.
    ASSERT_TRUE(uploadAll());
    const auto listed = wait(examRepo->getExaminations(QStringLiteral("s1"), std::nullopt, std::nullopt));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().status, QStringLiteral("Generated"));
    EXPECT_EQ((*cloudDoc(QStringLiteral("examinations/") + exam.id))["status"], "Generated") << "on the back end";

    // 10, 42 and 45 of 50: two of three pass and the average is 32⅓, shown as the screen rounds its figures.
    ResultAnalyticsScreen analytics(*container, exam.id);
    ASSERT_TRUE(waitUntil([&] { return analytics.contentText().contains(QStringLiteral("Avg: ")); }, 10000));
    const QString shown = analytics.contentText();
    EXPECT_TRUE(shown.contains(QStringLiteral("Avg: 32.3"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Pass: 66.7%, Fail: 33.3%"))) << shown.toStdString();
    // Catches a figure printed in full: 97 / 3 unrounded would read 32.333, while the rounded
    // texts 32.3 and 33.3% do not contain "333".
    EXPECT_FALSE(shown.contains(QStringLiteral("333"))) << shown.toStdString();
}

// A subject renamed after its marks were entered ("Math" to "Mathematics"): the form asks whether its marks go with
// it. Carried, the card lists the subject once with the marks' total; left, the marks of the old name count nowhere
// and the marks entered afresh are the subject's. Either way no card lists the subject twice.
TEST_F(ExaminationScreensTest, ASubjectRenamedAfterItsMarksWereEnteredIsOnTheCardOnce)
{
    addSection(2);
    // The structure knows the subject only as "Mathematics", while the examinations below are made
    // with the old name "Math".
    putCloud(QStringLiteral("subjects/sub_math"), Json {{"schoolId", "s1"}, {"name", "Mathematics"}, {"code", "MATH"}, {"displayOrder", 1}});
    signIn(auth::UserRole::schoolAdmin);
    setOnline(true);
    // Runs both answers in one store. Each round makes its own examination, and all marks and
    // cards are read by that examination's id, so the first round does not affect the second.
    for (const bool carry : {false, true}) {
        SCOPED_TRACE(carry ? "carried" : "left");
        const Examination exam = makeExam(carry ? QStringLiteral("Midterm") : QStringLiteral("Final"), 50,
                                          {QStringLiteral("Math"), QStringLiteral("Science")});
        const auto mark = [&](const char *student, const char *subject, int marks) {
            return markOf(exam.id, QString::fromLatin1(student), QString::fromLatin1(subject), marks);
        };
        ASSERT_TRUE(wait(examRepo->saveMarks({mark("st000", "Math", 30), mark("st000", "Science", 40),
                                              mark("st001", "Math", 20), mark("st001", "Science", 25)}))
                        .has_value());
        ASSERT_TRUE(uploadAll());

        ExaminationFormScreen form(*container, {}, exam.id);
        ASSERT_TRUE(waitUntil([&] { return form.isReady(); }));
        QStringList asked;
        // Notes the old and the new name of each question and gives the answer of this round.
        form.setCarryConfirmer([&](const QString &from, const QString &to) {
            asked << from + QStringLiteral(" > ") + to;
            return carry;
        });
        form.setSubjects({QStringLiteral("Mathematics"), QStringLiteral("Science")});
        bool saved = false;
        QObject::connect(&form, &ExaminationFormScreen::saved, [&] { saved = true; });
        form.form()->submit();
        ASSERT_TRUE(waitUntil([&] { return saved; }, 10000));
        // Exactly one question is expected: Science is in the old and the new list alike, so it is
        // not taken for a renamed subject.
        EXPECT_EQ(asked, QStringList {QStringLiteral("Math > Mathematics")});
        if (!carry) {
            // With the old marks left behind, the new name has no marks, and processing refuses a
            // subject without any. Fresh ones are entered with values that differ from the old, so
            // the totals tell the two apart.
            ASSERT_TRUE(wait(examRepo->saveMarks({mark("st000", "Mathematics", 35), mark("st001", "Mathematics", 15)}))
                            .has_value());
        }
        ASSERT_TRUE(uploadAll());

        const auto made = wait(container->read(examinationResultServiceProvider)
                                   ->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")));
        ASSERT_TRUE(made.has_value()) << made.error().message().toStdString();
        const auto cards = wait(container->read(reportCardRepositoryProvider)->getReportCardsByExam(exam.id, QStringLiteral("s1")));
        ASSERT_TRUE(cards.has_value());
        ASSERT_EQ(cards->size(), 2u);
        // Carried, st000 has 30 + 40 = 70 and st001 has 20 + 25 = 45. Left, the fresh marks give
        // 35 + 40 = 75 and 15 + 25 = 40. Had the old marks counted too, st000 would reach 105.
        const std::map<QString, int> totals = carry
            ? std::map<QString, int> {{QStringLiteral("st000"), 70}, {QStringLiteral("st001"), 45}}
            : std::map<QString, int> {{QStringLiteral("st000"), 75}, {QStringLiteral("st001"), 40}};
        for (const ReportCard &card : *cards) {
            QStringList subjects;
            for (const auto &line : card.subjectMarks) {
                subjects << line.subject;
            }
            // Sorted because the order of the lines on a card is not what is tested, only that
            // each subject is there once.
            subjects.sort();
            EXPECT_EQ(subjects, (QStringList {QStringLiteral("Mathematics"), QStringLiteral("Science")})) << card.studentId.toStdString();
            EXPECT_EQ(card.totalMarksObtained, totals.at(card.studentId)) << card.studentId.toStdString();
        }
        // Left marks remain stored under the old name and are merely ignored by the card; carried
        // ones are moved, not copied, so the old name has none.
        const auto math = wait(examRepo->getStudentMarks(QStringLiteral("s1"), exam.id, QStringLiteral("Math")));
        ASSERT_TRUE(math.has_value());
        EXPECT_EQ(math->size(), carry ? 0u : 2u) << "carried marks leave the old name";
    }
}

// "Load Students" replaces the grid: typed marks not saved are kept unless the user agrees to drop them, as on a
// change of subject; a clean grid loads without a question.
TEST_F(ExaminationScreensTest, LoadStudentsAsksBeforeReplacingTypedMarks)
{
    addSection(3);
    const Examination exam = makeExam(QStringLiteral("Midterm"), 50);
    signIn(auth::UserRole::schoolAdmin);
    auto screen = loadMarks(exam);
    MarksEntryModel *model = screen->model();
    int asked = 0;
    bool discard = false;
    ASSERT_NO_FATAL_FAILURE(answerDropQuestions(*screen, asked, discard));
    // A counter and not a flag, so that a load too many is noticed as well as a load that did not
    // come.
    int loads = 0;
    QObject::connect(screen.get(), &MarksEntryScreen::loaded, [&] { ++loads; });
    const auto shown = [&](int row) { return model->data(model->index(row, MarksEntryModel::kMarksColumn)).toString(); };

    screen->loadButton()->click();
    ASSERT_TRUE(waitUntil([&] { return loads == 1; }, 10000));
    EXPECT_EQ(asked, 0) << "nothing typed, nothing to ask";

    type(model, 0, QStringLiteral("41"));
    screen->loadButton()->click();
    EXPECT_EQ(asked, 1) << "typed marks are not dropped without asking";
    // Lets queued events run, so that a load started in spite of the refusal would have a chance
    // to be counted before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(shown(0), QStringLiteral("41"));
    EXPECT_TRUE(screen->saveButton()->isEnabled());

    discard = true;
    screen->loadButton()->click();
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(waitUntil([&] { return loads == 2; }, 10000));
    // The 41 was typed but not saved, so the reload brings back the 0 of a pupil without marks.
    EXPECT_EQ(shown(0), QStringLiteral("0"));
}

TEST_F(ExaminationScreensTest, ALockedSubjectIsShownAndCannotBeSaved)
{
    addSection(3);
    const Examination exam = makeExam(QStringLiteral("Midterm"), 50);
    signIn(auth::UserRole::schoolAdmin);
    // The lock is set before the grid is opened, so it has to be picked up while loading. It
    // covers one subject of the examination, and it binds even a school administrator.
    ASSERT_TRUE(wait(container->read(examinationResultServiceProvider)
                         ->setMarksLock(exam.id, true, QStringLiteral("s1"), QStringLiteral("Math")))
                    .has_value());
    auto screen = loadMarks(exam);
    EXPECT_EQ(screen->lockText(), QStringLiteral("Marks are locked for Math"));
    EXPECT_FALSE(screen->saveButton()->isEnabled());
    // The cells themselves refuse editing, so the lock does not rest on the disabled save button
    // alone.
    EXPECT_FALSE(screen->model()->flags(screen->model()->index(0, MarksEntryModel::kMarksColumn)) & Qt::ItemIsEditable);
}

TEST_F(ExaminationScreensTest, MarksEntryAndTheResultHubRefuseUsersWithoutTheirRights)
{
    signIn(auth::UserRole::student);
    MarksEntryScreen marks(*container);
    // The refusal is settled during construction, which is why neither screen is waited for.
    EXPECT_EQ(marks.deniedText(), QStringLiteral("Permission denied"));
    signIn(auth::UserRole::teacher);
    MarksEntryScreen teacherMarks(*container);
    EXPECT_EQ(teacherMarks.deniedText(), QString()) << "marksEnter is enough";
    // Built for the same teacher who was just admitted to marks entry, so the two screens must
    // test different rights.
    ExaminationResultHubScreen hub(*container);
    EXPECT_EQ(hub.deniedText(), QStringLiteral("Permission denied"));
}

TEST_F(ExaminationScreensTest, ReportCardsShowTheirChipsAndOneDecimalAndPublishAfterConfirmation)
{
    addSection(3);
    // Built by hand because the pass mark of 10 has to be set before the examination is created,
    // and makeExam leaves no room for that.
    Examination exam = examinationOf(QStringLiteral("Midterm"), 30);
    exam.classId = QStringLiteral("10");
    exam.sectionId = QStringLiteral("A");
    exam.subjects = {QStringLiteral("Math")};
    exam.passingMarks = 10;
    exam = *wait(examRepo->createExamination(exam));
    for (const auto &s : students->all) {
        // All three pupils get 20 of 30, so every card has the same grade and 66.7%, and the
        // checks on row 0 hold whichever pupil stands there.
        ASSERT_TRUE(wait(examRepo->saveMarks({markOf(exam.id, s.id, QStringLiteral("Math"), 20)})).has_value());
    }
    signIn(auth::UserRole::schoolAdmin);
    // Processing reads the school's marks from the cloud.
    setOnline(true);
    ASSERT_EQ(wait(container->read(examinationResultServiceProvider)
                       ->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")))
                  .value_or(0),
              3);
    // The students' records name them; the list shows names, never the cards' student ids.
    for (const auto &s : students->all) {
        putCloud(QStringLiteral("students/") + s.id, Json {{"schoolId", "s1"}, {"firstName", s.firstName.toStdString()},
                                                          {"lastName", "Iyer"}, {"admissionNumber", "A-" + s.id.toStdString()}});
    }
    QStringList pushed;
    ReportCardListScreen list(*container, exam.id, [&](const QString &to) { pushed << to; });
    ASSERT_TRUE(waitUntil([&] { return list.list()->rowCount() == 3; }));
    EXPECT_EQ(list.totalText(), QStringLiteral("Total: 3"));
    auto *model = list.list()->model();
    // The rows appear before the names, which are looked up separately, so the test waits for the
    // last row to have its name.
    ASSERT_TRUE(waitUntil([&] { return !model->data(model->index(2, 0)).toString().isEmpty(); }, 10000));
    for (int row = 0; row < 3; ++row) {
        // The order of the cards is not assumed: each row is matched with its pupil through the
        // card at the same index, which also requires cards() and the table to keep the same
        // order.
        const QString student = list.cards()[size_t(row)].studentId;
        const auto named = std::find_if(students->all.begin(), students->all.end(),
                                        [&](const students::Student &s) { return s.id == student; });
        ASSERT_NE(named, students->all.end());
        EXPECT_EQ(model->data(model->index(row, 0)).toString(), QStringLiteral("%1 Iyer (A-%2)").arg(named->firstName, student));
    }
    EXPECT_EQ(model->data(model->index(0, 1)).toString(), QStringLiteral("Grade: B - 66.7%"))
        << model->data(model->index(0, 1)).toString().toStdString();
    EXPECT_EQ(model->data(model->index(0, 2)).toString(), QStringLiteral("Generated"));
    int asked = 0;
    // As with the deletion, the first question is declined and the second accepted. The statuses
    // before and after show that only the accepted one has an effect.
    list.setConfirmer([&](const QString &question) {
        ++asked;
        EXPECT_EQ(question, QStringLiteral("Publish all report cards?"));
        return asked > 1;
    });
    list.publish();
    QTest::qWait(50);
    EXPECT_EQ(model->data(model->index(0, 2)).toString(), QStringLiteral("Generated")) << "declined";
    list.publish();
    // Checks the row count again together with the status, so a list that is empty or partly
    // filled while it refreshes does not end the wait.
    ASSERT_TRUE(waitUntil([&] {
        return list.list()->rowCount() == 3 && model->data(model->index(0, 2)).toString() == QLatin1String("Published");
    }));

    // The detail: remarks saved by a manager, read-only for a teacher.
    const QString cardId = list.cards().front().id;
    ReportCardDetailScreen detail(*container, cardId);
    ASSERT_TRUE(waitUntil([&] { return detail.contentText().contains(QStringLiteral("Total: 20 / 30 (66.7%)")); }));
    EXPECT_FALSE(detail.teacherRemarks()->isReadOnly());
    detail.teacherRemarks()->setPlainText(QStringLiteral("Works hard"));
    detail.principalRemarks()->setPlainText(QStringLiteral("Well done"));
    bool saved = false;
    // Takes the signal's own result, so a save that reports failure leaves the flag false and ends
    // in a timeout.
    QObject::connect(&detail, &ReportCardDetailScreen::remarksSaved, [&](bool ok) { saved = ok; });
    detail.saveRemarks();
    ASSERT_TRUE(waitUntil([&] { return saved; }));
    // Read from the back end, not from the screen. The empty default turns a missing field into a
    // plain mismatch.
    EXPECT_EQ(cloudDoc(QStringLiteral("report_cards/") + cardId)->value("teacherRemarks", std::string()), "Works hard");

    // Saved as a PDF without a printer: the school, the student, the class and the examination by name.
    const ReportCard card = list.cards().front();
    putCloud(QStringLiteral("schools/s1"), Json {{"schoolName", "Green Valley School"}, {"city", "Pune"}});
    // Replaces the record written earlier for this pupil, so the name changes to Meera Rao. The
    // heading and the PDF have to use the new record, which is why another detail screen is built
    // afterwards.
    putCloud(QStringLiteral("students/") + card.studentId,
             Json {{"schoolId", "s1"}, {"firstName", "Meera"}, {"lastName", "Rao"}, {"admissionNumber", "ADM-7"}});
    putCloud(QStringLiteral("classes/10"), Json {{"schoolId", "s1"}, {"name", "Class 10"}, {"active", true}});
    ReportCardDetailScreen named(*container, cardId);
    ASSERT_TRUE(waitUntil([&] { return named.headingText().contains(QStringLiteral("Meera Rao")); }, 10000))
        << named.headingText().toStdString();
    EXPECT_TRUE(named.headingText().contains(QStringLiteral("Class 10"))) << named.headingText().toStdString();
    EXPECT_TRUE(named.headingText().contains(QStringLiteral("Midterm"))) << named.headingText().toStdString();
    EXPECT_TRUE(named.savePdfButton()->isEnabled());
    QTemporaryDir folder;
    // The path has no extension on purpose: the screen must add ".pdf" itself, which the check on
    // the reported path confirms.
    const QString path = folder.filePath(QStringLiteral("card"));
    // Queues the answer to the file dialog before savePdf asks for it, so the test runs without a
    // user.
    dialogs->queueAnswer(QStringList {path});
    QString savedTo;
    QObject::connect(&named, &ReportCardDetailScreen::pdfSaved, [&](const QString &to) { savedTo = to; });
    named.savePdf();
    ASSERT_TRUE(waitUntil([&] { return !savedTo.isEmpty(); }, 10000));
    EXPECT_EQ(savedTo, path + QStringLiteral(".pdf"));
    QProcess pdftotext;
    // Needs the external program pdftotext on the search path. "-layout" keeps texts that stand
    // side by side on one line, and "-" sends the result to standard output, where it is read
    // below.
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), savedTo, QStringLiteral("-")});
    // Also false when the program could not be started, so a machine without it fails here and not
    // later on an empty text.
    ASSERT_TRUE(pdftotext.waitForFinished(30000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    // Covers each source the PDF draws on: the school, student and class records, the examination,
    // and the card's own marks and percentage.
    for (const char *expected : {"Green Valley School", "Report Card", "Meera Rao (ADM-7)", "Class 10", "Midterm", "Math",
                                 "20 / 30", "66.7%"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    }
    EXPECT_FALSE(text.contains(card.studentId)) << "no id where the name is known";
    signIn(auth::UserRole::teacher);
    // The fields are read-only from construction, before the card has loaded, so there is no
    // moment in which a teacher could type remarks.
    ReportCardDetailScreen readOnly(*container, cardId);
    EXPECT_TRUE(readOnly.teacherRemarks()->isReadOnly());
    EXPECT_FALSE(readOnly.saveRemarksButton()->isVisible());

    // The student's own list.
    signIn(auth::UserRole::schoolAdmin);
    const QString student = list.cards().front().studentId;
    StudentReportCardsScreen mine(*container, student, [&](const QString &to) { pushed << to; });
    // One row, although three cards exist for the examination: the list is limited to the given
    // student's cards.
    ASSERT_TRUE(waitUntil([&] { return mine.list()->rowCount() == 1; }));
    auto *own = mine.list()->model();
    EXPECT_EQ(own->data(own->index(0, 0)).toString(), exam.academicYear + QStringLiteral(" - Term ") + exam.term);
    // The same grade and percentage as in the examination's list, but joined with a bar here and a
    // dash there; the two texts are checked separately.
    EXPECT_EQ(own->data(own->index(0, 1)).toString(), QStringLiteral("Grade: B | 66.7%"));
}

} // namespace
