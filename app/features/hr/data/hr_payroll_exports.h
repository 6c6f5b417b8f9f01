#pragma once

#include "core/reporting/excel_report_engine.h"
#include "core/reporting/pdf_report_engine.h"
#include "features/hr/domain/payroll_bank_export.h"
#include "features/hr/domain/payroll_models.h"

#include <QByteArray>
#include <QHash>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

// What the payroll screen prints and saves from a period's payslips: the payslip PDF of one employee, the
// salary register (as a table, a landscape PDF and a workbook) and the bank transfer file. Pure
// transformations of the records given; nothing is read or written. Amounts go to the engines as the rupee
// numbers written from the payslips' paise, so the documents add up to the paisa.
namespace veltra::hr {

class HrPayrollExports
{
public:
    HrPayrollExports() = default;

    // "Particulars" / "Details": employee, code, department, period, run, status, the attendance figures
    // (days as counted: "20", "1.5"), overtime,
    // gross, deductions and net pay, then each breakdown component, then "Bank account" and "IFSC" (the
    // employee record's when given and holding the field, else the payslip's). Totals "NET".
    static reporting::ReportDataSet payslipDataset(const Payslip &payslip, const std::optional<HrEmployee> &employee);
    // The payslips that are not void, by employee name: code, employee, department, present, absent, late,
    // leave, gross, deductions, net, status. Totals "TOTAL" with gross, net and count.
    static reporting::ReportDataSet salaryRegisterDataset(const std::vector<Payslip> &payslips);

    // A one-page payslip ("Payslip", with a QR code and signature boxes; watermark "VOID" on a void one).
    // Rendering runs on a worker; an engine error is thrown (std::runtime_error) to the caller.
    // `schoolName` heads the page; empty, nothing stands in its place.
    QCoro::Task<QByteArray> payslipPdf(Payslip payslip, std::optional<HrEmployee> employee = std::nullopt,
                                       QString schoolName = {}) const;
    // The register of a month on landscape pages ("Salary Register", subtitle "<month>/<year>").
    QCoro::Task<QByteArray> salaryRegisterPdf(std::vector<Payslip> payslips, int month, int year) const;
    // The register as a workbook: sheet "Salary Register" with the TOTAL row, and "Summary" with rows,
    // totalNet and totalGross. Encoded on a worker; throws reporting::ReportRenderError("XLSX encode
    // failed") when the workbook cannot be encoded.
    QCoro::Task<QByteArray> salaryRegisterExcel(std::vector<Payslip> payslips) const;
    // The bank transfer file (see bankExportCsv of payroll_bank_export.h).
    static BankExportResult bankExportCsv(const std::vector<Payslip> &payslips,
                                          const QHash<QString, HrEmployee> &employeesById)
    {
        return hr::bankExportCsv(payslips, employeesById);
    }

    // The footers and the payslip's QR payload ("payslip:<id>:<month>/<year>").
    static const QString kPayslipFooter;
    static const QString kRegisterFooter;
    static QString payslipQrPayload(const Payslip &payslip);

private:
    reporting::PdfReportEngine m_pdf;
    reporting::ExcelReportEngine m_excel;
};

} // namespace veltra::hr
