// The newcomer's road, end to end: what the README's first run asks of a new school, done through the real
// program. The back-end console makes the operator and a school; the program starts as the runner starts it
// (the runner's plugins, the application's entry point, the start-up sequence, the embedded back end and the
// services that check every request against the access rules), offscreen; the school's administrator signs
// in, replaces the temporary password and does a first day's work with the screens. Each step checks what
// the user would see.
#include "backend_console/backend_console.h"
#include "core/forms/form_fields.h"
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/shell/app_sidebar.h"
#include "core/presentation/shell/dashboard_shell.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/desktop/workspace/desktop_bootstrap.h"
#include "core/desktop/workspace/desktop_command_palette.h"
#include "core/presentation/veltra_text_field.h"
#include "core/reporting/report_history.h"
#include "core/reporting/reporting_bootstrap.h"
#include "core/router/app_router.h"
#include "core/presentation/action_list.h"
#include "core/presentation/form_view.h"
#include "core/presentation/veltra_text_field.h"
#include "features/saas/presentation/saas_console_screens.h"
#include "features/tasks/presentation/task_planner_screens.h"
#include "features/tasks/presentation/task_screens.h"
#include "features/documents/presentation/document_screens.h"
#include "features/helpdesk/presentation/helpdesk_screens.h"
#include "features/communications/presentation/screens/communication_hub_screens.h"
#include "features/communications/presentation/screens/notice_screens.h"
#include "core/presentation/kit_table_model.h"
#include "features/library/presentation/library_screens.h"
#include "features/visitors/presentation/visitor_screens.h"
#include "features/attendance/presentation/attendance_screens.h"
#include "features/dashboard/presentation/executive_dashboard_hub_screen.h"
#include "features/dashboard/presentation/role_dashboard_screens.h"
#include "features/portals/presentation/global_search_screen.h"
#include "features/inventory/presentation/inventory_screens.h"
#include "features/inventory/presentation/inventory_stock_screens.h"
#include "core/router/dashboard_shell_frame.h"
#include "core/router/router.h"
#include "features/auth/presentation/force_password_change_screen.h"
#include "features/auth/presentation/login_screen.h"
#include "features/certificates/presentation/certificate_screens.h"
#include "features/hr/presentation/hr_employees_screen.h"
#include "features/hr/presentation/hr_payroll_screen.h"
#include "features/imports/presentation/student_import_screen.h"
#include "features/reports/presentation/reports_dashboard_screen.h"
#include "features/fees/presentation/fee_receipt_screen.h"
#include "features/fees/presentation/fee_screens.h"
#include "features/structure/domain/structure_master_catalog.h"
#include "features/students/presentation/student_details_screen.h"
#include "features/students/presentation/student_form_screen.h"
#include "features/students/presentation/student_grid_model.h"
#include "features/students/presentation/student_list_screen.h"
#include "generated_plugin_registrant.h"
#include "startup/veltra_school_erp_app.h"
#include "support/program_desk.h"
#include "support/test_env.h"
#include "veltra/platform/backend_folders.h"
#include "veltra/platform/failure_watch.h"
#include "veltra/platform/plugin_registry.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPrintDialog>
#include <QPrinter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include "features/ai/services/ai_provider_registry.h"
#include "features/ai/presentation/campus_sage_screen.h"

#include <QRegularExpression>
#include <QToolButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTest>

namespace veltra::test {

namespace {

// The usual limit of a wait, 20 seconds. Waits end as soon as their condition holds, so a high
// limit costs time only on a failure; the import, the payroll run and the second program pass
// longer ones.
constexpr int kRoadWaitMs = 20000;

// The program as the runner starts it, with what the road reads of it.
class RoadProgram : public ProgramDesk
{
public:
    // Looked up at each call and not stored, so the answer is null while the window holds no
    // application widget. The accessors below pass that null on and can be polled during start-up.
    startup::VeltraSchoolErpApp *root() { return window.findChild<startup::VeltraSchoolErpApp *>(); }
    router::Router *router() { return root() ? &root()->appRouter().router() : nullptr; }
    QString location() { return router() ? router()->location() : QString(); }
    // Compares the complete location. Where the end of a route is not known beforehand, such as a
    // document's id, the steps test the beginning with startsWith.
    bool reaches(const QString &where, int timeoutMs = kRoadWaitMs)
    {
        return waitUntil([&] { return location() == where; }, timeoutMs);
    }
    // Opens a location as the sidebar or a link does.
    void go(const QString &where) { router()->go(where); }
    // Waits until the current page is of type T and answers null when the time runs out, so
    // callers check the pointer before using it. A page of that type which is already open is
    // accepted too; the call by itself does not prove that a navigation took place.
    template<typename T> T *page(int timeoutMs = kRoadWaitMs)
    {
        T *found = nullptr;
        waitUntil(
            [&] {
                found = router() ? qobject_cast<T *>(router()->currentPage()) : nullptr;
                return found != nullptr;
            },
            timeoutMs);
        return found;
    }
    // Null while the router shows no dashboard frame, for instance when the application widget is
    // not there yet.
    presentation::DashboardShell *shell()
    {
        auto *frame = router() ? qobject_cast<router::DashboardShellFrame *>(router()->shellFrame()) : nullptr;
        return frame ? frame->shell() : nullptr;
    }
    QStringList sidebarLabels()
    {
        QStringList labels;
        // An absent shell gives an empty list, so a wait can poll the labels while the frame is
        // still being built.
        for (const auto &item : shell() ? shell()->sidebar()->visibleItems() : QList<presentation::NavDestination>()) {
            labels << item.label;
        }
        return labels;
    }
};

// Signs in on the school administrator's role and returns right after the click. The outcome
// arrives later, so callers wait for the next route. `login` and the three named widgets must
// exist, since they are used without a check.
void roadSignIn(auth::LoginScreen *login, const QString &email, const QString &password)
{
    login->selectRole(auth::LoginRole::schoolAdmin);
    login->findChild<QLineEdit *>(QStringLiteral("loginEmail"))->setText(email);
    login->findChild<QLineEdit *>(QStringLiteral("loginPassword"))->setText(password);
    login->findChild<QPushButton *>(QStringLiteral("loginSignIn"))->click();
}

// The visible drop-down of a slot of the student form, and the texts it offers.
forms::AppDropdownField *roadDropdown(QWidget *slot)
{
    // A slot can hold more than one drop-down, and the first visible one is taken. isVisible() is
    // also false when a parent is hidden, so the slot has to be on screen.
    for (auto *field : slot->findChildren<forms::AppDropdownField *>()) {
        if (field->isVisible()) {
            return field;
        }
    }
    return nullptr;
}

// Empty when no drop-down is visible yet as well as when it has no entries. Waits can therefore
// poll it from the moment the form opens.
QStringList roadItems(QWidget *slot)
{
    QStringList texts;
    if (auto *field = roadDropdown(slot)) {
        for (int i = 0; i < field->comboBox()->count(); ++i) {
            texts << field->comboBox()->itemText(i);
        }
    }
    return texts;
}

// Mostly used for failure messages: when a drop-down does not appear, the labels show what the
// slot says in its place.
QStringList roadLabels(QWidget *slot)
{
    QStringList texts;
    for (auto *label : slot->findChildren<QLabel *>()) {
        if (label->isVisible() && !label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts;
}

// Chooses an entry of a drop-down as the user does: the item is made current and activated.
bool roadChoose(QWidget *slot, const QString &text)
{
    auto *field = roadDropdown(slot);
    if (!field) {
        return false;
    }
    // findText matches the whole text and its case by default, so "Class 1" does not pick "Class
    // 10", "Class 11" or "Class 12".
    const int index = field->comboBox()->findText(text);
    if (index < 0) {
        return false;
    }
    field->comboBox()->setCurrentIndex(index);
    // Qt sends activated() for a choice by the user and not for setCurrentIndex(). Without this
    // line, a form that listens to activated() would not notice the choice.
    emit field->comboBox()->activated(index);
    return true;
}

// What the student list shows: the displayed text of every row, joined.
QStringList roadListedRows(students::StudentListScreen *list)
{
    QStringList rows;
    auto *model = list->gridModel();
    // Reads the model and not the painted view, so rows scrolled out of sight count too. The
    // number of strings returned is the number of rows that the model holds, which the steps use
    // to count students.
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c) {
            cells << model->data(model->index(r, c), Qt::DisplayRole).toString();
        }
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Answers the file dialog that the screen opened with `path`, as the user picks a file.
bool roadAnswerFileDialog(const QString &path)
{
    QFileDialog *dialog = nullptr;
    // The dialog opens some time after the click, so the top-level widgets are searched until a
    // visible QFileDialog turns up. This finds Qt's own dialog widget and serves both opening and
    // saving.
    const bool open = waitUntil([&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<QFileDialog *>(top); d && d->isVisible()) {
                dialog = d;
            }
        }
        return dialog != nullptr;
    });
    if (!open) {
        return false;
    }
    dialog->selectFile(path);
    // accept() is protected in QFileDialog and public in QDialog. The call through the base class
    // compiles and, being virtual, still runs the file dialog's own handling.
    static_cast<QDialog *>(dialog)->accept();
    return true;
}

QString roadToastText(QWidget *window)
{
    for (auto *toast : window->findChildren<presentation::Toast *>()) {
        // isHidden() asks about the toast itself, whereas isVisible() would also depend on its
        // parents. The first toast that is not hidden wins, and without one the text is empty.
        if (!toast->isHidden()) {
            return toast->text();
        }
    }
    return {};
}

// A workbook of `rows` students with the columns of the import's sample: admission number, name, class and
// section.
bool roadWriteWorkbook(const QString &path, int rows)
{
    // libxlsxwriter takes a plain C string in the file system's encoding. The byte array is kept
    // in a variable so that the pointer stays valid.
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook *workbook = workbook_new(file.constData());
    if (!workbook) {
        return false;
    }
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, "Students");
    const char *headers[] = {"Admission Number", "Student Name", "Class", "Section"};
    for (int c = 0; c < 4; ++c) {
        worksheet_write_string(sheet, 0, lxw_col_t(c), headers[c], nullptr);
    }
    const char *classes[] = {"Class 1", "Class 2", "Class 3", "Class 4"};
    // Row 0 holds the headings, so pupils start at row 1. Row 1 becomes GVS-101, "Pupil 01 Rao",
    // Class 2, section A, and row 20 becomes GVS-120, "Pupil 20 Rao", Class 1, section B.
    for (int r = 1; r <= rows; ++r) {
        const QByteArray admission = QStringLiteral("GVS-%1").arg(100 + r).toUtf8();
        const QByteArray name = QStringLiteral("Pupil %1 Rao").arg(r, 2, 10, QLatin1Char('0')).toUtf8();
        worksheet_write_string(sheet, lxw_row_t(r), 0, admission.constData(), nullptr);
        worksheet_write_string(sheet, lxw_row_t(r), 1, name.constData(), nullptr);
        // The remainder spreads the pupils over four classes. Class 1 gets the rows divisible by
        // four (4, 8, 12, 16 and 20 of twenty), and as these are even they are in section B, away
        // from the first student in section A.
        worksheet_write_string(sheet, lxw_row_t(r), 2, classes[r % 4], nullptr);
        worksheet_write_string(sheet, lxw_row_t(r), 3, r % 2 ? "A" : "B", nullptr);
    }
    // workbook_close() writes the file and frees the workbook, so nothing may use it afterwards.
    // Its result is what tells whether the file was written.
    return workbook_close(workbook) == LXW_NO_ERROR;
}

// Accepts the print dialog as it opened ("Print to File (PDF)" with the proposed file); answers that file.
QString roadPrintToFile()
{
    QPrintDialog *dialog = nullptr;
    const bool open = waitUntil([&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<QPrintDialog *>(top); d && d->isVisible()) {
                dialog = d;
            }
        }
        return dialog != nullptr;
    });
    if (!open) {
        return {};
    }
    // The file name is read before the dialog is accepted, since nothing here keeps the dialog and
    // its printer alive after it closes.
    const QString path = dialog->printer()->outputFileName();
    dialog->accept();
    return path;
}

