// The attendance screens over the local store and the embedded back end: the dashboard by permission,
// marking a class offline and uploading it, second picks, failed saves, the own record, the substitute
// banner and the method pages.
#include "classroom_screens_support.h"

#include "core/forms/form_fields.h"
#include "core/presentation/data_list.h"
#include "core/presentation/veltra_card.h"
#include "features/attendance/presentation/attendance_screens.h"
#include "features/homework/presentation/homework_screens.h"
#include "features/teachers/data/teacher_substitute_service.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace veltra;
using attendance::AttendanceStatus;
using test::waitUntil;

namespace {

// These tests drive the attendance screens the way a user would and then read back what was
// stored, queued or uploaded. A test seeds students, teachers or cloud documents, signs a role in,
// and builds the screen on the shared container, because the signed-in account decides whether the
// screen offers a roster, the own record or a refusal. Loading and saving finish later, so tests
// wait on the screen's state, its pickSettled signal and savesRunning before they read the store.
// The helpers here cover the usual path: fill a class, open it, pick a status in a row, read the
// day's records.
class AttendanceScreensTest : public test::ClassroomScreensTest
{
protected:
    // Ids are padded to three digits, so row 7 is "st007" and sorts before "st010"; names are not
    // padded. No class or section is passed: the students get the defaults of the students helper,
    // which have to be the class 10 and section A that openClass asks for.
    void addClass(int count)
    {
        for (int i = 0; i < count; ++i) {
            students->add(QStringLiteral("st%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Pupil%1").arg(i));
        }
    }
    // Opens the student screen on class 10 A and waits for its roster.
    std::unique_ptr<attendance::StudentAttendanceScreen> openClass()
    {
        auto screen = std::make_unique<attendance::StudentAttendanceScreen>(*container);
        screen->setClassText(QStringLiteral("10"));
        screen->setSectionText(QStringLiteral("A"));
        // EXPECT rather than ASSERT, because an ASSERT can't be used in a function that returns a
        // value. After a timeout the screen is still returned, so a caller that depends on the
        // number of rows has to assert it.
        EXPECT_TRUE(waitUntil([&] { return screen->state() == QLatin1String("roster"); }));
        return screen;
    }
    // Writes through the model's setData on the status column. True means the model took the edit,
    // not that anything was saved: the save ends later with pickSettled, and a pick the screen
    // turns down also returns true. A failed ASSERT here leaves this helper only, not the calling
    // test.
    void pick(attendance::AttendanceMarkingScreen &screen, int row, AttendanceStatus status)
    {
        auto *model = screen.model();
        ASSERT_TRUE(model->setData(model->index(row, attendance::AttendanceRosterModel::kStatusColumn), int(status)));
    }
    // Reads the local rows afresh at each call, so a result taken before a later pick is out of
    // date. A caller that has made another pick must wait for it to settle and call again.
    std::vector<attendance::AttendanceRecord> storedOn(const QDate &day)
    {
        std::vector<attendance::AttendanceRecord> records;
        for (const Json &row : attendanceRows()) {
            // The day is matched as ISO text, for example "2026-03-04". A row without a dateKey
            // reads as empty text and so never matches a valid day.
            if (row.value("dateKey", std::string()) == day.toString(Qt::ISODate).toStdString()) {
                records.push_back(attendance::AttendanceRecord::fromJson(row["payload"]));
            }
        }
        return records;
    }
};

// A teacher picks among the classes of her own record; the office among all.
TEST_F(AttendanceScreensTest, ATeacherPicksAmongHerOwnClasses)
{
    setOnline(true);
    putCloud(QStringLiteral("classes/c5"), Json {{"schoolId", "s1"}, {"name", "Class 5"}, {"displayOrder", 5}, {"active", true}});
    putCloud(QStringLiteral("classes/c6"), Json {{"schoolId", "s1"}, {"name", "Class 6"}, {"displayOrder", 6}, {"active", true}});
    // Two classes exist but her record lists c5 alone, so a picker that ignored the assignment
    // would also offer Class 6. The record's id is the uid she signs in with below, which is what
    // ties the account to it.
    teacherRepo->add(QStringLiteral("t5"), QStringLiteral("Kavya")).assignedClassIds = {QStringLiteral("c5")};
    // Returns the entries in box order, so comparing with a list checks the order and the absence
    // of extra entries too.
    const auto offered = [](QComboBox *box) {
        QStringList names;
        for (int i = 0; i < box->count(); ++i) {
            names << box->itemText(i);
        }
        return names;
    };
    signIn(auth::UserRole::teacher, QStringLiteral("t5"));
    {
        attendance::StudentAttendanceScreen screen(*container);
        QComboBox *classes = screen.classChoice()->comboBox();
        // The whole list is compared: the entry for all classes, then her one class. The box fills
        // after the screen is built, so the comparison is repeated until it holds or time runs
        // out.
        EXPECT_TRUE(waitUntil([&] { return offered(classes) == QStringList {"All classes", "Class 5"}; }, 10000))
            << offered(classes).join(u',').toStdString();
    }
    signIn(auth::UserRole::schoolAdmin, QStringLiteral("office"));
    attendance::StudentAttendanceScreen office(*container);
    QComboBox *all = office.classChoice()->comboBox();
    // Only containment is checked for the office, since the school's structure brings seeded
    // classes besides the two put here.
    EXPECT_TRUE(waitUntil([&] { return offered(all).contains(QStringLiteral("Class 5")) && offered(all).contains(QStringLiteral("Class 6")); }, 10000))
        << offered(all).join(u',').toStdString();
}

// The class and section are picked by name from the school's structure: "Class 5" finds the students of
// that class, whose records carry the class's id; an empty roster says so in the office's words.
TEST_F(AttendanceScreensTest, ClassAndSectionArePickedByName)
{
    setOnline(true);
    putCloud(QStringLiteral("classes/c5"), Json {{"schoolId", "s1"}, {"name", "Class 5"}, {"displayOrder", 5}, {"active", true}});
    putCloud(QStringLiteral("sections/c5a"), Json {{"schoolId", "s1"}, {"classId", "c5"}, {"name", "A"}, {"active", true}});
    signIn(auth::UserRole::schoolAdmin);
    attendance::StudentAttendanceScreen screen(*container);
    screen.show();
    // The school's classes by name (with those its structure is seeded with).
    QComboBox *classes = screen.classChoice()->comboBox();
    // findText gives -1 for a missing text and index 0 is "All classes", so a real class has to be
    // above 0. Class 6 is not put by this test; it comes from the seeded structure.
    ASSERT_TRUE(waitUntil([&] { return classes->findText(QStringLiteral("Class 5")) > 0 && classes->findText(QStringLiteral("Class 6")) > 0; },
                          10000))
        << classes->count();
    EXPECT_EQ(classes->itemText(0), QStringLiteral("All classes"));
    // The entry's data is the class id that the roster filters by. Taking it from the box keeps
    // the students below in the class that will be chosen, whatever id the entry carries.
    const QString class5 = classes->itemData(classes->findText(QStringLiteral("Class 5"))).toString();
    const QString class6 = classes->itemData(classes->findText(QStringLiteral("Class 6"))).toString();
    students->add(QStringLiteral("k1"), QStringLiteral("Asha"), class5, QStringLiteral("sec-a"));
    // The second student is in another class, so a roster that ignored the choice would have two
    // rows instead of one.
    students->add(QStringLiteral("k2"), QStringLiteral("Ravi"), class6, QStringLiteral("sec-b"));
    // Setting the index is the act under test: it alone has to start the roster's loading, with no
    // call to setClassText.
    classes->setCurrentIndex(classes->findText(QStringLiteral("Class 5")));
    ASSERT_TRUE(waitUntil([&] { return screen.state() == QLatin1String("roster"); }, 10000)) << screen.state().toStdString();
    ASSERT_EQ(screen.model()->people().size(), 1u);
    EXPECT_EQ(screen.model()->people().front().id, QStringLiteral("k1"));
    // The sections offered are the chosen class's, by name.
    QComboBox *sections = screen.sectionChoice()->comboBox();
    ASSERT_TRUE(waitUntil([&] { return sections->findText(QStringLiteral("A")) > 0; }, 10000)) << sections->count();
    EXPECT_EQ(sections->findText(QStringLiteral("A")), 1);
    // With the sections read already, the next class's sections are offered as soon as it is chosen.
    classes->setCurrentIndex(0);
    // With no single class chosen there are no sections to offer, so the box is disabled. Neither
    // this check nor the two after the next choice waits: the box has to change within the call
    // that sets the index, and a fresh asynchronous read would fail them.
    EXPECT_FALSE(sections->isEnabled());
    classes->setCurrentIndex(classes->findText(QStringLiteral("Class 5")));
    EXPECT_TRUE(sections->isEnabled());
    EXPECT_EQ(sections->findText(QStringLiteral("A")), 1);

    // The class stays chosen and has a student, so it is the search text that empties the roster.
    screen.setSearchText(QStringLiteral("nobody"));
    ASSERT_TRUE(waitUntil([&] { return screen.state() == QLatin1String("empty"); }, 10000));
    QStringList shown;
    for (auto *label : screen.findChildren<QLabel *>()) {
        shown << label->text();
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("No students match the class, section or search.")));
    // The empty state has to speak in the office's words, so the name of an internal field must
    // not turn up in any label.
    EXPECT_FALSE(shown.join(QLatin1Char(' ')).contains(QStringLiteral("schoolId")));
}

