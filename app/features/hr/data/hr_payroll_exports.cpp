/*
 * Shapes payslips into table data sets and has the report engines render them as PDF or workbook
 * bytes. The two data set builders are static and work only from their arguments; the coroutines
 * call them and add page options or a summary. A single payslip is made of label and value pairs
 * with money already formatted as text, while the register keeps one row per payslip with plain
 * numbers. The PDF data sets are built before the engine is called, whereas the workbook's is
 * built and encoded together on a pool thread.
 */
#include "features/hr/data/hr_payroll_exports.h"

#include "core/utils/money_format.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace veltra::hr {

namespace {

Json payrollExportText(const QString &text)
{
    return Json(text.toStdString());
}

// Stays a number, so the register's cells and totals remain numeric; payslipAmount below makes
// text for reading instead.
Json payrollExportAmount(Money amount)
{
    return Json(amount.rupees());
}

// A payslip shows money as a person reads it: "₹24,000.00".
Json payslipAmount(Money amount)
{
    return Json(utils::inrCurrency(amount).toStdString());
}

// Days and hours as the office counts them: "12", "1.5" (never "12.0").
Json payslipCount(double value)
{
    // Rounds to two decimals, then drops trailing zeros and a bare point: 1.5 goes "1.50", "1.5",
    // and 20 goes "20.00", "20.0", "20.", "20". The loop stops once the point is gone, otherwise
    // "20" would be cut down to "2".
    const double rounded = std::round(value * 100.0) / 100.0;
    QString text = QString::number(rounded, 'f', 2);
    while (text.contains(QLatin1Char('.')) && (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.')))) {
        text.chop(1);
    }
    return Json(text.toStdString());
}

// Two cells, matching the two headers of the payslip table.
std::vector<Json> payrollExportRow(const char *label, Json value)
{
    return {Json(label), std::move(value)};
}

// The month is not padded, so March 2025 reads "3/2025". Only the QR payload uses this form;
// titles and rows use payrollPeriodName.
QString payrollExportPeriod(int month, int year)
{
    return QString::number(month) + QLatin1Char('/') + QString::number(year);
}

// A payslip's stored status in the office's words ("completed" reads "Completed").
QString payslipStatusLabel(const QString &status)
{
    return status.isEmpty() ? status : status.left(1).toUpper() + status.mid(1);
}

// Falls back to the employee id when no code is set, so the payslip and the register identify a
// person the same way.
QString payrollExportCode(const Payslip &payslip)
{
    return payslip.employeeCode.isEmpty() ? payslip.employeeId : payslip.employeeCode;
}

} // namespace

const QString HrPayrollExports::kPayslipFooter = QStringLiteral("Veltra School ERP · Confidential payroll");
const QString HrPayrollExports::kRegisterFooter = QStringLiteral("Veltra School ERP · Salary Register");

QString HrPayrollExports::payslipQrPayload(const Payslip &payslip)
{
    return QStringLiteral("payslip:") + payslip.id + QLatin1Char(':') + payrollExportPeriod(payslip.month, payslip.year);
}

// Row order is the printed order: identity and attendance, the two conditional rows, overtime and
// totals, the breakdown, and the bank details last.
reporting::ReportDataSet HrPayrollExports::payslipDataset(const Payslip &p, const std::optional<HrEmployee> &employee)
{
    reporting::ReportDataSet set;
    set.headers = {QStringLiteral("Particulars"), QStringLiteral("Details")};
    set.rows = {
        payrollExportRow("Employee", payrollExportText(p.employeeName)),
        payrollExportRow("Code", payrollExportText(payrollExportCode(p))),
        payrollExportRow("Department", payrollExportText(p.department)),
        payrollExportRow("Period", payrollExportText(payrollPeriodName(p.month, p.year))),
        payrollExportRow("Status", payrollExportText(payslipStatusLabel(p.status))),
        payrollExportRow("Working days", payslipCount(p.workingDays)),
        payrollExportRow("Present", payslipCount(p.presentDays)),
        payrollExportRow("Absent", payslipCount(p.absentDays)),
        payrollExportRow("Late", payslipCount(p.lateDays)),
        payrollExportRow("Half day", payslipCount(p.halfDays)),
        payrollExportRow("Leave", payslipCount(p.leaveDays)),
    };
    // What unpaid days cost, only on payslips that have them.
    if (p.unpaidLeaveDays != 0) {
        // The day count only decides whether the row appears; what it shows is the amount.
        set.rows.push_back(payrollExportRow("Leave without pay", payslipAmount(p.component(QStringLiteral("leaveDeduction")))));
    }
    // Days before joining or after leaving are not earned: said with the attendance, never as a deduction.
    if (p.outOfServiceDays != 0) {
        // Reads like "3 days, ₹2,400.00 not earned", with "1 day" for exactly one and "1.5 days"
        // for a fraction. payslipCount returns JSON, so its text is taken out again before the
        // parts are joined.
        set.rows.push_back(payrollExportRow(
            "Not in service", Json((QString::fromStdString(payslipCount(p.outOfServiceDays).get<std::string>())
                                    + (p.outOfServiceDays == 1 ? QStringLiteral(" day, ") : QStringLiteral(" days, "))
                                    + utils::inrCurrency(p.component(QStringLiteral("outOfServiceDeduction")))
                                    + QStringLiteral(" not earned"))
                                       .toStdString())));
    }
    // The temporary vector lives until the loop ends and is not const, so its rows can be moved
    // out instead of copied.
    for (auto &row : std::vector<std::vector<Json>> {
        payrollExportRow("Overtime (h)", payslipCount(p.overtimeHours)),
        payrollExportRow("Overtime pay", payslipAmount(p.overtimePay)),
        payrollExportRow("Gross", payslipAmount(p.gross)),
        payrollExportRow("Deductions", payslipAmount(p.deductions)),
        payrollExportRow("Net pay", payslipAmount(p.net)),
         }) {
        set.rows.push_back(std::move(row));
    }
    for (const auto &[key, amount] : p.breakdown) {
        // Said above with the days it stands for.
        if (key == QLatin1String("outOfServiceDeduction")) {
            continue;
        }
        // Components follow the breakdown's own order, and each key is turned into its label for
        // the reader.
        set.rows.push_back({payrollExportText(payrollComponentLabel(key)), payslipAmount(amount)});
    }
    // The employee record's bank details win when it holds them, even as empty text.
    const QString account = employee && employee->bankAccount ? *employee->bankAccount : p.bankAccount;
    // Each field is chosen on its own: a record holding an account but no IFSC gives its account
    // together with the payslip's IFSC.
    const QString ifsc = employee && employee->ifsc ? *employee->ifsc : p.ifsc;
    set.rows.push_back(payrollExportRow("Bank account", payrollExportText(account)));
    set.rows.push_back(payrollExportRow("IFSC", payrollExportText(ifsc)));
    set.totals = Json::object();
    set.totals["_label"] = "NET";
    // The key repeats the second column's header, and the value is the same text as the "Net pay"
    // row. If the header is renamed, this key has to follow.
    set.totals["Details"] = payslipAmount(p.net);
    set.meta = Json::object();
    set.meta["type"] = "payslip";
    set.meta["id"] = p.id.toStdString();
    return set;
}

reporting::ReportDataSet HrPayrollExports::salaryRegisterDataset(const std::vector<Payslip> &payslips)
{
    // Pointers into the caller's vector, which avoid copying payslips just to sort them. They are
    // used only within this call; the data set returned holds values of its own.
    std::vector<const Payslip *> live;
    live.reserve(payslips.size());
    for (const auto &p : payslips) {
        if (p.status != QLatin1String("void")) {
            live.push_back(&p);
        }
    }
    // Stable, so employees with the same name keep the order they were given in. QString's plain
    // comparison goes by character code, so capitals come before small letters: "Zoya" sorts ahead
    // of "anil".
    std::stable_sort(live.begin(), live.end(),
                     [](const Payslip *a, const Payslip *b) { return a->employeeName < b->employeeName; });

    reporting::ReportDataSet set;
    set.headers = {QStringLiteral("Code"),  QStringLiteral("Employee"), QStringLiteral("Department"),
                   QStringLiteral("Present"), QStringLiteral("Absent"), QStringLiteral("Late"),
                   QStringLiteral("Leave"), QStringLiteral("Gross"),    QStringLiteral("Deductions"),
                   QStringLiteral("Net"),   QStringLiteral("Status")};
    set.rows.reserve(live.size());
    Money gross;
    Money net;
    for (const Payslip *p : live) {
        set.rows.push_back({payrollExportText(payrollExportCode(*p)), payrollExportText(p->employeeName),
                            payrollExportText(p->department), Json(p->presentDays), Json(p->absentDays),
                            Json(p->lateDays), Json(p->leaveDays), payrollExportAmount(p->gross),
                            payrollExportAmount(p->deductions), payrollExportAmount(p->net),
                            payrollExportText(p->status)});
        // Sums are kept as Money and turned into rupees once, after the loop. Void payslips were
        // dropped earlier, so they count in neither the rows nor the totals.
        gross += p->gross;
        net += p->net;
    }
    set.totals = Json::object();
    set.totals["_label"] = "TOTAL";
    set.totals["gross"] = payrollExportAmount(gross);
    set.totals["net"] = payrollExportAmount(net);
    // Counts the rows shown: three payslips with one void give 2 here and in "rowCount".
    set.totals["count"] = qint64(live.size());
    set.meta = Json::object();
    set.meta["type"] = "salary_register";
    set.meta["departmentFilter"] = nullptr;
    // salaryRegisterExcel reads this key and the totals "net" and "gross" by name, so renaming one
    // here means changing it there too.
    set.meta["rowCount"] = qint64(live.size());
    return set;
}

QCoro::Task<QByteArray> HrPayrollExports::payslipPdf(Payslip payslip, std::optional<HrEmployee> employee,
                                                     QString schoolName) const
{
    reporting::PdfReportOptions options;
    options.schoolName = schoolName;
    options.orientation = reporting::ReportOrientation::portrait;
    options.qrPayload = payslipQrPayload(payslip);
    // The employee signs on the left, the school's signatory on the right.
    options.signatureLabel = QStringLiteral("Employee Signature");
    options.theme = QStringLiteral("default");
    // A void payslip can still be printed, but marked; the register leaves it out altogether.
    options.watermark = payslip.status == QLatin1String("void") ? QStringLiteral("VOID") : QString();
    // The rows in two bands side by side, so that a payslip with every component stays on one page.
    options.tableBands = 2;
    const QString subtitle = payslip.employeeName + QStringLiteral(" · ") + payrollPeriodName(payslip.month, payslip.year);
    // The engine copies everything before it first waits, so this object may go away meanwhile.
    auto rendering = m_pdf.generate(payslipDataset(payslip, employee), kPayslipFooter, subtitle,
                                    QStringLiteral("Payslip"), std::move(options));
    co_return co_await std::move(rendering);
}

QCoro::Task<QByteArray> HrPayrollExports::salaryRegisterPdf(std::vector<Payslip> payslips, int month, int year) const
{
    reporting::PdfReportOptions options;
    options.orientation = reporting::ReportOrientation::landscape;
    // The data set is complete before the engine starts, so rendering does not depend on the
    // payslips held here. The month and year only make the subtitle: payslips are not filtered by
    // period, so the caller passes those of one month.
    auto rendering = m_pdf.generate(salaryRegisterDataset(payslips), kRegisterFooter, payrollPeriodName(month, year),
                                    QStringLiteral("Salary Register"), std::move(options));
    co_return co_await std::move(rendering);
}

QCoro::Task<QByteArray> HrPayrollExports::salaryRegisterExcel(std::vector<Payslip> payslips) const
{
    // The worker gets its own copy of the engine and takes over the payslips, so it never touches
    // this object, which may be gone before the encoding ends.
    const reporting::ExcelReportEngine engine = m_excel;
    auto future = QtConcurrent::run([engine, payslips = std::move(payslips)]() -> std::pair<QByteArray, QString> {
        const reporting::ReportDataSet set = salaryRegisterDataset(payslips);
        Json summary = Json::object();
        // at() throws when a key is missing, so the register data set must always set these three.
        summary["rows"] = set.meta.at("rowCount");
        summary["totalNet"] = set.totals.at("net");
        summary["totalGross"] = set.totals.at("gross");
        try {
            return {engine.toXlsx(set, QStringLiteral("Salary Register"), summary), QString()};
        } catch (const std::exception &error) {
            // A failure travels back as text beside empty bytes, and is thrown again below on the
            // side that waits.
            return {QByteArray(), QString::fromUtf8(error.what())};
        }
    });
    // Waits without blocking the calling thread. An empty error text means the bytes are the
    // finished workbook.
    auto [bytes, error] = co_await future;
    if (!error.isEmpty()) {
        throw reporting::ReportRenderError(error.toStdString());
    }
    co_return bytes;
}

} // namespace veltra::hr
