// The portals over the embedded back end, signed in as each role: the parent's linked children and what a
// parent may not read, the global search's school scope, the staff member's own payslips, and the pure
// rules of the teacher's leave.
#include "portals_test_support.h"

#include "core/session/app_user.h"
#include "features/attendance/domain/attendance_record.h"
#include "features/examinations/domain/examination_records.h"
#include "features/examinations/domain/report_card.h"
#include "features/homework/domain/homework_records.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/leave_models.h"
#include "features/hr/domain/payroll_models.h"
#include "features/library/domain/library_records.h"
#include "features/dashboard/presentation/role_dashboard_screens.h"
#include "features/portals/data/portal_data.h"
#include "features/portals/presentation/family_portal_screens.h"
#include "features/portals/presentation/global_search_screen.h"
#include "features/portals/presentation/portal_providers.h"
#include "features/portals/presentation/teacher_portal_screens.h"
#include "support/await_task.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/foundation/clock.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>

#include <tuple>

using namespace veltra;
using namespace veltra::test;

namespace {

// Gives the tests the store the app itself uses, read as the account signed in, so refusals by the
// back end can be seen. It goes through the fixture's container, so after container.reset() it is
// of no use until the next sign-in.
class PortalsBackendTest : public PortalsTest
{
protected:
    std::shared_ptr<platform::DocumentStore> appStore()
    {
        return container->read(saas::firebaseFirestoreInstanceProvider);
    }
};

// The half-yearly examination of Class 5 A, as the office names it.
examinations::Examination halfYearlyExam(const QString &schoolId)
{
    // The id is left unset: callers erase "id" from the JSON and let the document's path name the
    // examination. The marks are out of 50, the same total the report cards below use.
    examinations::Examination exam;
    exam.schoolId = schoolId;
    exam.name = QStringLiteral("Half Yearly 2026");
    exam.type = examinations::ExamType::halfYearly;
    exam.academicYear = QStringLiteral("2026-27");
    exam.term = QStringLiteral("Term 1");
    exam.classId = QStringLiteral("5");
    exam.sectionId = QStringLiteral("A");
    exam.subjects = {QStringLiteral("Maths")};
    exam.startDate = QDateTime(QDate(2026, 9, 10), QTime(0, 0), Qt::LocalTime);
    exam.endDate = QDateTime(QDate(2026, 9, 20), QTime(0, 0), Qt::LocalTime);
    exam.maxMarks = 50;
    exam.passingMarks = 17;
    exam.createdAt = QDateTime(QDate(2026, 9, 1), QTime(10, 0), Qt::LocalTime);
    return exam;
}

} // namespace

// Follows one parent from the stored links to the ids loaded, then to the child and fee screens
// built on them, and ends with the student who is not linked, both at the back end and in the
// app's own check.
TEST_F(PortalsBackendTest, ParentSeesOnlyTheLinkedChildren)
{
    // This child's class is stored as the text "Class 5", for which no class document is written;
    // the row shows it as it stands. The next child's "2" and "B" are ids, which the row must turn
    // into names.
    putStudent(QStringLiteral("12"), QStringLiteral("Aarav"), QStringLiteral("Shah"), QStringLiteral("Class 5"), QStringLiteral("A"));
    putStudent(QStringLiteral("stu-b"), QStringLiteral("Bina"), QStringLiteral("Shah"), QStringLiteral("2"), QStringLiteral("B"));
    putStudent(QStringLiteral("stu-x"), QStringLiteral("Xena"), QStringLiteral("Roy"), QStringLiteral("5"), QStringLiteral("A"));
    // No "parentRecordId": the record is parents/<uid>; an empty entry is dropped and a number kept as text.
    put(QStringLiteral("parents/") + parentUid,
        Json {{"schoolId", schoolId.toStdString()}, {"userId", parentUid.toStdString()},
              {"linkedStudentIds", Json::array({"", 12, "stu-b"})}});
    auto &c = signInEmail(parentEmail, kPassword);
    // The stored list is "", 12 and "stu-b", and the result must be "12" and "stu-b": the blank is
    // gone, the number is text, and the order is kept.
    const auto ids = awaitTask(portals::loadParentLinkedStudentIds(appStore(), parentUid));
    ASSERT_TRUE(ids.has_value()) << ids.error().message().toStdString();
    EXPECT_EQ(*ids, (QStringList {QStringLiteral("12"), QStringLiteral("stu-b")}));

    // The back end matches links as texts, as the parent screens read them.
    put(QStringLiteral("parents/") + parentUid,
        Json {{"schoolId", schoolId.toStdString()}, {"userId", parentUid.toStdString()},
              {"linkedStudentIds", Json::array({"12", "stu-b"})}});
    // The second child's class and section are the school's, shown by their names.
    put(QStringLiteral("classes/2"), Json {{"schoolId", schoolId.toStdString()}, {"name", "Class 2"}, {"displayOrder", 2}, {"active", true}});
    put(QStringLiteral("sections/B"), Json {{"schoolId", schoolId.toStdString()}, {"classId", "2"}, {"name", "Blue"}, {"active", true}});
    auto *childScreen = portals::makeParentPortalChildScreen(c, {});
    // The rows can be there before the class and section lists have been read, so the wait is for
    // the finished text of the second row and not just for two rows. The failure message looks at
    // that row only when it exists.
    ASSERT_TRUE(waitUntil([&] {
        return childScreen->state() == QLatin1String("rows") && childScreen->rowCount() == 2
            && childScreen->rowTexts(1).value(2) == QLatin1String("Class: Class 2 | Section: Blue");
    }, 10000)) << childScreen->stateText().toStdString()
               << (childScreen->rowCount() > 1 ? childScreen->rowTexts(1).join(u'/').toStdString() : std::string());
    EXPECT_EQ(childScreen->rowTexts(0), (QStringList {QStringLiteral("A"), QStringLiteral("Aarav Shah"),
                                                      QStringLiteral("Class: Class 5 | Section: A")}));
    QStringList pushed;
    // The fee rows follow the order of the links, so row 1 is Bina, and activating it must open
    // the ledger of stu-b and not that of the first child.
    auto *fees = portals::makeParentPortalFeesScreen(c, [&](const QString &to) { pushed << to; });
    ASSERT_TRUE(waitUntil([&] { return fees->state() == QLatin1String("rows"); }, 10000));
    EXPECT_EQ(fees->rowTexts(1).at(1), QStringLiteral("Bina Shah - Fee Ledger"));
    emit fees->rowActivated(1);
    EXPECT_EQ(pushed, QStringList {QStringLiteral("/dashboard/parent/fees/ledger/stu-b")});

    // A child who is not linked is refused by the back end.
    const auto other = awaitTask(appStore()->get(QStringLiteral("students/stu-x")));
    // The read must come back as an error and not as an absent document: the record exists, and
    // the parent is refused it.
    ASSERT_FALSE(other.has_value());
    EXPECT_TRUE(other.error().is("permission-denied"));
    // The same rule in the app, worked out from the loaded ids alone without asking the back end:
    // stu-x is not among them, 12 is.
    EXPECT_FALSE(portals::parentMayViewChild(*ids, QStringLiteral("stu-x")));
    EXPECT_TRUE(portals::parentMayViewChild(*ids, QStringLiteral("12")));
    // The makers return plain pointers and the screens were built on c, so they are deleted here,
    // before the fixture takes the container down.
    delete childScreen;
    delete fees;
}