// Marked from a roster of "All sections" (or of all classes), each record carries its student's own class
// and section, never the roster's filter.
TEST_F(AttendanceScreensTest, ARecordCarriesTheStudentsOwnClassAndSection)
{
    // Same class, different sections. The class is set below and the section is not, so both
    // students share one roster while their records must differ in section.
    students->add(QStringLiteral("k1"), QStringLiteral("Asha"), QStringLiteral("c5"), QStringLiteral("sec-a"));
    students->add(QStringLiteral("k2"), QStringLiteral("Ravi"), QStringLiteral("c5"), QStringLiteral("sec-b"));
    signIn(auth::UserRole::schoolAdmin);
    attendance::StudentAttendanceScreen screen(*container);
    screen.setClassText(QStringLiteral("c5"));
    ASSERT_TRUE(waitUntil([&] { return screen.state() == QLatin1String("roster") && screen.model()->rowCount() == 2; }))
        << screen.state().toStdString();
    int settled = 0;
    // Only successful saves are counted. A failed one leaves the count short, and the wait below
    // then times out instead of passing.
    QObject::connect(&screen, &attendance::AttendanceMarkingScreen::pickSettled, [&](const QString &, bool ok) {
        settled += ok ? 1 : 0;
    });
    pick(screen, 0, AttendanceStatus::present);
    pick(screen, 1, AttendanceStatus::absent);
    // Both conditions are needed: the count shows that two picks succeeded, and savesRunning shows
    // that no save is still writing when the store is read.
    ASSERT_TRUE(waitUntil([&] { return settled == 2 && screen.savesRunning() == 0; }));
    // Keyed by student, because the picks go by row and neither the roster's nor the store's order
    // is assumed. A record without a class or section becomes an empty string and fails the
    // comparison.
    QMap<QString, QPair<QString, QString>> stored;
    for (const auto &r : storedOn(screen.day())) {
        stored.insert(r.targetId, {r.classId.value_or(QString()), r.sectionId.value_or(QString())});
    }
    EXPECT_EQ(stored.value(QStringLiteral("k1")), (QPair<QString, QString> {QStringLiteral("c5"), QStringLiteral("sec-a")}));
    EXPECT_EQ(stored.value(QStringLiteral("k2")), (QPair<QString, QString> {QStringLiteral("c5"), QStringLiteral("sec-b")}));
}

