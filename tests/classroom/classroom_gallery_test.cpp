// The attendance, homework, examination and report-card screens rendered in both themes, for looking at
// them: only when VELTRA_GALLERY_DIR names a folder.
#include "classroom_screens_support.h"

#include "core/presentation/action_list.h"
#include "core/presentation/form_view.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "features/attendance/presentation/attendance_screens.h"
#include "features/examinations/data/examination_result_service.h"
#include "features/examinations/presentation/examination_screens.h"
#include "features/homework/presentation/homework_screens.h"
#include "support/gallery_themes.h"

#include <QComboBox>
#include <QTest>

using namespace veltra;
using test::waitUntil;

namespace {

// Adds nothing to the fixture; the separate name gives the gallery a test suite of its own.
class ClassroomGalleryTest : public test::ClassroomScreensTest
{
};

// The records are seeded once, the results are processed once, and then the same screens are drawn
// for each theme from that one set of data.
TEST_F(ClassroomGalleryTest, ScreensInBothThemes)
{
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    // Checked before the seeding, so an ordinary test run spends no time on it.
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    const char *first[] = {"Aarav", "Diya", "Kabir", "Meera", "Rohan", "Sara", "Vihaan", "Anaya", "Ishaan", "Zoya"};
    const char *last[] = {"Sharma", "Iyer", "Khan", "Patel", "Reddy", "Nair"};
    // Ids run from st000 to st059, padded to three digits. The two name lists have different
    // lengths, so the pairs vary: student 17 takes first[7] and last[5] and becomes Anaya Nair.
    // The pairs repeat after 30 students.
    for (int i = 0; i < 60; ++i) {
        auto &s = students->add(QStringLiteral("st%1").arg(i, 3, 10, QLatin1Char('0')), QString::fromLatin1(first[i % 10]));
        s.lastName = QString::fromLatin1(last[i % 6]);
    }
    for (const char *name : {"Meena", "Kiran", "Farah"}) {
        teacherRepo->add(QString::fromLatin1(name).toLower(), QString::fromLatin1(name));
    }
    staff::Staff clerk;
    clerk.id = QStringLiteral("sf1");
    clerk.employeeId = QStringLiteral("EMP-201");
    clerk.firstName = QStringLiteral("Gopal");
    clerk.lastName = QStringLiteral("Das");
    clerk.role = QStringLiteral("Accountant");
    clerk.mobile = QStringLiteral("9876500000");
    staffRepo->all.push_back(clerk);
    // Local midnight of the day on the fixture's clock, not of the system's day, so the marks
    // belong to the same day as the other dates taken from that clock.
    const QDateTime today(clock->now().date(), QTime(0, 0), Qt::LocalTime);
    // Marks a third of the students and leaves the rest open. Numbers 3, 10 and 17 are absent, 4
    // and 13 are late, and the other fifteen are present. The absent test comes first and would
    // win if a number met both.
    for (int i = 0; i < 20; ++i) {
        auto r = attendanceOf(students->all[size_t(i)].id, today,
                              i % 7 == 3 ? attendance::AttendanceStatus::absent
                              : i % 9 == 4 ? attendance::AttendanceStatus::late
                                           : attendance::AttendanceStatus::present,
                              QStringLiteral("10"));
        // One student moved to A since section B marked her today: the roster shows where the mark was taken.
        r.sectionId = i == 3 ? QStringLiteral("B") : QStringLiteral("A");
        r.id = QStringLiteral("a%1").arg(i);
        wait(attendanceRepo->saveRecord(r));
    }
    // Two pieces of homework for the same class with different due dates, two and four days after
    // the clock's today, so the lists have more than one line to show.
    homework::Homework h = homeworkOf(QStringLiteral("Fractions worksheet"), QStringLiteral("10"), QStringLiteral("Math"));
    h.description = QStringLiteral("Exercise 4.2, questions 1 to 12. Show your working.");
    h.dueDate = clock->now().addDays(2);
    wait(homeworkRepo->createHomework(h));
    h = homeworkOf(QStringLiteral("Photosynthesis diagram"), QStringLiteral("10"), QStringLiteral("Science"));
    h.description = QStringLiteral("Draw and label the diagram on page 54.");
    h.dueDate = clock->now().addDays(4);
    wait(homeworkRepo->createHomework(h));
    for (const char *subject : {"Math", "Science", "English"}) {
        // The subject's id, name and code are the same text, which is also the text the
        // examination below lists as its subjects.
        putCloud(QStringLiteral("subjects/") + QString::fromLatin1(subject),
                 Json {{"schoolId", "s1"}, {"name", subject}, {"code", subject}, {"displayOrder", 1}});
    }
    putCloud(QStringLiteral("academic_years/y1"), Json {{"schoolId", "s1"}, {"name", "2025-26"}, {"active", true}});
    putCloud(QStringLiteral("classes/10"), Json {{"schoolId", "s1"}, {"name", "Class 10"}, {"displayOrder", 10}});
    putCloud(QStringLiteral("sections/A"), Json {{"schoolId", "s1"}, {"classId", "10"}, {"name", "A"}});
    putCloud(QStringLiteral("sections/B"), Json {{"schoolId", "s1"}, {"classId", "10"}, {"name", "B"}});
    examinations::Examination exam = examinationOf(QStringLiteral("Half Yearly"), 50);
    exam.classId = QStringLiteral("10");
    exam.sectionId = QStringLiteral("A");
    exam.subjects = {QStringLiteral("Math"), QStringLiteral("Science"), QStringLiteral("English")};
    exam.passingMarks = 17;
    // The stored examination replaces the local one, because the marks, the processing and the
    // screens below all refer to it by the id it has after creation.
    exam = *wait(examRepo->createExamination(exam));
    // Gets no marks here, so the examination lists also show one without results.
    examinations::Examination unit = examinationOf(QStringLiteral("Unit Test 2"), 25);
    wait(examRepo->createExamination(unit));
    std::vector<examinations::StudentMark> marks;
    for (int i = 0; i < 60; ++i) {
        int j = 0;
        for (const QString &subject : exam.subjects) {
            // Spreads the marks from 14 to 50, as the remainder runs from 0 to 36. The first
            // student gets 14, 25 and 36. With the pass mark at 17, that 14 is a fail, so the
            // report cards show both outcomes. The counter j starts again at 0 for each student.
            marks.push_back(markOf(exam.id, students->all[size_t(i)].id, subject, 14 + (i * 7 + j++ * 11) % 37));
        }
    }
    wait(examRepo->saveMarks(marks));
    signIn(auth::UserRole::principal);
    // Processing reads the school's marks from the cloud.
    setOnline(true);
    // Has to run before the drawing: the report cards, the result hub and the analytics all show
    // this examination, and the detail screen needs at least one finished card.
    wait(container->read(examinations::examinationResultServiceProvider)
             ->processAndWriteResults(QStringLiteral("s1"), exam.id, QStringLiteral("10"), QStringLiteral("A")));

    test::inBothThemes(dir, {QSize(1200, 760), 900}, [&](const test::GallerySaver &save) {
        // Signed in inside the callback, because it ends as a student; without this the second
        // theme would draw the staff screens for that student.
        signIn(auth::UserRole::principal);
        // The screens are local to the callback, so each theme gets newly built ones and no widget
        // is carried over from the pass before.
        attendance::AttendanceDashboardScreen board(*container, {});
        save(&board, QStringLiteral("attendance_dashboard"));
        attendance::StudentAttendanceScreen roster(*container);
        // Class and section are given before the picture is taken, so the roster shows the marks
        // seeded for class 10.
        roster.setClassText(QStringLiteral("10"));
        roster.setSectionText(QStringLiteral("A"));
        save(&roster, QStringLiteral("attendance_students"), 1500);
        attendance::TeacherAttendanceRosterScreen teachersRoster(*container);
        save(&teachersRoster, QStringLiteral("attendance_teachers"));
        attendance::StaffAttendanceScreen staffRoster(*container);
        save(&staffRoster, QStringLiteral("attendance_staff"));
        attendance::AttendanceReportsScreen reports({});
        save(&reports, QStringLiteral("attendance_reports"));
        attendance::QRAttendanceScreen qr;
        save(&qr, QStringLiteral("attendance_qr"));
        homework::HomeworkDashboardScreen hwBoard(*container, {});
        save(&hwBoard, QStringLiteral("homework_dashboard"));
        homework::TeacherHomeworkScreen hwTeacher(*container, {});
        save(&hwTeacher, QStringLiteral("homework_teacher"));
        homework::HomeworkFormScreen hwForm(*container, {}, std::nullopt);
        // A title is filled in so that the picture shows the form in use and not only empty
        // fields.
        hwForm.form()->textField(QStringLiteral("title"))->setText(QStringLiteral("Reading log"));
        save(&hwForm, QStringLiteral("homework_form"));
        examinations::ExaminationDashboardScreen examBoard(*container, {});
        save(&examBoard, QStringLiteral("exam_dashboard"));
        examinations::ExaminationListScreen examList(*container, {});
        save(&examList, QStringLiteral("exam_list"));
        examinations::ExaminationFormScreen examForm(*container, {}, exam.id);
        save(&examForm, QStringLiteral("exam_form"), 1500);
        examinations::MarksEntryScreen marksEntry(*container);
        // The box fills after the screen is built, and findData gives -1 until the examination is
        // in it. Selecting earlier would find nothing to select.
        EXPECT_TRUE(waitUntil([&] { return marksEntry.examBox()->findData(exam.id) >= 0; }));
        marksEntry.selectExamination(exam.id);
        marksEntry.loadStudents();
        save(&marksEntry, QStringLiteral("marks_entry"), 2000);
        examinations::ExaminationResultHubScreen hub(*container);
        EXPECT_TRUE(waitUntil([&] { return hub.examBox()->findData(exam.id) >= 0; }));
        // The index is looked up by the examination's id, since its place in the box depends on
        // the order of the list.
        hub.examBox()->setCurrentIndex(hub.examBox()->findData(exam.id));
        hub.loadAnalytics();
        save(&hub, QStringLiteral("result_hub"), 2000);
        examinations::ReportCardListScreen cards(*container, exam.id, {});
        save(&cards, QStringLiteral("report_cards"), 1500);
        // Leaves the callback when no card was made, so front() below is not called on an empty
        // list.
        ASSERT_FALSE(cards.cards().empty());
        examinations::ReportCardDetailScreen detail(*container, cards.cards().front().id);
        save(&detail, QStringLiteral("report_card_detail"), 1500);
        examinations::ResultAnalyticsScreen analytics(*container, exam.id);
        save(&analytics, QStringLiteral("result_analytics"), 1500);
        // Comes last because the sign-in changes the user for the whole container, which the staff
        // screens above share. The id st000 is that of the first seeded student.
        signIn(auth::UserRole::student, QStringLiteral("st000"));
        homework::StudentHomeworkScreen hwStudent(*container);
        save(&hwStudent, QStringLiteral("homework_student"), 1500);
    });
}

} // namespace
