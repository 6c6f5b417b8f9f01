// The payroll screen's long operations: generating and voiding a period, printing the payslip and register
// PDFs, saving the register workbook and the sample structure.
#include "features/hr/presentation/hr_payroll_screen.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/desktop_services.h"
#include "core/presentation/pdf_saving.h"
#include "core/presentation/progress_dialog.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/utils/money_format.h"
#include "features/hr/data/hr_payroll_exports.h"
#include "features/hr/domain/payroll_repository.h"
#include "features/hr/presentation/hr_print_share.h"
#include "features/hr/presentation/hr_screen_support.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/atomic_file.h"
#include "features/hr/presentation/hr_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/foundation/number_text.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>

#include <map>

namespace veltra::hr {

using Perm = auth::AppPermission;

namespace {

// The payslip's PDF under the school's own name (read from the school record; none when it cannot be read).
QCoro::Task<QByteArray> hrPayslipWithSchool(std::shared_ptr<HrPayrollExports> exports,
                                            std::shared_ptr<platform::DocumentStore> documents, QString schoolId,
                                            Payslip payslip, std::optional<HrEmployee> employee)
{
    // A school record that cannot be read does not stop the payslip: the name stays empty and the
    // PDF is still made. The arguments are taken by value because this coroutine is suspended
    // while it waits for the record, and references to the caller's temporaries would be dead by
    // then.
    QString schoolName;
    // A "/" in the id would add a segment to the path: the id "a/b" would ask for "schools/a/b"
    // instead of one record directly under "schools". Such an id, an empty one and a null document
    // store all skip the read.
    if (documents && !schoolId.isEmpty() && !schoolId.contains(QLatin1Char('/'))) {
        const auto school = co_await documents->get(QStringLiteral("schools/") + schoolId);
        if (school && school->exists && school->data.is_object()) {
            const auto name = school->data.find("schoolName");
            // The type is tested before the conversion, so a record that holds a number or null
            // under this key leaves the name empty.
            if (name != school->data.end() && name->is_string()) {
                schoolName = QString::fromStdString(name->get<std::string>());
            }
        }
    }
    co_return co_await exports->payslipPdf(std::move(payslip), std::move(employee), schoolName);
}

// A file name made of letters, digits, "_", "-" and ".".
QString hrPayrollRunsFileName(QString name)
{
    for (QChar &c : name) {
        // A "_" is replaced by itself, so it needs no test of its own. "payslip_A. B/C_2026_03"
        // becomes "payslip_A._B_C_2026_03": the space and the slash are replaced, the point stays.
        // Letters of any script are kept, since the test is Unicode's and not ASCII's.
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('.')) {
            c = QLatin1Char('_');
        }
    }
    return name;
}

// The month is padded to two digits, so March 2026 gives "2026_03" and files of one year sort by
// month.
QString hrPayrollRunsPeriodTag(HrPeriod period)
{
    return QStringLiteral("%1_%2").arg(period.year).arg(period.month, 2, 10, QLatin1Char('0'));
}

} // namespace

// The screen's long operations, as coroutines that hold the screen by a guarded pointer.
struct HrPayrollScreenRuns
{
    // Each coroutine must test `screen` again after a co_await before it touches the screen: the
    // user can leave while it is suspended, and the pointer is then null. Values needed later are
    // copied into locals or passed by value for the same reason.
    static QCoro::Task<> generate(QPointer<HrPayrollScreen> screen);
    static QCoro::Task<> voidPeriod(QPointer<HrPayrollScreen> screen);
    static QCoro::Task<> saveSample(QPointer<HrPayrollScreen> screen, HrEmployee employee, SalaryStructure sample);
    // The export comes in as a QCoro task, which starts running when the caller creates it. The
    // coroutine owns it from then on and collects the bytes, or the exception, through
    // exportBytes.
    static QCoro::Task<> printPdf(QPointer<HrPayrollScreen> screen, std::shared_ptr<HrPdfPrinting> printing,
                                  QCoro::Task<QByteArray> pdf, QString title, QString fileName);
    static QCoro::Task<> saveWorkbook(QPointer<HrPayrollScreen> screen, std::shared_ptr<platform::FileDialogs> dialogs,
                                      QCoro::Task<QByteArray> workbook, QString fileName);
    static QCoro::Task<> savePdf(QPointer<HrPayrollScreen> screen, std::shared_ptr<platform::FileDialogs> dialogs,
                                 QCoro::Task<QByteArray> pdf, QString fileName);
    // The bytes of an export; nothing when it failed (the failure is shown) or the screen has gone.
    static QCoro::Task<std::optional<QByteArray>> exportBytes(QPointer<HrPayrollScreen> screen,
                                                              QCoro::Task<QByteArray> work);
    // Waits for a confirmation dialog of the screen; true when confirmed.
    static QCoro::Task<bool> confirm(QPointer<HrPayrollScreen> screen, QString objectName, QString title, QString message,
                                     QString confirmLabel, bool destructive);
};