// "Mark all present" marks everyone not marked yet; a pick made before stays.
TEST_F(AttendanceScreensTest, MarkAllPresentKeepsThePicksMadeBefore)
{
    addClass(4);
    signIn(auth::UserRole::teacher);
    auto screen = openClass();
    ASSERT_EQ(screen->model()->rowCount(), 4);
    int settled = 0;
    QObject::connect(screen.get(), &attendance::AttendanceMarkingScreen::pickSettled, [&](const QString &, bool ok) {
        settled += ok ? 1 : 0;
    });
    pick(*screen, 1, AttendanceStatus::absent);
    // The single pick is let through first, so it is a stored mark, not a save under way, that
    // "Mark all present" meets.
    ASSERT_TRUE(waitUntil([&] { return settled == 1; }));
    QPushButton *markAll = nullptr;
    // The button is found by its caption, so the test goes through the same click as the user and
    // breaks if the caption changes.
    for (QPushButton *button : screen->findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Mark all present")) {
            markAll = button;
        }
    }
    ASSERT_NE(markAll, nullptr);
    markAll->click();
    // The count goes from 1 to 4: three saves for the unmarked rows, none for the row picked
    // before.
    ASSERT_TRUE(waitUntil([&] { return settled == 4 && screen->savesRunning() == 0; }));
    QMap<QString, AttendanceStatus> stored;
    for (const auto &r : storedOn(screen->day())) {
        stored.insert(r.targetId, r.status);
    }
    ASSERT_EQ(stored.size(), 4);
    const QString absentee = screen->model()->people()[1].id;
    // Walks the four stored marks: the student of row 1 must still be absent and the other three
    // present.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        EXPECT_EQ(it.value(), it.key() == absentee ? AttendanceStatus::absent : AttendanceStatus::present) << it.key().toStdString();
    }
}

// A student moved to another section (then to another class) since her former one marked the day: her new
// register shows that mark and where it was taken; "Mark all present" leaves it as it is and says so; the
// office's deliberate pick changes it (told, the mark staying the class's it was taken in), a teacher of the
// new class is told to ask the office.
TEST_F(AttendanceScreensTest, AMovedStudentsMarkOfTheDayShowsWhereItWasTakenAndIsNotMarkedOver)
{
    students->add(QStringLiteral("k1"), QStringLiteral("Asha"), QStringLiteral("c5"), QStringLiteral("sec-a"));
    students->add(QStringLiteral("k2"), QStringLiteral("Ravi"), QStringLiteral("c5"), QStringLiteral("sec-b"));
    signIn(auth::UserRole::schoolAdmin);
    // Waits for the row count as well as the state, so that a roster of the wrong size is not
    // taken for the finished one. An empty section id opens the whole class.
    const auto open = [&](const QString &classId, const QString &sectionId, int rows) {
        auto screen = std::make_unique<attendance::StudentAttendanceScreen>(*container);
        screen->show();
        screen->setClassText(classId);
        screen->setSectionText(sectionId);
        EXPECT_TRUE(waitUntil([&] { return screen->state() == QLatin1String("roster") && screen->model()->rowCount() == rows; }))
            << screen->state().toStdString();
        return screen;
    };
    // Filled from the first screen below and captured by reference in storedOf, so storedOf must
    // not be used before that screen has been opened.
    QDate day;
    // Reads the store again at each call and returns a copy, or an empty optional when the student
    // has no mark that day. Both return statements must have the same type, because the lambda's
    // return type is deduced from them.
    const auto storedOf = [&](const QString &id) {
        for (const auto &r : storedOn(day)) {
            if (r.targetId == id) {
                return std::optional(r);
            }
        }
        return std::optional<attendance::AttendanceRecord>();
    };
    // Declared outside the block since the count runs on over two screens: 1 after the first mark,
    // 2 after marking all, 3 after the office's change.
    int settled = 0;
    {
        // The block destroys this screen before the student is moved, so the new register has to
        // find the mark in the store and can't have it from an open roster.
        auto before = open(QStringLiteral("c5"), QStringLiteral("sec-a"), 1);
        day = before->day();
        QObject::connect(before.get(), &attendance::AttendanceMarkingScreen::pickSettled, [&](const QString &, bool ok) {
            settled += ok ? 1 : 0;
        });
        pick(*before, 0, AttendanceStatus::absent);
        ASSERT_TRUE(waitUntil([&] { return settled == 1 && before->savesRunning() == 0; }));
    }
    // Index 0 is the student added first, k1. Her record moves to section B while the mark already
    // stored keeps section A, and the rest of the test depends on that difference.
    students->all[0].sectionId = QStringLiteral("sec-b");

    auto screen = open(QStringLiteral("c5"), QStringLiteral("sec-b"), 2);
    QObject::connect(screen.get(), &attendance::AttendanceMarkingScreen::pickSettled, [&](const QString &, bool ok) {
        settled += ok ? 1 : 0;
    });
    // The row is looked up by id because the two students' order in the roster is not assumed;
    // rowOf must give 0 or more for someone who is in it.
    const int asha = screen->model()->rowOf(QStringLiteral("k1"));
    ASSERT_GE(asha, 0);
    // The marks may reach the model after the names do, so the status is waited for before the
    // checks that depend on it.
    ASSERT_TRUE(waitUntil([&] { return screen->model()->shownStatus(QStringLiteral("k1")) == AttendanceStatus::absent; }));
    EXPECT_EQ(screen->model()->takenElsewhere(QStringLiteral("k1")), QStringLiteral("c5-sec-a"));
    EXPECT_EQ(screen->model()->index(asha, attendance::AttendanceRosterModel::kStatusColumn).data().toString(),
              QStringLiteral("Absent \u00b7 marked in c5-sec-a"));

    // Closes earlier toasts, so the text read next can only come from this action.
    closeToasts();
    // The return value counts the students marked now: two rows, one already marked in section A,
    // leaves 1. The toast has to give that number and mention the one left out.
    EXPECT_EQ(screen->markAllPresent(), 1);
    EXPECT_EQ(shownToast(), QStringLiteral("Marked 1 present. 1 student marked in another class today keeps that mark."));
    ASSERT_TRUE(waitUntil([&] { return settled == 2 && screen->savesRunning() == 0; }));
    // Asserted first because the lines below dereference both optionals.
    ASSERT_TRUE(storedOf(QStringLiteral("k1")) && storedOf(QStringLiteral("k2")));
    EXPECT_EQ(storedOf(QStringLiteral("k1"))->status, AttendanceStatus::absent);
    EXPECT_EQ(storedOf(QStringLiteral("k1"))->sectionId.value_or(QString()), QStringLiteral("sec-a"));
    EXPECT_EQ(storedOf(QStringLiteral("k2"))->status, AttendanceStatus::present);

    // The office changes it on purpose: told, and the mark stays section A's.
    closeToasts();
    // The same row that marking all skipped. A single pick by the office counts as deliberate and
    // does overwrite the mark.
    pick(*screen, asha, AttendanceStatus::late);
    ASSERT_TRUE(waitUntil([&] { return settled == 3 && screen->savesRunning() == 0; }));
    EXPECT_EQ(shownToast(), QStringLiteral("Changed Asha Kumar's mark taken in c5-sec-a to Late"));
    EXPECT_EQ(storedOf(QStringLiteral("k1"))->status, AttendanceStatus::late);
    // The status changed but the section did not: overwriting must not move the mark into the
    // register it was changed from.
    EXPECT_EQ(storedOf(QStringLiteral("k1"))->sectionId.value_or(QString()), QStringLiteral("sec-a"));
    screen.reset();

    // Moved on to class 6: its teacher sees the mark, and is told to ask the office.
    students->all[0].classId = QStringLiteral("c6");
    // Her record covers c6 and has the uid she signs in with, so she may mark this class, yet not
    // a mark taken in another one.
    teacherRepo->add(QStringLiteral("t6"), QStringLiteral("Kavya")).assignedClassIds = {QStringLiteral("c6")};
    signIn(auth::UserRole::teacher, QStringLiteral("t6"));
    auto theirs = open(QStringLiteral("c6"), QString(), 1);
    ASSERT_TRUE(waitUntil([&] { return theirs->model()->shownStatus(QStringLiteral("k1")) == AttendanceStatus::late; }));
    EXPECT_EQ(theirs->model()->takenElsewhere(QStringLiteral("k1")), QStringLiteral("c5-sec-a"));
    closeToasts();
    // The only row carries a mark from another class, so there is nobody to mark and the count is
    // 0.
    EXPECT_EQ(theirs->markAllPresent(), 0);
    // The model accepts the edit, as pick asserts, but the screen answers with a message instead
    // of a save.
    pick(*theirs, 0, AttendanceStatus::present);
    EXPECT_EQ(shownToast(), QStringLiteral("Asha Kumar's mark of this day was taken in c5-sec-a. Ask the office or that "
                                           "class's teacher to change it."));
    // Checked without waiting, to show that no save was started. The row and the store must
    // therefore still say Late.
    EXPECT_EQ(theirs->savesRunning(), 0);
    EXPECT_EQ(theirs->model()->shownStatus(QStringLiteral("k1")), AttendanceStatus::late);
    EXPECT_EQ(storedOf(QStringLiteral("k1"))->status, AttendanceStatus::late);
}

