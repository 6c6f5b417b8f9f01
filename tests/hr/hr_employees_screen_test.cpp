/*
 * Drives the HR employees screen as a user would and checks the outcome in its lists, its toasts
 * and the stored documents. The tests seed records, sign in a role, then open the screen, which
 * blocks until the expected number of employees is listed. From there they type into the filters,
 * run row actions and fill dialogs. Stored records and lists follow an action with a delay, so a
 * test waits for a toast, a document or a row before it reads the next value. Where one test saves
 * several times, the toasts are cleared in between, so that an earlier message cannot satisfy a
 * later check.
 */
#include "hr_screens_support.h"

#include "core/presentation/data_list.h"
#include "core/presentation/kit_table_model.h"
#include "features/hr/presentation/hr_employees_screen.h"
#include "features/hr/presentation/hr_providers.h"
#include "features/staff/data/staff_dto.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

namespace veltra::hr {
namespace {

using test::HrRole;

// Adds what these tests share beyond the common HR fixture: opening the screen in a loaded state,
// finding rows and dialogs, and writing teacher and staff records into the test's school.
class HrEmployeesScreenTest : public test::HrScreensTest
{
protected:
    // The wait needs both conditions. With `employees` at 0 the size fits from the first moment,
    // so only the panel check proves that loading is over. The expectation is not fatal: after ten
    // seconds without a match the failure is recorded and the screen is returned all the same.
    std::unique_ptr<HrEmployeesScreen> open(providers::ProviderContainer &c, size_t employees)
    {
        auto screen = std::make_unique<HrEmployeesScreen>(c);
        screen->resize(1280, 800);
        screen->show();
        EXPECT_TRUE(test::waitUntil([&] {
            return screen->shownEmployees().size() == employees
                && screen->employeeList()->visiblePanel() != QStringLiteral("loading");
        }, 10000))
            << screen->shownEmployees().size() << " " << [&] {
                   // Runs only when the wait has failed. The ids show whether a record is missing
                   // or an unexpected one was listed, which the count alone does not tell.
                   QStringList ids;
                   for (const auto &e : screen->shownEmployees()) {
                       ids << e.id;
                   }
                   return ids.join(QLatin1Char(',')).toStdString();
               }();
        return screen;
    }
    // The index counts within the rows shown now, after search and filter, and is the one that
    // runAction() and the table model take. It can change with each refresh, so tests look it up
    // again right before they use it. -1 means that the employee is not shown.
    int rowOf(HrEmployeesScreen &screen, const QString &id)
    {
        const auto &shown = screen.shownEmployees();
        for (size_t i = 0; i < shown.size(); ++i) {
            if (shown[i].id == id) {
                return int(i);
            }
        }
        return -1;
    }
    // The dialog may appear only after the event loop has run, hence the wait. A timeout is
    // recorded as a failure, and the caller then gets whatever openDialog() holds, which can be
    // null.
    QDialog *dialogOf(HrEmployeesScreen &screen)
    {
        EXPECT_TRUE(test::waitUntil([&] { return screen.openDialog() != nullptr; }));
        return screen.openDialog();
    }
    // Finds the button by object name, so a changed caption does not matter. ASSERT_NE leaves only
    // this helper when the button is missing; the calling test carries on with the failure
    // recorded.
    static void click(QDialog *dialog, const char *button)
    {
        auto *b = dialog->findChild<QPushButton *>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        b->click();
    }
    // A teacher record as the teacher screens store it.
    void putTeacher(const QString &id, const char *first, const char *last, const char *employeeId, const char *department)
    {
        Json t = Json::object();
        // Text fields that no test looks at are still written, as empty strings, so that the
        // record has these keys with a text value in them.
        for (const char *key : {"address", "city", "country", "email", "emergencyContactName", "emergencyContactNumber",
                                "emergencyContactRelation", "employmentStatus", "gender", "mobile", "pincode",
                                "qualification", "state"}) {
            t[key] = "";
        }
        t["id"] = id.toStdString();
        t["schoolId"] = schoolId.toStdString();
        t["firstName"] = first;
        t["lastName"] = last;
        t["employeeId"] = employeeId;
        t["designation"] = "PGT";
        t["department"] = department;
        t["dateOfBirth"] = "1990-01-01T00:00:00.000";
        t["joiningDate"] = "2020-06-01T00:00:00.000";
        t["experienceYears"] = 3;
        t["active"] = true;
        t["archived"] = false;
        put(QStringLiteral("teachers/") + id, t);
    }
    // An accountant on the staff list, as the staff screens store one.
    void putStaff(const QString &path, const QString &employeeId, const QString &first, const QString &last)
    {
        staff::Staff s;
        s.employeeId = employeeId;
        s.firstName = first;
        s.lastName = last;
        s.gender = QStringLiteral("Male");
        s.role = QStringLiteral("Accountant");
        s.dateOfBirth = QDateTime(QDate(1985, 3, 9), QTime(0, 0));
        Json data = staff::StaffDto::fromDomain(s).toJson();
        // The record's id is the last part of its path. The Staff built here was never given one,
        // so the converted key is dropped and not stored as a second, different id.
        data.erase("id");
        data["schoolId"] = schoolId.toStdString();
        data["archived"] = false;
        put(path, data);
    }
    // A missing document reads as an empty object, so value() then gives its fallback. For that
    // reason many checks pass a fallback that differs from the expected value:
    // `value("joiningVerified", true)` compared with false fails if the key is absent, and does
    // not pass by accident.
    Json stored(const QString &id) { return doc(QStringLiteral("hr_employees/") + id).value_or(Json::object()); }
};

// The test data overlaps on purpose. "acad" occurs in the department of Meera, Kabir and the
// teacher Vikram Shah, but also in the names Acadia and Academy. Each tab therefore has to show by
// its own result which fields it searches.
TEST_F(HrEmployeesScreenTest, SearchAndStatusFilterPerTab)
{
    auto academic = employee(QStringLiteral("e1"), QStringLiteral("Meera"), QStringLiteral("Iyer"), QStringLiteral("Academics"));
    auto resigned = employee(QStringLiteral("e2"), QStringLiteral("Kabir"), QStringLiteral("Das"), QStringLiteral("Academics"));
    resigned.status = EmployeeStatus::resigned;
    auto arts = employee(QStringLiteral("e3"), QStringLiteral("Riya"), QStringLiteral("Sen"), QStringLiteral("Arts"));
    auto blank = employee(QStringLiteral("e4"), QString(), QStringLiteral("Nameless"), QStringLiteral("Office"));
    for (const auto &e : {academic, resigned, arts, blank}) {
        putEmployee(e);
    }
    putTeacher(QStringLiteral("t-") + code, "Acadia", "Rao", "T-7", "Science");
    putTeacher(QStringLiteral("t2-") + code, "Vikram", "Shah", "T-8", "Academics");
    // The first name goes into the document id and the employee id as well, giving "ST-Academy"
    // and "ST-Gopal", so "acad" matches one of the two accountants.
    for (const char *first : {"Academy", "Gopal"}) {
        putStaff(QStringLiteral("staff/s-") + QString::fromLatin1(first) + code, QStringLiteral("ST-") + QString::fromLatin1(first),
                 QString::fromLatin1(first), QStringLiteral("Kulkarni"));
    }
    auto &c = signIn(HrRole::schoolAdmin);
    auto screen = open(c, 4);
    // open() waits for the employees only. Teachers and staff load separately, and a search made
    // before they arrive would count rows of a half-filled tab.
    ASSERT_TRUE(test::waitUntil([&] { return screen->teacherModel()->rowCount() == 2; }, 10000));
    ASSERT_TRUE(test::waitUntil([&] { return screen->staffModel()->rowCount() == 2; }, 10000));

    // The avatar of an employee without a first name is "?"; the row carries the joining date and type.
    const int blankRow = rowOf(*screen, QStringLiteral("e4"));
    ASSERT_GE(blankRow, 0);
    EXPECT_EQ(screen->employeeModel()->row(blankRow).at(0).toString(), QStringLiteral("?"));
    EXPECT_EQ(screen->employeeModel()->row(blankRow).at(3).toString(), QStringLiteral("Joined 05/04/2025 · Permanent"));

    // "acad" finds the department on the HR tab, and only names or employee ids on the Teachers tab.
    QTest::keyClicks(screen->searchField(), QStringLiteral("acad"));
    QStringList ids;
    for (const auto &e : screen->shownEmployees()) {
        ids << e.id;
    }
    // Kabir Das (e2) is expected before Meera Iyer (e1), although e1 was stored first, so the
    // list's order is checked along with its content. Riya in "Arts" and the nameless employee in
    // "Office" drop out.
    EXPECT_EQ(ids, (QStringList {"e2", "e1"}));
    // Vikram Shah stays out although his department is "Academics". The count is asserted before
    // row 0 is read, because an empty model has no such row.
    ASSERT_EQ(screen->teacherModel()->rowCount(), 1);
    EXPECT_EQ(screen->teacherModel()->row(0).at(0).toString(), QStringLiteral("Acadia Rao"));
    ASSERT_EQ(screen->staffModel()->rowCount(), 1);
    EXPECT_EQ(screen->staffModel()->row(0).at(1).toString(), QStringLiteral("ST-Academy · Accountant"));

    // The status filter narrows the HR tab only.
    screen->searchField()->clear();
    screen->statusFilter()->setCurrentIndex(screen->statusFilter()->findText(QStringLiteral("Resigned")));
    ASSERT_EQ(screen->shownEmployees().size(), 1u);
    EXPECT_EQ(screen->shownEmployees()[0].id, QStringLiteral("e2"));
    EXPECT_EQ(screen->teacherModel()->rowCount(), 2);
    EXPECT_EQ(screen->staffModel()->rowCount(), 2);
    // None of the four employees has this status, so the list has to switch to its "empty" panel.
    screen->statusFilter()->setCurrentIndex(screen->statusFilter()->findText(QStringLiteral("Transferred")));
    EXPECT_EQ(screen->employeeList()->visiblePanel(), QStringLiteral("empty"));
    // The first entry lifts the filter: all four are back, the resigned one included.
    screen->statusFilter()->setCurrentIndex(0);
    EXPECT_EQ(screen->shownEmployees().size(), 4u);
}

// One story in several saves, where each step builds on the count before it: 0 employees at first,
// 1 after Nisha, 2 after Omar, still 2 when the wrong e-mail is refused, and 3 after Rita. A step
// added in between shifts the counts that follow.
TEST_F(HrEmployeesScreenTest, NewEmployeeDefaultsAndTheCustomLabel)
{
    putTeacher(QStringLiteral("t-") + code, "Nisha", "Rao", "T-9", "Science");
    auto &c = signIn(HrRole::hrManager);
    auto screen = open(c, 0);
    ASSERT_TRUE(test::waitUntil([&] { return screen->teacherModel()->rowCount() == 1; }, 10000));
    EXPECT_EQ(screen->employeeList()->visiblePanel(), QStringLiteral("empty"));
    ASSERT_TRUE(screen->addButton()->isEnabled());

    // Without masters: "Academics" and "Teacher" as free text, with the help line; Ctrl+N opens the dialog.
    activate(screen.get());
    screen->searchField()->setFocus();
    QTest::keySequence(screen->searchField(), QKeySequence(QStringLiteral("Ctrl+N")));
    QDialog *dialog = dialogOf(*screen);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New Employee"));
    // The type in findChild matters here. Without masters "department" is a line edit, with
    // masters a combo box of the same object name, so the lookup also checks which of the two was
    // built.
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("department"))->text(), QStringLiteral("Academics"));
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("designation"))->text(), QStringLiteral("Teacher"));
    EXPECT_NE(dialog->findChild<QLabel *>(QStringLiteral("departmentHelp")), nullptr);
    EXPECT_TRUE(dialog->findChild<QLineEdit *>(QStringLiteral("employeeCode"))->text().startsWith(QStringLiteral("EMP")));
    // The field exists from the start and is merely hidden. Choosing "Custom" further down has to
    // bring it into view.
    EXPECT_FALSE(dialog->findChild<QLineEdit *>(QStringLiteral("customEmploymentLabel"))->isVisible());
    // Wide enough for its labels and the pickers' names.
    EXPECT_GE(dialog->width(), 560);
    dialog->findChild<QLineEdit *>(QStringLiteral("employeeCode"))->setText(QStringLiteral("EMP-1"));
    // The spaces are there to show where trimming happens: the field keeps "  Nisha " as typed,
    // also after the teacher is picked, and the saved employee is called "Nisha".
    dialog->findChild<QLineEdit *>(QStringLiteral("firstName"))->setText(QStringLiteral("  Nisha "));
    // The joining date is the office's to say (payroll pays from it), never silently today's.
    auto *joined = dialog->findChild<QDateEdit *>(QStringLiteral("joiningDate"));
    ASSERT_NE(joined, nullptr);
    joined->setDate(QDate(2024, 6, 1));
    // The teacher is picked by name, never typed as an id; the picked teacher's surname fills the empty field.
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("teacherId")), nullptr);
    auto *teacherLink = dialog->findChild<QComboBox *>(QStringLiteral("teacherId"));
    ASSERT_NE(teacherLink, nullptr);
    EXPECT_EQ(teacherLink->currentText(), QStringLiteral("Not linked"));
    const int nisha = teacherLink->findText(QStringLiteral("Nisha Rao (T-9)"));
    ASSERT_GE(nisha, 0);
    teacherLink->setCurrentIndex(nisha);
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("lastName"))->text(), QStringLiteral("Rao"));
    // The first name already holds text, so picking the teacher must leave it as it is, down to
    // the spaces.
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("firstName"))->text(), QStringLiteral("  Nisha "));
    click(dialog, "save");
    ASSERT_TRUE(toastSays(QStringLiteral("Employee created with default leave balance")));
    // The toast and the list are waited for separately, since the message does not prove that the
    // new row has arrived. Only then can element 0 be read.
    ASSERT_TRUE(test::waitUntil([&] { return screen->shownEmployees().size() == 1; }, 10000));
    const HrEmployee made = screen->shownEmployees()[0];
    EXPECT_EQ(made.firstName, QStringLiteral("Nisha"));
    EXPECT_EQ(made.department, QStringLiteral("Academics"));
    EXPECT_EQ(made.designation, QStringLiteral("Teacher"));
    // Nobody touched the status or the employment type in the dialog, so probation and "Permanent"
    // are what a new employee starts with.
    EXPECT_EQ(made.status, EmployeeStatus::probation);
    EXPECT_EQ(made.joiningDate.date(), QDate(2024, 6, 1));
    EXPECT_EQ(made.contractType, QStringLiteral("Permanent"));
    EXPECT_EQ(made.teacherId.value_or(QString()), QStringLiteral("t-") + code);
    EXPECT_EQ(made.lastName, QStringLiteral("Rao"));
    EXPECT_FALSE(made.staffId.has_value());
    // Never the account of whoever saves it: Nisha's teacher record has no account, so neither has she.
    EXPECT_EQ(made.userId.value_or(QString()), QString());
    // The balance is stored under the employee's own id, which is known only once the saved
    // employee is back in the list.
    EXPECT_TRUE(doc(QStringLiteral("hr_leave_balances/") + made.id).has_value());

    // Custom with an empty label; Escape closes a dialog without saving. A teacher HR has already cannot be
    // picked a second time.
    clearToasts();
    screen->openNewEmployee();
    dialog = dialogOf(*screen);
    teacherLink = dialog->findChild<QComboBox *>(QStringLiteral("teacherId"));
    ASSERT_NE(teacherLink, nullptr);
    // Looked up by the teacher's document id, because the entry's text now carries a suffix and is
    // itself what the next check compares.
    const int again = teacherLink->findData(QStringLiteral("t-") + code);
    ASSERT_GE(again, 0);
    EXPECT_EQ(teacherLink->itemText(again), QString::fromUtf8("Nisha Rao (T-9) \u2014 already in HR"));
    // The entry stays in the list and only its enabled flag is taken away. The flag is checked
    // directly, since setCurrentIndex() would accept a disabled entry from code and prove nothing.
    EXPECT_FALSE(teacherLink->model()->flags(teacherLink->model()->index(again, 0)).testFlag(Qt::ItemIsEnabled));
    QTest::keyClick(dialog, Qt::Key_Escape);
    // The old dialog has to be gone before the next one is requested. Otherwise dialogOf() could
    // return at once with the dialog that is closing.
    EXPECT_TRUE(test::waitUntil([&] { return screen->openDialog() == nullptr; }));
    screen->openNewEmployee();
    dialog = dialogOf(*screen);
    dialog->findChild<QLineEdit *>(QStringLiteral("employeeCode"))->setText(QStringLiteral("EMP-2"));
    dialog->findChild<QLineEdit *>(QStringLiteral("firstName"))->setText(QStringLiteral("Omar"));
    auto *type = dialog->findChild<QComboBox *>(QStringLiteral("employmentType"));
    type->setCurrentIndex(type->findText(QStringLiteral("Custom")));
    EXPECT_TRUE(dialog->findChild<QLineEdit *>(QStringLiteral("customEmploymentLabel"))->isVisible());
    // Return in a field has to save just as the button does. Omar also has no last name and no
    // linked teacher, so this save shows that both may stay empty.
    QTest::keyClick(dialog->findChild<QLineEdit *>(QStringLiteral("firstName")), Qt::Key_Return);
    ASSERT_TRUE(toastSays(QStringLiteral("Employee created with default leave balance"))) << toastText().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return screen->shownEmployees().size() == 2; }, 10000));
    // The employee is found by name, so the loop does not depend on where Omar is placed in the
    // list.
    for (const auto &e : screen->shownEmployees()) {
        if (e.firstName == QStringLiteral("Omar")) {
            // The record's writer keeps the employment label in `contractType`: "Custom" without a label.
            EXPECT_EQ(e.employmentType, EmploymentType::custom);
            EXPECT_EQ(e.customEmploymentLabel, QString());
            EXPECT_EQ(e.contractType, QStringLiteral("Custom"));
        }
    }

    // The repository's checks reach the user.
    clearToasts();
    screen->openNewEmployee();
    dialog = dialogOf(*screen);
    dialog->findChild<QLineEdit *>(QStringLiteral("employeeCode"))->setText(QStringLiteral("EMP-3"));
    dialog->findChild<QLineEdit *>(QStringLiteral("firstName"))->setText(QStringLiteral("Bad"));
    dialog->findChild<QLineEdit *>(QStringLiteral("email"))->setText(QStringLiteral("not-an-email"));
    click(dialog, "save");
    ASSERT_TRUE(toastSays(QStringLiteral("Valid email is required")));
    dialog->reject();
    // open() builds its screen before the assignment could release the old one. Resetting here
    // keeps the manager's and the administrator's screens from existing side by side.
    screen.reset();

    // An employee whose own e-mail is an account's of the school (in any case) is linked to that account,
    // whoever saves it; here the administrator, whose own account it never takes.
    clearToasts();
    auto &office = signIn(HrRole::schoolAdmin);
    screen = open(office, 2);
    screen->openNewEmployee();
    dialog = dialogOf(*screen);
    dialog->findChild<QLineEdit *>(QStringLiteral("employeeCode"))->setText(QStringLiteral("EMP-4"));
    dialog->findChild<QLineEdit *>(QStringLiteral("firstName"))->setText(QStringLiteral("Rita"));
    dialog->findChild<QLineEdit *>(QStringLiteral("email"))->setText(emails[HrRole::receptionist].toUpper());
    click(dialog, "save");
    ASSERT_TRUE(toastSays(QStringLiteral("Employee created with default leave balance"))) << toastText().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return screen->shownEmployees().size() == 3; }, 10000));
    for (const auto &e : screen->shownEmployees()) {
        // Read from the stored document and checked for all three employees: Nisha and Omar have
        // to stay without an account, and Rita has to carry the receptionist's uid. An absent key
        // and an empty text both count as no account.
        const std::string linked = stored(e.id).value("userId", std::string());
        EXPECT_EQ(linked, e.firstName == QStringLiteral("Rita") ? uids[HrRole::receptionist].toStdString() : std::string())
            << e.firstName.toStdString();
    }
}

