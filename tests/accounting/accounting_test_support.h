#pragma once

#include "features/accounting/domain/accounting_records.h"

#include <QDate>
#include <QStringList>

#include <vector>

namespace veltra::test {

Money money(double rupees);

accounting::JournalLine line(const char *code, double debit, double credit);

// A posted entry dated at local midnight of `date` (1 April 2026 by default).
accounting::JournalEntry journal(std::vector<accounting::JournalLine> lines, QDate date = QDate(2026, 4, 1));

// "code Dr|Cr amount; ...; total Dr x Cr y".
QString trialBalanceText(const std::vector<accounting::TrialBalanceRow> &rows);

} // namespace veltra::test