// Runs the dashboard once for each kind of account and compares heading, cards and number of
// chips. The cards are compared as an ordered list of title and route, so a card that is missing,
// added, moved or sent elsewhere fails the case.
TEST_F(AttendanceScreensTest, DashboardCardsFollowThePermissions)
{
    const QString base = QStringLiteral("/dashboard/attendance");
    struct Case
    {
        const char *name;
        // No value means nobody is signed in: the loop then sets the unauthenticated state instead
        // of calling signIn.
        std::optional<auth::UserRole> role;
        QString heading;
        QList<QPair<QString, QString>> cards;
        int chips;
    };
    const std::vector<Case> cases {
        {"administrator", auth::UserRole::schoolAdmin, QStringLiteral("Attendance Management"),
         {{QStringLiteral("Student Attendance"), base + QStringLiteral("/students")},
          {QStringLiteral("Teacher Attendance"), base + QStringLiteral("/teachers")},
          {QStringLiteral("Staff Attendance"), base + QStringLiteral("/staff")},
          {QStringLiteral("Reports"), base + QStringLiteral("/reports")}},
         8},
        {"parent (own children's records)", auth::UserRole::parent, QStringLiteral("My Attendance"),
         {{QStringLiteral("Student Attendance"), base + QStringLiteral("/students")},
          {QStringLiteral("Teacher Attendance"), base + QStringLiteral("/teachers")},
          {QStringLiteral("Reports"), base + QStringLiteral("/reports")}},
         0},
        {"student", auth::UserRole::student, QStringLiteral("My Attendance"),
         {{QStringLiteral("My Attendance Record"), base + QStringLiteral("/students")}}, 0},
        {"librarian", auth::UserRole::librarian, QStringLiteral("My Attendance"),
         {{QStringLiteral("My Attendance Record"), base + QStringLiteral("/staff")}}, 0},
        {"signed out", std::nullopt, QStringLiteral("My Attendance"),
         {{QStringLiteral("My Attendance Record"), base + QStringLiteral("/staff")}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.role) {
            signIn(*c.role);
        } else {
            container->read(auth::authProvider.notifier()).setState(auth::AuthState::unauthenticated());
        }
        QStringList visited;
        // The callback stands in for navigation and notes the route asked for.
        attendance::AttendanceDashboardScreen screen(*container, [&](const QString &to) { visited << to; });
        EXPECT_EQ(screen.heading(), c.heading);
        EXPECT_EQ(screen.cards(), c.cards);
        EXPECT_EQ(screen.chips().size(), c.chips);
        // Opens the last card by its title. For the administrator that is "Reports", so the one
        // route noted has to be /dashboard/attendance/reports.
        screen.open(c.cards.last().first);
        EXPECT_EQ(visited, QStringList {c.cards.last().second});
    }
}

// Follows sixty marks from the roster through the local store and the upload queue to the back
// end. The connection is switched on only after the local checks, so these show that marking works
// without it and that nothing is lost or doubled on the way.
TEST_F(AttendanceScreensTest, AClassOfSixtyMarkedOfflineIsUploadedOnceOnline)
{
    addClass(60);
    signIn(auth::UserRole::teacher);
    auto screen = openClass();
    ASSERT_EQ(screen->model()->rowCount(), 60);
    const QDate today = screen->day();
    int settled = 0;
    QObject::connect(screen.get(), &attendance::AttendanceMarkingScreen::pickSettled, [&](const QString &, bool ok) {
        settled += ok ? 1 : 0;
    });
    for (int row = 0; row < 60; ++row) {
        // Rows 0, 10, 20, 30, 40 and 50 are absent, which makes 6 absent and 54 present. The mix
        // would show a status saved for the wrong student.
        pick(*screen, row, row % 10 == 0 ? AttendanceStatus::absent : AttendanceStatus::present);
        // The row shows the pick at once, before the save completes.
        EXPECT_EQ(screen->model()->shownStatus(screen->model()->people()[size_t(row)].id),
                  row % 10 == 0 ? AttendanceStatus::absent : AttendanceStatus::present);
    }
    ASSERT_TRUE(waitUntil([&] { return settled == 60 && screen->savesRunning() == 0; }, 20000));
    auto records = storedOn(today);
    ASSERT_EQ(records.size(), 60u);
    // Sixty records could still hide one student stored twice and another missing; sixty different
    // ids rule that out.
    QSet<QString> targets;
    for (const auto &r : records) {
        targets.insert(r.targetId);
        // The field is optional, and an empty optional is not equal to any string, so a record
        // without a class fails here.
        EXPECT_EQ(r.classId, QStringLiteral("10"));
        EXPECT_EQ(r.sectionId, QStringLiteral("A"));
    }
    EXPECT_EQ(targets.size(), 60);
    // Each saved mark has left one item in the queue for the later upload.
    EXPECT_EQ(queueItems().size(), 60u);

    // A second pick of the same day replaces the first record.
    const QString first = screen->model()->people()[0].id;
    pick(*screen, 0, AttendanceStatus::late);
    // The 61st successful save belongs to a student who already has a record. The day must still
    // hold 60 records, with hers changed to Late.
    ASSERT_TRUE(waitUntil([&] { return settled == 61; }));
    records = storedOn(today);
    ASSERT_EQ(records.size(), 60u);
    const auto it = std::find_if(records.begin(), records.end(), [&](const auto &r) { return r.targetId == first; });
    ASSERT_NE(it, records.end());
    EXPECT_EQ(it->status, AttendanceStatus::late);
    ASSERT_TRUE(waitUntil([&] { return screen->model()->shownStatus(first) == AttendanceStatus::late; }));

    // Online, the synchronisation uploads one document per student and day.
    setOnline(true);
    // The call is waited for, and the back end is then polled until it holds the 60 documents.
    wait(bootstrap->syncManager()->syncAll(true, QStringLiteral("s1")));
    ASSERT_TRUE(waitUntil([&] {
        // A count that fails reads as 0, so the loop simply asks again until time runs out.
        return wait(platform->cloud->count(platform::Query(QStringLiteral("attendance")))).value_or(0) == 60;
    }, 20000));
    int uploaded = 0;
    for (const auto &r : records) {
        // The record's id is also the document's id, which lets each local record be looked up
        // directly. The records were read again after the second pick, so the changed student is
        // expected as "late" in the back end too.
        const auto doc = cloudDoc(QStringLiteral("attendance/") + r.id);
        ASSERT_TRUE(doc.has_value()) << r.id.toStdString();
        EXPECT_EQ((*doc)["status"], r.targetId == first ? "late" : attendance::attendanceStatusName(r.status).toStdString());
        ++uploaded;
    }
    EXPECT_EQ(uploaded, 60);
}

// The picker and the roster say the statuses as the office does; the records keep the names every reader of
// attendance expects.
TEST_F(AttendanceScreensTest, TheStatusPickerSaysTheOfficesWordsAndStoresTheNames)
{
    students->add(QStringLiteral("st1"), QStringLiteral("Ravi"));
    signIn(auth::UserRole::teacher);
    auto screen = openClass();
    screen->show();
    auto *roster = screen->findChild<presentation::DataList *>(QStringLiteral("attendanceRoster"));
    ASSERT_NE(roster, nullptr);
    QTableView *view = roster->view();
    int settled = 0;
    QObject::connect(screen.get(), &attendance::AttendanceMarkingScreen::pickSettled,
                     [&](const QString &, bool ok) { settled += ok ? 1 : 0; });
    // Pairs of the word shown and the name stored. Neighbouring cases differ, so each turn is a
    // real change of status and not a repeat of the one before.
    const std::tuple<const char *, const char *> cases[] = {
        {"Half day", "halfDay"}, {"Absent", "absent"}, {"Late", "late"}, {"Leave", "leave"}, {"Present", "present"}};
    for (const auto &[word, stored] : cases) {
        SCOPED_TRACE(word);
        const QModelIndex at = view->model()->index(0, attendance::AttendanceRosterModel::kStatusColumn);
        view->edit(at);
        QComboBox *box = nullptr;
        // Assigns and tests in one step, because the editor is created by the view and may not
        // exist at once.
        ASSERT_TRUE(waitUntil([&] { return (box = view->findChild<QComboBox *>(QStringLiteral("attendanceStatusEditor"))) != nullptr; }));
        QStringList offered;
        for (int i = 0; i < box->count(); ++i) {
            offered << box->itemText(i);
        }
        // Compared as a list: the picker's order is part of what the office sees.
        EXPECT_EQ(offered, (QStringList {"Present", "Absent", "Late", "Half day", "Leave"}));
        const int index = box->findText(QString::fromLatin1(word));
        ASSERT_GE(index, 0);
        // Closes the drop-down list in case it is open, so that it does not stay in the way of the
        // choice made in code.
        box->hidePopup();
        box->setCurrentIndex(index);
        const int before = settled;
        // Qt sends activated only when a user chooses an entry, not on setCurrentIndex, so the
        // test sends it itself to commit the choice. The count is taken before this, since the
        // save can't start earlier.
        emit box->activated(index);
        ASSERT_TRUE(waitUntil([&] { return settled == before + 1 && screen->savesRunning() == 0; }));
        EXPECT_EQ(at.data().toString(), QString::fromLatin1(word));
        QStringList names;
        for (const Json &row : attendanceRows()) {
            names << QString::fromStdString(row["payload"].value("status", std::string()));
        }
        // One name only: each pick has to replace the student's record, not add another.
        EXPECT_EQ(names, QStringList {QString::fromLatin1(stored)});
        // The view removes an editor with a delay. Without this wait the next turn could find the
        // old box by its name and work on that one.
        ASSERT_TRUE(waitUntil([&] { return view->findChild<QComboBox *>(QStringLiteral("attendanceStatusEditor")) == nullptr; }));
    }
}

// Makes one save succeed, ends the session while the screen stays open, and picks again. The
// refused pick must give an error message and put the row back to its stored status, so that the
// screen never shows a mark that was not kept.
TEST_F(AttendanceScreensTest, AFailedSaveIsShownAndTheRowReturnsToItsStoredStatus)
{
    students->add(QStringLiteral("st1"), QStringLiteral("Ravi"));
    teacherRepo->add(QStringLiteral("t1"), QStringLiteral("Meena"));
    // Both the student screen (a teacher's) and the teacher roster (the office's) await their saves.
    for (const bool teacherScreen : {false, true}) {
        SCOPED_TRACE(teacherScreen ? "teacher roster" : "student screen");
        signIn(teacherScreen ? auth::UserRole::schoolAdmin : auth::UserRole::teacher);
        // Held by the base class of both screens, so the same steps check the student roster and
        // the teacher roster.
        std::unique_ptr<attendance::AttendanceMarkingScreen> screen;
        if (teacherScreen) {
            screen = std::make_unique<attendance::TeacherAttendanceRosterScreen>(*container);
        } else {
            screen = std::make_unique<attendance::StudentAttendanceScreen>(*container);
        }
        screen->show();
        ASSERT_TRUE(waitUntil([&] { return screen->state() == QLatin1String("roster"); }));
        const QString person = screen->model()->people()[0].id;
        bool saved = false;
        QObject::connect(screen.get(), &attendance::AttendanceMarkingScreen::pickSettled,
                         [&](const QString &, bool ok) { saved = ok; });
        // A first successful save gives the row a stored status to return to; without it there
        // would be nothing to compare with after the refusal.
        pick(*screen, 0, AttendanceStatus::present);
        ASSERT_TRUE(waitUntil([&] { return saved; }));
        // The account is signed out under the screen: the save is refused.
        screen->model()->setStored(person, AttendanceStatus::present);
        // Sets the state directly on the provider, so the session ends without closing the screen.
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::unauthenticated());
        bool refused = false;
        // A second connection beside the first, with the sense reversed: it is the failed save
        // that ends the wait.
        QObject::connect(screen.get(), &attendance::AttendanceMarkingScreen::pickSettled,
                         [&](const QString &, bool ok) { refused = !ok; });
        closeToasts();
        // Fixes the row's stored status again after the sign-out, so the last check has a known
        // starting point.
        screen->model()->setStored(person, AttendanceStatus::present);
        pick(*screen, 0, AttendanceStatus::absent);
        ASSERT_TRUE(waitUntil([&] { return refused; }));
        EXPECT_EQ(shownToast(), QStringLiteral("Failed to save attendance: Not authenticated"));
        EXPECT_EQ(screen->model()->shownStatus(person), AttendanceStatus::present);
        closeToasts();
    }
}