// A false answer means either that the user declined or that the screen has gone. A caller that
// has something to undo on the screen, as generate() has with its busy state, must therefore test
// `screen` before it looks at the answer.
QCoro::Task<bool> HrPayrollScreenRuns::confirm(QPointer<HrPayrollScreen> screen, QString objectName, QString title,
                                              QString message, QString confirmLabel, bool destructive)
{
    if (!screen) {
        co_return false;
    }
    QPointer<presentation::ConfirmDialog> dialog =
        new presentation::ConfirmDialog(title, message, confirmLabel, QStringLiteral("Cancel"), destructive, screen);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // open() does not block, so the answer arrives through this await. The result is kept in a
    // local because the dialog deletes itself on closing and cannot be asked afterwards.
    const int outcome = co_await HrDialogFinished(dialog.data());
    co_return screen && outcome == QDialog::Accepted;
}

// Runs in four steps: load the employees and their structures, offer default structures to those
// without one, let the repository process the period while a progress dialog follows it, then show
// the outcome. Nothing is written before the loads have succeeded, and a refusal of the default
// structures ends the run before any payslip is made.
QCoro::Task<> HrPayrollScreenRuns::generate(QPointer<HrPayrollScreen> screen)
{
    if (!screen || screen->m_busy) {
        co_return;
    }
    if (!hrUserCan(screen->m_user, Perm::payrollManage)) {
        hrToast(screen, hrNeedsPermissionText(Perm::payrollManage), true);
        co_return;
    }
    providers::ProviderContainer &container = screen->m_container;
    // The period is copied before the first wait. The dialogs, the run and the closing message
    // then speak of the same month even if the screen's period changes meanwhile.
    const HrPeriod period = screen->m_period;
    const QString school = container.read(hrSchoolIdProvider);
    auto repository = container.read(payrollRepositoryProvider);
    // Set before the first co_await, so a second call is turned away by the m_busy test above.
    // Each later co_return with the screen still alive has to clear it first, or the screen would
    // stay busy.
    screen->setBusy(true);
    // The school's whole employee list and structures, once they have loaded; a failed load stops here.
    std::vector<HrEmployee> employees;
    std::vector<SalaryStructure> stored;
    QString loadError;
    try {
        employees = co_await container.read(hrPayrollEmployeesProvider.future());
        // If the screen went during the first load, the second is not started; the test after the
        // try block then ends the run.
        if (screen) {
            stored = co_await container.read(hrSalaryStructuresProvider.future());
        }
    } catch (const providers::FailureError &error) {
        loadError = error.failure().message();
    } catch (const std::exception &error) {
        loadError = QString::fromUtf8(error.what());
    }
    if (!screen) {
        co_return;
    }
    // The load error is carried out of the try block as text, because the screen has to be tested
    // before a toast can be shown on it.
    if (!loadError.isEmpty()) {
        screen->setBusy(false);
        hrToast(screen, QStringLiteral("Payroll not run: employees or salary structures could not be loaded (") + loadError
                            + QStringLiteral(")"),
                true);
        co_return;
    }
    std::map<QString, SalaryStructure> index;
    for (const auto &structure : stored) {
        // emplace does not overwrite, so if two stored structures name the same employee, the one
        // that comes first in the list is used.
        index.emplace(structure.employeeId, structure);
    }
    std::vector<HrEmployee> missing;
    for (const auto &employee : employees) {
        if (!index.contains(employee.id)) {
            missing.push_back(employee);
        }
    }
    // Skipped when everyone has a structure, and the run then starts without a question. The
    // amounts in the text below are written out by hand, so a change to defaultStructure() has to
    // be made here as well.
    if (!missing.empty()) {
        QStringList names;
        for (const auto &employee : missing) {
            names << employee.fullName();
        }
        const bool create = co_await confirm(
            screen, QStringLiteral("hrDefaultStructuresDialog"), QStringLiteral("Create default salary structures?"),
            QStringLiteral("No salary structure for ") + names.join(QStringLiteral(", "))
                + QStringLiteral(". Create the default structure (Basic 30000, HRA 10000, DA 4000, Special 2000; PF 1500, "
                                 "PT 200, TDS 1000) for them and run payroll?"),
            QStringLiteral("Create and run"), false);
        if (!screen) {
            co_return;
        }
        if (!create) {
            screen->setBusy(false);
            co_return;
        }
        // Structures are saved one after another, and the first failure ends the run before any
        // payslip is processed. Those saved before it are not taken back.
        for (const auto &employee : missing) {
            SalaryStructure structure = HrPayrollScreen::defaultStructure(employee);
            structure.schoolId = school;
            const auto saved = co_await repository->saveSalaryStructure(structure);
            if (!screen) {
                co_return;
            }
            if (!saved) {
                screen->setBusy(false);
                hrToast(screen, saved.error().message(), true);
                co_return;
            }
            // The new structure joins the index as well, since processPayroll is given this map
            // and not the list loaded earlier.
            index.emplace(employee.id, structure);
        }
    }
    QPointer<presentation::ProgressDialog> progress =
        new presentation::ProgressDialog(QStringLiteral("Processing payroll ") + period.toString(), screen);
    progress->setObjectName(QStringLiteral("hrPayrollProgress"));
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setMessage(QStringLiteral("Reading attendance…"));
    progress->setTotal(0);
    progress->show();
    // The handler holds the dialog by a guarded pointer because closing the dialog deletes it
    // while the run may still be reporting. Later steps are then ignored; closing the dialog does
    // not stop the run from here.
    const PayrollProgressHandler onProgress = [progress](const PayrollProgress &step) {
        if (!progress) {
            return;
        }
        progress->setTotal(step.total);
        progress->setValue(step.done);
        switch (step.stage) {
        case PayrollProgress::Stage::readingAttendance:
            progress->setMessage(QStringLiteral("Reading attendance…"));
            break;
        case PayrollProgress::Stage::writingPayslips:
            progress->setMessage(QStringLiteral("Writing payslips %1 of %2").arg(step.done).arg(step.total));
            break;
        case PayrollProgress::Stage::voidingEarlier:
            progress->setMessage(QStringLiteral("Voiding earlier payslips…"));
            break;
        case PayrollProgress::Stage::finished:
            progress->setMessage(QStringLiteral("Done"));
            break;
        }
    };
    // The repository pointer and the data passed here live in this coroutine and not in the
    // screen, so leaving the screen does not pull them away from a run in progress.
    const auto result = co_await repository->processPayroll(employees, period.month, school, index, period.year, onProgress);
    if (progress) {
        progress->finish();
    }
    if (!screen) {
        co_return;
    }
    // Cleared before the result is looked at, so a failed run frees the screen just as a
    // successful one does.
    screen->setBusy(false);
    if (!result) {
        hrToast(screen, result.error().message(), true);
        co_return;
    }
    screen->m_lastRunId = result->runId;
    // The label gives the period and the count, as in "3 payslips" or "1 payslip"; the run's id is
    // kept in m_lastRunId and not shown here.
    screen->m_lastRun->setText(QStringLiteral("Last run: ") + period.name() + QStringLiteral(", ")
                               + QString::number(result->processed)
                               + (result->processed == 1 ? QStringLiteral(" payslip") : QStringLiteral(" payslips")));
    screen->m_lastRun->show();
    screen->refresh();
    hrToast(screen, HrPayrollScreen::runMessage(*result, period.name()));
}