// A child's class and section show by the names the school gave them; one the lists do not hold (not read yet,
// or deleted) shows a dash, never its id.
TEST_F(PortalsBackendTest, AChildsClassAndSectionNeverShowAsIds)
{
    putStudent(QStringLiteral("12"), QStringLiteral("Aarav"), QStringLiteral("Shah"), QStringLiteral("cls_S1_class_6"),
               QStringLiteral("sec_cls_S1_class_6_a"));
    // No class or section document is written for this child's ids, which makes it the case where
    // a dash is expected.
    putStudent(QStringLiteral("13"), QStringLiteral("Bina"), QStringLiteral("Shah"), QStringLiteral("cls_S1_class_7"),
               QStringLiteral("sec_cls_S1_class_7_b"));
    put(QStringLiteral("parents/") + parentUid, Json {{"schoolId", schoolId.toStdString()}, {"userId", parentUid.toStdString()},
                                                      {"linkedStudentIds", Json::array({"12", "13"})}});
    put(QStringLiteral("classes/cls_S1_class_6"),
        Json {{"schoolId", schoolId.toStdString()}, {"name", "Class 6"}, {"displayOrder", 6}, {"active", true}});
    put(QStringLiteral("sections/sec_cls_S1_class_6_a"),
        Json {{"schoolId", schoolId.toStdString()}, {"classId", "cls_S1_class_6"}, {"name", "A"}, {"active", true}});
    auto &c = signInEmail(parentEmail, kPassword);
    auto *childScreen = portals::makeParentPortalChildScreen(c, {});
    // Column 2 holds the class and section text. value() gives an empty string for a missing
    // column, so a row not filled in yet compares as unequal instead of stopping the run.
    const auto shown = [&](int row) { return childScreen->rowTexts(row).value(2); };
    // Waiting for the first child's names shows that the class and section lists have arrived.
    // Without that, the dash checked next could simply mean that nothing had been read yet.
    EXPECT_TRUE(waitUntil([&] {
        return childScreen->state() == QLatin1String("rows") && childScreen->rowCount() == 2
            && shown(0) == QLatin1String("Class: Class 6 | Section: A");
    }, 10000)) << (childScreen->rowCount() ? shown(0).toStdString() : std::string());
    EXPECT_EQ(shown(1), QStringLiteral("Class: — | Section: —"));
    delete childScreen;
}

// The parent's Library lists what the children borrowed, by book and child, never the catalogue nor
// another child's loans.
TEST_F(PortalsBackendTest, ParentLibraryShowsTheChildrensLoans)
{
    putStudent(QStringLiteral("12"), QStringLiteral("Aarav"), QStringLiteral("Shah"), QStringLiteral("5"), QStringLiteral("A"));
    putStudent(QStringLiteral("stu-x"), QStringLiteral("Xena"), QStringLiteral("Roy"), QStringLiteral("5"), QStringLiteral("A"));
    put(QStringLiteral("parents/") + parentUid,
        Json {{"schoolId", schoolId.toStdString()}, {"userId", parentUid.toStdString()},
              {"linkedStudentIds", Json::array({"12"})}});
    // A book nobody has borrowed. If the screen listed the catalogue, this title would be a second
    // row and the row count below would fail.
    put(QStringLiteral("library_books/b1"), Json {{"schoolId", schoolId.toStdString()}, {"title", "Catalogue Only"},
                                                  {"author", "Nobody"}, {"totalCopies", 1}, {"availableCopies", 1}});
    // Both loans are of book b2, which has no catalogue entry, so the title on the screen has to
    // come from the loan itself. The two loans differ in id, member and title alone.
    const auto loan = [&](const char *id, const char *member, const char *title) {
        library::BookTransaction t;
        t.id = QString::fromLatin1(id);
        t.schoolId = schoolId;
        t.bookId = QStringLiteral("b2");
        t.bookTitle = QString::fromLatin1(title);
        t.memberId = QString::fromLatin1(member);
        t.memberType = QStringLiteral("student");
        t.issueDate = QDateTime(QDate(2026, 6, 1), QTime(10, 0));
        t.dueDate = QDateTime(QDate(2026, 6, 15), QTime(10, 0));
        t.createdAt = t.issueDate;
        t.updatedAt = t.issueDate;
        put(QStringLiteral("library_transactions/") + t.id, library::loanToJson(t));
    };
    loan("l1", "12", "Wings of Fire");
    // The borrower is in the same school, class and section as the linked child, so nothing but
    // the link keeps this loan off the parent's list.
    loan("l2", "stu-x", "Not His Child's");
    auto &c = signInEmail(parentEmail, kPassword);
    std::unique_ptr<portals::PortalListScreen> screen(
        portals::makePortalLibraryScreen(c, QStringLiteral("ParentPortalLibraryScreen"), false));
    ASSERT_TRUE(waitUntil([&] { return screen->state() == QLatin1String("rows"); }, 10000)) << screen->stateText().toStdString();
    // Two loans and one book are stored and one row is expected. This is an ASSERT so that row 0
    // is not read from a list of the wrong size.
    ASSERT_EQ(screen->rowCount(), 1);
    EXPECT_EQ(screen->rowTexts(0), (QStringList {QStringLiteral("Wings of Fire"), QStringLiteral("Aarav Shah"),
                                                 QStringLiteral("15/06/2026"), QStringLiteral("On loan")}));
}