// A pupil or parent gets a read-only list in place of the marking roster: ownModel is filled and
// model is null. A teacher gets the same for the teacher and staff rosters but keeps the student
// roster, and with nobody signed in the page is denied.
TEST_F(AttendanceScreensTest, WithoutTheManageRightTheScreensShowTheOwnRecordReadOnly)
{
    const QDateTime day(QDate(2026, 3, 4), QTime(0, 0), Qt::LocalTime);
    // "other" belongs to neither account below, so it would raise the row count if the list were
    // not limited to the user's own records.
    for (const char *target : {"kid1", "kid2", "other"}) {
        auto r = attendanceOf(QString::fromLatin1(target), day, AttendanceStatus::absent);
        r.id = QStringLiteral("a-") + QString::fromLatin1(target);
        wait(attendanceRepo->saveRecord(r));
    }
    parents::Parent parent;
    parent.id = QStringLiteral("p1");
    parent.linkedStudentIds = {QStringLiteral("kid1"), QStringLiteral("kid2")};
    parentRepo->byId.insert(parent.id, parent);
    struct Case
    {
        const char *name;
        auth::UserRole role;
        QString uid;
        int rows;
    };
    // The student is matched by uid, kid1, which gives one row. The parent goes through the two
    // linked children, which gives two.
    for (const Case &c : {Case {"student: their own", auth::UserRole::student, QStringLiteral("kid1"), 1},
                          Case {"parent: their children's", auth::UserRole::parent, QStringLiteral("p1"), 2}}) {
        SCOPED_TRACE(c.name);
        signIn(c.role, c.uid);
        attendance::StudentAttendanceScreen screen(*container);
        EXPECT_EQ(screen.state(), QStringLiteral("own"));
        ASSERT_NE(screen.ownList(), nullptr);
        EXPECT_EQ(screen.model(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return screen.ownList()->state() == presentation::DataList::State::ready; }));
        EXPECT_EQ(screen.ownModel()->rowCount(), c.rows);
        EXPECT_EQ(screen.ownModel()->data(screen.ownModel()->index(0, 1)).toString(), QStringLiteral("Absent"));
        // Column 0 is the date with the day first, so 4 March 2026 reads 04/03/2026; column 1 is
        // the status in words.
        EXPECT_EQ(screen.ownModel()->data(screen.ownModel()->index(0, 0)).toString(), QStringLiteral("04/03/2026"));
        EXPECT_EQ(screen.ownModel()->columnCount(), 3) << "a pupil's days name the class";
    }
    // A teacher marks her students; the teacher and staff rosters, which decide pay, are the office's: she
    // sees her own record there.
    signIn(auth::UserRole::teacher, QStringLiteral("t1"));
    {
        attendance::TeacherAttendanceRosterScreen teachersRoster(*container);
        EXPECT_EQ(teachersRoster.state(), QStringLiteral("own"));
        EXPECT_EQ(teachersRoster.model(), nullptr);
        // Her own days have no class: no empty column for one.
        ASSERT_NE(teachersRoster.ownModel(), nullptr);
        EXPECT_EQ(teachersRoster.ownModel()->columnCount(), 2);
        attendance::StaffAttendanceScreen staffRoster(*container);
        EXPECT_EQ(staffRoster.state(), QStringLiteral("own"));
        // The counterpart for the same account: where she does have the right to mark, the marking
        // model exists.
        attendance::StudentAttendanceScreen studentRoster(*container);
        EXPECT_NE(studentRoster.model(), nullptr);
    }
    container->read(auth::authProvider.notifier()).setState(auth::AuthState::unauthenticated());
    attendance::StaffAttendanceScreen refused(*container);
    // With no account there is no own record to fall back on, so the state is "denied" and not
    // "own".
    EXPECT_EQ(refused.state(), QStringLiteral("denied"));
    EXPECT_EQ(refused.errorText(), QStringLiteral("Permission denied"));
}