QCoro::Task<> HrPayrollScreenRuns::voidPeriod(QPointer<HrPayrollScreen> screen)
{
    if (!screen) {
        co_return;
    }
    if (!hrUserCan(screen->m_user, Perm::payrollManage)) {
        hrToast(screen, hrNeedsPermissionText(Perm::payrollManage), true);
        co_return;
    }
    // Copied before the question is asked, so the month that is voided is the one the dialog
    // named, whatever the period boxes say by the time of the answer.
    const HrPeriod period = screen->m_period;
    const bool confirmed = co_await confirm(screen, QStringLiteral("hrVoidPeriodDialog"), QStringLiteral("Void payroll period?"),
                                            QStringLiteral("Mark all payslips for ") + period.toString()
                                                + QStringLiteral(" as void (rollback). You can re-process after."),
                                            QStringLiteral("Void"), true);
    if (!screen || !confirmed) {
        co_return;
    }
    providers::ProviderContainer &container = screen->m_container;
    auto repository = container.read(payrollRepositoryProvider);
    const auto voided = co_await repository->voidPayrollPeriod(period.month, container.read(hrSchoolIdProvider), period.year);
    if (!screen) {
        co_return;
    }
    if (!voided) {
        hrToast(screen, voided.error().message(), true);
        co_return;
    }
    // The payslip list is reloaded only after the repository has reported success; a failure above
    // leaves the screen as it was.
    screen->refresh();
    hrToast(screen, QStringLiteral("Voided ") + countText(*voided, QStringLiteral("payslip")));
}

