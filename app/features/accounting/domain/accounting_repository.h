#pragma once

#include "features/accounting/domain/accounting_records.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

// The school's general ledger as stored: the chart of accounts and the journal entries, and the books and
// statements computed over them. Calls answer a Failure or the value and never throw.
namespace veltra::accounting {

// The acting user: id, role name ("schoolAdmin"), the school the user works in (the previewed school
// during an operator's preview), and whether the user holds accountingView and accountingManage.
struct AccountingActor
{
    QString uid;
    QString role;
    QString schoolId;
    bool canView = false;
    bool canManage = false;
};

// Who acts now; none when nobody is signed in.
using AccountingActorResolver = std::function<std::optional<AccountingActor>()>;

class AccountingRepository
{
public:
    virtual ~AccountingRepository() = default;

    // Never a failure: a refused or failed read gives the local copy or nothing.
    virtual QCoro::Task<std::vector<Account>> listAccounts(QString schoolId) = 0;
    // Every journal of the school, newest first.
    virtual QCoro::Task<std::vector<JournalEntry>> listJournals(QString schoolId) = 0;
    virtual QCoro::Task<Result<std::vector<Account>>> ensureDefaultChart(QString schoolId) = 0;
    // Makes the account (id: school id + "_" + the code when empty); an account stored under the id is kept and
    // the save refused ("Account code already exists").
    virtual QCoro::Task<Result<Account>> saveAccount(Account account) = 0;
    // At most one entry per (school, module, source id) when a source id is given and the module is not
    // "manual": a second posting answers the first entry.
    virtual QCoro::Task<Result<JournalEntry>> postJournal(QString schoolId, QDateTime date, QString narration,
                                                          std::vector<JournalLine> lines,
                                                          QString sourceModule = QStringLiteral("manual"),
                                                          std::optional<QString> sourceId = std::nullopt)
        = 0;
    virtual QCoro::Task<Result<std::vector<LedgerMovement>>> ledger(QString schoolId, QString accountCode) = 0;
    virtual QCoro::Task<Result<std::vector<JournalEntry>>> cashBook(QString schoolId) = 0;
    virtual QCoro::Task<Result<std::vector<JournalEntry>>> bankBook(QString schoolId) = 0;
    virtual QCoro::Task<Result<std::vector<TrialBalanceRow>>> trialBalance(QString schoolId) = 0;
    virtual QCoro::Task<Result<IncomeStatement>> incomeStatement(QString schoolId) = 0;
    virtual QCoro::Task<Result<BalanceSheet>> balanceSheet(QString schoolId) = 0;
    // The trial balance, income statement and balance sheet of one reading of the ledger, for a screen or
    // report that shows more than one of them.
    virtual QCoro::Task<Result<FinancialStatements>> financialStatements(QString schoolId) = 0;
    virtual QCoro::Task<Result<JournalEntry>> postFeeCollection(QString schoolId, QString paymentId, Money amount,
                                                                QString mode, QString narration)
        = 0;
    virtual QCoro::Task<Result<JournalEntry>> postPayrollRun(QString schoolId, QString runId, int month, int year,
                                                             Money amount)
        = 0;
    // Posts once the mirror of the run's payroll entry (sides swapped, same date, narration "Reversal of "
    // + entry number, source id run id + ":reversal"). None when the run was never posted.
    virtual QCoro::Task<Result<std::optional<JournalEntry>>> reversePayrollRun(QString schoolId, QString runId) = 0;
    // The posted entry of a source, when there is one (the cloud's, else the local copy's).
    virtual QCoro::Task<Result<std::optional<JournalEntry>>> findSourceEntry(QString schoolId, QString sourceModule,
                                                                             QString sourceId)
        = 0;
};

} // namespace veltra::accounting
