/*
 * Builds the CSV text for a bank transfer together with a list of what is wrong with it. Each
 * payslip that is not void is completed from the employee record where its own fields are empty,
 * then either left out with a problem or written as one line. A line lacking an account or IFSC is
 * still written, so validRows can be lower than the number of lines.
 */
#include "features/hr/domain/payroll_bank_export.h"

namespace veltra::hr {

namespace {

// Doubling comes before the outer quotes are added, otherwise those would be doubled too. The name
// A"B becomes "A""B".
QString payrollBankQuoted(QString text)
{
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Two decimals straight from the paise.
QString payrollBankAmount(Money amount)
{
    const qint64 paise = amount.paise();
    // The sign is taken off first because integer division would lose it: -5 / 100 is 0. So -5
    // paise gives "-0.05", and 123405 gives "1234.05", with the remainder padded to two digits.
    const qint64 magnitude = paise < 0 ? -paise : paise;
    return (paise < 0 ? QStringLiteral("-") : QString()) + QString::number(magnitude / 100) + QLatin1Char('.')
        + QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

} // namespace

BankExportResult bankExportCsv(const std::vector<Payslip> &payslips, const QHash<QString, HrEmployee> &employeesById)
{
    BankExportResult result;
    result.csv = QStringLiteral("Employee,Account,IFSC,Amount,Reference,Month,Year\n");
    for (const auto &p : payslips) {
        if (p.status == QLatin1String("void")) {
            continue;
        }
        const auto found = employeesById.constFind(p.employeeId);
        // Null when the map lacks the employee; the fallbacks below then give empty text, or the
        // payslip's employee id in place of a code.
        const HrEmployee *employee = found != employeesById.constEnd() ? &*found : nullptr;
        const QString account = (!p.bankAccount.isEmpty() ? p.bankAccount
                                                          : (employee ? employee->bankAccount.value_or(QString()) : QString()))
                                    .trimmed();
        const QString ifsc = (!p.ifsc.isEmpty() ? p.ifsc : (employee ? employee->ifsc.value_or(QString()) : QString()))
                                 .trimmed();
        const QString code = !p.employeeCode.isEmpty() ? p.employeeCode
                                                       : (employee ? employee->employeeCode : p.employeeId);
        // The month is padded to two digits: March 2024 with code E7 gives "PAY-202403-E7".
        const QString reference = QStringLiteral("PAY-") + QString::number(p.year)
            + QStringLiteral("%1").arg(p.month, 2, 10, QLatin1Char('0')) + QLatin1Char('-') + code;
        // The bank's layout takes names and numbers as they are, so a line that a spreadsheet would run as
        // a formula is left out and reported; such names are refused when they are entered.
        if (hrLooksLikeFormula(p.employeeName) || hrLooksLikeFormula(account) || hrLooksLikeFormula(ifsc)) {
            result.problems << p.employeeName + QStringLiteral(": left out, the name or account begins with a formula "
                                                               "character; correct the employee record");
            continue;
        }
        // Both gaps are gathered first so that a payslip gets a single entry, such as "missing
        // account & IFSC".
        QStringList missing;
        if (account.isEmpty()) {
            missing << QStringLiteral("account");
        }
        if (ifsc.isEmpty()) {
            missing << QStringLiteral("IFSC");
        }
        if (missing.isEmpty()) {
            ++result.validRows;
        } else {
            result.problems << p.employeeName + QStringLiteral(": missing ") + missing.join(QStringLiteral(" & "));
        }
        // The order must match the header line set at the start. Text fields are quoted because
        // they may hold commas; amount, month and year are plain numbers.
        result.csv += QStringList {payrollBankQuoted(p.employeeName), payrollBankQuoted(account), payrollBankQuoted(ifsc),
                                   payrollBankAmount(p.net), payrollBankQuoted(reference), QString::number(p.month),
                                   QString::number(p.year)}
                          .join(QLatin1Char(','))
            + QLatin1Char('\n');
    }
    return result;
}

} // namespace veltra::hr