// Waits for a child with this object name that is also visible, because a dialog can exist before
// it is shown. Callers test for null, which means that no such child was found.
template<typename T> T *roadDialog(QWidget *screen, const char *name)
{
    T *found = nullptr;
    waitUntil([&] {
        found = screen->findChild<T *>(QString::fromLatin1(name));
        return found && found->isVisible();
    });
    return found;
}

// Collects every logged refusal of the access rules while it lives (the messages still reach the log), and
// fails the test that holds it on any request the back end refused and any record written beside the work that
// was not, logged or not.
class RoadRefusals
{
public:
    // The lines live in static members because Qt's message handler is a plain function without an
    // object. One instance at a time is therefore the rule: a second one would clear the lines of
    // the first and take its handler for the previous one.
    RoadRefusals()
    {
        s_lines.clear();
        s_previous = qInstallMessageHandler(&RoadRefusals::handle);
    }
    // Puts the old handler back first, so the report below no longer passes through this class.
    // EXPECT is used because a fatal assertion returns from its function, which a destructor does
    // not allow.
    ~RoadRefusals()
    {
        qInstallMessageHandler(s_previous);
        const QStringList seen = m_watch.seen();
        EXPECT_TRUE(seen.isEmpty()) << "refused or not written on the road:\n" << seen.join(QLatin1Char('\n')).toStdString();
    }
    // A copy would restore the message handler a second time when it is destroyed.
    RoadRefusals(const RoadRefusals &) = delete;
    RoadRefusals &operator=(const RoadRefusals &) = delete;
    static QStringList lines() { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // Keeps just the messages that name a refusal. Other failures are left to the watch, whose
        // findings the destructor reports.
        if (message.contains(QLatin1String("permission-denied"))) {
            s_lines << message;
        }
        if (s_previous) {
            s_previous(type, context, message);
        }
    }
    // Emptied by the constructor and not by the destructor, so one test's lines cannot show up in
    // the next.
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
    platform::FailureWatch m_watch;
};

} // namespace