// A parent joined to the record the office made: her profile names that record, whose children are hers.
TEST_F(AttendanceScreensTest, AParentsOwnRecordFollowsTheParentRecordHerProfileNames)
{
    const QDateTime day(QDate(2026, 3, 4), QTime(0, 0), Qt::LocalTime);
    for (const char *target : {"kid1", "other"}) {
        auto r = attendanceOf(QString::fromLatin1(target), day, AttendanceStatus::absent);
        r.id = QStringLiteral("a-") + QString::fromLatin1(target);
        wait(attendanceRepo->saveRecord(r));
    }
    parents::Parent parent;
    // Differs from the uid p9 she signs in with, so looking the parent up by uid would not find
    // this record.
    parent.id = QStringLiteral("office-parent");
    parent.linkedStudentIds = {QStringLiteral("kid1")};
    parentRepo->byId.insert(parent.id, parent);
    // The path to follow is uid p9, the profile users/p9, its parentRecordId "office-parent", and
    // from there the linked child kid1. The profile has to be written before she signs in and the
    // screen is built.
    ASSERT_TRUE(wait(faulty->set(QStringLiteral("users/p9"), Json {{"role", "parent"}, {"schoolId", "s1"},
                                                                   {"parentRecordId", "office-parent"}}))
                    .has_value());
    signIn(auth::UserRole::parent, QStringLiteral("p9"));
    attendance::StudentAttendanceScreen screen(*container);
    ASSERT_NE(screen.ownList(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return screen.ownList()->state() == presentation::DataList::State::ready; }));
    // One row: kid1's. The mark of "other" is in the same store and must stay out.
    ASSERT_EQ(screen.ownModel()->rowCount(), 1);
    EXPECT_EQ(screen.ownModel()->data(screen.ownModel()->index(0, 0)).toString(), QStringLiteral("04/03/2026"));
}