// A notification's time reads as the office reads a time ("01/06/2026 10:15"), never as stored text.
TEST_F(PortalsBackendTest, NotificationTimesAreShownAsTimes)
{
    // The stored time carries no zone, so it has to appear with the same hour and minute, 10:15,
    // and with no shift. Only the layout changes, from year first to day first.
    put(QStringLiteral("notifications/n1"),
        Json {{"userId", parentUid.toStdString()}, {"schoolId", schoolId.toStdString()}, {"title", "Sports day"},
              {"message", "Friday at 9"}, {"category", "general"}, {"isRead", false},
              {"timestamp", "2026-06-01T10:15:00.000"}});
    auto &c = signInEmail(parentEmail, kPassword);
    std::unique_ptr<portals::PortalListScreen> screen(
        portals::makePortalNotificationsScreen(c, QStringLiteral("ParentPortalNotificationsScreen")));
    ASSERT_TRUE(waitUntil([&] { return screen->state() == QLatin1String("rows") && screen->rowCount() == 1; }, 10000))
        << screen->stateText().toStdString();
    EXPECT_EQ(screen->rowTexts(0).value(2), QStringLiteral("01/06/2026 10:15")) << screen->rowTexts(0).join(u'|').toStdString();
}

TEST_F(PortalsBackendTest, ParentResultsNameTheChildAndTheExamination)
{
    putStudent(QStringLiteral("12"), QStringLiteral("Aarav"), QStringLiteral("Shah"), QStringLiteral("5"), QStringLiteral("A"));
    put(QStringLiteral("parents/") + parentUid,
        Json {{"schoolId", schoolId.toStdString()}, {"userId", parentUid.toStdString()},
              {"linkedStudentIds", Json::array({"12"})}});
    const examinations::Examination exam = halfYearlyExam(schoolId);
    Json examDoc = exam.toJson();
    // The object was never given an id, and the document's path, ex-half, is what the report card
    // refers to. The "id" field is dropped so that the stored document does not carry a different
    // one.
    examDoc.erase("id");
    put(QStringLiteral("examinations/ex-half"), examDoc);
    // The second card's examination is gone: the card's own term names it.
    for (const auto &[id, examId, term, obtained] : std::initializer_list<std::tuple<const char *, const char *, const char *, int>> {
             {"rc-1", "ex-half", "Term 1", 42}, {"rc-2", "ex-gone", "Term 2", 30}}) {
        examinations::ReportCard card;
        card.id = QString::fromLatin1(id);
        card.schoolId = schoolId;
        card.studentId = QStringLiteral("12");
        card.classId = QStringLiteral("5");
        card.sectionId = QStringLiteral("A");
        card.examId = QString::fromLatin1(examId);
        card.academicYear = QStringLiteral("2026-27");
        card.term = QString::fromLatin1(term);
        card.totalMarksObtained = obtained;
        card.totalMaxMarks = 50;
        // The cards are out of 50, so doubling the marks gives the percentage: 42 becomes 84.0 and
        // 30 becomes 60.0, as the expected rows show.
        card.percentage = obtained * 2.0;
        card.finalGrade = QStringLiteral("A");
        card.passFailStatus = QStringLiteral("Pass");
        card.status = QStringLiteral("Published");
        card.createdAt = QDateTime(QDate(2026, 9, 25), QTime(10, 0), Qt::LocalTime);
        Json doc = card.toJson();
        doc.erase("id");
        put(QStringLiteral("report_cards/") + card.id, doc);
    }
    auto &c = signInEmail(parentEmail, kPassword);
    std::unique_ptr<portals::PortalListScreen> results(portals::makeParentPortalResultsScreen(c));
    // Waits for both rows and not just for the "rows" state, so the loop below does not read a
    // list that is still filling.
    ASSERT_TRUE(waitUntil([&] { return results->state() == QLatin1String("rows") && results->rowCount() == 2; }, 10000))
        << results->stateText().toStdString();
    QStringList rows;
    for (int row = 0; row < results->rowCount(); ++row) {
        rows << results->rowTexts(row).join(QStringLiteral(" / "));
    }
    // The order of the cards is not what is tested, so the rows are sorted before comparing. Both
    // start with the child's name, and then "Half Yearly" comes before "Term", which gives the
    // order of the expected list.
    rows.sort();
    EXPECT_EQ(rows, (QStringList {QStringLiteral("Aarav Shah / Half Yearly 2026 / Marks: 42 / 50 (84.0%) / A"),
                                  QStringLiteral("Aarav Shah / Term: Term 2 / Marks: 30 / 50 (60.0%) / A")}));
}