QCoro::Task<std::optional<QByteArray>> HrPayrollScreenRuns::exportBytes(QPointer<HrPayrollScreen> screen,
                                                                         QCoro::Task<QByteArray> work)
{
    QByteArray bytes;
    QString error;
    // The exception is turned into text here, and the toast waits until the screen has been
    // tested. Without the catch, a failed export would end the calling coroutine with no message
    // to the user.
    try {
        bytes = co_await std::move(work);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!screen) {
        co_return std::nullopt;
    }
    if (!error.isEmpty()) {
        hrToast(screen, error, true);
        co_return std::nullopt;
    }
    co_return bytes;
}

// Waits for the PDF first, so a failed export is reported by exportBytes and nothing is sent to
// printing.
QCoro::Task<> HrPayrollScreenRuns::printPdf(QPointer<HrPayrollScreen> screen, std::shared_ptr<HrPdfPrinting> printing,
                                            QCoro::Task<QByteArray> pdf, QString title, QString fileName)
{
    const auto made = co_await exportBytes(screen, std::move(pdf));
    if (!made) {
        co_return;
    }
    const QByteArray &bytes = *made;
    const auto printed = co_await printing->printPdf(title, bytes, fileName);
    if (!screen) {
        co_return;
    }
    // There are three outcomes: an error is shown, a non-empty text is reported as the place where
    // the PDF was saved, and success without such a text shows nothing.
    if (!printed) {
        hrToast(screen, printed.error().message(), true);
    } else if (*printed && !(*printed)->isEmpty()) {
        hrToast(screen, QStringLiteral("Saved ") + **printed);
    }
}

// The workbook is finished before the file dialog opens, so the user is not asked for a place to
// save something that could not be made.
QCoro::Task<> HrPayrollScreenRuns::saveWorkbook(QPointer<HrPayrollScreen> screen,
                                                std::shared_ptr<platform::FileDialogs> dialogs,
                                                QCoro::Task<QByteArray> workbook, QString fileName)
{
    const auto made = co_await exportBytes(screen, std::move(workbook));
    if (!made) {
        co_return;
    }
    const QByteArray &bytes = *made;
    platform::FileDialogOptions options;
    options.title = QStringLiteral("Save salary register");
    options.nameFilters = {QStringLiteral("Excel workbook (*.xlsx)")};
    options.suggestedName = fileName;
    const auto chosen = co_await dialogs->saveFile(options);
    if (!screen) {
        co_return;
    }
    if (!chosen) {
        hrToast(screen, chosen.error().toString(), true);
        co_return;
    }
    // An empty list means that no file was chosen. That is not an error, so it ends without a
    // message.
    if (chosen->isEmpty()) {
        co_return;
    }
    QString path = chosen->front();
    // The ending is compared without regard to case: "register" becomes "register.xlsx", while
    // "Register.XLSX" is left as typed.
    if (!path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) {
        path += QStringLiteral(".xlsx");
    }
    if (auto written = writeFileAtomically(path, bytes); !written) {
        hrToast(screen, written.error().message(), true);
        co_return;
    }
    hrToast(screen, QStringLiteral("Excel register ") + QString::number(bytes.size()) + QStringLiteral(" bytes saved to ") + path);
}