// Shows that the own record is read from the back end when there is a connection, and that the
// link between parent and child limits those rows as well.
TEST_F(AttendanceScreensTest, OnlineTheOwnRecordReadsTheBackEndsMarks)
{
    // Marks taken on another machine are in the back end only: this machine's store holds none of them.
    const QDateTime day(QDate(2026, 3, 5), QTime(0, 0), Qt::LocalTime);
    for (const char *target : {"kid1", "kid2"}) {
        auto r = attendanceOf(QString::fromLatin1(target), day, AttendanceStatus::late);
        r.id = QStringLiteral("c-") + QString::fromLatin1(target);
        ASSERT_TRUE(wait(attendanceCloud->saveRecord(r)).has_value());
    }
    // Makes sure of the starting point: with the local store empty, a row shown later can only
    // have come from the back end.
    ASSERT_TRUE(attendanceRows().empty());
    parents::Parent parent;
    parent.id = QStringLiteral("p1");
    parent.linkedStudentIds = {QStringLiteral("kid1")};
    parentRepo->byId.insert(parent.id, parent);
    setOnline(true);
    signIn(auth::UserRole::parent, QStringLiteral("p1"));
    attendance::StudentAttendanceScreen screen(*container);
    ASSERT_NE(screen.ownList(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return screen.ownList()->state() == presentation::DataList::State::ready; }));
    // Two marks are in the back end, but only kid1 is linked to this parent, so one row is right.
    ASSERT_EQ(screen.ownModel()->rowCount(), 1);
    EXPECT_EQ(screen.ownModel()->data(screen.ownModel()->index(0, 0)).toString(), QStringLiteral("05/03/2026"));
    EXPECT_EQ(screen.ownModel()->data(screen.ownModel()->index(0, 1)).toString(), QStringLiteral("Late"));
}