// The student's and the staff member's own lists name what they list: the homework by its title and subject,
// the examination by its name (words, never an id, when it is gone), the person by name.
TEST_F(PortalsBackendTest, OwnListsNameTheHomeworkTheExaminationAndThePerson)
{
    // The student's record has the account's own uid as its id, and the submissions and marks
    // below are stored under that same uid.
    putStudent(studentUid, QStringLiteral("Sara"), QStringLiteral("Member"), QStringLiteral("Class 5"), QStringLiteral("A"));
    // This homework is also the pattern for the two that follow: they copy it and change class,
    // title and subject. Its class is "Class 5", the same text as in the student's record, as that
    // is how the two meet.
    homework::Homework task;
    task.schoolId = schoolId;
    task.classId = QStringLiteral("Class 5");
    task.sectionId = QStringLiteral("A");
    task.subject = QStringLiteral("Maths");
    task.teacherId = uids[HrRole::teacher];
    task.title = QStringLiteral("Fractions worksheet");
    task.assignedDate = QDateTime(QDate(2026, 9, 1), QTime(9, 0), Qt::LocalTime);
    task.dueDate = QDateTime(QDate(2026, 9, 8), QTime(9, 0), Qt::LocalTime);
    task.createdAt = task.assignedDate;
    Json taskDoc = task.toJson();
    taskDoc.erase("id");
    put(QStringLiteral("homeworks/hw-frac"), taskDoc);
    // Her class's homework she has not handed in yet, and another class's.
    for (const auto &[id, classId, title] : {std::tuple {"hw-spell", "Class 5", "Spelling list"},
                                             std::tuple {"hw-other", "Class 6", "Map work"}}) {
        // hw-spell is for her class and has no submission, so it must be listed all the same.
        // hw-other is for Class 6 and must not be: it would make four rows where three are
        // awaited.
        homework::Homework more = task;
        more.classId = QString::fromLatin1(classId);
        more.title = QString::fromLatin1(title);
        more.subject = QStringLiteral("English");
        Json moreDoc = more.toJson();
        moreDoc.erase("id");
        put(QStringLiteral("homeworks/") + QString::fromLatin1(id), moreDoc);
    }
    Json examDoc = halfYearlyExam(schoolId).toJson();
    examDoc.erase("id");
    put(QStringLiteral("examinations/ex-half"), examDoc);
    // One of each whose homework or examination is gone.
    for (const char *homeworkId : {"hw-frac", "hw-gone"}) {
        // hw-frac exists and hw-gone does not. The second submission must still have its row,
        // reading "no longer listed" in place of a title.
        homework::HomeworkSubmission done;
        done.schoolId = schoolId;
        done.homeworkId = QString::fromLatin1(homeworkId);
        done.studentId = studentUid;
        done.status = QStringLiteral("submitted");
        Json doc = done.toJson();
        doc.erase("id");
        // The document's id is made by idFor from the homework and the student, so the test stores
        // the submission where the app's own rule would put it.
        put(QStringLiteral("homework_submissions/") + homework::HomeworkSubmission::idFor(done.homeworkId, studentUid), doc);
    }
    for (const auto &[examId, subject] : std::initializer_list<std::pair<const char *, const char *>> {
             {"ex-half", "Maths"}, {"ex-gone", "Science"}}) {
        examinations::StudentMark mark;
        mark.schoolId = schoolId;
        mark.examId = QString::fromLatin1(examId);
        mark.studentId = studentUid;
        mark.subject = QString::fromLatin1(subject);
        mark.marksObtained = 42;
        Json doc = mark.toJson();
        doc.erase("id");
        // One mark per examination, so the id made of the examination and the student differs
        // between the two passes and neither overwrites the other. No document is written for
        // ex-gone.
        put(QStringLiteral("student_marks/") + mark.examId + QLatin1Char('_') + studentUid, doc);
    }
    // One attendance day serves three people. It is stored first for the accountant, and the same
    // JSON is then changed and stored for the receptionist and the teacher, so the order of these
    // steps matters.
    attendance::AttendanceRecord day;
    day.schoolId = schoolId;
    day.targetId = uids[HrRole::accountant];
    day.targetType = QStringLiteral("staff");
    day.date = QDateTime(Clock::instance().now().date(), QTime(9, 0), Qt::LocalTime);
    day.status = attendance::AttendanceStatus::present;
    Json dayDoc = day.toJson();
    dayDoc.erase("id");
    // Replaces the date that toJson wrote with a timestamp value of the back end, so the screen is
    // tested against a day in its stored form.
    dayDoc["date"] = platform::cloud::timestampValue(Timestamp::fromDateTime(day.date)); // the day as stored
    put(QStringLiteral("attendance/at-arun"), dayDoc);
    // A receptionist is no attendance reader of the school, yet reads its own.
    dayDoc["targetId"] = uids[HrRole::receptionist].toStdString();
    put(QStringLiteral("attendance/at-rita"), dayDoc);
    // A teacher the office marks under the record it made, which her profile names (as the link leaves them).
    put(QStringLiteral("teachers/rec-tara"), Json {{"schoolId", schoolId.toStdString()},
                                                   {"userId", uids[HrRole::teacher].toStdString()}, {"firstName", "Tara"}});
    // The profile is read, given one more field and written back whole, so the role, school and
    // names already in it are kept. The sign-in and the expected name "Tara Member" depend on
    // them.
    Json taraProfile = doc(QStringLiteral("users/") + uids[HrRole::teacher]).value_or(Json::object());
    taraProfile["teacherRecordId"] = "rec-tara";
    put(QStringLiteral("users/") + uids[HrRole::teacher], taraProfile);
    // Both the type and the target change for the teacher: her day is filed under rec-tara, so her
    // uid alone would not find it. The screen has to go through the teacherRecordId of her
    // profile.
    dayDoc["targetType"] = "teacher";
    dayDoc["targetId"] = "rec-tara";
    put(QStringLiteral("attendance/at-tara"), dayDoc);

    // One screen seen by one person: how to build it, who signs in, which column holds the name,
    // the texts expected there, and the ids that must not appear anywhere in a row. The label in
    // "screen" is used for the failure trace alone.
    struct Case
    {
        const char *screen;
        std::function<portals::PortalListScreen *(providers::ProviderContainer &)> make;
        std::function<providers::ProviderContainer &()> signInAs;
        int column;
        // Must be written in sorted order, because the rows are sorted before they are compared.
        // Capitals sort before small letters, so "Spelling list" comes before "no longer listed".
        QStringList shown;
        QStringList ids;
    };
    const Case cases[] = {
        {"StudentPortalHomeworkScreen", portals::makeStudentPortalHomeworkScreen,
         [&]() -> providers::ProviderContainer & { return signInEmail(studentEmail, kPassword); }, 0,
         {QStringLiteral("Homework: Fractions worksheet · Maths"), QStringLiteral("Homework: Spelling list · English"),
          QStringLiteral("Homework: no longer listed")},
         {QStringLiteral("hw-frac"), QStringLiteral("hw-gone"), QStringLiteral("hw-spell")}},
        {"StudentPortalResultsScreen", portals::makeStudentPortalResultsScreen,
         [&]() -> providers::ProviderContainer & { return signInEmail(studentEmail, kPassword); }, 1,
         {QStringLiteral("Exam: Half Yearly 2026"), QStringLiteral("Exam: no longer listed")},
         {QStringLiteral("ex-half"), QStringLiteral("ex-gone")}},
        {"StaffPortalAttendanceScreen", portals::makeStaffPortalAttendanceScreen,
         [&]() -> providers::ProviderContainer & { return signIn(HrRole::accountant); }, 0,
         {QStringLiteral("Arun Member")}, {uids[HrRole::accountant]}},
        {"StaffPortalAttendanceScreen", portals::makeStaffPortalAttendanceScreen,
         [&]() -> providers::ProviderContainer & { return signIn(HrRole::receptionist); }, 0,
         {QStringLiteral("Rita Member")}, {uids[HrRole::receptionist]}},
        {"StaffPortalAttendanceScreen", portals::makeStaffPortalAttendanceScreen,
         [&]() -> providers::ProviderContainer & { return signIn(HrRole::teacher); }, 0,
         {QStringLiteral("Tara Member")}, {uids[HrRole::teacher], QStringLiteral("rec-tara")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screen);
        // Each case starts from a new container, so nothing read for the person before can fill in
        // for this one. The screen of the last pass is already deleted here, as it belonged to
        // that pass.
        container.reset();
        std::unique_ptr<portals::PortalListScreen> screen(c.make(c.signInAs()));
        // Waiting for the exact number of rows is also a check: a row too many, such as another
        // class's homework, keeps the condition false until the time is up.
        ASSERT_TRUE(waitUntil([&] { return screen->state() == QLatin1String("rows") && screen->rowCount() == c.shown.size(); }, 10000))
            << screen->state().toStdString() << ": " << screen->stateText().toStdString();
        QStringList shown;
        for (int row = 0; row < screen->rowCount(); ++row) {
            shown << screen->rowTexts(row).value(c.column);
            // The whole row is searched and not just the column compared, so an id cannot slip
            // through in a neighbouring text. The teacher's case looks for both her uid and the id
            // of her record.
            for (const QString &id : c.ids) {
                EXPECT_FALSE(screen->rowTexts(row).join(u'|').contains(id)) << screen->rowTexts(row).join(u'|').toStdString();
            }
        }
        shown.sort();
        // The lists are joined to one string so that a failure prints both in full.
        EXPECT_EQ(shown.join(u'|').toStdString(), c.shown.join(u'|').toStdString());
    }
}

TEST_F(PortalsBackendTest, AParentOfTwoChoosesTheChildOnResultsAndAttendance)
{
    putStudent(QStringLiteral("12"), QStringLiteral("Aarav"), QStringLiteral("Shah"), QStringLiteral("5"), QStringLiteral("A"));
    putStudent(QStringLiteral("stu-b"), QStringLiteral("Bina"), QStringLiteral("Shah"), QStringLiteral("2"), QStringLiteral("B"));
    put(QStringLiteral("parents/") + parentUid,
        Json {{"schoolId", schoolId.toStdString()}, {"userId", parentUid.toStdString()},
              {"linkedStudentIds", Json::array({"12", "stu-b"})}});
    // Each child has a report card and a day of attendance of their own.
    for (const auto &[student, obtained, status, day] :
         std::initializer_list<std::tuple<const char *, int, attendance::AttendanceStatus, int>> {
             {"12", 42, attendance::AttendanceStatus::present, 3}, {"stu-b", 30, attendance::AttendanceStatus::absent, 4}}) {
        // The two children get different marks, status and day, so each text compared below
        // belongs to one child alone and a row left over from the other child cannot pass.
        examinations::ReportCard card;
        card.schoolId = schoolId;
        card.studentId = QString::fromLatin1(student);
        card.examId = QStringLiteral("ex-gone");
        card.academicYear = QStringLiteral("2026-27");
        card.term = QStringLiteral("Term 1");
        card.totalMarksObtained = obtained;
        card.totalMaxMarks = 50;
        card.percentage = obtained * 2.0;
        card.finalGrade = QStringLiteral("B");
        card.status = QStringLiteral("Published");
        card.createdAt = QDateTime(QDate(2026, 9, 25), QTime(10, 0), Qt::LocalTime);
        Json doc = card.toJson();
        doc.erase("id");
        put(QStringLiteral("report_cards/rc-") + card.studentId, doc);
        attendance::AttendanceRecord mark;
        mark.schoolId = schoolId;
        mark.targetId = card.studentId;
        mark.targetType = QStringLiteral("student");
        // The days are 3 and 4 December, so a screen that swapped day and month would show
        // 12/03/2026 instead of the expected 03/12/2026.
        mark.date = QDateTime(QDate(2026, 12, day), QTime(9, 0), Qt::LocalTime);
        mark.status = status;
        Json markDoc = mark.toJson();
        markDoc.erase("id");
        put(QStringLiteral("attendance/at-") + card.studentId, markDoc);
    }
    auto &c = signInEmail(parentEmail, kPassword);
    // Both screens live side by side on one container for the whole test, so each case below finds
    // its screen as the case before left it.
    std::unique_ptr<portals::PortalListScreen> results(portals::makeParentPortalResultsScreen(c));
    std::unique_ptr<portals::PortalListScreen> attendanceScreen(portals::makeParentPortalAttendanceScreen(c));
    // One column of one screen, with the text expected for the first child and then for the
    // second. The pointer is borrowed; the unique_ptrs above own the screens.
    struct Case
    {
        portals::PortalListScreen *screen;
        int column;
        QString first;
        QString second;
    };
    for (const Case &page : {Case {results.get(), 0, QStringLiteral("Aarav Shah"), QStringLiteral("Bina Shah")},
                             Case {results.get(), 2, QStringLiteral("Marks: 42 / 50 (84.0%)"), QStringLiteral("Marks: 30 / 50 (60.0%)")},
                             Case {attendanceScreen.get(), 1, QStringLiteral("Status: Present"), QStringLiteral("Status: Absent")},
                             // The day as the office writes it.
                             Case {attendanceScreen.get(), 0, QStringLiteral("03/12/2026"), QStringLiteral("04/12/2026")}}) {
        SCOPED_TRACE(page.screen->objectName().toStdString());
        auto *picker = page.screen->findChild<QComboBox *>(QStringLiteral("childPicker"));
        ASSERT_NE(picker, nullptr);
        // The first child is shown at first; the picker names both.
        ASSERT_TRUE(waitUntil([&] { return page.screen->state() == QLatin1String("rows") && picker->count() == 2; }, 10000))
            << page.screen->stateText().toStdString();
        // Each screen is used by two cases, and the first of them leaves it on the second child,
        // so the choice is put back before the first child's text is awaited.
        picker->setCurrentIndex(0);
        // setCurrentIndex does not emit activated, which QComboBox keeps for a choice made by the
        // user, so the signal is sent by hand as if the parent had picked the entry.
        Q_EMIT picker->activated(0);
        ASSERT_TRUE(waitUntil([&] { return page.screen->rowCount() == 1 && page.screen->rowTexts(0).value(page.column) == page.first; }, 10000))
            << page.screen->rowTexts(0).join(u'/').toStdString();
        // isHidden tells the picker's own state. The screen is never shown in this test, so
        // isVisible would be false even for a picker that is meant to be seen.
        EXPECT_FALSE(picker->isHidden());
        EXPECT_EQ(picker->itemText(0), QStringLiteral("Aarav Shah"));
        EXPECT_EQ(picker->itemText(1), QStringLiteral("Bina Shah"));
        picker->setCurrentIndex(1);
        Q_EMIT picker->activated(1);
        // The state is checked along with the row, so the match counts only once the screen has
        // settled on the second child's rows.
        EXPECT_TRUE(waitUntil([&] {
            return page.screen->state() == QLatin1String("rows") && page.screen->rowCount() == 1
                && page.screen->rowTexts(0).value(page.column) == page.second;
        }, 10000)) << page.screen->rowTexts(0).join(u'/').toStdString();
    }
}

TEST_F(PortalsBackendTest, NamedParentRecordAndMissingRecords)
{
    // The profile is written out in full, with the approval, role and school the sign-in needs,
    // and with "parentRecordId" added to name the record P9.
    put(QStringLiteral("users/") + parentUid,
        Json {{"email", parentEmail.toStdString()}, {"firstName", "Pooja"}, {"lastName", "Member"}, {"role", "parent"},
              {"schoolId", schoolId.toStdString()}, {"tenantId", tenantId.toStdString()}, {"approved", true},
              {"approvalStatus", "approved"}, {"parentRecordId", "P9"}});
    put(QStringLiteral("parents/P9"), Json {{"schoolId", schoolId.toStdString()}, {"userId", parentUid.toStdString()},
                                           {"linkedStudentIds", Json::array({"stu-b"})}});
    // parents/<uid> exists too, but the named record wins.
    put(QStringLiteral("parents/") + parentUid, Json {{"schoolId", schoolId.toStdString()},
                                                      {"userId", parentUid.toStdString()},
                                                      {"linkedStudentIds", Json::array({"12"})}});
    signInEmail(parentEmail, kPassword);
    auto ids = awaitTask(portals::loadParentLinkedStudentIds(appStore(), parentUid));
    ASSERT_TRUE(ids.has_value());
    // The two records list different children, so the result tells which one was read: stu-b comes
    // from P9, and 12 would have come from parents/<uid>.
    EXPECT_EQ(*ids, QStringList {QStringLiteral("stu-b")});

    // A student's attendance screen of a parent without children says so.
    put(QStringLiteral("parents/P9"), Json {{"schoolId", schoolId.toStdString()}, {"userId", parentUid.toStdString()}});
    // P9 was just written again without its links, while parents/<uid> still lists child 12. The
    // message expected below therefore also shows that a named record with no children is not
    // topped up from the other one.
    auto &c = signInEmail(parentEmail, kPassword);
    auto *attendance = portals::makeParentPortalAttendanceScreen(c);
    // A parent without children ends in the state "message", which is neither "rows" nor an
    // endless loading.
    ASSERT_TRUE(waitUntil([&] { return attendance->state() == QLatin1String("message"); }, 10000));
    EXPECT_EQ(attendance->stateText(), QStringLiteral("No linked child found for this account."));
    delete attendance;
}

TEST_F(PortalsBackendTest, GlobalSearchStaysInTheEffectiveSchool)
{
    // Twelve matches are made for a list that stops at ten. The number in the name is padded,
    // Arjun00 to Arjun11, so that order by name is order by number; unpadded, Arjun10 would come
    // before Arjun2. The ids are not padded: ar0 to ar11.
    for (int i = 0; i < 12; ++i) {
        putStudent(QStringLiteral("ar%1").arg(i), QStringLiteral("Arjun%1").arg(i, 2, 10, QLatin1Char('0')),
                   QStringLiteral("Kumar"), QStringLiteral("3"), QStringLiteral("B"));
    }
    // Differs from the others in the case of its first letter and has neither class nor section,
    // which the later search for "ar" relies on.
    putStudent(QStringLiteral("low"), QStringLiteral("arya"), QStringLiteral("Das"), {}, {});
    putStudent(QStringLiteral("last"), QStringLiteral("Zoya"), QStringLiteral("Arora"), QStringLiteral("1"), QStringLiteral("A"));
    // Matches "Ar" and has the same class and section as the others, so its subtitle would not
    // give it away. Its id does not start with "ar", and the loop over the results catches it by
    // that.
    putStudent(QStringLiteral("elsewhere"), QStringLiteral("Arjun Other"), QStringLiteral("Singh"), QStringLiteral("3"),
               QStringLiteral("B"), QStringLiteral("OTHER-SCHOOL"));
    // The school's class and section of the rows, by the names the office gave them.
    put(QStringLiteral("classes/3"), Json {{"schoolId", schoolId.toStdString()}, {"name", "Class 3"}, {"displayOrder", 3}, {"active", true}});
    put(QStringLiteral("sections/B"), Json {{"schoolId", schoolId.toStdString()}, {"classId", "3"}, {"name", "Blue"}, {"active", true}});
    auto &c = signIn(HrRole::schoolAdmin);
    QStringList opened;
    portals::GlobalSearchScreen screen(c, [&](const QString &to) { opened << to; }, {});
    EXPECT_EQ(screen.stateText(), QStringLiteral("Enter a query to search across the ERP."));
    screen.field()->setText(QStringLiteral("Ar"));
    // Results can show before the class and section names are known, so the wait is for the
    // finished subtitle of the first row. The checks for an empty list keep front() from being
    // called on one.
    ASSERT_TRUE(waitUntil([&] {
        return screen.state() == QLatin1String("results") && !screen.results().empty()
            && screen.results().front().subtitle == QLatin1String("Admissions > Class 3 - Blue");
    }, 10000)) << screen.stateText().toStdString()
               << (screen.results().empty() ? std::string() : screen.results().front().subtitle.toStdString());
    // Twelve students of the school match and ten are listed. The size is asserted before any row
    // is opened.
    ASSERT_EQ(screen.results().size(), 10u);
    for (const auto &row : screen.results()) {
        EXPECT_TRUE(row.id.startsWith(QStringLiteral("ar"))) << row.id.toStdString();
        EXPECT_EQ(row.subtitle, QStringLiteral("Admissions > Class 3 - Blue"));
    }
    screen.open(0);
    // The first row is Arjun00, whose id is ar0, so the route shows both the order of the list and
    // that the id, not the name, goes into it.
    EXPECT_EQ(opened, QStringList {QStringLiteral("/dashboard/students/ar0")});
    // Same case only; a last name is not searched.
    screen.field()->setText(QStringLiteral("ar"));
    // The state was already "results" from the search before, so this wait relies on a new text
    // leaving that state at once. Otherwise the ten old rows would be counted on the next line.
    ASSERT_TRUE(waitUntil([&] { return screen.state() == QLatin1String("results"); }, 10000));
    ASSERT_EQ(screen.results().size(), 1u);
    // The one match is "arya", who has no class and no section. The text then falls back to
    // "Grade" with both names blank, which is why there are two spaces before the dash.
    EXPECT_EQ(screen.results().front().subtitle, QStringLiteral("Admissions > Grade  - "));
    // "Arora" is nobody's first name here, only Zoya's last name, so the answer is no results.
    screen.field()->setText(QStringLiteral("Arora"));
    ASSERT_TRUE(waitUntil([&] { return screen.state() == QLatin1String("none"); }, 10000));
    EXPECT_EQ(screen.stateText(), QStringLiteral("No results found."));
    screen.field()->clear();
    // Checked without a wait: an emptied field goes back to the prompt at once and does not run a
    // search.
    EXPECT_EQ(screen.state(), QStringLiteral("prompt"));
    EXPECT_EQ(screen.stateText(), QStringLiteral("Enter a query to search across the ERP."));
}

TEST_F(PortalsBackendTest, GlobalSearchListsNothingWithoutASchool)
{
    putStudent(QStringLiteral("ar1"), QStringLiteral("Arjun"), QStringLiteral("Kumar"), QStringLiteral("3"), QStringLiteral("B"));
    const QString operatorEmail = QStringLiteral("operator@") + code.toLower() + QStringLiteral(".test");
    // The blank given as the last argument has to count as no school. A student who would match
    // "Ar" exists, so an empty result means the search had no school to look in, not that there
    // was nothing to find.
    makeAccount(QStringLiteral("superadmin"), QStringLiteral("Omar"), operatorEmail, QStringLiteral(" "));
    auto &c = signInEmail(operatorEmail, kPassword);
    // Opened (as Ctrl+K opens it) beside a sidebar that had the keyboard, the field takes it: typing searches at once.
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *sidebar = new QPushButton(QStringLiteral("Students"));
    layout->addWidget(sidebar);
    // Gives the button the focus before the search exists, so that the later change can only come
    // from the search screen taking it.
    sidebar->setFocus();
    window.show();
    // Made active by hand, as a test cannot count on the desktop to activate the window, and
    // keyboard focus goes to the active window.
    QApplication::setActiveWindow(&window);
    // window.focusWidget() is the window's own note of which child has the focus. Seeing the
    // button there first is what gives the later check its meaning.
    ASSERT_TRUE(waitUntil([&] { return window.focusWidget() == sidebar; }, 5000));
    // Made with new and never deleted here: addWidget makes the window its parent, and the window
    // on the stack deletes it at the end of the test.
    auto &screen = *new portals::GlobalSearchScreen(c, {}, {});
    layout->addWidget(&screen);
    // A widget added to a window that is already on screen stays hidden until it is shown, so
    // show() is what makes the search appear and take the focus.
    screen.show();
    ASSERT_TRUE(waitUntil([&] { return window.focusWidget() == screen.field(); }, 5000));
    screen.field()->setText(QStringLiteral("Ar"));
    ASSERT_TRUE(waitUntil([&] { return screen.state() == QLatin1String("none"); }, 10000));
    EXPECT_TRUE(screen.results().empty());
}

TEST_F(PortalsBackendTest, StaffSalaryShowsOnlyOwnPayslips)
{
    // Runs the screen twice for one person: first with no employee and no payslip, then with her
    // own payslip and a colleague's for the same month.
    auto &c = signIn(HrRole::receptionist);
    auto *empty = portals::makeStaffPortalSalaryScreen(c, {});
    ASSERT_TRUE(waitUntil([&] { return empty->state() == QLatin1String("empty"); }, 10000)) << empty->stateText().toStdString();
    EXPECT_EQ(empty->stateText(), QStringLiteral("No payslips available yet."));
    // The label for this month's pay is there even when the list is empty, and then says so in
    // words instead of showing a zero amount.
    EXPECT_EQ(empty->findChild<QLabel *>(QStringLiteral("currentMonthPayValue"))->text(), QStringLiteral("Not generated yet"));
    delete empty;
    // Drops the first session, so the second screen cannot show the empty answer again from
    // memory. The reference c ends with it, which is why the second sign-in has a name of its own.
    // The screen built on c was deleted just before.
    container.reset();

    hr::HrEmployee mine = employee(QStringLiteral("emp-r"), QStringLiteral("Rita"), QStringLiteral("Member"),
                                   QStringLiteral("Front Office"));
    // The payslip names emp-r, and this userId is what makes emp-r the person signed in. The
    // employee emp-o gets no account.
    mine.userId = uids[HrRole::receptionist];
    putEmployee(mine);
    putEmployee(employee(QStringLiteral("emp-o"), QStringLiteral("Omkar"), QStringLiteral("Other"), QStringLiteral("Admin")));
    const QDate today = Clock::instance().now().date();
    // Takes the net pay in paise and stores rupees: 12345650 becomes 123456.50, shown as
    // ₹1,23,456.50, and 99900 becomes 999.00. With no deductions, gross and net are equal.
    const auto payslip = [&](const char *id, const char *employeeId, qint64 netPaise) {
        put(QStringLiteral("hr_payslips/") + QLatin1String(id),
            Json {{"schoolId", schoolId.toStdString()}, {"employeeId", employeeId}, {"employeeName", "X"},
                  {"month", today.month()}, {"year", today.year()}, {"gross", double(netPaise) / 100.0},
                  {"deductions", 0.0}, {"net", double(netPaise) / 100.0}, {"status", "paid"}});
    };
    payslip("ps-mine", "emp-r", 12345650);
    payslip("ps-other", "emp-o", 99900);
    auto &again = signIn(HrRole::receptionist);
    auto *screen = portals::makeStaffPortalSalaryScreen(again, {});
    ASSERT_TRUE(waitUntil([&] { return screen->state() == QLatin1String("rows"); }, 10000)) << screen->stateText().toStdString();
    // Both payslips are of the same month, year and school, so the colleague's can be left out
    // only by its employee.
    EXPECT_EQ(screen->rowCount(), 1);
    // This list titles a payslip by numbers, month/year without a leading zero, where the
    // teacher's page writes the month's name.
    EXPECT_EQ(screen->rowTexts(0).at(0), QString::number(today.month()) + QLatin1Char('/') + QString::number(today.year()));
    EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("currentMonthPayValue"))->text(), QStringLiteral("₹1,23,456.50"));
    delete screen;
}