// One active and one inactive department are stored. The single entry expected in the drop-down
// shows both that the active one is offered and that "Closed" is left out.
TEST_F(HrEmployeesScreenTest, MastersFillTheDropDowns)
{
    put(QStringLiteral("hr_departments/dep-") + code,
        Json {{"schoolId", schoolId.toStdString()}, {"name", "Sciences"}, {"code", "SCI"}, {"active", true}});
    put(QStringLiteral("hr_departments/dep0-") + code,
        Json {{"schoolId", schoolId.toStdString()}, {"name", "Closed"}, {"code", "CLO"}, {"active", false}});
    put(QStringLiteral("hr_designations/des-") + code,
        Json {{"schoolId", schoolId.toStdString()}, {"name", "Lab Assistant"}, {"code", "LA"}, {"active", true}});
    auto &c = signIn(HrRole::hrManager);
    auto screen = open(c, 0);
    // Both masters arrive on streams of their own, in either order.
    ASSERT_TRUE(test::waitUntil([&] {
        return c.read(hrActiveDepartmentsProvider).size() == 1 && c.read(hrActiveDesignationsProvider).size() == 1;
    }, 10000));
    // The dialog may open only after the wait above. Opened without masters it has line edits, and
    // the combo box lookups below would find nothing.
    screen->openNewEmployee();
    QDialog *dialog = dialogOf(*screen);
    auto *department = dialog->findChild<QComboBox *>(QStringLiteral("department"));
    ASSERT_NE(department, nullptr);
    EXPECT_EQ(department->count(), 1);
    EXPECT_EQ(department->currentText(), QStringLiteral("Sciences"));
    auto *designation = dialog->findChild<QComboBox *>(QStringLiteral("designation"));
    ASSERT_NE(designation, nullptr);
    EXPECT_EQ(designation->currentText(), QStringLiteral("Lab Assistant"));
    // The help line belongs to the free-text form of the field and has to disappear together with
    // it.
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("departmentHelp")), nullptr);
    dialog->reject();
}

