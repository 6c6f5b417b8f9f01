#pragma once

#include "veltra/foundation/money.h"

#include <QDate>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

namespace veltra::database {
class LocalDatabase;
}
namespace veltra::reporting {
class ReportDataSource;
}

namespace veltra::accounting {

// Serves the ledger's reports from the local copy of the books: "fin_trial_balance" is the trial balance of
// the school's accounts and entries (void entries left out), one row per account with a balance, with
// "code", "name", "type" (the type's label), "debit" and "credit" in rupees.
void registerAccountingReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db);

// What the school's expense accounts took in the calendar month of `month`, from the local copy of the books:
// debits less credits on expense accounts of the entries dated in that month (void entries left out).
QCoro::Task<Money> accountingMonthExpenses(std::shared_ptr<database::LocalDatabase> db, QString schoolId, QDate month);

} // namespace veltra::accounting