// Writes a cover for today, opens a new screen and compares the banner's exact text, once with no
// cover, once with the user as the absent teacher and once with the user as the substitute.
TEST_F(AttendanceScreensTest, TheSubstituteBannerNamesTheCoverOfTheDay)
{
    students->add(QStringLiteral("st1"), QStringLiteral("Ravi"));
    teacherRepo->add(QStringLiteral("t2"), QStringLiteral("Kiran"));
    teacherRepo->add(QStringLiteral("t9"), QStringLiteral("Suresh"));
    teachers::TeacherSubstituteService covers(faulty, QStringLiteral("s1"));
    // The cover's day comes from the test's clock. Start and end are the same moment, so the cover
    // is for this one day.
    const QDateTime today = clock->now();
    struct Case
    {
        const char *name;
        std::optional<teachers::SubstituteAssignmentRequest> cover;
        QString banner;
    };
    // The first id is the teacher who is absent and the second the one who covers, followed by
    // start, end and reason. Swapping the two ids would turn this case into the next one.
    teachers::SubstituteAssignmentRequest mine {QStringLiteral("u1"), QStringLiteral("t9"), today, today,
                                                QStringLiteral("Absent"), std::nullopt, std::nullopt};
    teachers::SubstituteAssignmentRequest byMe {QStringLiteral("t2"), QStringLiteral("u1"), today, today,
                                                QStringLiteral("On Leave"), std::nullopt, std::nullopt};
    const std::vector<Case> cases {
        {"no cover", std::nullopt, QString()},
        // The substitute by name; the user's own record is not among the teachers, so its id stays.
        {"the user's class is covered",
         mine,
         QStringLiteral("Substitute cover active: Suresh Iyer covering primary u1 (Absent). Attendance is attributed "
                        "under substitute period.")},
        {"the user covers another teacher", byMe,
         QStringLiteral("You are covering as substitute for another teacher today.")},
    };
    signIn(auth::UserRole::teacher);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Kept so that the cover can be cleared at the end of the turn; otherwise the next case
        // would begin with two covers for the same day.
        std::optional<teachers::TeacherSubstituteAssignment> written;
        if (c.cover) {
            auto assigned = wait(covers.assign(*c.cover));
            ASSERT_TRUE(assigned.has_value());
            written = *assigned;
        }
        attendance::StudentAttendanceScreen screen(*container);
        if (c.banner.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return screen.state() == QLatin1String("roster"); }));
            // A banner that must not appear can't be waited for, so a short pause after the roster
            // is ready gives a wrong one time to show up.
            QTest::qWait(100);
        } else {
            ASSERT_TRUE(waitUntil([&] { return !screen.bannerText().isEmpty(); }))
                << screen.state().toStdString() << ' ' << screen.errorText().toStdString();
        }
        EXPECT_EQ(screen.bannerText(), c.banner);
        if (written) {
            ASSERT_TRUE(wait(covers.clear(written->id)).has_value());
        }
    }
}

// No device of these methods is connected to a desktop: each page says the method is not available here,
// offers no button that could report a scan as done, and records nothing.
TEST_F(AttendanceScreensTest, MethodPagesSayTheyAreNotAvailableAndRecordNothing)
{
    signIn(auth::UserRole::schoolAdmin);
    const std::vector<std::pair<attendance::AttendanceMethodScreen::Method, QString>> pages {
        {attendance::AttendanceMethodScreen::Method::qr, QStringLiteral("QR scanning is not available on this desktop.")},
        {attendance::AttendanceMethodScreen::Method::face,
         QStringLiteral("Face recognition is not available on this desktop.")},
        {attendance::AttendanceMethodScreen::Method::rfid, QStringLiteral("RFID attendance is not available on this desktop.")},
        {attendance::AttendanceMethodScreen::Method::biometric,
         QStringLiteral("Biometric attendance is not available on this desktop.")},
        {attendance::AttendanceMethodScreen::Method::gps, QStringLiteral("GPS attendance is not available on this desktop.")},
    };
    for (const auto &[method, message] : pages) {
        attendance::AttendanceMethodScreen page(method);
        page.show();
        SCOPED_TRACE(message.toStdString());
        // The accessor and the labels are both checked: the first alone would pass even if the
        // message never reached the page.
        EXPECT_EQ(page.unavailableText(), message);
        QStringList shown;
        for (auto *label : page.findChildren<QLabel *>()) {
            shown << label->text();
        }
        EXPECT_TRUE(shown.contains(message));
        // The stem matches "Simulate", "Simulated" and "Simulation" alike.
        EXPECT_FALSE(shown.join(QLatin1Char(' ')).contains(QStringLiteral("Simulat")));
        for (auto *button : page.findChildren<QPushButton *>()) {
            // isVisibleTo asks about the button relative to its page, so a button hidden on
            // purpose is passed over. ADD_FAILURE lets the loop go on, and further unexpected
            // buttons are reported as well.
            if (button->isVisibleTo(&page) && button->text() != QStringLiteral("Refresh")) {
                ADD_FAILURE() << "unexpected action " << button->text().toStdString();
            }
        }
        EXPECT_TRUE(shownToast().isEmpty());
    }
    QStringList visited;
    attendance::AttendanceReportsScreen reports([&](const QString &to) { visited << to; });
    reports.show();
    // The export button has to lead to the reports page through the callback, and not produce a
    // file or a record.
    reports.findChild<QPushButton *>(QStringLiteral("attendanceExport:Auto Attendance Reports PDF"))->click();
    EXPECT_EQ(visited, QStringList {QStringLiteral("/dashboard/attendance/reports")});
    // Checked after the five pages and the export, so a row or a queued upload left by any of them
    // would show here.
    EXPECT_TRUE(attendanceRows().empty());
    EXPECT_TRUE(queueItems().empty());
}

// The reports pages of attendance and homework announce no report they do not make: nothing on them says
// "Generating" and makes nothing.
TEST_F(AttendanceScreensTest, ReportsPagesAnnounceNoReportTheyDoNotMake)
{
    // The callbacks do nothing: a card may ask to navigate, and this test looks only at what the
    // page itself says.
    attendance::AttendanceReportsScreen attendanceReports([](const QString &) {});
    homework::HomeworkReportsScreen homeworkReports([](const QString &) {});
    // The type is spelled out because the two pointers are of different classes and a braced list
    // would not deduce a common one.
    for (QWidget *page : std::initializer_list<QWidget *> {&attendanceReports, &homeworkReports}) {
        SCOPED_TRACE(page->objectName().toStdString());
        page->show();
        for (auto *card : page->findChildren<presentation::VeltraCard *>()) {
            // Sends the card's signal in place of a mouse click, which reaches the page's handler
            // whatever the card's position or size. The toast is read after each tap, so a later
            // one can't cover an earlier one.
            emit card->tapped();
            EXPECT_FALSE(shownToast().contains(QStringLiteral("Generating"))) << shownToast().toStdString();
        }
        QStringList shown;
        // The labels are read after the taps, so text that a tap put on the page is caught too.
        for (auto *label : page->findChildren<QLabel *>()) {
            shown << label->text();
        }
        EXPECT_FALSE(shown.join(QLatin1Char('\n')).contains(QStringLiteral("Report..."))) << shown.join(QLatin1Char('|')).toStdString();
        page->hide();
    }
}

} // namespace