// The two employees cover both results of a promotion. Asha's title "Teacher" becomes "Teacher
// (Sr.)". Bala is already "PGT (Sr.)", so his title stays and only his status moves, from
// probation to active.
TEST_F(HrEmployeesScreenTest, QuickActionsPromotionAndLinks)
{
    putEmployee(employee(QStringLiteral("p1"), QStringLiteral("Asha"), QStringLiteral("Roy"), QStringLiteral("Academics"),
                         QStringLiteral("Teacher")));
    auto senior = employee(QStringLiteral("p2"), QStringLiteral("Bala"), QStringLiteral("Roy"), QStringLiteral("Academics"),
                           QStringLiteral("PGT (Sr.)"));
    senior.status = EmployeeStatus::probation;
    putEmployee(senior);
    putTeacher(QStringLiteral("T-1"), "Asha", "Roy", "EMP-T1", "Academics");
    putStaff(QStringLiteral("staff/S-1"), QStringLiteral("ST-1"), QStringLiteral("Bala"), QStringLiteral("Roy"));
    auto &c = signIn(HrRole::schoolAdmin);
    auto screen = open(c, 2);
    ASSERT_TRUE(test::waitUntil([&] { return screen->teacherModel()->rowCount() == 1 && screen->staffModel()->rowCount() == 1; },
                                10000));

    screen->runAction(rowOf(*screen, QStringLiteral("p1")), HrEmployeesScreen::Action::promote);
    // Started without waiting for the first promotion to finish. The row is looked up afresh
    // because a refresh may have moved it.
    screen->runAction(rowOf(*screen, QStringLiteral("p2")), HrEmployeesScreen::Action::promote);
    ASSERT_TRUE(test::waitUntil([&] {
        return stored(QStringLiteral("p1")).value("designation", "") == "Teacher (Sr.)"
            && stored(QStringLiteral("p2")).value("status", "") == "active";
    }));
    // The wait covers what has to change; these two lines cover what must not: no second "(Sr.)"
    // for Bala, and Asha still active.
    EXPECT_EQ(stored(QStringLiteral("p2")).value("designation", ""), "PGT (Sr.)");
    EXPECT_EQ(stored(QStringLiteral("p1")).value("status", ""), "active");

    // rowOf() gives -1 for an employee who is not listed, so both rows have to be there before the
    // next action is run.
    ASSERT_TRUE(test::waitUntil([&] { return screen->shownEmployees().size() == 2; }));
    screen->runAction(rowOf(*screen, QStringLiteral("p1")), HrEmployeesScreen::Action::resign);
    ASSERT_TRUE(test::waitUntil([&] { return stored(QStringLiteral("p1")).value("status", "") == "resigned"; }));
    // The quick action has to record the day of leaving as well as the status.
    EXPECT_TRUE(stored(QStringLiteral("p1")).contains("resignationDate"));
    // The rejoin moves the status on from the one the list shows: the list shows the exit first.
    ASSERT_TRUE(test::waitUntil([&] {
        // Copied into a local, so that begin() and end() belong to one and the same list.
        const auto shown = screen->shownEmployees();
        return std::any_of(shown.begin(), shown.end(), [](const HrEmployee &e) {
            return e.id == QStringLiteral("p1") && e.status == EmployeeStatus::resigned;
        });
    }));
    screen->runAction(rowOf(*screen, QStringLiteral("p1")), HrEmployeesScreen::Action::active);
    ASSERT_TRUE(test::waitUntil([&] { return stored(QStringLiteral("p1")).value("status", "") == "active"; }));

    // Link: both picked by name; the row tags name them.
    screen->runAction(rowOf(*screen, QStringLiteral("p2")), HrEmployeesScreen::Action::link);
    QDialog *dialog = dialogOf(*screen);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Link Teacher / Staff"));
    auto *teacherLink = dialog->findChild<QComboBox *>(QStringLiteral("teacherId"));
    auto *staffLink = dialog->findChild<QComboBox *>(QStringLiteral("staffId"));
    ASSERT_NE(teacherLink, nullptr);
    ASSERT_NE(staffLink, nullptr);
    // Bala is linked to the teacher Asha on purpose: the user's choice counts, and the names of
    // the two records need not agree.
    teacherLink->setCurrentIndex(teacherLink->findText(QStringLiteral("Asha Roy (EMP-T1)")));
    staffLink->setCurrentIndex(staffLink->findText(QStringLiteral("Bala Roy (ST-1)")));
    click(dialog, "save");
    ASSERT_TRUE(test::waitUntil([&] {
        // The row is looked up in each round and tested first, because -1 is no valid row for the
        // model. The tags appear in column 4 only when the saved link has come back to the list.
        const int row = rowOf(*screen, QStringLiteral("p2"));
        return row >= 0 && screen->employeeModel()->row(row).at(4).toString() == QStringLiteral("Teacher: Asha Roy · Staff: Bala Roy");
    }, 10000));

    // The row menu opens from the keyboard and lists the six actions.
    screen->employeeList()->view()->setFocus();
    screen->employeeList()->view()->selectRow(0);
    // Built directly and never shown, so its entries can be read in peace. The test owns this menu
    // through the unique_ptr; the one opened by the key below is found under the screen by its
    // object name.
    std::unique_ptr<QMenu> menu(screen->createRowMenu(0, nullptr));
    QStringList labels;
    for (QAction *action : menu->actions()) {
        labels << action->text();
        EXPECT_TRUE(action->isEnabled());
    }
    EXPECT_EQ(labels, (QStringList {"Joining workflow", "Relieving workflow", "Link teacher/staff", "Mark active",
                                    "Promotion (title)", "Quick resignation"}));
    QTest::keyClick(screen->employeeList()->view(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return screen->findChild<QMenu *>(QStringLiteral("hrEmployeeMenu")) != nullptr; }));
    // An open popup keeps hold of mouse and keyboard input, so it is closed before the test ends.
    screen->findChild<QMenu *>(QStringLiteral("hrEmployeeMenu"))->close();
}

