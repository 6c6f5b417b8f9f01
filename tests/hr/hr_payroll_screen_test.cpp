/*
 * Checks the payroll screen in two stages: first the static functions that turn results, payslips
 * and salary structures into text, then the shown screen, driven through its buttons, dialogs and
 * messages. The fixture writes PDFs into a temporary folder and answers file dialogs from a
 * script, so exported files can be opened and read back. A screen test signs in, opens the screen
 * on the container it got, acts, and then waits for the state that the action causes before
 * checking it. The waits matter because lists, dialogs and files appear some time after the call
 * that asked for them.
 */
#include "hr_screens_support.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/desktop_services.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/veltra_primary_button.h"
#include "features/hr/presentation/hr_payroll_screen.h"
#include "features/hr/presentation/hr_print_share.h"
#include "veltra/platform/file_dialogs.h"

#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace veltra::hr {
namespace {

using test::HrRole;

TEST(HrPayrollMessages, RunBankYearsAndRows)
{
    const QString march = QStringLiteral("March 2026");
    // The run id is given but must not appear in the text. The skipped count is mentioned only
    // when it is not zero, and a single payslip is written in the singular.
    EXPECT_EQ(HrPayrollScreen::runMessage({QStringLiteral("PAY-202603-1"), 3, 0, QStringLiteral("completed")}, march),
              QStringLiteral("Payroll completed: 3 payslips\nRun for March 2026"));
    EXPECT_EQ(HrPayrollScreen::runMessage({QStringLiteral("PAY-202603-2"), 2, 1, QStringLiteral("completed")}, march),
              QStringLiteral("Payroll completed: 2 payslips, skipped 1\nRun for March 2026"));
    EXPECT_EQ(HrPayrollScreen::runMessage({QStringLiteral("PAY-202603-3"), 1, 0, QStringLiteral("completed")}, march),
              QStringLiteral("Payroll completed: 1 payslip\nRun for March 2026"));

    BankExportResult valid;
    valid.validRows = 3;
    EXPECT_EQ(HrPayrollScreen::bankMessage(valid), QStringLiteral("Bank CSV copied (3 valid rows)"));
    BankExportResult two;
    two.problems = {QStringLiteral("A: missing IFSC"), QStringLiteral("B: missing account")};
    EXPECT_EQ(HrPayrollScreen::bankMessage(two),
              QStringLiteral("Bank CSV copied with 2 validation issues\nA: missing IFSC; B: missing account"));
    BankExportResult five;
    // The heading counts all five problems, but only the first three are spelled out; D and E are
    // left off.
    for (const char *name : {"A", "B", "C", "D", "E"}) {
        five.problems << QString::fromLatin1(name) + QStringLiteral(": missing IFSC");
    }
    EXPECT_EQ(HrPayrollScreen::bankMessage(five), QStringLiteral("Bank CSV copied with 5 validation issues\nA: missing "
                                                                 "IFSC; B: missing IFSC; C: missing IFSC"));

    // The current year and its neighbours; a chosen year outside them is added.
    EXPECT_EQ(HrPayrollScreen::yearChoices(2031, 2031), (std::vector<int> {2030, 2031, 2032}));
    // The added year is sorted into place, so 2024 comes first. In the case above the chosen year
    // is already among the neighbours and is not listed twice.
    EXPECT_EQ(HrPayrollScreen::yearChoices(2031, 2024), (std::vector<int> {2024, 2030, 2031, 2032}));

    Payslip p;
    p.employeeName = QStringLiteral("Meera Iyer");
    p.month = 3;
    p.year = 2026;
    // Amounts are held in paise, 100 to the rupee: 4600000 is ₹46,000.00, and less 270000 it
    // leaves 4330000, the ₹43,300.00 shown as net.
    p.gross = Money::fromPaise(4600000);
    p.deductions = Money::fromPaise(270000);
    p.net = Money::fromPaise(4330000);
    p.workingDays = 22;
    // A fraction is kept in the text as 21.5, while whole numbers are shown without decimals.
    // Counts that are not set here, such as absent and late days, are printed as 0.
    p.presentDays = 21.5;
    p.halfDays = 1;
    p.status = QStringLiteral("processed");
    p.runId = QStringLiteral("PAY-1");
    p.bankAccount = QStringLiteral("001");
    p.ifsc = QStringLiteral("SBIN0001");
    // The breakdown holds short keys, which the text turns into labels: basic becomes Basic and pf
    // becomes PF.
    p.breakdown = {{QStringLiteral("basic"), Money::fromPaise(3000000)}, {QStringLiteral("pf"), Money::fromPaise(150000)}};
    EXPECT_EQ(HrPayrollScreen::payslipTitle(p), QStringLiteral("Meera Iyer · ₹43,300.00"));
    EXPECT_EQ(HrPayrollScreen::payslipDetails(p),
              QStringLiteral("Gross ₹46,000.00 − Deductions ₹2,700.00 · Present 21.5 of 22 days · Absent 0 · Late 0 · "
                             "Half days 1 · Leave 0 · Overtime 0 h"));
    EXPECT_EQ(HrPayrollScreen::payslipStatus(p), QStringLiteral("Status: Processed"));
    EXPECT_EQ(HrPayrollScreen::payslipText(p),
              QStringLiteral("Period: March 2026\nNet: ₹43,300.00\nBank: 001 / SBIN0001\n\nBasic: ₹30,000.00\nPF: ₹1,500.00"));
    // A month begun in service: the days before joining are said as such, not among the deductions; no bank
    // details, no bank line.
    Payslip joined = p;
    joined.bankAccount.clear();
    joined.ifsc.clear();
    joined.outOfServiceDays = 16;
    // This entry is taken out of the breakdown and joined with the day count on a line of its own.
    // Net stays as copied from the first payslip, because only the wording is under test.
    joined.breakdown.emplace_back(QStringLiteral("outOfServiceDeduction"), Money::fromPaise(2400000));
    EXPECT_EQ(HrPayrollScreen::payslipText(joined),
              QStringLiteral("Period: March 2026\nNet: ₹43,300.00\nNot in service: 16 days, ₹24,000.00 not earned\n\n"
                             "Basic: ₹30,000.00\nPF: ₹1,500.00"));
    HrEmployee e;
    e.id = QStringLiteral("e1");
    // The amounts agree with each other: ₹46,000 gross less PF 1,500, PT 200 and TDS 1,000 gives
    // ₹43,300 net. The structure takes the employee's id as its own, so there is one record for
    // each employee.
    const auto s = HrPayrollScreen::defaultStructure(e);
    EXPECT_EQ(HrPayrollScreen::structureDetails(s),
              QStringLiteral("Basic ₹30,000.00 · Gross ₹46,000.00 · Net ₹43,300.00 · PF ₹1,500.00 · PT ₹200.00 · TDS ₹1,000.00"));
    EXPECT_EQ(s.id, QStringLiteral("e1"));
    // Unlike the default, the sample carries no id yet, and it takes effect on the first day of
    // the period it is made for.
    const auto sample = HrPayrollScreen::sampleStructure(e, HrPeriod {3, 2026});
    EXPECT_TRUE(sample.id.isEmpty());
    EXPECT_EQ(sample.gross(), Money::fromRupees(58250));
    EXPECT_EQ(sample.effectiveFrom->date(), QDate(2026, 3, 1));
}

// Adds staff with known gaps in their data, and helpers that wait for windows to appear. The gaps
// are what the tests look for later: one employee without an IFSC and one without a salary
// structure.
class HrPayrollScreenTest : public test::HrScreensTest
{
protected:
    void SetUp() override
    {
        // The base class is set up first. The overrides below are in place before a test calls
        // signIn(), from which it gets the container that the screen is built on.
        test::HrScreensTest::SetUp();
        ASSERT_TRUE(outFolder.isValid());
        // The real Qt printing class is used with only its folder changed, so the tests get
        // genuine PDF files to read.
        extraOverrides.push_back(hrPdfPrintingProvider.overrideWithValue(
            std::static_pointer_cast<HrPdfPrinting>(std::make_shared<QtHrPdfPrinting>(outFolder.path()))));
        extraOverrides.push_back(presentation::fileDialogsProvider.overrideWithValue(
            std::static_pointer_cast<platform::FileDialogs>(dialogs)));
    }

