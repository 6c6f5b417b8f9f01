#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"
#include "veltra/foundation/money.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// The records of the school's general ledger: the chart of accounts and the journal entries, their map
// form (the cloud document body, the local-store payload and the write-queue payload), and the result
// records of the accounting engine. Amounts are exact (Money, whole paise); the map form keeps rupee
// numbers written from paise and read back with two decimals.
namespace veltra::accounting {

enum class AccountType { asset, liability, equity, income, expense };

struct AccountTypeX
{
    // The type whose stored text equals the lower-cased text; anything else (the empty text too) is expense.
    static AccountType parse(const QString &text);
    static QString storedText(AccountType type);
    // "Asset", "Liability", ...
    static QString label(AccountType type);
    // Asset and expense balances grow with debits, the others' with credits.
    static bool isDebitNormal(AccountType type);
};

struct Account
{
    QString id;
    QString schoolId;
    QString code;
    QString name;
    AccountType type = AccountType::expense;
    std::optional<QString> parentCode;
    bool isCash = false;
    bool isBank = false;
    bool isSystem = false;
    bool isActive = true;
    // On the account's normal side when positive.
    Money openingBalance;

    Json toMap() const;
    // A value of the wrong kind under a known key is a failure.
    static Result<Account> fromMap(const Json &map);

    bool operator==(const Account &) const = default;
};

struct JournalLine
{
    QString accountCode;
    QString accountName;
    Money debit;
    Money credit;
    QString narration;

    Json toMap() const;
    static Result<JournalLine> fromMap(const Json &map);

    bool operator==(const JournalLine &) const = default;
};

struct JournalEntry
{
    QString id;
    QString schoolId;
    QString entryNo;
    // None when the stored date could not be read: the entry is undated (it sorts before every dated one)
    // and `unreadDate` keeps the stored value, which toMap writes back unchanged.
    std::optional<QDateTime> date;
    Json unreadDate;
    QString narration;
    std::vector<JournalLine> lines;
    QString sourceModule = QStringLiteral("manual");
    std::optional<QString> sourceId;
    QString status = QStringLiteral("posted");
    std::optional<QString> createdBy;
    std::optional<QDateTime> createdAt;

    Money totalDebit() const;
    Money totalCredit() const;
    bool isVoid() const { return status == QLatin1String("void"); }

    // "date" and "createdAt" as local ISO-8601 text (createdAt null when absent), plus the two totals.
    Json toMap() const;
    // Reads local ISO text, ISO text with a zone and cloud time stamps as dates.
    static Result<JournalEntry> fromMap(const Json &map);

    bool operator==(const JournalEntry &) const = default;
};

// Reads a stored date-time: a cloud time stamp, ISO-8601 text (a date alone is local midnight), or
// nothing for anything else.
std::optional<QDateTime> readLedgerDateTime(const Json &value);

// Oldest first; undated entries before dated ones; ties keep their order.
void sortJournalsOldestFirst(std::vector<JournalEntry> &journals);
// Newest first; undated entries last; ties keep their order.
void sortJournalsNewestFirst(std::vector<JournalEntry> &journals);

struct StatementLine
{
    QString code;
    QString name;
    Money amount;
    bool operator==(const StatementLine &) const = default;
};

struct IncomeStatement
{
    std::vector<StatementLine> income;
    std::vector<StatementLine> expenses;
    Money totalIncome;
    Money totalExpense;
    Money netSurplus;
};

struct BalanceSheet
{
    std::vector<StatementLine> assets;
    std::vector<StatementLine> liabilities;
    std::vector<StatementLine> equity;
    Money totalAssets;
    Money totalLiabilities;
    Money totalEquity;
};

struct TrialBalanceRow
{
    QString code;
    QString name;
    AccountType type = AccountType::asset;
    Money debit;
    Money credit;
    bool operator==(const TrialBalanceRow &) const = default;
};

// The three statements of one reading of the ledger.
struct FinancialStatements
{
    std::vector<TrialBalanceRow> trialBalance;
    IncomeStatement incomeStatement;
    BalanceSheet balanceSheet;
};

struct LedgerMovement
{
    std::optional<QDateTime> date;
    QString ref;
    QString narration;
    Money debit;
    Money credit;
    Money balance;
};

struct StandardChartOfAccounts
{
    // The eleven standard accounts of the school, ids "<school>_<code>".
    static std::vector<Account> seed(const QString &schoolId);
};

} // namespace veltra::accounting