TEST(PortalRulesTest, PayslipMonthsAndOwnership)
{
    EXPECT_EQ(portals::payslipMonthTitle(1, 2026), QStringLiteral("January 2026"));
    EXPECT_EQ(portals::payslipMonthTitle(12, 2026), QStringLiteral("December 2026"));
    // A month outside 1 to 12 is named as it stands, without the year. It neither wraps round to
    // January nor counts as December.
    EXPECT_EQ(portals::payslipMonthTitle(13, 2026), QStringLiteral("Invalid month (13)"));
    EXPECT_EQ(portals::payslipMonthTitle(0, 2026), QStringLiteral("Invalid month (0)"));

    hr::Payslip own;
    own.employeeId = QStringLiteral("e1");
    hr::Payslip byUid;
    // This payslip carries the account's uid where an employee's id is expected, and it must count
    // as the person's own as well.
    byUid.employeeId = QStringLiteral("u1");
    hr::Payslip other;
    other.employeeId = QStringLiteral("e2");
    hr::HrEmployee linked;
    linked.id = QStringLiteral("e1");
    linked.userId = QStringLiteral("u1");
    hr::HrEmployee unlinked;
    unlinked.id = QStringLiteral("e2");
    // Account u1 is employee e1, so the payslips of e1 and of u1 are kept, in the order given. The
    // payslip of e2 is dropped, as that employee has no account.
    const auto kept = portals::ownPayslips({own, byUid, other}, {linked, unlinked}, QStringLiteral("u1"));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].employeeId, QStringLiteral("e1"));
    EXPECT_EQ(kept[1].employeeId, QStringLiteral("u1"));
    // With no account id nothing is owned, even though the payslip belongs to an employee in the
    // list.
    EXPECT_TRUE(portals::ownPayslips({own}, {linked}, QString()).empty());
}