// Follows the same order as saveWorkbook, but choosePdfPath hands back a single path in place of a
// list. That path is used as it is; no ending is added here.
QCoro::Task<> HrPayrollScreenRuns::savePdf(QPointer<HrPayrollScreen> screen,
                                           std::shared_ptr<platform::FileDialogs> dialogs, QCoro::Task<QByteArray> pdf,
                                           QString fileName)
{
    const auto made = co_await exportBytes(screen, std::move(pdf));
    if (!made) {
        co_return;
    }
    const QByteArray &bytes = *made;
    platform::FileDialogOptions options;
    options.title = QStringLiteral("Save payslip as PDF");
    options.nameFilters = {QStringLiteral("PDF documents (*.pdf)")};
    options.suggestedName = fileName;
    const auto chosen = co_await presentation::choosePdfPath(dialogs, options);
    if (!screen) {
        co_return;
    }
    if (!chosen) {
        hrToast(screen, chosen.error().toString(), true);
        co_return;
    }
    if (chosen->isEmpty()) {
        co_return;
    }
    const QString &path = *chosen;
    if (auto written = writeFileAtomically(path, bytes); !written) {
        hrToast(screen, written.error().message(), true);
        co_return;
    }
    hrToast(screen, QStringLiteral("Saved ") + path);
}

// The coroutine is detached, so this returns while the run is still going on. It gets a guarded
// pointer because nothing stops the screen from being destroyed in the meantime.
void HrPayrollScreen::generate()
{
    fireAndForget(HrPayrollScreenRuns::generate(QPointer<HrPayrollScreen>(this)), QStringLiteral("HrPayroll"));
}

void HrPayrollScreen::voidPeriod()
{
    fireAndForget(HrPayrollScreenRuns::voidPeriod(QPointer<HrPayrollScreen>(this)), QStringLiteral("HrPayroll"));
}

// The sample goes to the first of the listed employees. The permission and the empty list are
// dealt with here, before the coroutine starts, and front() relies on that empty test.
void HrPayrollScreen::saveSampleStructure()
{
    if (!hrUserCan(m_user, Perm::payrollManage)) {
        hrToast(this, hrNeedsPermissionText(Perm::payrollManage), true);
        return;
    }
    const auto employees = listedEmployees();
    if (employees.empty()) {
        hrToast(this, QStringLiteral("Add employees first"), true);
        return;
    }
    const HrEmployee first = employees.front();
    SalaryStructure structure = sampleStructure(first, m_period);
    // Has to be set before saveSample runs, which uses the sample's school id to read the stored
    // structures.
    structure.schoolId = m_container.read(hrSchoolIdProvider);
    fireAndForget(HrPayrollScreenRuns::saveSample(QPointer<HrPayrollScreen>(this), first, structure),
                  QStringLiteral("HrPayroll"));
}

QCoro::Task<> HrPayrollScreenRuns::saveSample(QPointer<HrPayrollScreen> screen, HrEmployee employee,
                                              SalaryStructure sample)
{
    // The sample lands on the employee's own structure: one that is stored is replaced only when asked. The
    // stored structures are read afresh, so a list still loading never hides one.
    auto repository = screen->m_container.read(payrollRepositoryProvider);
    const auto structures = co_await repository->salaryStructures(sample.schoolId);
    if (!screen) {
        co_return;
    }
    if (!structures) {
        hrToast(screen, structures.error().message(), true);
        co_return;
    }
    // Stays empty when no stored structure has the sample's document id. In that case no question
    // is asked and the sample is saved straight away.
    std::optional<SalaryStructure> stored;
    for (const auto &s : *structures) {
        if (s.id == sample.documentId()) {
            stored = s;
        }
    }
    if (stored) {
        // One formatter serves both the stored structure and the sample, so the question shows the
        // two sets of amounts in the same form and order.
        const auto amounts = [](const SalaryStructure &s) {
            return QStringLiteral("Basic ") + utils::inrCurrency(s.basic) + QStringLiteral(", HRA ")
                + utils::inrCurrency(s.hra) + QStringLiteral(", DA ") + utils::inrCurrency(s.da)
                + QStringLiteral(", Special ") + utils::inrCurrency(s.specialAllowance) + QStringLiteral(" (gross ")
                + utils::inrCurrency(s.gross()) + QLatin1Char(')');
        };
        const bool replace = co_await confirm(
            screen, QStringLiteral("hrSampleStructureDialog"), QStringLiteral("Replace salary structure?"),
            employee.fullName() + QStringLiteral(" already has a salary structure: ") + amounts(*stored)
                + QStringLiteral(". Replace it with the sample: ") + amounts(sample)
                + QStringLiteral("? The next payroll run pays the sample amounts."),
            QStringLiteral("Replace"), true);
        if (!screen || !replace) {
            co_return;
        }
    }
    // The replacement is a change of the structure the question showed: an amount another desk changed since is
    // told, never written over.
    const auto saved = co_await repository->saveSalaryStructureFrom(stored, sample);
    if (!screen) {
        co_return;
    }
    if (saved) {
        hrToast(screen, QStringLiteral("Salary structure saved for ") + employee.fullName());
    } else {
        hrToast(screen, saved.error().message(), true);
    }
}

