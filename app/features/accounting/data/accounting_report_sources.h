#pragma once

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

} // namespace veltra::accounting