    void putStructure(const HrEmployee &e, double basic)
    {
        // Starts from the default amounts and changes only the basic pay, which then identifies
        // the record. It is stored under the employee's id, so a second call for the same person
        // replaces the first.
        SalaryStructure s = HrPayrollScreen::defaultStructure(e);
        s.schoolId = schoolId;
        s.basic = Money::fromRupees(basic);
        put(QStringLiteral("hr_salary_structures/") + e.id, s.toFirestore());
    }
    // Three employees; the last without a structure.
    std::vector<HrEmployee> staff()
    {
        std::vector<HrEmployee> list;
        const char *names[] = {"Meera", "Kabir", "Riya"};
        for (int i = 0; i < 3; ++i) {
            auto e = employee(QStringLiteral("pay%1-").arg(i) + code, QString::fromLatin1(names[i]), QStringLiteral("Rao"),
                              QStringLiteral("Academics"));
            e.bankAccount = QStringLiteral("00%1").arg(i);
            // Only Kabir, at index 1, has no IFSC, which gives the bank export exactly one problem
            // to report.
            e.ifsc = i == 1 ? std::nullopt : std::optional<QString>(QStringLiteral("SBIN0000001"));
            putEmployee(e);
            list.push_back(e);
        }
        putStructure(list[0], 31000);
        putStructure(list[1], 32000);
        return list;
    }