// The payslips, the period and the file name are all taken at the moment of the call. For March
// 2026 the suggested name is "salary_register_2026_03.pdf".
void HrPayrollScreen::registerPdf()
{
    const auto live = livePayslips();
    if (live.empty()) {
        hrToast(this, QStringLiteral("No payslips for selected period"), true);
        return;
    }
    fireAndForget(HrPayrollScreenRuns::printPdf(QPointer<HrPayrollScreen>(this), m_container.read(hrPdfPrintingProvider),
                                                m_exports->salaryRegisterPdf(live, m_period.month, m_period.year),
                                                QStringLiteral("Salary Register ") + m_period.toString(),
                                                QStringLiteral("salary_register_") + hrPayrollRunsPeriodTag(m_period)
                                                    + QStringLiteral(".pdf")),
                  QStringLiteral("HrPayroll"));
}

// The workbook export is given the payslips without the period, so on this side the month appears
// only in the suggested file name.
void HrPayrollScreen::registerExcel()
{
    const auto live = livePayslips();
    if (live.empty()) {
        hrToast(this, QStringLiteral("No payslips for selected period"), true);
        return;
    }
    fireAndForget(HrPayrollScreenRuns::saveWorkbook(QPointer<HrPayrollScreen>(this),
                                                    m_container.read(presentation::fileDialogsProvider),
                                                    m_exports->salaryRegisterExcel(live),
                                                    QStringLiteral("salary_register_") + hrPayrollRunsPeriodTag(m_period)
                                                        + QStringLiteral(".xlsx")),
                  QStringLiteral("HrPayroll"));
}

// `row` is an index into m_payslips, so the list shown must keep the same order as that vector.
void HrPayrollScreen::printPayslip(int row)
{
    if (row < 0 || row >= int(m_payslips.size())) {
        return;
    }
    // A copy, since m_payslips can be rebuilt while the PDF is still being made.
    const Payslip payslip = m_payslips[size_t(row)];
    // Stays empty when the payslip's employee is not among those listed; the PDF is then made from
    // the payslip without an employee record.
    std::optional<HrEmployee> employee;
    for (const auto &e : listedEmployees()) {
        if (e.id == payslip.employeeId) {
            employee = e;
        }
    }
    fireAndForget(HrPayrollScreenRuns::printPdf(QPointer<HrPayrollScreen>(this), m_container.read(hrPdfPrintingProvider),
                                                hrPayslipWithSchool(m_exports,
                                                                    m_container.read(saas::firebaseFirestoreInstanceProvider),
                                                                    m_container.read(hrSchoolIdProvider), payslip, employee),
                                                QStringLiteral("Payslip ") + payslip.employeeName,
                                                hrPayrollRunsFileName(QStringLiteral("payslip_") + payslip.employeeName
                                                                  + QLatin1Char('_') + hrPayrollRunsPeriodTag(m_period))
                                                    + QStringLiteral(".pdf")),
                  QStringLiteral("HrPayroll"));
}

// Uses the same PDF and the same file name as printPayslip, but hands them to savePdf, which asks
// for a path. A change to the name or to the employee lookup belongs in both methods.
void HrPayrollScreen::savePayslipPdf(int row)
{
    if (row < 0 || row >= int(m_payslips.size())) {
        return;
    }
    const Payslip payslip = m_payslips[size_t(row)];
    std::optional<HrEmployee> employee;
    for (const auto &e : listedEmployees()) {
        if (e.id == payslip.employeeId) {
            employee = e;
        }
    }
    fireAndForget(HrPayrollScreenRuns::savePdf(QPointer<HrPayrollScreen>(this),
                                               m_container.read(presentation::fileDialogsProvider),
                                               hrPayslipWithSchool(m_exports,
                                                                   m_container.read(saas::firebaseFirestoreInstanceProvider),
                                                                   m_container.read(hrSchoolIdProvider), payslip, employee),
                                               hrPayrollRunsFileName(QStringLiteral("payslip_") + payslip.employeeName
                                                                     + QLatin1Char('_') + hrPayrollRunsPeriodTag(m_period))
                                                   + QStringLiteral(".pdf")),
                  QStringLiteral("HrPayroll"));
}

} // namespace veltra::hr
