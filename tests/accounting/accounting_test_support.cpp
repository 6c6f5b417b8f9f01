/*
 * Builds small ledger records for the tests and turns a trial balance into one line of text that
 * can be compared directly. Rupee amounts pass through money() into line(), and journal() gathers
 * such lines into an entry.
 */
#include "accounting_test_support.h"

namespace veltra::test {

Money money(double rupees)
{
    return Money::fromRupees(rupees);
}

accounting::JournalLine line(const char *code, double debit, double credit)
{
    return accounting::JournalLine {QString::fromLatin1(code), {}, money(debit), money(credit), {}};
}

accounting::JournalEntry journal(std::vector<accounting::JournalLine> lines, QDate date)
{
    // Runs on for the whole process, so an id such as j3 depends on what ran before.
    static int counter = 0;
    accounting::JournalEntry entry;
    entry.id = QStringLiteral("j%1").arg(++counter);
    entry.schoolId = QStringLiteral("s1");
    entry.entryNo = entry.id;
    entry.date = QDateTime(date, QTime(0, 0), Qt::LocalTime);
    entry.lines = std::move(lines);
    return entry;
}

QString trialBalanceText(const std::vector<accounting::TrialBalanceRow> &rows)
{
    QStringList parts;
    Money debit;
    Money credit;
    for (const auto &row : rows) {
        // A row with zero debit is printed as a credit, even when both sides are zero.
        parts << row.code + (row.debit.isZero() ? QStringLiteral(" Cr ") + row.credit.text()
                                                : QStringLiteral(" Dr ") + row.debit.text());
        debit += row.debit;
        credit += row.credit;
    }
    parts << QStringLiteral("total Dr ") + debit.text() + QStringLiteral(" Cr ") + credit.text();
    return parts.join(QStringLiteral("; "));
}

} // namespace veltra::test