// Goes through the checklist twice. Five ticks of six are refused and nothing is saved, so the
// second round has to tick every box anew before the verification passes.
TEST_F(HrEmployeesScreenTest, JoiningVerificationIsRefusedUntilTheChecklistIsComplete)
{
    putEmployee(employee(QStringLiteral("j1"), QStringLiteral("Joy"), QStringLiteral("Paul"), QStringLiteral("Academics")));
    auto &c = signIn(HrRole::hrManager);
    auto screen = open(c, 1); // the HR manager works with the school's employees
    EXPECT_EQ(screen->shownEmployees().size(), 1u);
    auto &admin = signIn(HrRole::schoolAdmin);
    screen = open(admin, 1);

    screen->runAction(0, HrEmployeesScreen::Action::joining);
    QDialog *dialog = dialogOf(*screen);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Joining — Joy Paul"));
    QStringList labels;
    // findChildren() follows the order of the dialog's children, so the collected labels check the
    // order of the checklist too. Just one box is left open, which makes that single item the
    // reason for the refusal.
    for (auto *box : dialog->findChildren<QCheckBox *>()) {
        labels << box->text();
        if (box->objectName() != QStringLiteral("systemAccessGranted")) {
            box->setChecked(true);
        }
    }
    EXPECT_EQ(labels, (QStringList {"Offer Accepted", "Identity Verified", "Bank Details Collected", "Documents Submitted",
                                    "Orientation Done", "System Access Granted"}));
    click(dialog, "verifyJoining");
    ASSERT_TRUE(toastSays(QStringLiteral("Complete all joining checklist items before verification")));
    EXPECT_EQ(stored(QStringLiteral("j1")).value("joiningVerified", true), false);
    EXPECT_EQ(stored(QStringLiteral("j1")).at("joiningChecklist").value("offerAccepted", true), false)
        << "the refused attempt saves no ticks";

    clearToasts();
    screen->runAction(0, HrEmployeesScreen::Action::joining);
    dialog = dialogOf(*screen);
    for (auto *box : dialog->findChildren<QCheckBox *>()) {
        box->setChecked(true);
    }
    click(dialog, "verifyJoining");
    ASSERT_TRUE(toastSays(QStringLiteral("Joining verified · status set Active")));
    EXPECT_EQ(stored(QStringLiteral("j1")).value("joiningVerified", false), true);
    EXPECT_EQ(stored(QStringLiteral("j1")).value("status", ""), "active");
    // The tag shows that the list holds the verified record. Only then is the dialog opened from
    // this row again, to find its label for a finished joining.
    ASSERT_TRUE(test::waitUntil([&] { return screen->employeeModel()->row(0).at(4).toString() == QStringLiteral("Joined✓"); }));
    screen->runAction(0, HrEmployeesScreen::Action::joining);
    dialog = dialogOf(*screen);
    EXPECT_NE(dialog->findChild<QLabel *>(QStringLiteral("joiningVerified")), nullptr);
    click(dialog, "close");
}