    std::unique_ptr<HrPayrollScreen> open(providers::ProviderContainer &c)
    {
        auto screen = std::make_unique<HrPayrollScreen>(c);
        screen->resize(1280, 900);
        screen->show();
        // A test that acts while a list is still loading would see no rows, so both lists must
        // have left that panel first. On a timeout the failure is recorded and the screen is
        // returned all the same.
        EXPECT_TRUE(test::waitUntil([&] {
            return screen->payslipList()->visiblePanel() != QStringLiteral("loading")
                && screen->structureList()->visiblePanel() != QStringLiteral("loading");
        }, 10000));
        return screen;
    }
    template<typename T> T *dialogOf(QWidget *screen, const char *name)
    {
        // On a timeout this keeps the result of the last lookup, which is null if no child has
        // that name. Callers therefore check the pointer before using it.
        T *found = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            found = screen->findChild<T *>(QString::fromLatin1(name));
            return found && found->isVisible();
        })) << name;
        return found;
    }
    // Accepts the print dialog as it opened: "Print to File (PDF)" with the proposed file.
    QString acceptPrintDialog()
    {
        QPrintDialog *dialog = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            // Searches the top-level windows of the application, so the print dialog is found
            // whichever widget is its parent.
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (auto *d = qobject_cast<QPrintDialog *>(top); d && d->isVisible()) {
                    dialog = d;
                }
            }
            return dialog != nullptr;
        }));
        if (!dialog) {
            return {};
        }
        // Read before accept(), which closes the dialog and may end the life of its printer. The
        // file itself appears later, so callers wait for it.
        const QString path = dialog->printer()->outputFileName();
        dialog->accept();
        return path;
    }
    static QString pdfText(const QString &path)
    {
        QProcess p;
        // The last argument sends the text to standard output instead of a file. If the tool
        // cannot be started the result is empty, and the checks on the text fail.
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // The folder and its files are deleted with the fixture, and each test has its own.
    QTemporaryDir outFolder;
    // Kept as the scripted type so a test can queue answers and look at the requests, while the
    // screen sees only the FileDialogs interface.
    std::shared_ptr<platform::ScriptedFileDialogs> dialogs = std::make_shared<platform::ScriptedFileDialogs>();
};

