#pragma once

#include "features/accounting/domain/accounting_records.h"

#include <QSet>

#include <map>
#include <optional>

// The rules of the general ledger as pure functions over accounts and journal entries: validation, the
// posting templates and the books and statements. Amounts are exact: a journal is balanced when its debit
// and credit totals are the same number of paise, and a balance counts when it is not zero. Entries whose
// status is "void" are skipped by every report; undated entries count and come first.
namespace veltra::accounting {

// What the journals add to one account code: the sums of its debit and credit lines.
struct AccountTotals
{
    Money debit;
    Money credit;
};

// Account code -> totals of the journals that are not void. The statements need nothing else of the
// journals, so totals kept per account (and month) give the same statements as the entries themselves.
using LedgerTotals = std::map<QString, AccountTotals>;

class AccountingEngine
{
public:
    // The first error message, or nothing when the lines may be posted.
    std::optional<QString> validateJournal(const std::vector<JournalLine> &lines) const;

    // Account code -> balance on the account's normal side (a code without an account counts as
    // debit-normal).
    std::map<QString, Money> netBalances(const std::vector<Account> &accounts,
                                         const std::vector<JournalEntry> &journals) const;
    std::map<QString, Money> netBalances(const std::vector<Account> &accounts, const LedgerTotals &totals) const;
    // The debit and credit totals per code of the journals that are not void.
    LedgerTotals totals(const std::vector<JournalEntry> &journals) const;
    // Adds one entry's lines (nothing for a void entry).
    void addTotals(LedgerTotals &totals, const JournalEntry &entry) const;
    std::vector<TrialBalanceRow> trialBalance(const std::vector<Account> &accounts,
                                              const std::vector<JournalEntry> &journals) const;
    // Accounts with a zero balance are left out (inactive ones only then).
    IncomeStatement incomeStatement(const std::vector<Account> &accounts,
                                    const std::vector<JournalEntry> &journals) const;
    BalanceSheet balanceSheet(const std::vector<Account> &accounts, const std::vector<JournalEntry> &journals) const;
    // The same statements over the totals of the journals.
    std::vector<TrialBalanceRow> trialBalance(const std::vector<Account> &accounts, const LedgerTotals &totals) const;
    IncomeStatement incomeStatement(const std::vector<Account> &accounts, const LedgerTotals &totals) const;
    BalanceSheet balanceSheet(const std::vector<Account> &accounts, const LedgerTotals &totals) const;
    FinancialStatements statements(const std::vector<Account> &accounts, const LedgerTotals &totals) const;
    std::vector<LedgerMovement> ledger(const Account &account, const std::vector<JournalEntry> &journals) const;
    // The entries (whole) with a line on one of the codes, oldest first.
    std::vector<JournalEntry> bookEntries(const QSet<QString> &codes, const std::vector<JournalEntry> &journals) const;

    std::vector<JournalLine> feeReceiptLines(Money amount, const QString &narration, bool viaBank) const;
    std::vector<JournalLine> payrollLines(Money amount, const QString &narration) const;
    std::vector<JournalLine> simpleIncomeLines(Money amount, const QString &narration, bool viaBank) const;
    std::vector<JournalLine> simpleExpenseLines(Money amount, const QString &narration, bool viaBank) const;
};

} // namespace veltra::accounting