// Three visits to the same dialog. Approval with one tick is refused, the letter is issued with
// all boxes ticked, and the last approval passes on the ticks that the letter saved.
TEST_F(HrEmployeesScreenTest, ExitApprovalAndRelievingLetter)
{
    putEmployee(employee(QStringLiteral("r1"), QStringLiteral("Ravi"), QStringLiteral("Menon"), QStringLiteral("Academics")));
    auto &c = signIn(HrRole::schoolAdmin);
    auto screen = open(c, 1);
    screen->runAction(0, HrEmployeesScreen::Action::relieving);
    QDialog *dialog = dialogOf(*screen);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Relieving — Ravi Menon"));
    EXPECT_EQ(dialog->findChild<QCheckBox *>(QStringLiteral("clearanceIt"))->text(), QStringLiteral("Clearance It"));
    dialog->findChild<QCheckBox *>(QStringLiteral("assetsReturned"))->setChecked(true);
    click(dialog, "approveExit");
    ASSERT_TRUE(toastSays(QStringLiteral("Complete exit checklist before approving relieving")));
    EXPECT_EQ(stored(QStringLiteral("r1")).value("relievingApproved", true), false);

    clearToasts();
    screen->runAction(0, HrEmployeesScreen::Action::relieving);
    dialog = dialogOf(*screen);
    for (auto *box : dialog->findChildren<QCheckBox *>()) {
        box->setChecked(true);
    }
    click(dialog, "issueLetter");
    ASSERT_TRUE(toastSays(QStringLiteral("Relieving letter registered")));
    ASSERT_TRUE(test::waitUntil([&] { return !docsOfSchool("hr_documents").empty(); }));
    // Issuing the letter also has to store the checklist, because the approval below ticks nothing
    // itself.
    EXPECT_EQ(stored(QStringLiteral("r1")).at("relievingChecklist").value("exitInterview", false), true);

    clearToasts();
    // The saved ticks have to reach the listed employee before the dialog is opened again. With an
    // older list entry the boxes could be open, and the approval would be refused as it was the
    // first time.
    ASSERT_TRUE(test::waitUntil([&] { return screen->shownEmployees()[0].relievingChecklist.value(QStringLiteral("exitInterview")); }));
    screen->runAction(0, HrEmployeesScreen::Action::relieving);
    dialog = dialogOf(*screen);
    click(dialog, "approveExit");
    ASSERT_TRUE(toastSays(QStringLiteral("Exit approved · status Resigned")));
    EXPECT_EQ(stored(QStringLiteral("r1")).value("status", ""), "resigned");
    EXPECT_EQ(stored(QStringLiteral("r1")).value("relievingApproved", false), true);
}

} // namespace
} // namespace veltra::hr