// Follows one payroll from the question about missing structures to the exported files. The first
// attempt is declined and the second confirmed on the same screen, so the later counts also show
// that declining left nothing behind.
TEST_F(HrPayrollScreenTest, GenerateAsksBeforeDefaultsThenRunsOnceAndExports)
{
    const auto list = staff();
    auto &c = signIn(HrRole::schoolAdmin);
    auto screen = open(c);
    ASSERT_TRUE(test::waitUntil([&] { return screen->structures().size() == 2; }, 10000));
    // The salary structures are listed by the employee's name, not by the record's id.
    QStringList structureNames;
    ASSERT_TRUE(test::waitUntil([&] {
        // The names are collected anew on every poll. Without the clear the list would grow past
        // two, and rows read before the employees arrived would stay in it.
        structureNames.clear();
        auto *model = screen->structureModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            structureNames << model->data(model->index(row, 0)).toString();
        }
        return structureNames.size() == 2 && !structureNames.join(QLatin1Char(' ')).contains(QStringLiteral("not found"));
    }, 10000)) << structureNames.join(QLatin1Char('|')).toStdString();
    // Sorted so that the check does not depend on the order of the rows: Kabir comes before Meera.
    structureNames.sort();
    EXPECT_TRUE(structureNames[0].startsWith(QStringLiteral("Kabir Rao"))) << structureNames[0].toStdString();
    EXPECT_TRUE(structureNames[1].startsWith(QStringLiteral("Meera Rao"))) << structureNames[1].toStdString();
    for (const QString &name : structureNames) {
        EXPECT_FALSE(name.startsWith(QStringLiteral("Employee "))) << name.toStdString();
    }
    EXPECT_EQ(screen->payslipList()->visiblePanel(), QStringLiteral("empty"));
    EXPECT_EQ(screen->payslipList()->emptyState()->title(), QStringLiteral("No payslips this period"));

    // Declining the defaults changes nothing and runs nothing.
    screen->generate();
    auto *confirm = dialogOf<presentation::ConfirmDialog>(screen.get(), "hrDefaultStructuresDialog");
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->findChild<QLabel *>(QString(), Qt::FindChildrenRecursively) != nullptr);
    bool namesRiya = false;
    // The sentence may stand in any label of the dialog, so all of them are searched for the one
    // employee without a structure.
    for (auto *label : confirm->findChildren<QLabel *>()) {
        namesRiya = namesRiya || label->text().contains(QStringLiteral("No salary structure for Riya Rao."));
    }
    EXPECT_TRUE(namesRiya);
    QTest::keyClick(confirm, Qt::Key_Escape);
    // The counts below mean something only once the screen has finished with the declined request.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));
    EXPECT_EQ(docsOfSchool("hr_salary_structures").size(), 2u);
    EXPECT_TRUE(docsOfSchool("hr_payroll_runs").empty());

    // Confirmed: exactly one default structure, the stored two kept; a second Generate while busy is ignored.
    screen->generate();
    confirm = dialogOf<presentation::ConfirmDialog>(screen.get(), "hrDefaultStructuresDialog");
    ASSERT_NE(confirm, nullptr);
    confirm->confirmButton()->click();
    // Confirmation starts the work some time after the click. The second generate() has to fall
    // inside the busy period, or it would start a run of its own and the count of one run would
    // fail.
    ASSERT_TRUE(test::waitUntil([&] { return screen->isBusy(); }));
    EXPECT_FALSE(screen->generateButton()->isEnabled());
    screen->generate();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->lastRunId().isEmpty(); }, 20000));
    // The office reads the month it paid, never the run's id.
    EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("hrLastRun"))->text(),
              QStringLiteral("Last run: ") + screen->period().name() + QStringLiteral(", 3 payslips"));
    EXPECT_TRUE(toastSays(QStringLiteral("Payroll completed: 3 payslips\nRun for ") + screen->period().name()));
    EXPECT_EQ((HrPeriod {3, 2026}.name()), QStringLiteral("March 2026"));
    EXPECT_EQ(docsOfSchool("hr_payroll_runs").size(), 1u);
    const auto structures = docsOfSchool("hr_salary_structures");
    ASSERT_EQ(structures.size(), 3u);
    for (const auto &s : structures) {
        const double basic = s.data.value("basic", 0.0);
        // 31000 and 32000 are the stored figures of Meera and Kabir and must survive. 30000 is the
        // default basic pay, expected only for Riya, whose record the run created.
        EXPECT_EQ(basic, s.id == list[0].id ? 31000.0 : s.id == list[1].id ? 32000.0 : 30000.0) << s.id.toStdString();
    }
    // The payslips reach the screen separately from the end of the run, so they need a wait of
    // their own before one can be opened.
    ASSERT_TRUE(test::waitUntil([&] { return screen->payslips().size() == 3; }, 10000));

    // The payslip dialog, then its PDF through the print dialog, read back.
    screen->openPayslip(0);
    auto *slip = dialogOf<QDialog>(screen.get(), "hrPayslipDialog");
    ASSERT_NE(slip, nullptr);
    EXPECT_TRUE(slip->windowTitle().startsWith(QStringLiteral("Payslip — ")));
    slip->findChild<QPushButton *>(QStringLiteral("pdf"))->click();
    const QString payslipPath = acceptPrintDialog();
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(payslipPath); }, 20000)) << payslipPath.toStdString();
    EXPECT_TRUE(pdfText(payslipPath).contains(QStringLiteral("Payslip")));

    // The register as PDF through the print dialog, and as a workbook through the save dialog.
    screen->registerPdf();
    const QString registerPath = acceptPrintDialog();
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(registerPath); }, 20000));
    const QString registerText = pdfText(registerPath);
    EXPECT_TRUE(registerText.contains(QStringLiteral("Salary Register"))) << registerText.toStdString();
    EXPECT_TRUE(registerText.contains(QStringLiteral("Riya Rao")));
    // The path is given without an extension, and the file is then expected under the same name
    // with .xlsx added.
    const QString workbook = outFolder.filePath(QStringLiteral("register"));
    // The answer has to be queued before the click, because the click is what opens the save
    // dialog.
    dialogs->queueAnswer(QStringList {workbook});
    screen->button(QStringLiteral("hrRegisterExcel"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(workbook + QStringLiteral(".xlsx")); }, 20000));
    QFile book(workbook + QStringLiteral(".xlsx"));
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    const QByteArray bytes = book.readAll();
    // An .xlsx workbook is a ZIP archive, and such archives begin with the letters PK.
    EXPECT_TRUE(bytes.startsWith("PK"));
    // The month is padded to two digits, so March 2026 gives salary_register_2026_03.xlsx.
    EXPECT_EQ(dialogs->requests().back().options.suggestedName,
              QStringLiteral("salary_register_%1_%2.xlsx").arg(screen->period().year).arg(screen->period().month, 2, 10, QLatin1Char('0')));

    // The bank file: Kabir has no IFSC.
    clearToasts();
    screen->bankExport();
    EXPECT_EQ(toastText(), QStringLiteral("Bank CSV copied with 1 validation issue\nKabir Rao: missing IFSC"));
    // A problem in one row does not stop the export: the clipboard still receives the file, with
    // Meera's row in it.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("Meera Rao")));
}