// The steps are one chain and depend on their order. The student with admission number 1001 is
// later the subject of the certificate and the borrower of the book; the one student typed in and
// the twenty imported make the 21 that the second program, the report, the roster and the
// dashboard have to show; and the school code GVS finds the tenant near the end.
TEST(NewcomerRoadTest, FromTheConsoleToAFirstDaysWork)
{
    // The user's home (documents, desktop settings) is a folder of this test, kept with its other files.
    QTemporaryDir userHome;
    ASSERT_TRUE(userHome.isValid());
    const QByteArray realHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(userHome.path()));
    // The guard holds a copy of the old value and also runs when an ASSERT leaves the test early.
    // It is declared after the folder, so HOME points back before the folder is deleted.
    const auto restoreHome = qScopeGuard([realHome] { qputenv("HOME", realHome); });
    // 1. The console: the operator's account, then the school with its administrator's temporary password.
    const auto operatorMade = runConsole({QStringLiteral("create-superadmin"), QStringLiteral("--email"),
                                           QStringLiteral("operator@example.org"), QStringLiteral("--first-name"),
                                           QStringLiteral("Olga"), QStringLiteral("--password-stdin")},
                                          QStringLiteral("operator-pass-1\n"));
    // Fatal, since the operator's account is needed again for the console near the end of the
    // road.
    ASSERT_EQ(operatorMade.code, 0) << operatorMade.err.toStdString();
    EXPECT_TRUE(operatorMade.out.startsWith(QLatin1String("Created super administrator operator@example.org")));
    const auto school = runConsole({QStringLiteral("create-school"), QStringLiteral("--code"), QStringLiteral("GVS"),
                                     QStringLiteral("--name"), QStringLiteral("Green Valley School"),
                                     QStringLiteral("--admin-email"), QStringLiteral("principal@greenvalley.example.org"),
                                     QStringLiteral("--admin-first-name"), QStringLiteral("Asha")});
    ASSERT_EQ(school.code, 0) << school.err.toStdString();
    // Captures the run of non-blank characters after the console's notice. If the wording changed,
    // captured(1) would be empty and the length check below would fail with the console's output.
    const QString temporary = QRegularExpression(QStringLiteral("Temporary password \\(shown once; to be changed at the "
                                                                "first sign-in\\): (\\S+)"))
                                  .match(school.out)
                                  .captured(1);
    // The temporary password is expected to have exactly 20 characters, so a cut or missing
    // capture stops the test before the sign-in.
    ASSERT_EQ(temporary.size(), 20) << school.out.toStdString();
    const QString email = QStringLiteral("principal@greenvalley.example.org");

    // 2. The program starts and opens the sign-in screen. Nothing on the road is refused by the access rules.
    RoadRefusals refusals;
    // Created after `refusals`, and so destroyed before it. Refusals during the program's shutdown
    // are therefore still collected.
    RoadProgram program;
    ASSERT_EQ(program.code, 0);
    // Nobody has signed in yet, so the program must settle on the sign-in route by itself.
    ASSERT_TRUE(program.reaches(QStringLiteral("/login"))) << program.location().toStdString();
    EXPECT_EQ(program.window.windowTitle(), QStringLiteral("Veltra School ERP"));

    // 3. The administrator signs in with the temporary password and must replace it first.
    auto *login = program.page<auth::LoginScreen>();
    ASSERT_NE(login, nullptr);
    roadSignIn(login, email, temporary);
    // A right temporary password does not open the dashboard. The only way on is the route that
    // asks for a new one.
    ASSERT_TRUE(program.reaches(QStringLiteral("/force-password-change"))) << program.location().toStdString();
    auto *change = program.page<auth::ForcePasswordChangeScreen>();
    ASSERT_NE(change, nullptr);
    // Both fields need the same text. This password is used again by the second program and by the
    // last sign-in, so the three places have to stay equal.
    change->findChild<QLineEdit *>(QStringLiteral("newPassword"))->setText(QStringLiteral("green-valley-2"));
    change->findChild<QLineEdit *>(QStringLiteral("confirmPassword"))->setText(QStringLiteral("green-valley-2"));
    change->submit();

    // 4. The landing route: the school's overview inside the main frame.
    ASSERT_TRUE(program.reaches(QStringLiteral("/dashboard/school-admin"))) << program.location().toStdString();
    // The route can change before the sidebar has been filled, so its entries are waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return program.sidebarLabels().contains(QStringLiteral("Students")); }))
        << program.sidebarLabels().join(QLatin1Char(',')).toStdString();

    // 5. "Students" -> "Add Student": the seeded classes, and the sections of the chosen class.
    program.go(QStringLiteral("/dashboard/students/list"));
    auto *list = program.page<students::StudentListScreen>();
    ASSERT_NE(list, nullptr) << program.location().toStdString();
    auto *add = list->findChild<QPushButton *>(QStringLiteral("studentAdd"));
    ASSERT_NE(add, nullptr);
    add->click();
    ASSERT_TRUE(program.reaches(QStringLiteral("/dashboard/students/new")));
    auto *form = program.page<students::StudentFormScreen>();
    ASSERT_NE(form, nullptr);
    // The classes are loaded after the form opens. Waiting for one named class avoids reading the
    // slot while it has no drop-down yet.
    ASSERT_TRUE(waitUntil([&] { return roadItems(form->classSlot()).contains(QStringLiteral("Class 12")); }, kRoadWaitMs))
        << roadLabels(form->classSlot()).join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(roadItems(form->classSlot()).mid(0, 4),
              (QStringList {QStringLiteral("Nursery"), QStringLiteral("LKG"), QStringLiteral("UKG"), QStringLiteral("Class 1")}));
    // Nursery, LKG and UKG with Class 1 to Class 12 make 3 + 12 = 15 entries, which leaves no room
    // for a placeholder entry.
    EXPECT_EQ(roadItems(form->classSlot()).size(), 15);
    // The class comes before the section, because the section list depends on the chosen class.
    ASSERT_TRUE(roadChoose(form->classSlot(), QStringLiteral("Class 1")));
    // Compares the complete list with its order, so sections of another class or a placeholder
    // would keep the wait from ending.
    ASSERT_TRUE(waitUntil([&] { return roadItems(form->sectionSlot()) == QStringList({"A", "B", "C", "D"}); }, kRoadWaitMs))
        << roadLabels(form->sectionSlot()).join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(roadChoose(form->sectionSlot(), QStringLiteral("A")));
    // The sessions are seeded too; the student joins the current one.
    const QString session = structure::StructureMasterCatalog::currentSessionName();
    // The expected session is asked from the catalogue and not written as a text, so the test does
    // not fix which session is the current one.
    ASSERT_TRUE(waitUntil([&] { return roadItems(form->sessionSlot()).contains(session); }, kRoadWaitMs))
        << roadItems(form->sessionSlot()).join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(roadChoose(form->sessionSlot(), session));

    // 6. The form is filled and saved; the list shows the student, and so do the details.
    const std::pair<const char *, const char *> values[] = {
        {"admissionNumber", "1001"}, {"firstName", "Meera"},  {"lastName", "Iyer"},    {"fatherName", "Ravi Iyer"},
        {"motherName", "Lata Iyer"},    {"mobile", "9123456780"}, {"address", "12 Hill Road"}, {"city", "Pune"},
        {"state", "Maharashtra"},       {"country", "India"},
    };
    // The district and the PIN are left out here because their suggestions are exercised below.
    // The city set here, "Pune", is replaced later when a locality is picked.
    for (const auto &[key, value] : values) {
        auto *field = form->textField(QString::fromLatin1(key));
        ASSERT_NE(field, nullptr) << key;
        field->setText(QString::fromUtf8(value));
    }
    // The District field suggests the districts of the chosen state from the shipped address data, and a
    // PIN of the shipped directory fills district and state.
    ASSERT_NE(form->textField(QStringLiteral("district")), nullptr);
    QLineEdit *districtEdit = form->textField(QStringLiteral("district"))->lineEdit();
    districtEdit->setFocus();
    // Sends real key presses. A completer reacts to editing by the user and would not open its
    // list after setText().
    QTest::keyClicks(districtEdit, QStringLiteral("pu"));
    // The completer is tested for null first, as it may be attached only once suggestions exist.
    // model() is the complete source model, so "Pune" in its first row means that the source
    // itself already fits the typed "pu".
    ASSERT_TRUE(waitUntil([&] { return districtEdit->completer() && districtEdit->completer()->model()->rowCount() > 0
                                     && districtEdit->completer()->model()->index(0, 0).data().toString() == QLatin1String("Pune"); },
                          kRoadWaitMs));
    QAbstractItemView *suggestions = districtEdit->completer()->popup();
    ASSERT_TRUE(waitUntil([&] { return suggestions->isVisible(); }, kRoadWaitMs));
    // The key goes to the list and not to the line edit, because an open completer popup takes the
    // keyboard.
    QTest::keyClick(suggestions, Qt::Key_Return);
    EXPECT_EQ(districtEdit->text(), QStringLiteral("Pune"));
    auto *pin = form->findChild<QWidget *>(QStringLiteral("studentPinCode"));
    ASSERT_NE(pin, nullptr);
    auto *pinEdit = pin->findChild<QLineEdit *>();
    ASSERT_NE(pinEdit, nullptr);
    // "Maharashtra" was typed in with the other values. Without emptying the state and the
    // district, the wait below would succeed at once and prove nothing about the PIN.
    form->textField(QStringLiteral("state"))->setText(QString());
    districtEdit->clear();
    pinEdit->setFocus();
    QTest::keyClicks(pinEdit, QStringLiteral("411001"));
    ASSERT_TRUE(waitUntil([&] { return form->textField(QStringLiteral("state"))->text() == QLatin1String("Maharashtra"); },
                          kRoadWaitMs));
    // Checked without a further wait, so the district has to be filled by the time the state is.
    EXPECT_EQ(districtEdit->text(), QStringLiteral("Pune"));
    // The PIN names two localities: the office picks one from "Localities of this PIN *".
    auto *locality = pin->findChild<QComboBox *>(QStringLiteral("pinCodeLocality"));
    ASSERT_NE(locality, nullptr);
    // The box is found before it has anything to offer. It becomes usable when the PIN's
    // localities have arrived, so both its visibility and the entry are waited for.
    ASSERT_TRUE(waitUntil([&] { return locality->isVisible() && locality->findText(QStringLiteral("Pune City")) >= 0; },
                          kRoadWaitMs));
    locality->setCurrentIndex(locality->findText(QStringLiteral("Pune City")));
    // Sent by hand for the same reason as in roadChoose: setting the index alone does not count as
    // the user's choice.
    emit locality->activated(locality->currentIndex());
    // The picked locality overwrites the "Pune" that was typed as the city.
    EXPECT_EQ(form->textField(QStringLiteral("city"))->text(), QStringLiteral("Pune City"));
    form->dateOfBirthField()->setValue(QDateTime(QDate(2019, 6, 14), QTime(0, 0)));
    form->save();
    // Waits just for the form to be left, without fixing where a successful save leads. If the
    // form stays open, its last message explains why.
    ASSERT_TRUE(waitUntil([&] { return program.location() != QLatin1String("/dashboard/students/new"); }, kRoadWaitMs))
        << form->lastMessage().toStdString();
    program.go(QStringLiteral("/dashboard/students/list"));
    // Asked for again because the earlier pointer belongs to a page that the road has left since
    // then.
    list = program.page<students::StudentListScreen>();
    ASSERT_NE(list, nullptr);
    // The school is new, so exactly one row is right; a second one would mean a double save or
    // data of another school.
    ASSERT_TRUE(waitUntil([&] { return roadListedRows(list).size() == 1; }, kRoadWaitMs));
    EXPECT_TRUE(roadListedRows(list).front().contains(QLatin1String("Meera"))) << roadListedRows(list).front().toStdString();
    // The id is made by the program, so it is read from the model in order to build the route of
    // the details.
    const QString studentId = list->gridModel()->students().front().id;
    program.go(QStringLiteral("/dashboard/students/") + studentId);
    auto *details = program.page<students::StudentDetailsScreen>();
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(waitUntil([&] { return details->state() == QLatin1String("profile"); }, kRoadWaitMs))
        << details->message().toStdString();
    // Turns each row into "section/label=value", so a single comparison covers the text together
    // with its place on the screen.
    QStringList shownRows;
    for (const auto &row : details->rows()) {
        shownRows << row.section + QLatin1Char('/') + row.label + QLatin1Char('=') + row.value;
    }
    EXPECT_TRUE(shownRows.contains(QStringLiteral("Parents & Guardian/Father Name=Ravi Iyer")))
        << shownRows.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(roadLabels(details).join(QLatin1Char('|')).contains(QLatin1String("Meera Iyer")))
        << roadLabels(details).join(QLatin1Char('|')).toStdString();

    // 7. A workbook of 20 students through the import screen: chosen in the file dialog, previewed,
    //    confirmed, and then listed with the first student.
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString workbook = files.filePath(QStringLiteral("students.xlsx"));
    ASSERT_TRUE(roadWriteWorkbook(workbook, 20));
    program.go(QStringLiteral("/dashboard/students/import"));
    auto *import = program.page<imports::StudentImportScreen>();
    ASSERT_NE(import, nullptr) << program.location().toStdString();
    import->findChild<QPushButton *>(QStringLiteral("importSelectButton"))->click();
    ASSERT_TRUE(roadAnswerFileDialog(workbook));
    // Both conditions are needed: a preview must exist and the screen must have finished its work
    // before the ready line is read.
    ASSERT_TRUE(waitUntil([&] { return import->preview() != nullptr && !import->isBusy(); }, kRoadWaitMs))
        << import->error().toStdString();
    EXPECT_EQ(import->findChild<QLabel *>(QStringLiteral("importReadyLine"))->text(), QStringLiteral("20 rows ready to import."));
    import->findChild<QPushButton *>(QStringLiteral("importConfirmButton"))->click();
    // The import writes twenty students and gets 60 seconds. A summary alone is not enough, as the
    // import must also have ended.
    ASSERT_TRUE(waitUntil([&] { return import->summary() != nullptr && !import->isImporting(); }, 60000))
        << import->error().toStdString() << " / " << import->lastMessage().toStdString();
    // The wait proves only that the import came to an end, so an error reported beside the summary
    // is checked here.
    ASSERT_TRUE(import->error().isEmpty()) << import->error().toStdString();
    auto *imported = import->summary()->findChild<presentation::EnterpriseKpiCard *>(QStringLiteral("summaryImported"));
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->value(), QStringLiteral("20"));
    import->summary()->findChild<QPushButton *>(QStringLiteral("summaryReturnButton"))->click();
    ASSERT_TRUE(program.reaches(QStringLiteral("/dashboard/students/list")));
    list = program.page<students::StudentListScreen>();
    ASSERT_NE(list, nullptr);
    // One student from the form and twenty from the workbook.
    ASSERT_TRUE(waitUntil([&] { return roadListedRows(list).size() == 21; }, kRoadWaitMs)) << roadListedRows(list).size();
    EXPECT_TRUE(roadListedRows(list).join(QLatin1Char('\n')).contains(QLatin1String("Pupil 20 Rao")));

    // 8. An employee, added with the HR employees screen.
    program.go(QStringLiteral("/dashboard/hr/employees"));
    auto *employees = program.page<hr::HrEmployeesScreen>();
    ASSERT_NE(employees, nullptr) << program.location().toStdString();
    // click() on a disabled button does nothing, so the button is waited for. Otherwise the dialog
    // below would never open.
    ASSERT_TRUE(waitUntil([&] { return employees->addButton()->isEnabled(); }, kRoadWaitMs));
    employees->addButton()->click();
    auto *newEmployee = roadDialog<QDialog>(employees, "hrNewEmployeeDialog");
    ASSERT_NE(newEmployee, nullptr);
    newEmployee->findChild<QLineEdit *>(QStringLiteral("firstName"))->setText(QStringLiteral("Kavita"));
    newEmployee->findChild<QLineEdit *>(QStringLiteral("lastName"))->setText(QStringLiteral("Menon"));
    newEmployee->findChild<QPushButton *>(QStringLiteral("save"))->click();
    // The new employee is the first one of this school, so one shown row is the proof of the save.
    // A refusal would be told in a toast, which the failure message prints.
    ASSERT_TRUE(waitUntil([&] { return employees->shownEmployees().size() == 1; }, kRoadWaitMs))
        << roadToastText(&program.window).toStdString();
    EXPECT_EQ(employees->shownEmployees().front().firstName, QStringLiteral("Kavita"));

    // 9. Payroll for the month: the missing salary structure is offered as the default, the run makes one
    //    payslip, and its PDF is printed to a file.
    program.go(QStringLiteral("/dashboard/hr/payroll"));
    auto *payroll = program.page<hr::HrPayrollScreen>();
    ASSERT_NE(payroll, nullptr) << program.location().toStdString();
    // Enabled and idle together: a click during loading would be lost.
    ASSERT_TRUE(waitUntil([&] { return payroll->generateButton()->isEnabled() && !payroll->isBusy(); }, kRoadWaitMs));
    payroll->generateButton()->click();
    // No salary structure has been set up on this road, which is why the run first asks whether to
    // use the defaults. The run starts after this question is confirmed.
    auto *defaults = roadDialog<presentation::ConfirmDialog>(payroll, "hrDefaultStructuresDialog");
    ASSERT_NE(defaults, nullptr);
    defaults->confirmButton()->click();
    // An id appears when the run has been made, and the run gets 60 seconds. Its payslips are then
    // waited for separately.
    ASSERT_TRUE(waitUntil([&] { return !payroll->lastRunId().isEmpty(); }, 60000)) << roadToastText(&program.window).toStdString();
    ASSERT_TRUE(waitUntil([&] { return payroll->payslips().size() == 1; }, kRoadWaitMs));
    payroll->openPayslip(0);
    auto *slip = roadDialog<QDialog>(payroll, "hrPayslipDialog");
    ASSERT_NE(slip, nullptr);
    EXPECT_EQ(slip->windowTitle(), QStringLiteral("Payslip — Kavita Menon"));
    slip->findChild<QPushButton *>(QStringLiteral("pdf"))->click();
    const QString payslipPdf = roadPrintToFile();
    // The proposed file must lie in the temporary home, which shows that the changed HOME took
    // effect. An empty path, given when no print dialog opened, fails here as well.
    ASSERT_TRUE(payslipPdf.startsWith(userHome.path())) << payslipPdf.toStdString();
    // The file is written after the dialog closes, so its size is polled before the text is read.
    ASSERT_TRUE(waitUntil([&] { return QFile(payslipPdf).size() > 0; }, kRoadWaitMs));
    const QString payslipText = pdfText(payslipPdf);
    EXPECT_TRUE(payslipText.contains(QLatin1String("Payslip"))) << payslipText.toStdString();
    EXPECT_TRUE(payslipText.contains(QLatin1String("Kavita"))) << payslipText.toStdString();

    // 9b. A bonafide certificate for the first student: found with the generator's search, previewed, and
    //     its PDF saved through the save dialog.
    program.go(QStringLiteral("/dashboard/certificates/generate?type=bonafide"));
    auto *generator = program.page<certificates::CertificateGeneratorScreen>();
    ASSERT_NE(generator, nullptr) << program.location().toStdString();
    // The imported pupils are numbered GVS-101 to GVS-120, none of which contains "1001", so the
    // search can give exactly one student.
    generator->findChild<QLineEdit *>(QStringLiteral("certificateSearch"))->setText(QStringLiteral("1001"));
    auto *found = generator->findChild<QListWidget *>(QStringLiteral("certificateResults"));
    ASSERT_TRUE(waitUntil([&] { return found->count() == 1; }, kRoadWaitMs)) << found->count();
    // Stands for the double-click or the Enter key with which a user picks a result.
    emit found->itemActivated(found->item(0));
    generator->findChild<QPushButton *>(QStringLiteral("certificateGenerate"))->click();
    ASSERT_TRUE(program.reaches(QStringLiteral("/dashboard/certificates/preview")));
    auto *certificate = program.page<certificates::CertificatePreviewScreen>();
    ASSERT_NE(certificate, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !certificate->isLoading(); }, kRoadWaitMs));
    certificate->findChild<QPushButton *>(QStringLiteral("certificatePdfExport"))->click();
    const QString certificatePdf = files.filePath(QStringLiteral("bonafide.pdf"));
    // The same helper answers a save dialog: selectFile() then names the file to be written.
    ASSERT_TRUE(roadAnswerFileDialog(certificatePdf));
    ASSERT_TRUE(waitUntil([&] { return QFile(certificatePdf).size() > 0; }, kRoadWaitMs)) << roadToastText(&program.window).toStdString();
    // simplified() turns line breaks and runs of blanks into single blanks, so a sentence that
    // wraps on the certificate still matches.
    const QString certificateText = pdfText(certificatePdf).simplified();
    EXPECT_TRUE(certificateText.contains(QLatin1String("BONAFIDE CERTIFICATE"))) << certificateText.toStdString();
    EXPECT_TRUE(certificateText.contains(QLatin1String("This is to certify that Meera Iyer is a bonafide student")))
        << certificateText.toStdString();

    // 10. A second program on the same back end signs in and sees the school's 21 students.
    QProcess second;
    auto environment = QProcessEnvironment::systemEnvironment();
    // Gives the second program the same database file, and with it the same school and accounts.
    environment.insert(QStringLiteral("VELTRA_CLOUD_DB"), platform::BackendFolders::cloudDatabase());
    // The account travels as "email password" in one variable. The other test splits it at the
    // blank, so neither part may contain one.
    environment.insert(QStringLiteral("VELTRA_E2E_SECOND_DESK"), email + QLatin1Char(' ') + QStringLiteral("green-valley-2"));
    // The second program must not inherit this one's setting and share its local folder.
    environment.remove(QStringLiteral("VELTRA_HOME"));
    second.setProcessEnvironment(environment);
    // Standard output and error end up in one stream, so a failure message below shows everything
    // that the second program printed.
    second.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same test executable again, with a filter that picks just the second program's
    // test.
    second.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=NewcomerRoadTest.ASecondProgramOnTheSameBackEndSeesTheStudents")});
    ASSERT_TRUE(second.waitForStarted(10000));
    // The event loop of this program goes on meanwhile (its back end serves the other one's reads).
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 90000));
    const QString secondOutput = QString::fromUtf8(second.readAll());
    EXPECT_EQ(second.exitCode(), 0) << secondOutput.toStdString();
    // The exit code alone is not enough. If the other test did not receive its account it would
    // skip itself, which also ends with code 0 but does not count as a passed test.
    EXPECT_TRUE(secondOutput.contains(QLatin1String("[  PASSED  ] 1 test"))) << secondOutput.toStdString();

    // 11. Reports: the dashboard says there is no attendance yet, the "Admission Reports" card saves the
    //     school's students as CSV in the documents folder, and the palette's "Generate Student Report" runs
    //     the student list in the background for this school.
    program.go(QStringLiteral("/dashboard/reports"));
    auto *reportsBoard = program.page<reports::ReportsDashboardScreen>();
    ASSERT_NE(reportsBoard, nullptr) << program.location().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !reportsBoard->isLoading(); }, kRoadWaitMs));
    EXPECT_TRUE(reportsBoard->errorText().isEmpty()) << reportsBoard->errorText().toStdString();
    // The attendance step comes later, so at this point the dashboard has to say that there is
    // none. Moving that step forward would break this check.
    EXPECT_EQ(reportsBoard->attendanceText(), QStringLiteral("No attendance recorded"));
    // The card is chosen by its position. The window title checked below shows that position 6 is
    // still the admission reports.
    auto *formats = reportsBoard->openExportDialog(6);
    ASSERT_NE(formats, nullptr);
    EXPECT_EQ(formats->windowTitle(), QStringLiteral("Export Admission Reports"));
    formats->findChild<QPushButton *>(QStringLiteral("exportCsv"))->click();
    ASSERT_TRUE(waitUntil([&] { return !reportsBoard->lastMessage().isEmpty(); }, kRoadWaitMs));
    // Cuts "Saved to " from the message to get the path. The check of the prefix follows directly,
    // and a wrong message would also make the open below fail.
    const QString admissionsCsv = reportsBoard->lastMessage().mid(QStringLiteral("Saved to ").size());
    EXPECT_TRUE(reportsBoard->lastMessage().startsWith(QStringLiteral("Saved to ") + userHome.path()))
        << reportsBoard->lastMessage().toStdString();
    QFile csvFile(admissionsCsv);
    ASSERT_TRUE(csvFile.open(QIODevice::ReadOnly)) << admissionsCsv.toStdString();
    const QList<QByteArray> csvLines = csvFile.readAll().split('\n');
    // One heading line and 21 students. Splitting would add an empty last part if the file ended
    // with a line break, so 22 also means that it does not.
    EXPECT_EQ(csvLines.size(), 22);
    // Rows with headings in words and classes by name, never a dump of records with their ids.
    EXPECT_TRUE(csvLines.front().startsWith("\"Admission Number\",\"Name\",\"Class\"")) << csvLines.front().toStdString();
    // A raw class id in a row would contain "cls_"; the export has to show the class's name in its
    // place.
    for (const QByteArray &line : csvLines) {
        EXPECT_FALSE(line.contains("cls_")) << line.toStdString();
    }
    auto &desk = desktop::DesktopBootstrap::instance();
    // The desk hands out its reporting through a more general type. The cast reaches the concrete
    // one, whose history is read below.
    auto engine = std::dynamic_pointer_cast<reporting::ReportingBootstrap>(desk.reporting());
    ASSERT_NE(engine, nullptr);
    // The command only starts the report, which then runs in the background. Its end is seen by
    // the first entry in the history.
    ASSERT_TRUE(desk.commandPalette()->execute(QStringLiteral("report.students")));
    ASSERT_TRUE(waitUntil([&] { return !engine->history()->entries().empty(); }, kRoadWaitMs));
    // Taken as a copy, so a later change to the history cannot alter the entry under test.
    const auto studentReport = engine->history()->entries().back();
    EXPECT_TRUE(studentReport.success) << studentReport.message.toStdString();
    EXPECT_EQ(studentReport.definitionId, QStringLiteral("students.list"));
    // The report must carry a school. Without one, the count below would not show that it was run
    // for this school.
    EXPECT_FALSE(studentReport.schoolId.isEmpty());
    EXPECT_EQ(studentReport.rowCount, 21);
    // Fatal because the optional is dereferenced on the next line.
    ASSERT_TRUE(studentReport.path.has_value());
    EXPECT_TRUE(QFile::exists(*studentReport.path)) << studentReport.path->toStdString();

    // 12. The helpdesk: a complaint logged with the register's form is listed with what was typed.
    program.go(QStringLiteral("/dashboard/helpdesk/complaints"));
    auto *complaints = program.page<helpdesk::ComplaintRegisterScreen>();
    ASSERT_NE(complaints, nullptr) << program.location().toStdString();
    ASSERT_TRUE(waitUntil([&] { return complaints->list()->visiblePanel() != QLatin1String("loading"); }, kRoadWaitMs));
    // The hook gets the open form dialog and acts as the user: it fills the fields and submits. It
    // has to be set before openForm(), which calls it.
    complaints->setFormHook([](presentation::FormDialog *dialog) {
        dialog->form()->textField(QStringLiteral("title"))->setText(QStringLiteral("Water cooler leaks"));
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("registerDescription"))
            ->setPlainText(QStringLiteral("The cooler on the second floor leaks."));
        dialog->form()->submit();
    });
    complaints->openForm();
    ASSERT_TRUE(waitUntil([&] { return complaints->list()->rowCount() == 1; }, kRoadWaitMs))
        << complaints->list()->errorText().toStdString();
    // The text in column 1 has a part in brackets before the title. Only the ending is compared,
    // so the test does not depend on what stands in the brackets.
    EXPECT_TRUE(complaints->list()->model()->data(complaints->list()->model()->index(0, 1)).toString().endsWith(
        QLatin1String("] Water cooler leaks")));

    // 13. A notice: composed and published from the communication hub's composer, it is on the notice board.
    //     (The complaint's closed form dialog is deleted first, as the event loop would have done by now.)
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    program.go(QStringLiteral("/dashboard/communications/compose"));
    auto *compose = program.page<communications::ComposeMessageScreen>();
    ASSERT_NE(compose, nullptr) << program.location().toStdString();
    // Fatal, as filling and submitting the composer makes no sense for an account that may not
    // publish.
    ASSERT_TRUE(compose->canCompose());
    compose->titleField()->setText(QStringLiteral("Annual sports day"));
    compose->contentField()->setPlainText(QStringLiteral("The sports day is on Friday at 9."));
    compose->priorityBox()->setCurrentText(QStringLiteral("High"));
    compose->form()->submit();
    ASSERT_TRUE(program.reaches(QStringLiteral("/dashboard/communications"))) << roadToastText(&program.window).toStdString();
    // The toast is searched below the window and not below the page, so it is still found after
    // the composer has been left.
    EXPECT_EQ(roadToastText(&program.window), QStringLiteral("Notice published"));
    program.go(QStringLiteral("/dashboard/communications/notices"));
    auto *board = program.page<communications::NoticeBoardScreen>();
    ASSERT_NE(board, nullptr) << program.location().toStdString();
    ASSERT_TRUE(waitUntil([&] { return board->model()->rowCount() == 1; }, kRoadWaitMs))
        << board->list()->visiblePanel().toStdString();
    // The board puts the pin sign and the kind before the typed title, all in column 1.
    EXPECT_EQ(board->model()->data(board->model()->index(0, 1)).toString(),
              QStringLiteral("\U0001F4CC [Notice] Annual sports day"));
    // 14. The library: a book added with the book form, found in the workflow's catalogue search, issued to
    //     the first student and returned on time; then the visitor desk registers a visitor and marks the exit.
    // The complaint form above was handed to deleteLater outside an event loop (the test ran it): deleted here,
    // as the program's own loop would have done, so that its form does not guard the next navigation.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    program.go(QStringLiteral("/dashboard/library/books/new"));
    auto *bookForm = program.page<library::LibraryBookFormScreen>();
    ASSERT_NE(bookForm, nullptr) << program.location().toStdString();
    bookForm->form()->textField(QStringLiteral("title"))->setText(QStringLiteral("Wings of Fire"));
    bookForm->form()->textField(QStringLiteral("accessionNumber"))->setText(QStringLiteral("ACC-001"));
    bookForm->form()->textField(QStringLiteral("quantity"))->setText(QStringLiteral("2"));
    bookForm->form()->textField(QStringLiteral("price"))->setText(QStringLiteral("199,00"));
    bookForm->save();
    ASSERT_TRUE(program.reaches(QStringLiteral("/dashboard/library/books")));
    auto *books = program.page<library::LibraryBooksScreen>();
    ASSERT_NE(books, nullptr);
    ASSERT_TRUE(waitUntil([&] { return books->model()->rowCount() == 1; }, kRoadWaitMs));
    // Two copies were entered and none has been issued, so both the available and the total number
    // are 2.
    EXPECT_EQ(books->model()->data(books->model()->index(0, 4)).toString(), "2/2");

    program.go(QStringLiteral("/dashboard/library/workflow"));
    auto *circulation = program.page<library::LibraryWorkflowScreen>();
    ASSERT_NE(circulation, nullptr);
    circulation->searchField()->setText(QStringLiteral("wings"));
    // The search word is in lower case and the title is "Wings of Fire", so the single match also
    // shows that case does not matter.
    circulation->searchCatalog();
    ASSERT_TRUE(waitUntil([&] { return circulation->message() == QLatin1String("1 match"); }, kRoadWaitMs)) << circulation->message().toStdString();
    // The button works on the selected row, so the selection comes first. It hands the book to the
    // issuing part of the page.
    circulation->results()->selectId(circulation->results()->idAt(0));
    circulation->results()->findChild<QPushButton *>(QStringLiteral("libraryWorkflowUse"))->click();
    // The borrower is named by admission number, which is the one given to the first student in
    // the form.
    circulation->memberField()->setText(QStringLiteral("1001"));
    circulation->button(QStringLiteral("Issue"))->click();
    // The message ends with the due date, which changes with the day of the test, so only the part
    // before it is compared.
    ASSERT_TRUE(waitUntil([&] { return circulation->message().startsWith(QLatin1String("Issued Wings of Fire due ")); }, kRoadWaitMs))
        << circulation->message().toStdString();
    ASSERT_TRUE(waitUntil([&] { return circulation->openLoans()->rowCount() == 1; }, kRoadWaitMs));
    // The book goes back right after it was issued, before it is due, which is why the fine is
    // expected to be zero.
    circulation->returnLoan(0);
    ASSERT_TRUE(waitUntil([&] { return circulation->message() == QStringLiteral("Returned. Fine \u20b90.00 (Paid)"); }, kRoadWaitMs))
        << circulation->message().toStdString();

    program.go(QStringLiteral("/dashboard/facilities/visitors/register"));
    auto *register_ = program.page<visitors::VisitorRegisterScreen>();
    ASSERT_NE(register_, nullptr) << program.location().toStdString();
    // Waits for the empty panel and not just for the end of loading, so the visitor added below is
    // certainly the first.
    ASSERT_TRUE(waitUntil([&] { return register_->list()->visiblePanel() == QLatin1String("empty"); }, kRoadWaitMs))
        << register_->list()->errorText().toStdString();
    register_->setDialogHook([](QDialog *dialog) {
        // The hook receives a plain QDialog. The unchecked cast is valid as long as the register
        // opens a FormDialog here; another kind of dialog would need a change in this hook.
        auto *form = static_cast<presentation::FormDialog *>(dialog)->form();
        form->textField(QStringLiteral("name"))->setText(QStringLiteral("Meena Sharma"));
        form->textField(QStringLiteral("mobile"))->setText(QStringLiteral("9876500001"));
        form->textField(QStringLiteral("purpose"))->setText(QStringLiteral("Admission enquiry"));
        form->textField(QStringLiteral("personToMeet"))->setText(QStringLiteral("Principal"));
        form->submit();
    });
    // -1 stands for no existing row, so the form opens for a new visitor.
    register_->openForm(-1);
    ASSERT_TRUE(waitUntil([&] { return register_->list()->rowCount() == 1; }, kRoadWaitMs)) << register_->list()->errorText().toStdString();
    EXPECT_EQ(register_->entryAt(0).status, "In Campus");
    register_->list()->selectId(register_->list()->idAt(0));
    register_->list()->findChild<QPushButton *>(QStringLiteral("visitorMarkExit"))->click();
    // The visitor must still be listed after leaving: the exit changes the status and does not
    // remove the row.
    ASSERT_TRUE(waitUntil([&] { return register_->list()->rowCount() == 1 && register_->entryAt(0).status == QLatin1String("Exited"); }, kRoadWaitMs));
    // 15. Attendance: the day's roster of the school's students, one of them marked present; the mark is
    //     there when the roster is opened again.
    program.go(QStringLiteral("/dashboard/attendance/students"));
    auto *roster = program.page<attendance::StudentAttendanceScreen>();
    ASSERT_NE(roster, nullptr) << program.location().toStdString();
    ASSERT_TRUE(waitUntil([&] { return roster->state() == QLatin1String("roster"); }, kRoadWaitMs))
        << roster->state().toStdString() << ' ' << roster->errorText().toStdString();
    // No class has been chosen, so the roster holds the students of the whole school.
    EXPECT_EQ(roster->model()->rowCount(), 21);
    // The id is copied because the screen is left below, and the pupil has to be found again in
    // the new roster.
    const QString markedStudent = roster->model()->people().front().id;
    bool markSaved = false;
    // Connected before the mark is set, so a quick answer cannot be missed. A failed save reports
    // `ok` as false, and the wait below then runs out.
    QObject::connect(roster, &attendance::AttendanceMarkingScreen::pickSettled, roster,
                     [&](const QString &, bool ok) { markSaved = ok; });
    // Setting the status column is the same path that an edit in the table takes, and it starts
    // the save.
    roster->model()->setData(roster->model()->index(0, attendance::AttendanceRosterModel::kStatusColumn),
                             int(attendance::AttendanceStatus::present));
    ASSERT_TRUE(waitUntil([&] { return markSaved; }, kRoadWaitMs));
    // Another page is opened in between, so the roster is loaded again from the back end and does
    // not merely show what was left on the screen.
    program.go(QStringLiteral("/dashboard/attendance"));
    program.go(QStringLiteral("/dashboard/attendance/students"));
    roster = program.page<attendance::StudentAttendanceScreen>();
    ASSERT_NE(roster, nullptr);
    // The state is tested first because the mark can be read only once the reloaded roster is
    // there.
    ASSERT_TRUE(waitUntil([&] {
        return roster->state() == QLatin1String("roster") &&
               roster->model()->shownStatus(markedStudent) == attendance::AttendanceStatus::present;
    }, kRoadWaitMs));
    // 16. The dashboards: the school's figures count its 21 students, the global search finds the imported
    // pupils of this school and opens one, and the executive dashboard loads the school's figures. The
    // complaint's closed form is let go first, as the event loop would between two clicks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    program.go(QStringLiteral("/dashboard/school-admin"));
    auto *schoolDashboard = program.page<dashboard::SchoolAdminDashboardScreen>();
    ASSERT_NE(schoolDashboard, nullptr) << program.location().toStdString();
    // The first figure is the number of students. It is loaded after the page opens, so the wait
    // is for the value itself.
    ASSERT_TRUE(waitUntil([&] { return schoolDashboard->kpiTexts().at(0).second == QLatin1String("21"); }, kRoadWaitMs))
        << schoolDashboard->kpiTexts().at(0).second.toStdString() << schoolDashboard->statsError().toStdString();
    program.go(QStringLiteral("/dashboard/search"));
    auto *search = program.page<portals::GlobalSearchScreen>();
    ASSERT_NE(search, nullptr) << program.location().toStdString();
    search->field()->setText(QStringLiteral("Pupil"));
    ASSERT_TRUE(waitUntil([&] { return search->state() == QLatin1String("results"); }, kRoadWaitMs))
        << search->stateText().toStdString();
    // All twenty imported pupils are called "Pupil", yet ten results are expected: the search
    // gives a limited number of hits.
    EXPECT_EQ(search->results().size(), 10u);
    // Read before open(), which leaves the search page.
    const QString firstPupil = search->results().front().id;
    search->open(0);
    ASSERT_TRUE(program.reaches(QStringLiteral("/dashboard/students/") + firstPupil)) << program.location().toStdString();
    program.go(QStringLiteral("/dashboard/analytics"));
    auto *executive = program.page<dashboard::ExecutiveDashboardHubScreen>();
    ASSERT_NE(executive, nullptr) << program.location().toStdString();
    // Waits for the end of loading and compares the state afterwards, so an error fails at once
    // with its text and does not use up the whole wait.
    ASSERT_TRUE(waitUntil([&] { return executive->visibleState() != QLatin1String("loading"); }, kRoadWaitMs));
    EXPECT_EQ(executive->visibleState(), QStringLiteral("data")) << executive->errorText().toStdString();
    // The school by its name (once read), never its id.
    EXPECT_TRUE(executive->subtitle().startsWith(QStringLiteral("Operational analytics"))) << executive->subtitle().toStdString();
    // "school " in the subtitle would mean that the school is given by something other than its
    // name.
    EXPECT_FALSE(executive->subtitle().contains(QStringLiteral("school "))) << executive->subtitle().toStdString();
    // 17. The fee desk: a fee structure for Class 1, its ledgers raised, and a fee collected at the workflow
    //     page, which opens the day's first receipt of the student. The complaint's closed form goes first
    //     (its dialog is deleted later), so that leaving the register asks nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    program.go(QStringLiteral("/dashboard/financials/structures"));
    auto *structures = program.page<fees::FeeStructureListScreen>();
    ASSERT_NE(structures, nullptr) << program.location().toStdString();
    // The school year is loaded after the page opens. The structure is added once a year has been
    // chosen.
    ASSERT_TRUE(waitUntil([&] { return !structures->years()->year().isEmpty(); }, kRoadWaitMs));
    // The runner takes the place of showing the dialog: it fills the fields and answers true for
    // accepting or false for cancelling.
    structures->setDialogRunner([](QDialog *dialog) {
        auto *klass = dialog->findChild<QComboBox *>(QStringLiteral("feeStructureClass"));
        const int at = klass->findText(QStringLiteral("Class 1"));
        // An ASSERT cannot be used in a function that returns a value. A missing class therefore
        // cancels the dialog, and the wait for the new structure reports the failure.
        if (at < 0) {
            return false;
        }
        klass->setCurrentIndex(at);
        // The fee fields have no known object names here, so the right one is found by its label.
        for (auto *field : dialog->findChildren<presentation::VeltraTextField *>()) {
            if (field->label() == QLatin1String("Tuition fee")) {
                field->setText(QStringLiteral("12000"));
            }
        }
        return true;
    });
    structures->addStructure();
    ASSERT_TRUE(waitUntil([&] { return structures->structures().size() == 1; }, kRoadWaitMs)) << roadToastText(&program.window).toStdString();
    // Raising the ledgers opens a dialog as well, and this runner accepts it as it stands.
    structures->setDialogRunner([](QDialog *) { return true; });
    // raiseSelected() works on the selected row, so the only structure is selected first.
    structures->list()->view()->selectRow(0);
    structures->raiseSelected();
    ASSERT_TRUE(waitUntil([&] { return roadToastText(&program.window).contains(QLatin1String("raised")); }, kRoadWaitMs));
    // Class 1 holds the first student and the five imported pupils of rows 4, 8, 12, 16 and 20, so
    // a message that starts with zero would mean that the structure reached none of them.
    EXPECT_FALSE(roadToastText(&program.window).startsWith(QLatin1String("0 "))) << roadToastText(&program.window).toStdString();
    program.go(QStringLiteral("/dashboard/financials/collection-workflow"));
    auto *workflow = program.page<fees::FeeCollectionWorkflowScreen>();
    ASSERT_NE(workflow, nullptr) << program.location().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !workflow->findChild<QComboBox *>(QStringLiteral("feeYear"))->currentText().isEmpty(); },
                          kRoadWaitMs));
    workflow->loadLedgers();
    // The message uses the singular for one ledger, so both endings are accepted. The empty case
    // is sorted out by the next check.
    ASSERT_TRUE(waitUntil([&] { return (workflow->message().endsWith(QLatin1String(" ledgers loaded")) || workflow->message().endsWith(QLatin1String(" ledger loaded"))); }, kRoadWaitMs));
    ASSERT_FALSE(workflow->ledgers().empty()) << workflow->message().toStdString();
    // A part payment: 5000 of the 12000 that were raised. The receipt must show the amount paid
    // and not the amount due.
    workflow->findChild<presentation::VeltraTextField *>(QStringLiteral("feeWorkflowAmount"))->setText(QStringLiteral("5000"));
    workflow->collect();
    ASSERT_TRUE(program.reaches(QStringLiteral("/dashboard/financials/receipt"))) << workflow->message().toStdString();
    auto *receipt = program.page<fees::FeeReceiptScreen>();
    ASSERT_NE(receipt, nullptr);
    // The beginning of the number is left open. The ending has to be 0001, because no other
    // receipt has been made for this school.
    EXPECT_TRUE(receipt->data().receiptNumber.endsWith(QLatin1String("-0001"))) << receipt->data().receiptNumber.toStdString();
    EXPECT_EQ(receipt->data().schoolName, QStringLiteral("Green Valley School"));
    EXPECT_FALSE(receipt->data().studentName.isEmpty());
    EXPECT_EQ(receipt->data().amount, Money::fromRupees(5000));
    // 18. Inventory: a new item with its opening stock, then stock issued to a class from "Issue Stock (OUT)".
    program.go(QStringLiteral("/dashboard/inventory/items/new"));
    auto *itemForm = program.page<inventory::InventoryItemFormScreen>();
    ASSERT_NE(itemForm, nullptr) << program.location().toStdString();
    itemForm->form()->textField(QStringLiteral("name"))->setText(QStringLiteral("Chalk box"));
    itemForm->form()->textField(QStringLiteral("code"))->setText(QStringLiteral("CH-1"));
    itemForm->form()->textField(QStringLiteral("unit"))->setText(QStringLiteral("box"));
    // The opening stock of 12 is the base of the numbers below: issuing 3 has to leave 9.
    itemForm->form()->textField(QStringLiteral("openingStock"))->setText(QStringLiteral("12"));
    itemForm->form()->textField(QStringLiteral("minStock"))->setText(QStringLiteral("2"));
    itemForm->save();
    ASSERT_TRUE(program.reaches(QStringLiteral("/dashboard/inventory/items"))) << program.location().toStdString();
    program.go(QStringLiteral("/dashboard/inventory/issue-stock"));
    auto *issue = program.page<inventory::InventoryIssueStockScreen>();
    ASSERT_NE(issue, nullptr) << program.location().toStdString();
    // The box holds just the item made above, so it is the current entry without being chosen.
    ASSERT_TRUE(waitUntil([&] { return issue->itemBox()->count() == 1; }, kRoadWaitMs));
    EXPECT_EQ(issue->itemBox()->currentText(), QStringLiteral("CH-1 \u2014 Chalk box (stock 12)"));
    issue->form()->textField(QStringLiteral("quantity"))->setText(QStringLiteral("3"));
    issue->form()->textField(QStringLiteral("party"))->setText(QStringLiteral("Class 1 A"));
    issue->save();
    // Both conditions are needed, since the message must belong to a save that has finished.
    ASSERT_TRUE(waitUntil([&] { return !issue->isSaving() && !issue->lastMessage().isEmpty(); }, kRoadWaitMs));
    EXPECT_EQ(issue->lastMessage(), QStringLiteral("Issue Stock (OUT) saved for Chalk box"));
    // 12 - 3 = 9. The entry is waited for separately from the message, as the box may be refreshed
    // after the save has been reported.
    ASSERT_TRUE(waitUntil([&] { return issue->itemBox()->currentText().endsWith(QLatin1String("(stock 9)")); }, kRoadWaitMs))
        << issue->itemBox()->currentText().toStdString();
    // The issue is the only movement listed; the opening stock does not appear as one.
    EXPECT_EQ(issue->recent()->rowCount(), 1);
    // 19. Tasks: the administrator creates a task in the task manager and marks it completed.
    program.go(QStringLiteral("/dashboard/tasks"));
    auto *taskBoard = program.page<tasks::TaskDashboardScreen>();
    ASSERT_NE(taskBoard, nullptr) << program.location().toStdString();
    // A null task opens the editor for a new one, and further down a pointer to a shown task opens
    // it for a change.
    auto *newTask = taskBoard->openEditor(nullptr);
    newTask->findChild<presentation::FormView *>()->textField(QStringLiteral("title"))->setText(QStringLiteral("Collect lab forms"));
    newTask->findChild<presentation::FormView *>()->submit();
    ASSERT_TRUE(waitUntil([&] { return taskBoard->shownTasks().size() == 1; }, kRoadWaitMs)) << roadToastText(newTask).toStdString();
    auto *doneTask = taskBoard->openEditor(&taskBoard->shownTasks().first());
    auto *taskStatus = doneTask->findChild<QComboBox *>(QStringLiteral("taskStatus"));
    // The entry is found by the status stored with it and not by its text, so a new wording of the
    // choices does not matter.
    taskStatus->setCurrentIndex(taskStatus->findData(int(tasks::SchoolTaskStatus::completed)));
    doneTask->findChild<presentation::FormView *>()->submit();
    ASSERT_TRUE(waitUntil([&] {
        return taskBoard->shownTasks().size() == 1 && taskBoard->shownTasks().first().status == tasks::SchoolTaskStatus::completed;
    }, kRoadWaitMs));
    // The test enters no time of completion, so it must have been set by the change of status.
    EXPECT_TRUE(taskBoard->shownTasks().first().completedAt.has_value());
    // 19a. The planner lists the completed task under "Completed today" and the reports count it.
    program.go(QStringLiteral("/dashboard/tasks/planner"));
    auto *planner = program.page<tasks::TaskPlannerScreen>();
    ASSERT_NE(planner, nullptr) << program.location().toStdString();
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &[title, titles] : planner->sections()) {
            if (title == QLatin1String("Completed today")) {
                // The whole list of titles has to match, so a second task in this section would
                // fail too. Until the section appears, the search ends with false and the wait
                // goes on.
                return titles == QStringList {QStringLiteral("Collect lab forms")};
            }
        }
        return false;
    }, kRoadWaitMs));
    program.go(QStringLiteral("/dashboard/tasks/reports"));
    auto *taskReports = program.page<tasks::TaskReportsScreen>();
    ASSERT_NE(taskReports, nullptr) << program.location().toStdString();
    // The size is tested before the fifth tile is read, as the tiles may not be there yet. The
    // title checked below confirms that this position is the report meant.
    ASSERT_TRUE(waitUntil([&] { return taskReports->tiles().size() > 4 && taskReports->tiles()[4].second == 1; }, kRoadWaitMs));
    EXPECT_EQ(taskReports->tiles()[4].first, QStringLiteral("Completed report"));
    // 20. Campus Sage: a question asked from the hub's chat is kept in a new conversation; with the school's
    // default settings (no language model chosen) the chat says so as an error, never as an answer.
    program.go(QStringLiteral("/dashboard/ai/campus-sage"));
    auto *sage = program.page<ai::CampusSageScreen>();
    ASSERT_NE(sage, nullptr) << program.location().toStdString();
    sage->findChild<QLineEdit *>(QStringLiteral("sageInput"))->setText(QStringLiteral("When is the next PTM?"));
    sage->send();
    ASSERT_TRUE(waitUntil([&] { return !sage->isSending() && !sage->errorText().isEmpty(); }, kRoadWaitMs));
    // The expected text comes from the same function as the application's message, so a change of
    // wording needs no change here.
    EXPECT_EQ(sage->errorText(), ai::noLanguageModelMessage());
    // The question must be the only bubble: the error is shown beside the conversation and is not
    // kept in it as an answer.
    ASSERT_TRUE(waitUntil([&] { return sage->bubbleTexts() == QStringList {QStringLiteral("When is the next PTM?")}; },
                          kRoadWaitMs))
        << sage->bubbleTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(sage->conversationIds().size(), 1);

    // 21. The operator's console: signed in as the operator, the school is listed among the tenants; its
    // detail suspends it (after asking, naming its users) and reactivates it.
    {
        // The shell can hold more than one button of this name. The list is checked first because
        // back() on an empty one is not allowed.
        const auto signOuts = program.shell()->findChildren<QToolButton *>(QStringLiteral("profileSignOut"));
        ASSERT_FALSE(signOuts.isEmpty());
        signOuts.back()->click();
        ASSERT_TRUE(program.reaches(QStringLiteral("/login"))) << program.location().toStdString();
        auto *operatorLogin = program.page<auth::LoginScreen>();
        ASSERT_NE(operatorLogin, nullptr);
        // roadSignIn() always takes the school administrator's role, so the operator's sign-in is
        // written out here.
        operatorLogin->selectRole(auth::LoginRole::superAdmin);
        operatorLogin->findChild<QLineEdit *>(QStringLiteral("loginEmail"))->setText(QStringLiteral("operator@example.org"));
        operatorLogin->findChild<QLineEdit *>(QStringLiteral("loginPassword"))->setText(QStringLiteral("operator-pass-1"));
        operatorLogin->findChild<QPushButton *>(QStringLiteral("loginSignIn"))->click();
        // Accepts each route below the dashboard; the page type asked for next decides whether it
        // is the operator's home.
        ASSERT_TRUE(waitUntil([&] { return program.location().startsWith(QLatin1String("/dashboard")); }, kRoadWaitMs))
            << program.location().toStdString();
        // The operator's home counts the platform's figures under the operator's rights; the operator reads
        // them before moving on, so the count is not still running when the next account signs in.
        auto *operatorHome = program.page<dashboard::SuperAdminDashboardScreen>();
        ASSERT_NE(operatorHome, nullptr) << program.location().toStdString();
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto kpis = operatorHome->kpiTexts();
                // A figure counts as loaded when it starts with a digit. The two tests for
                // emptiness come first because front() needs an element.
                return !kpis.empty() && !kpis.front().second.isEmpty() && kpis.front().second.front().isDigit();
            },
            kRoadWaitMs))
            << operatorHome->errorText().toStdString();
        program.go(QStringLiteral("/dashboard/saas/tenants"));
        auto *tenants = program.page<saas::SaasTenantsScreen>();
        ASSERT_NE(tenants, nullptr) << program.location().toStdString();
        QString tenantId;
        // The search also stores the id it finds, so the wait delivers the value for the route
        // below.
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const saas::SaasTenant &tenant : tenants->tenants()) {
                    if (tenant.schoolCode == QLatin1String("GVS")) {
                        tenantId = tenant.id;
                    }
                }
                return !tenantId.isEmpty();
            },
            kRoadWaitMs));
        program.go(QStringLiteral("/dashboard/saas/tenants/") + tenantId);
        auto *detail = program.page<saas::SaasTenantDetailScreen>();
        ASSERT_NE(detail, nullptr) << program.location().toStdString();
        // The detail offers "Suspend" while the school is active, so the presence of this button
        // serves as the sign of its state.
        ASSERT_TRUE(waitUntil([&] { return !detail->isLoading() && detail->actionButton(QStringLiteral("Suspend")); }, kRoadWaitMs))
            << detail->actionLabels().join(QLatin1Char('|')).toStdString();
        QString asked;
        // Answers the question without a dialog. An optional that holds a text, even an empty one,
        // means going on. The lambda writes to `asked`, which must exist as long as the buttons of
        // this screen are used.
        detail->setConfirmer([&](const QString &title, const QString &text) {
            asked = title + QLatin1Char(' ') + text;
            return std::optional<QString>(QString());
        });
        detail->actionButton(QStringLiteral("Suspend"))->click();
        // Checked right after the click without waiting, so the question has to be put within the
        // click itself.
        EXPECT_TRUE(asked.startsWith(QLatin1String("Suspend school? Blocks the school's "))) << asked.toStdString();
        // The other button appears when the suspended school has been loaded again.
        ASSERT_TRUE(waitUntil([&] { return !detail->isLoading() && detail->actionButton(QStringLiteral("Reactivate / Activate")); },
                              kRoadWaitMs))
            << detail->actionLabels().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(detail->metaText().startsWith(QLatin1String("Status: Suspended")));
        detail->actionButton(QStringLiteral("Reactivate / Activate"))->click();
        // The school must be active again before the road goes on, because its administrator signs
        // in once more in the next step.
        ASSERT_TRUE(waitUntil([&] { return !detail->isLoading() && detail->actionButton(QStringLiteral("Suspend")); }, kRoadWaitMs));
        EXPECT_TRUE(detail->metaText().startsWith(QLatin1String("Status: Active")));
    }

    // 22. Documents: the administrator, signed in again, uploads a file from the upload screen; its preview
    // opens and the list shows it.
    {
        const auto signOuts = program.shell()->findChildren<QToolButton *>(QStringLiteral("profileSignOut"));
        ASSERT_FALSE(signOuts.isEmpty());
        signOuts.back()->click();
        ASSERT_TRUE(program.reaches(QStringLiteral("/login"))) << program.location().toStdString();
        // The temporary password is used up, so the new one is entered, and this time the sign-in
        // leads straight to the dashboard.
        roadSignIn(program.page<auth::LoginScreen>(), email, QStringLiteral("green-valley-2"));
        ASSERT_TRUE(program.reaches(QStringLiteral("/dashboard/school-admin"))) << program.location().toStdString();
        program.go(QStringLiteral("/dashboard/documents/upload?category=Policy"));
        auto *upload = program.page<documents::DocumentUploadScreen>();
        ASSERT_NE(upload, nullptr) << program.location().toStdString();
        // Hands over the file's name and bytes directly, so no file has to exist and no file
        // dialog is opened.
        upload->setChosenFile(QStringLiteral("Fee policy 2027.pdf"), QByteArray("%PDF-1.4 fee policy"));
        upload->upload();
        // The route ends with the id of the new document, which is not known here, so just the
        // beginning is compared.
        ASSERT_TRUE(waitUntil([&] { return program.location().startsWith(QLatin1String("/dashboard/documents/preview/")); },
                              kRoadWaitMs))
            << upload->lastMessage().toStdString();
        auto *preview = program.page<documents::DocumentPreviewScreen>();
        ASSERT_NE(preview, nullptr);
        ASSERT_TRUE(waitUntil([&] { return preview->document().has_value(); }, kRoadWaitMs)) << preview->bodyText().toStdString();
        EXPECT_EQ(preview->document()->title, QStringLiteral("Fee policy 2027.pdf"));
        // The category comes from the query of the upload route. The content has 19 bytes, about
        // 0.02 KB, which is shown with one decimal as 0.0.
        EXPECT_EQ(preview->chipsText(), QStringLiteral("Policy · PDF · 0.0 KB"));
        program.go(QStringLiteral("/dashboard/documents/list?category=Policy"));
        auto *documentList = program.page<documents::DocumentListScreen>();
        ASSERT_NE(documentList, nullptr);
        // The list is opened for the same category and has to hold exactly the document uploaded
        // above.
        ASSERT_TRUE(waitUntil([&] { return documentList->shown().size() == 1; }, kRoadWaitMs)) << documentList->panelText().toStdString();
    }
    // These are the refusals that were logged. The destructor of `refusals` reports from its watch
    // and does not look at them.
    EXPECT_TRUE(RoadRefusals::lines().isEmpty()) << RoadRefusals::lines().join(QLatin1Char('\n')).toStdString();
}