// "git" in small letters must find "The GITANJALI" by its title and "Ruskin Gitanjali Bond" by its
// author, in the middle of the text both times. "Godan" by Premchand has it in neither.
TEST(PortalRulesTest, StudentLibrarySearchIgnoresCase)
{
    const struct
    {
        const char *title;
        const char *author;
        bool listed;
    } books[] = {{"The GITANJALI", "Tagore", true}, {"Godan", "Premchand", false}, {"Stories", "Ruskin Gitanjali Bond", true}};
    for (const auto &b : books) {
        EXPECT_EQ(portals::studentLibraryMatches(QString::fromLatin1(b.title), QString::fromLatin1(b.author),
                                                 QStringLiteral("git")),
                  b.listed)
            << b.title;
        // An empty search keeps the whole list, including the book that "git" leaves out.
        EXPECT_TRUE(portals::studentLibraryMatches(QString::fromLatin1(b.title), QString::fromLatin1(b.author), QString()));
    }
}

// The same kind of account that finds nothing in GlobalSearchListsNothingWithoutASchool gets a
// school here by opening a preview, and loses it again by leaving it.
TEST_F(PortalsBackendTest, OperatorPreviewShowsTheBannerAndSearchesThePreviewedSchool)
{
    putStudent(QStringLiteral("pv1"), QStringLiteral("Arjun"), QStringLiteral("Kumar"), QStringLiteral("3"), QStringLiteral("B"));
    const QString operatorEmail = QStringLiteral("operator@") + code.toLower() + QStringLiteral(".test");
    makeAccount(QStringLiteral("superadmin"), QStringLiteral("Omar"), operatorEmail, QStringLiteral(" "));
    auto &c = signInEmail(operatorEmail, kPassword);
    c.read(auth::tenantContextProvider.notifier())
        .openSchoolPreview(schoolId, tenantId, code, QStringLiteral("Green Valley"), std::nullopt);
    // The dashboard and the search are built after this wait because both depend on the effective
    // school, which must be the previewed one by then.
    ASSERT_TRUE(waitUntil([&] { return c.read(auth::effectiveSchoolIdProvider) == std::optional<QString>(schoolId); }));

    QStringList visited;
    dashboard::SchoolAdminDashboardScreen screen(c, [&](const QString &to) { visited << to; });
    ASSERT_TRUE(screen.previewShown());
    // The first text carries the name that was given to openSchoolPreview, the second the id of
    // the school.
    EXPECT_EQ(screen.previewTexts(), (QStringList {QStringLiteral("SuperAdmin preview: Green Valley"),
                                                   QStringLiteral("schoolId=") + schoolId + QStringLiteral(" · branch=HQ")}));
    portals::GlobalSearchScreen search(c, {}, {});
    search.field()->setText(QStringLiteral("Ar"));
    ASSERT_TRUE(waitUntil([&] { return search.state() == QLatin1String("results"); }, 10000)) << search.stateText().toStdString();
    // The one match is pv1, found through the previewed school, since the operator's own account
    // has none.
    EXPECT_EQ(search.results().size(), 1u);

    screen.exitPreview();
    // Leaving the preview navigates at once, so the route is checked without a wait. The banner
    // goes a little later and is waited for.
    EXPECT_EQ(visited, QStringList {QStringLiteral("/dashboard/super-admin")});
    ASSERT_TRUE(waitUntil([&] { return !screen.previewShown(); }));
    // With the preview closed the operator is without an effective school again: the optional is
    // empty and does not keep the last school's id.
    EXPECT_FALSE(c.read(auth::effectiveSchoolIdProvider).has_value());
}