TEST_F(HrPayrollScreenTest, VoidConfirmsRegisterRefusesAnAllVoidPeriodAndMonthsSwitch)
{
    const auto list = staff();
    // Gives Riya the structure that staff() leaves out, so the run has no reason to ask about
    // defaults.
    putStructure(list[2], 30000);
    auto &c = signIn(HrRole::hrManager);
    auto screen = open(c);
    // Generate with every structure present asks nothing.
    screen->generate();
    ASSERT_TRUE(test::waitUntil([&] { return screen->payslips().size() == 3; }, 20000));
    // Checked after the payslips have arrived, when a question about defaults would already have
    // come up.
    EXPECT_EQ(screen->findChild<presentation::ConfirmDialog *>(QStringLiteral("hrDefaultStructuresDialog")), nullptr);

    screen->voidPeriod();
    auto *confirm = dialogOf<presentation::ConfirmDialog>(screen.get(), "hrVoidPeriodDialog");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->windowTitle(), QStringLiteral("Void payroll period?"));
    bool said = false;
    for (auto *label : confirm->findChildren<QLabel *>()) {
        said = said || label->text() == QStringLiteral("Mark all payslips for ") + screen->period().toString()
                   + QStringLiteral(" as void (rollback). You can re-process after.");
    }
    EXPECT_TRUE(said);
    EXPECT_EQ(confirm->confirmButton()->text(), QStringLiteral("Void"));
    confirm->confirmButton()->click();
    ASSERT_TRUE(toastSays(QStringLiteral("Voided 3 payslips")));
    ASSERT_TRUE(test::waitUntil([&] {
        // Voiding keeps the payslips and changes only their status. The size is checked too,
        // because all_of is true for an empty list and would pass while the list is reloading.
        return screen->payslips().size() == 3
            && std::all_of(screen->payslips().begin(), screen->payslips().end(),
                           [](const Payslip &p) { return p.status == QStringLiteral("void"); });
    }, 10000));
    clearToasts();
    screen->registerPdf();
    // The three payslips are still listed, but void ones do not count for the register, so it is
    // refused with a message and no print dialog is expected.
    EXPECT_EQ(toastText(), QStringLiteral("No payslips for selected period"));

    // Another month has no payslips; back again, the period's list returns.
    const HrPeriod now = screen->period();
    // Picks a neighbouring month within the same year, so only the month box has to change: March
    // goes to February, and January goes forward to February.
    const HrPeriod other {now.month == 1 ? 2 : now.month - 1, now.year};
    // The box counts from 0 and months from 1. The period changes at once, while the list needs a
    // wait.
    screen->monthBox()->setCurrentIndex(other.month - 1);
    EXPECT_EQ(screen->period(), other);
    ASSERT_TRUE(test::waitUntil([&] { return screen->payslipList()->visiblePanel() == QStringLiteral("empty"); }, 10000));
    EXPECT_TRUE(screen->payslips().empty());
    screen->monthBox()->setCurrentIndex(now.month - 1);
    ASSERT_TRUE(test::waitUntil([&] { return screen->payslips().size() == 3; }, 10000));
}

