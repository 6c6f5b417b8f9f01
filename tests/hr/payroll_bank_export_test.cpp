/*
 * Checks the bank transfer file built from payslips, comparing the CSV text character for
 * character. The cases cover gaps filled from the employee record, rows that are written but
 * reported, rows that are dropped, and amounts that must add up to the paisa. Almost all slips
 * come from one helper that fixes employee e1 and April 2026, which is why the references begin
 * with PAY-202604.
 */
#include "features/hr/domain/payroll_bank_export.h"

#include <gtest/gtest.h>

using namespace veltra;
using namespace veltra::hr;

namespace {

Payslip payrollBankSlip(const QString &name, qint64 netPaise, const QString &account, const QString &ifsc,
                        const QString &code = QStringLiteral("E1"), const QString &status = QStringLiteral("completed"))
{
    Payslip p;
    p.employeeId = QStringLiteral("e1");
    p.employeeName = name;
    p.net = Money::fromPaise(netPaise);
    p.bankAccount = account;
    p.ifsc = ifsc;
    p.employeeCode = code;
    p.status = status;
    p.month = 4;
    p.year = 2026;
    return p;
}

} // namespace

TEST(PayrollBankExport, LinesAreExactAndProblemsListed)
{
    HrEmployee onFile;
    onFile.id = QStringLiteral("e1");
    onFile.employeeCode = QStringLiteral("E-FILE");
    // The blanks around the number check trimming: the file must show 999.
    onFile.bankAccount = QStringLiteral(" 999 ");
    onFile.ifsc = QStringLiteral("SBIN0000999");
    const QHash<QString, HrEmployee> employees {{onFile.id, onFile}};

    // No employee record matches the id gone, so nothing can fill the blanks, and the reference
    // falls back to the employee id.
    Payslip orphan = payrollBankSlip(QStringLiteral("Nobody"), 100, {}, {}, {});
    orphan.employeeId = QStringLiteral("gone");
    // Missing fields are filled one by one. From File takes account, IFSC and code from the
    // record, while Same Again keeps its own 111 and borrows only the IFSC. The void slip vanishes
    // without being reported.
    const std::vector<Payslip> slips {
        payrollBankSlip(QStringLiteral("Asha \"A\" Nair"), 15'050, QStringLiteral("12,34\"5"), QStringLiteral("IF\"SC")),
        payrollBankSlip(QStringLiteral("Void"), 100, QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("E1"),
                        QStringLiteral("void")),
        payrollBankSlip(QStringLiteral("From File"), 2'561'363, {}, {}, {}),
        payrollBankSlip(QStringLiteral("Same Again"), 2'561'363, QStringLiteral("111"), {}),
        orphan,
    };
    const BankExportResult result = bankExportCsv(slips, employees);
    EXPECT_EQ(result.csv.toStdString(),
              "Employee,Account,IFSC,Amount,Reference,Month,Year\n"
              "\"Asha \"\"A\"\" Nair\",\"12,34\"\"5\",\"IF\"\"SC\",150.50,\"PAY-202604-E1\",4,2026\n"
              "\"From File\",\"999\",\"SBIN0000999\",25613.63,\"PAY-202604-E-FILE\",4,2026\n"
              "\"Same Again\",\"111\",\"SBIN0000999\",25613.63,\"PAY-202604-E1\",4,2026\n"
              "\"Nobody\",\"\",\"\",1.00,\"PAY-202604-gone\",4,2026\n");
    // Four rows are written but three count as valid: the row for Nobody stays in the file and is
    // listed as a problem.
    EXPECT_EQ(result.validRows, 3);
    EXPECT_EQ(result.problems, QStringList {QStringLiteral("Nobody: missing account & IFSC")});
    EXPECT_FALSE(result.isFullyValid());

    const BankExportResult empty = bankExportCsv({}, {});
    EXPECT_EQ(empty.csv, QStringLiteral("Employee,Account,IFSC,Amount,Reference,Month,Year\n"));
    EXPECT_EQ(empty.validRows, 0);
    // No payslips means a header-only file without problems, which counts as fully valid.
    EXPECT_TRUE(empty.isFullyValid());
}

// The bank's layout carries names and numbers as they are: a line that would run as a formula in a
// spreadsheet is left out and reported, never changed.
TEST(PayrollBankExport, ALineThatLooksLikeAFormulaIsLeftOutAndReported)
{
    // The first four slips each carry a leading character that starts a formula, in name, account
    // or IFSC; the tab before Mini counts as well. Only Kala is written.
    const std::vector<Payslip> slips {
        payrollBankSlip(QStringLiteral("=HYPERLINK(\"http://x.example\")"), 100, QStringLiteral("1"), QStringLiteral("I")),
        payrollBankSlip(QStringLiteral("Asha"), 200, QStringLiteral("@2"), QStringLiteral("I")),
        payrollBankSlip(QStringLiteral("Ravi"), 300, QStringLiteral("3"), QStringLiteral("+I")),
        payrollBankSlip(QStringLiteral("\tMini"), 400, QStringLiteral("4"), QStringLiteral("I")),
        payrollBankSlip(QStringLiteral("Kala"), 500, QStringLiteral("5"), QStringLiteral("I")),
    };
    const BankExportResult result = bankExportCsv(slips, {});
    EXPECT_EQ(result.csv.toStdString(), "Employee,Account,IFSC,Amount,Reference,Month,Year\n"
                                        "\"Kala\",\"5\",\"I\",5.00,\"PAY-202604-E1\",4,2026\n");
    EXPECT_EQ(result.validRows, 1);
    // A fatal check, because the next line indexes into the list.
    ASSERT_EQ(result.problems.size(), 4);
    EXPECT_TRUE(result.problems[0].startsWith(QStringLiteral("=HYPERLINK(\"http://x.example\"): left out")));
    EXPECT_FALSE(result.isFullyValid());
}

TEST(PayrollBankExport, FiveHundredPayslipsAddUpExactly)
{
    std::vector<Payslip> slips(500, payrollBankSlip(QStringLiteral("A"), 2'561'363, QStringLiteral("1"), QStringLiteral("2")));
    const BankExportResult result = bankExportCsv(slips, {});
    Money total;
    // Drops the header, and the empty piece after the final line break.
    const QStringList lines = result.csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1);
    for (const auto &line : lines) {
        // Field 3 is the amount. Splitting at plain commas works only because the name and account
        // used here contain none.
        total += Money::fromRupees(line.section(QLatin1Char(','), 3, 3).toDouble());
    }
    EXPECT_EQ(lines.size(), 500);
    // 500 × 2,561,363 paise.
    EXPECT_EQ(total.paise(), 1'280'681'500);
}