// The second program of the road above: started by it on its back end, never on its own.
TEST(NewcomerRoadTest, ASecondProgramOnTheSameBackEndSeesTheStudents)
{
    // Without the variable the text is empty, and splitting it gives one empty part and not two.
    // The test then skips itself in an ordinary run.
    const QStringList account = qEnvironmentVariable("VELTRA_E2E_SECOND_DESK").split(QLatin1Char(' '));
    if (account.size() != 2) {
        GTEST_SKIP() << "started by FromTheConsoleToAFirstDaysWork";
    }
    // Declared before the program so that it outlives it and also sees refusals during the
    // shutdown.
    const RoadRefusals refusals;
    RoadProgram program;
    ASSERT_TRUE(program.reaches(QStringLiteral("/login")));
    auto *login = program.page<auth::LoginScreen>();
    ASSERT_NE(login, nullptr);
    roadSignIn(login, account[0], account[1]);
    // The first program has already replaced the temporary password, so no change is asked for
    // here.
    ASSERT_TRUE(program.reaches(QStringLiteral("/dashboard/school-admin"))) << program.location().toStdString();
    program.go(QStringLiteral("/dashboard/students/list"));
    auto *list = program.page<students::StudentListScreen>();
    ASSERT_NE(list, nullptr);
    // Allows 40 seconds, twice the usual wait, for the one typed and twenty imported students.
    ASSERT_TRUE(waitUntil([&] { return roadListedRows(list).size() == 21; }, 40000)) << roadListedRows(list).size();
    const QString shown = roadListedRows(list).join(QLatin1Char('\n'));
    EXPECT_TRUE(shown.contains(QLatin1String("Meera"))) << shown.toStdString();
    // The number in the name is padded to two digits, so the first imported pupil is "01".
    EXPECT_TRUE(shown.contains(QLatin1String("Pupil 01 Rao"))) << shown.toStdString();
}

} // namespace veltra::test
