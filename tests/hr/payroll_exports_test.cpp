/*
 * Checks payroll output by building payslips with the real calculator, exporting them, and reading
 * the results back. A shared builder supplies payslips with known amounts, which the tests turn
 * into data sets, PDFs, a workbook and a bank CSV. Data sets are compared as text. PDFs go through
 * the external pdftotext and pdfinfo programs, so both must be on the path, and the workbook goes
 * through the application's own reader. The expected figures all follow from the builder's salary
 * and attendance numbers, so changing those means recalculating them across the tests.
 */
#include "core/desktop/import/workbook_reader.h"
#include "features/hr/data/hr_payroll_exports.h"
#include "features/hr/domain/payroll_calculator.h"
#include "features/hr/presentation/hr_print_share.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

using namespace veltra;
using namespace veltra::hr;

namespace {

// The April 2026 worked example (W 22; one absent, one late and one half day): net 25613.63. With
// `everyComponent`, every allowance and deduction of the structure is set and there are a leave day and four
// overtime hours too, so that every line of the breakdown carries an amount.
Payslip payrollExportSlip(const QString &id, const QString &name,
                          const QString &status = QStringLiteral("completed"), bool everyComponent = false)
{
    // Amounts are in paise, so 2'000'000 is ₹20,000. Basic, HRA and DA add up to ₹30,000, which
    // over 22 working days gives a daily rate of ₹1,363.64.
    SalaryStructure s;
    s.employeeId = id;
    s.basic = Money::fromPaise(2'000'000);
    s.hra = Money::fromPaise(800'000);
    s.da = Money::fromPaise(200'000);
    s.pfEmployee = Money::fromPaise(180'000);
    s.professionalTax = Money::fromPaise(20'000);
    if (everyComponent) {
        s.specialAllowance = Money::fromPaise(350'000);
        s.esi = Money::fromPaise(45'000);
        s.incomeTax = Money::fromPaise(120'000);
        s.loanEmi = Money::fromPaise(250'000);
    }
    HrEmployee e;
    e.id = id;
    e.firstName = name;
    e.department = QStringLiteral("Science");
    e.employeeCode = QStringLiteral("E-") + id;
    e.bankAccount = QStringLiteral("0012");
    e.ifsc = QStringLiteral("SBIN0000001");
    EmployeeAttendanceSummary summary;
    summary.workingDays = 22;
    summary.presentDays = 20;
    summary.absentDays = 1;
    summary.lateDays = 1;
    summary.halfDays = 1;
    if (everyComponent) {
        // One present day turns into the leave day, so present, absent, half and leave still come
        // to 22 (19 + 1 + 1 + 1).
        summary.presentDays = 19;
        summary.leaveDays = 1;
        summary.overtimeHours = 4;
    }
    // Attendance takes 340.91 (late), 1,363.64 (absent) and 681.82 (half day) off the 30,000, so
    // gross is 27,613.63. PF 1,800 and PT 200 are then the deductions, leaving net 25,613.63.
    Payslip p = calculatePayslip(e, s, QStringLiteral("PAY-202604-1"), QStringLiteral("s1"), 4, 2026, summary,
                                 QDateTime(QDate(2026, 4, 30), QTime(10, 0), Qt::LocalTime));
    // The calculation receives neither a payslip id nor a status, so both are set on its result. A
    // void slip therefore carries the same amounts as a completed one, and would show up in a
    // total that counted it.
    p.id = QStringLiteral("slip-") + id;
    p.employeeName = name;
    p.status = status;
    return p;
}

// pdftotext (or pdfinfo) of PDF bytes.
QString payrollExportPdfTool(const QByteArray &pdf, const QString &tool, const QStringList &options = {})
{
    // The directory and the PDF in it are deleted when this goes out of scope, which is after the
    // tool has finished.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    QFile file(path);
    // A short write counts as a failure too, since a truncated PDF would otherwise show up as a
    // puzzling tool error.
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size()) {
        ADD_FAILURE() << "cannot write the PDF";
        return {};
    }
    // Closing flushes the buffered bytes to disk; the other process could otherwise read an
    // incomplete file.
    file.close();
    QProcess process;
    QStringList arguments = options;
    arguments << path;
    // Without "-" as output name pdftotext writes a text file beside the input and leaves standard
    // output empty. pdfinfo prints to standard output by itself.
    if (tool == QLatin1String("pdftotext")) {
        arguments << QStringLiteral("-");
    }
    process.start(tool, arguments);
    // waitForFinished also returns false when the program could not be started, so a missing tool
    // lands here, with nothing on standard error. The failure is recorded without ending the test,
    // and the caller goes on with an empty string.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << tool.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// One column of a data set as display texts, top to bottom, so that a whole column can be compared
// with a plain list. The column counts from 0 and must exist in each row, because at() throws
// otherwise.
QStringList payrollExportColumn(const reporting::ReportDataSet &set, int column)
{
    QStringList texts;
    for (const auto &row : set.rows) {
        texts << reporting::reportValueText(row.at(size_t(column)));
    }
    return texts;
}

} // namespace

// Pins the row order of the payslip data set: 16 fields ending in "Net pay", then the breakdown,
// then the two bank rows. Row positions used further down depend on this layout.
TEST(PayrollExports, PayslipDataSetListsTheFieldsThenTheBreakdownThenTheBank)
{
    Payslip bare = payrollExportSlip(QStringLiteral("e1"), QStringLiteral("Asha"));
    // With no breakdown only the 18 fixed rows remain, which lets both columns be compared in
    // full.
    bare.breakdown.clear();
    // An empty employee code falls back to the employee id, so the Code row is expected to read
    // "e1" and not "E-e1".
    bare.employeeCode.clear();
    const auto set = HrPayrollExports::payslipDataset(bare, std::nullopt);
    EXPECT_EQ(set.headers, (QStringList {QStringLiteral("Particulars"), QStringLiteral("Details")}));
    // No internal run id, and the status in words.
    ASSERT_EQ(set.rows.size(), 18u);
    EXPECT_EQ(payrollExportColumn(set, 0),
              (QStringList {"Employee", "Code", "Department", "Period", "Status", "Working days", "Present",
                            "Absent", "Late", "Half day", "Leave", "Overtime (h)", "Overtime pay", "Gross", "Deductions",
                            "Net pay", "Bank account", "IFSC"}));
    EXPECT_EQ(payrollExportColumn(set, 1),
              (QStringList {"Asha", "e1", "Science", "April 2026", "Completed", "22", "20", "1", "1",
                            "1", "0", "0", "₹0.00", "₹27,613.63", "₹2,000.00", "₹25,613.63", "0012",
                            "SBIN0000001"}));
    // The JSON is compared as dumped text, so key order matters as well as content. The amount is
    // keyed by the second column's heading, "Details".
    EXPECT_EQ(set.totals.dump(), R"({"_label":"NET","Details":"₹25,613.63"})");
    EXPECT_EQ(set.meta.dump(), R"({"type":"payslip","id":"slip-e1"})");

    // The breakdown follows "Net pay" in its stored order; the employee record's bank details win, an empty
    // text included; without the field the payslip's stays.
    const Payslip full = payrollExportSlip(QStringLiteral("e2"), QStringLiteral("Ravi"));
    HrEmployee onFile;
    onFile.bankAccount = QStringLiteral("9999");
    // Assigning a null QString still gives the optional a value. It counts as an empty text on
    // file and replaces the payslip's IFSC, unlike the reset() further down.
    onFile.ifsc = QString();
    const auto withEmployee = HrPayrollExports::payslipDataset(full, onFile);
    ASSERT_EQ(withEmployee.rows.size(), 18u + 14u);
    const QStringList labels = payrollExportColumn(withEmployee, 0);
    // The components in words, never as their keys.
    EXPECT_EQ(labels.mid(16, 14), (QStringList {"Basic", "HRA", "DA", "Special Allowance", "PF", "ESI", "PT", "TDS",
                                                "Loan EMI", "Late Deduction", "Absent Deduction", "Half Day Deduction",
                                                "Leave Deduction", "Overtime Pay"}));
    const QStringList values = payrollExportColumn(withEmployee, 1);
    // The breakdown starts at row 16 and the late deduction is its tenth entry, hence 25. From a
    // daily rate of 30,000 / 22 = 1,363.64, a late day costs a quarter (340.91), an absent day all
    // of it, and a half day half (681.82).
    EXPECT_EQ(values.mid(25, 3), (QStringList {"₹340.91", "₹1,363.64", "₹681.82"}));
    // Row 30 is 16 fields plus 14 breakdown entries, so the bank account and the IFSC are the last
    // two rows.
    EXPECT_EQ(values.mid(30), (QStringList {"9999", ""}));
    // Now the optional holds no value at all, and the account stored in the payslip comes back.
    onFile.bankAccount.reset();
    EXPECT_EQ(payrollExportColumn(HrPayrollExports::payslipDataset(full, onFile), 1).at(30), QStringLiteral("0012"));
}

// Unpaid days have their own lines, after the leave days, with what they cost.
TEST(PayrollExports, APayslipWithUnpaidDaysShowsLeaveWithoutPay)
{
    SalaryStructure s;
    // ₹22,000 over 22 working days makes a day worth exactly ₹1,000, so the amounts below can be
    // read straight from the day counts.
    s.basic = Money::fromPaise(2'200'000);
    EmployeeAttendanceSummary summary = EmployeeAttendanceSummary::fullAttendance(22);
    summary.leaveDays = 2;
    summary.unpaidLeaveDays = 1.5;
    summary.outOfServiceDays = 3;
    HrEmployee e;
    e.id = QStringLiteral("e1");
    e.firstName = QStringLiteral("Asha");
    const Payslip slip = calculatePayslip(e, s, QStringLiteral("PAY-1"), QStringLiteral("s1"), 4, 2026, summary,
                                          QDateTime(QDate(2026, 4, 30), QTime(9, 0), Qt::LocalTime));
    const auto set = HrPayrollExports::payslipDataset(slip, std::nullopt);
    const QStringList labels = payrollExportColumn(set, 0);
    const QStringList values = payrollExportColumn(set, 1);
    const auto at = labels.indexOf(QStringLiteral("Leave without pay"));
    // This has to stop the test on a mismatch, because the position is used as an index below. A
    // missing "Leave without pay" gives -1, which can never equal the right side, since that is at
    // least 0.
    ASSERT_EQ(at, labels.indexOf(QStringLiteral("Leave")) + 1) << labels.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(values.at(at), QStringLiteral("₹1,500.00"));
    EXPECT_EQ(labels.at(at + 1), QStringLiteral("Not in service"));
    // The days and their worth share one text here, whereas the unpaid leave line shows only the
    // amount: 1.5 days at 1,000.
    EXPECT_EQ(values.at(at + 1), QStringLiteral("3 days, ₹3,000.00 not earned"));
    // Not earned is no deduction: the components list it nowhere else.
    EXPECT_EQ(labels.indexOf(QStringLiteral("Out Of Service Deduction")), -1) << labels.join(QLatin1Char('|')).toStdString();
    // Both kinds of unpaid day reduce the gross: 22,000 - 1,500 - 3,000 = 17,500.
    EXPECT_EQ(values.at(labels.indexOf(QStringLiteral("Gross"))), QStringLiteral("₹17,500.00"));
    // A payslip with no unpaid days leaves the line out instead of showing a zero.
    EXPECT_EQ(payrollExportColumn(HrPayrollExports::payslipDataset(payrollExportSlip(QStringLiteral("e2"), QStringLiteral("Ravi")),
                                                                   std::nullopt), 0)
                  .indexOf(QStringLiteral("Leave without pay")),
              -1);
}

// Covers which slips enter the salary register, their order, and totals that stay exact over many
// rows. The names differ in case and one is repeated to pin the sort: "Ravi" comes before "ravi"
// although it was added later, and the two Ashas stay in input order.
TEST(PayrollExports, RegisterSkipsVoidSortsByNameAndAddsPaise)
{
    std::vector<Payslip> slips {
        payrollExportSlip(QStringLiteral("e1"), QStringLiteral("ravi")),
        payrollExportSlip(QStringLiteral("e2"), QStringLiteral("Asha"), QStringLiteral("void")),
        payrollExportSlip(QStringLiteral("e3"), QStringLiteral("Ravi")),
        payrollExportSlip(QStringLiteral("e4"), QStringLiteral("Asha")),
        payrollExportSlip(QStringLiteral("e4"), QStringLiteral("Asha")),
    };
    // Without its code this slip shows its employee id, "e4", which also tells it apart from its
    // twin in the sorted result.
    slips[4].employeeCode.clear();
    const auto set = HrPayrollExports::salaryRegisterDataset(slips);
    EXPECT_EQ(set.headers, (QStringList {"Code", "Employee", "Department", "Present", "Absent", "Late", "Leave", "Gross",
                                         "Deductions", "Net", "Status"}));
    EXPECT_EQ(payrollExportColumn(set, 0), (QStringList {"E-e4", "e4", "E-e3", "E-e1"}));
    EXPECT_EQ(payrollExportColumn(set, 1), (QStringList {"Asha", "Asha", "Ravi", "ravi"}));
    // Unlike the payslip, the register keeps raw values: amounts are plain rupee numbers and the
    // status is the stored key. Day counts that can be fractional appear as 20.0, while the late
    // count is a whole number.
    EXPECT_EQ(reporting::reportValueText(Json(set.rows[0])),
              R"(["E-e4","Asha","Science",20.0,1.0,1,0.0,27613.63,2000.0,25613.63,"completed"])");
    // Four slips remain once the void one is dropped: 4 × 27,613.63 = 110,454.52 gross and 4 ×
    // 25,613.63 = 102,454.52 net.
    EXPECT_EQ(set.totals.dump(), R"({"_label":"TOTAL","gross":110454.52,"net":102454.52,"count":4})");
    EXPECT_EQ(set.meta.dump(), R"({"type":"salary_register","departmentFilter":null,"rowCount":4})");

    // No payslips still give a complete totals row, with zeros.
    const auto empty = HrPayrollExports::salaryRegisterDataset({});
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.totals.dump(), R"({"_label":"TOTAL","gross":0.0,"net":0.0,"count":0})");

    // Five hundred worked examples add up to the paisa in the register and in the bank file.
    const std::vector<Payslip> many(500, payrollExportSlip(QStringLiteral("e1"), QStringLiteral("Asha")));
    EXPECT_EQ(reporting::reportValueText(HrPayrollExports::salaryRegisterDataset(many).totals.at("net")),
              QStringLiteral("12806815.0"));
    Money bankTotal;
    // Skipping empty parts drops the piece after a final newline; mid(1) below then skips the
    // heading line.
    const QStringList lines = HrPayrollExports::bankExportCsv(many, {}).csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const auto &line : lines.mid(1)) {
        // The amount is the fourth field, as section counts from 0. Splitting at bare commas works
        // only while no field before it contains one. Each line becomes Money before adding, so
        // the sum is made in whole paise.
        bankTotal += Money::fromRupees(line.section(QLatin1Char(','), 3, 3).toDouble());
    }
    EXPECT_EQ(bankTotal.paise(), 1'280'681'500);
}

// Renders payslips to PDF and checks the text a reader would see, the page size and the page
// count. It covers an ordinary slip, one with a school name, a void one, and the longest one the
// builder can make.
TEST(PayrollExports, PayslipPdfReadsBackOnOnePageWithItsQrSignatureAndVoidMark)
{
    const HrPayrollExports exports;
    const Payslip slip = payrollExportSlip(QStringLiteral("e1"), QStringLiteral("Asha Nair"));
    // payslipPdf is a coroutine; waitFor runs an event loop until it has finished and hands back
    // its result.
    const QByteArray pdf = QCoro::waitFor(exports.payslipPdf(slip, std::nullopt));
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    // With -raw the text comes out in the order it was drawn, which keeps a label and its value
    // next to each other for the checks below.
    const QString text = payrollExportPdfTool(pdf, QStringLiteral("pdftotext"), {QStringLiteral("-raw")});
    for (const char *expected : {"Payslip", "Asha Nair · April 2026", "Net pay ₹25,613.63", "Gross ₹27,613.63",
                                 "Absent Deduction ₹1,363.64", "IFSC SBIN0000001", "Net: ₹25,613.63",
                                 "Employee Signature", "Authorized Signatory",
                                 "Veltra School ERP · Confidential payroll", "Page 1 of 1"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    }
    EXPECT_FALSE(text.contains(QStringLiteral("Details="))) << "a key of the data set is no text for the office";
    EXPECT_FALSE(text.contains(QStringLiteral("VOID")));
    // The QR code carries the payslip's reference; its text and the record id are not printed, and each
    // signature line is named once.
    for (const char *absent : {"QR:", "slip-e1", "PAY-2026"}) {
        EXPECT_FALSE(text.contains(QString::fromUtf8(absent))) << absent << "\n" << text.toStdString();
    }
    EXPECT_EQ(text.count(QStringLiteral("Authorized Signatory")), 1) << text.toStdString();
    // No made-up school heads the page, no component shows as a key, and no placeholder is printed.
    for (const char *absent : {"School\n", "absentDeduction", "specialAllowance", "placeholder"}) {
        EXPECT_FALSE(text.contains(QString::fromUtf8(absent))) << absent;
    }
    const QString named = payrollExportPdfTool(QCoro::waitFor(exports.payslipPdf(slip, std::nullopt,
                                                                                 QStringLiteral("Green Valley School"))),
                                               QStringLiteral("pdftotext"), {QStringLiteral("-raw")});
    EXPECT_TRUE(named.contains(QStringLiteral("Green Valley School"))) << named.toStdString();
    // 595 x 842 points is A4 upright, width first.
    EXPECT_TRUE(payrollExportPdfTool(pdf, QStringLiteral("pdfinfo")).contains(QStringLiteral("595 x 842 pts (A4)")));

    const Payslip voided = payrollExportSlip(QStringLiteral("e1"), QStringLiteral("Asha Nair"), QStringLiteral("void"));
    const QString voidText = payrollExportPdfTool(QCoro::waitFor(exports.payslipPdf(voided)), QStringLiteral("pdftotext"),
                                                  {QStringLiteral("-raw")});
    EXPECT_TRUE(voidText.contains(QStringLiteral("VOID"))) << voidText.toStdString();

    // The fullest payslip (every component, a long name, void so with the watermark) is one A4 page that
    // holds every line of its data set, label beside value, and everything under the table.
    Payslip fullest = payrollExportSlip(QStringLiteral("e7"), QStringLiteral("Venkata Subramanian Raghavendran"),
                                        QStringLiteral("void"), true);
    fullest.department = QStringLiteral("Science and Mathematics");
    HrEmployee onFile;
    onFile.bankAccount = QStringLiteral("004512345678901");
    onFile.ifsc = QStringLiteral("SBIN0001234");
    const QByteArray fullPdf = QCoro::waitFor(exports.payslipPdf(fullest, onFile));
    const QString fullInfo = payrollExportPdfTool(fullPdf, QStringLiteral("pdfinfo"));
    // The multiline option lets ^ and $ match at each line of the pdfinfo output; without it the
    // pattern would have to fit the output as a whole. The closing $ keeps a count such as 10 from
    // passing.
    const QRegularExpression onePage(QStringLiteral("^Pages: +1$"), QRegularExpression::MultilineOption);
    EXPECT_TRUE(fullInfo.contains(onePage)) << fullInfo.toStdString();
    // simplified() turns line breaks and runs of spaces into single spaces, so a long name or
    // department that wraps in its cell still matches as one line.
    const QString fullText =
        payrollExportPdfTool(fullPdf, QStringLiteral("pdftotext"), {QStringLiteral("-raw")}).simplified();
    // The expected lines come from the same data set the exporter offers, so a row cut off at the
    // bottom of the page is noticed whichever it is.
    const auto set = HrPayrollExports::payslipDataset(fullest, onFile);
    ASSERT_EQ(set.rows.size(), 18u + 14u);
    for (const auto &row : set.rows) {
        const QString line =
            reporting::reportValueText(row.at(0)) + QLatin1Char(' ') + reporting::reportValueText(row.at(1));
        EXPECT_TRUE(fullText.contains(line)) << line.toStdString() << "\n" << fullText.toStdString();
    }
    // The salary is now 33,500, or 1,522.73 a day. Late, absent and half day take off 2,664.77.
    // Four overtime hours at one and a half times an eighth of a day add 1,142.05, giving gross
    // 31,977.28. Deductions are 1,800 + 200 + 450 + 1,200 + 2,500 = 6,150, leaving 25,827.28.
    for (const char *expected :
         {"Gross ₹31,977.28", "Deductions ₹6,150.00", "Net pay ₹25,827.28", "Overtime Pay ₹1,142.05", "VOID",
          "Net: ₹25,827.28", "Employee Signature", "Authorized Signatory", "Page 1 of 1"}) {
        EXPECT_TRUE(fullText.contains(QString::fromUtf8(expected))) << expected << "\n" << fullText.toStdString();
    }
}

// Exports the same three slips as a PDF and as a workbook and expects both to hold two employees
// sorted by name. The void slip has a name of its own, "Old", so its absence can be checked in the
// PDF text.
TEST(PayrollExports, RegisterPdfIsLandscapeWithItsTotalsAndTheWorkbookHasBothSheets)
{
    std::vector<Payslip> slips {payrollExportSlip(QStringLiteral("e1"), QStringLiteral("Ravi")),
                                payrollExportSlip(QStringLiteral("e2"), QStringLiteral("Asha")),
                                payrollExportSlip(QStringLiteral("e3"), QStringLiteral("Old"), QStringLiteral("void"))};
    const HrPayrollExports exports;
    const QByteArray pdf = QCoro::waitFor(exports.salaryRegisterPdf(slips, 4, 2026));
    const QString info = payrollExportPdfTool(pdf, QStringLiteral("pdfinfo"));
    // The same A4 sheet as the payslip, but with the longer side as width.
    EXPECT_TRUE(info.contains(QStringLiteral("842 x 595 pts (A4)"))) << info.toStdString();
    const QString text = payrollExportPdfTool(pdf, QStringLiteral("pdftotext"), {QStringLiteral("-raw")});
    // Totals cover the two slips that are not void: 2 × 27,613.63 = 55,227.26 and 2 × 25,613.63 =
    // 51,227.26.
    for (const char *expected : {"Salary Register", "April 2026", "Totals: gross=55227.26 · net=51227.26 · count=2",
                                 "Veltra School ERP · Salary Register"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    }
    EXPECT_LT(text.indexOf(QStringLiteral("Asha")), text.indexOf(QStringLiteral("Ravi")));
    EXPECT_FALSE(text.contains(QStringLiteral("Old")));

    const QByteArray xlsx = QCoro::waitFor(exports.salaryRegisterExcel(slips));
    const auto book = desktop::WorkbookReader::readXlsx(xlsx);
    ASSERT_TRUE(book.ok()) << book.error.toStdString();
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[0].name, QStringLiteral("Salary Register"));
    EXPECT_EQ(book.sheets[1].name, QStringLiteral("Summary"));
    const auto &register_ = book.sheets[0].rows;
    ASSERT_EQ(register_.size(), 4u);  // heading, two payslips, TOTAL
    EXPECT_EQ(register_[1][1].text, QStringLiteral("Asha"));
    // Column 9 is Net. Reading it as a number shows that the cell holds a numeric value and not
    // formatted text, so a spreadsheet can calculate with it.
    EXPECT_EQ(register_[1][9].number, 25613.63);
    EXPECT_EQ(register_[3][0].text, QStringLiteral("TOTAL"));
    const auto &summary = book.sheets[1].rows;
    // At least the heading and three metrics must be there before they are indexed; further rows
    // are allowed.
    ASSERT_GE(summary.size(), 4u);
    EXPECT_EQ(summary[0][0].text, QStringLiteral("Metric"));
    EXPECT_EQ(summary[1][0].text + QLatin1Char('=') + summary[1][1].text, QStringLiteral("rows=2"));
    EXPECT_EQ(summary[2][0].text + QLatin1Char('=') + summary[2][1].text, QStringLiteral("totalNet=51227.26"));
    EXPECT_EQ(summary[3][0].text + QLatin1Char('=') + summary[3][1].text, QStringLiteral("totalGross=55227.26"));
}

// A printer gets every page of the PDF, rendered; bytes that are no PDF are refused.
TEST(PayrollExports, APrinterGetsEveryPageRendered)
{
    std::vector<Payslip> slips;
    // Sixty rows are meant to run past one landscape page.
    for (int i = 0; i < 60; ++i) {
        slips.push_back(payrollExportSlip(QStringLiteral("e%1").arg(i), QStringLiteral("Employee %1").arg(i)));
    }
    const QByteArray pdf = QCoro::waitFor(HrPayrollExports().salaryRegisterPdf(slips, 4, 2026));
    // Reads the page count from pdfinfo output, or gives -1 if there is none, which the check on
    // the expected count rejects.
    const auto pages = [](const QString &info) {
        const auto match = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    const int expected = pages(payrollExportPdfTool(pdf, QStringLiteral("pdfinfo")));
    // With a single page, a printer that got only the first one would pass unnoticed.
    ASSERT_GT(expected, 1);

    QTemporaryDir dir;
    const QString printed = dir.filePath(QStringLiteral("printed.pdf"));
    {
        // The printer writes to a PDF file instead of a device, so the result can be counted. The
        // enclosing block destroys it before the file is read back, so nothing is still being
        // written.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        const auto done = printPdfPages(printer, pdf);
        ASSERT_TRUE(done.has_value()) << done.error().message().toStdString();
    }
    QFile file(printed);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(pages(payrollExportPdfTool(file.readAll(), QStringLiteral("pdfinfo"))), expected);

    QPrinter refused(QPrinter::HighResolution);
    refused.setOutputFormat(QPrinter::PdfFormat);
    refused.setOutputFileName(dir.filePath(QStringLiteral("refused.pdf")));
    // The bytes begin like a real PDF, so looking at the header alone would accept them; the
    // refusal has to come from actually loading the document.
    const auto notPdf = printPdfPages(refused, QByteArray("%PDF-1.4 but nothing after it"));
    ASSERT_FALSE(notPdf.has_value());
    EXPECT_EQ(notPdf.error().message(), QStringLiteral("The PDF cannot be read for printing"));
}