// Begins with a school that has no staff, where both actions answer with a message instead of
// opening a dialog. Employees are then added while the screen is open, and the sample is offered
// in place of an existing structure.
TEST_F(HrPayrollScreenTest, NoEmployeesRunsNothingAndTheSampleNeedsAnEmployeeAndAsksBeforeReplacing)
{
    auto &c = signIn(HrRole::accountant);
    auto screen = open(c);
    screen->generate();
    ASSERT_TRUE(toastSays(QStringLiteral("No active/probation employees to pay")));
    clearToasts();
    screen->saveSampleStructure();
    EXPECT_EQ(toastText(), QStringLiteral("Add employees first"));
    const auto list = staff();
    // The screen was opened before the staff existed, so the provider has to report all three
    // first. Until then the sample would still be refused for lack of employees.
    ASSERT_TRUE(test::waitUntil([&] { return c.read(hrPayrollEmployeesProvider).valueOr({}).size() == 3; }, 10000));

    // The sample is for the first listed employee, who has a structure of their own: it is replaced only
    // when asked, and the question names the employee and both sets of amounts.
    const HrEmployee first = c.read(hrPayrollEmployeesProvider).valueOr({}).front();
    // 50000 differs from the sample's 35000, so the stored value shows whether the structure was
    // replaced.
    putStructure(first, 50000);
    const QString path = QStringLiteral("hr_salary_structures/") + first.id;
    const QString name = first.fullName();
    // Declining comes first, because accepting overwrites the 50000 that the declined round
    // expects to find unchanged.
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        clearToasts();
        screen->saveSampleStructure();
        QDialog *ask = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            for (auto *dialog : screen->findChildren<QDialog *>(QStringLiteral("hrSampleStructureDialog"))) {
                // The dialog rejected in the first round may still be a child of the screen in the
                // second, so only a visible one is taken.
                if (dialog->isVisible()) {
                    ask = dialog;
                }
            }
            return ask != nullptr;
        }));
        // The texts of all labels are joined, so the name and both sets of amounts are found
        // whichever label shows them.
        QString shown;
        for (const auto *label : ask->findChildren<QLabel *>()) {
            shown += label->text() + QLatin1Char('\n');
        }
        for (const QString &part : {name, QStringLiteral("Basic ₹50,000.00"), QStringLiteral("Basic ₹35,000.00"),
                                    QStringLiteral("HRA ₹12,000.00"), QStringLiteral("DA ₹5,000.00")}) {
            EXPECT_TRUE(shown.contains(part)) << part.toStdString() << " in " << shown.toStdString();
        }
        if (accept) {
            ask->accept();
            // The message is waited for before the record is read, because saving goes on after
            // the dialog has closed.
            ASSERT_TRUE(toastSays(QStringLiteral("Salary structure saved for ") + name));
            EXPECT_EQ(doc(path)->at("basic"), 35000.0);
        } else {
            ask->reject();
            // A write that should not happen gives no signal to wait for, so a mistaken one gets
            // 200 ms to show up before the check.
            QTest::qWait(200);
            EXPECT_EQ(doc(path)->at("basic"), 50000);
        }
    }
}

} // namespace
} // namespace veltra::hr
