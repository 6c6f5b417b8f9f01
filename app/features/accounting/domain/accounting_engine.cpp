/*
 * Checks and builds the lines of postings, and turns accounts and journal entries into the books
 * and statements. Entries are first summed per account code; the overloads that take entries do
 * only that and hand the sums on, so kept sums give the same result. Net balances put each sum on
 * the normal side of its account and feed the income statement and the balance sheet, while the
 * trial balance works on the raw sums. The ledger and the books need dates and narrations, so they
 * walk the entries themselves. No state is kept between calls.
 */
#include "features/accounting/domain/accounting_engine.h"

#include <QHash>

#include <algorithm>

namespace veltra::accounting {

namespace {

// Codes compare as text, not as numbers, so "4100" comes before "50". The sort is stable, so lines
// with equal codes keep the order of the accounts.
void engineSortByCode(std::vector<StatementLine> &lines)
{
    std::stable_sort(lines.begin(), lines.end(),
                     [](const StatementLine &a, const StatementLine &b) { return a.code < b.code; });
}

// The first account of each code, looked up in constant time.
class EngineChart
{
public:
    // The index keeps pointers into the given vector, which must outlive it and must not grow or
    // be reordered meanwhile.
    explicit EngineChart(const std::vector<Account> &accounts)
    {
        m_first.reserve(qsizetype(accounts.size()));
        for (const auto &account : accounts) {
            // Without this check a later account with the same code would replace the first one,
            // because insert overwrites.
            if (!m_first.contains(account.code)) {
                m_first.insert(account.code, &account);
            }
        }
    }
    // Null for a code that no account has; journal lines can carry such codes, so callers must
    // test the result.
    const Account *find(const QString &code) const { return m_first.value(code, nullptr); }

private:
    QHash<QString, const Account *> m_first;
};

// Expects balances that are already on the normal side of each account. Income and expenses are
// then both positive in the usual case, and the surplus is a plain difference: income 800 and
// expenses 300 give 500, while a negative result is a deficit.
IncomeStatement engineIncomeStatement(const std::vector<Account> &accounts, const std::map<QString, Money> &balances)
{
    IncomeStatement statement;
    for (const auto &account : accounts) {
        const auto it = balances.find(account.code);
        const Money balance = it == balances.end() ? Money() : it->second;
        // This also drops an account whose movements cancel out, such as 500 debited and 500
        // credited, not just an unused one.
        if (balance.isZero()) {
            continue;
        }
        if (account.type == AccountType::income) {
            statement.income.push_back({account.code, account.name, balance});
            statement.totalIncome += balance;
        } else if (account.type == AccountType::expense) {
            statement.expenses.push_back({account.code, account.name, balance});
            statement.totalExpense += balance;
        }
    }
    engineSortByCode(statement.income);
    engineSortByCode(statement.expenses);
    statement.netSurplus = statement.totalIncome - statement.totalExpense;
    return statement;
}

// The surplus must come from the same balances as the sheet, otherwise the two sides of the sheet
// do not meet.
BalanceSheet engineBalanceSheet(const std::vector<Account> &accounts, const std::map<QString, Money> &balances,
                                Money surplus)
{
    BalanceSheet sheet;
    for (const auto &account : accounts) {
        const auto it = balances.find(account.code);
        const Money balance = it == balances.end() ? Money() : it->second;
        if (balance.isZero()) {
            continue;
        }
        const StatementLine line {account.code, account.name, balance};
        switch (account.type) {
        case AccountType::asset:
            sheet.assets.push_back(line);
            sheet.totalAssets += balance;
            break;
        case AccountType::liability:
            sheet.liabilities.push_back(line);
            sheet.totalLiabilities += balance;
            break;
        case AccountType::equity:
            sheet.equity.push_back(line);
            sheet.totalEquity += balance;
            break;
        // Income and expense accounts reach the sheet only through the surplus; listing them here
        // too would count them twice.
        case AccountType::income:
        case AccountType::expense:
            break;
        }
    }
    // Income and expenses are not posted to an equity account here, so their difference is added
    // as a line of its own. After one cash fee receipt of 500, assets are 500 and only this line
    // brings equity to 500. A deficit is added as a negative amount.
    if (!surplus.isZero()) {
        sheet.equity.push_back({QStringLiteral("CY"), QStringLiteral("Current Year Surplus/(Deficit)"), surplus});
        sheet.totalEquity += surplus;
    }
    // Sorting waits until the surplus line is in; "CY" then falls after the codes that start with
    // a digit.
    engineSortByCode(sheet.assets);
    engineSortByCode(sheet.liabilities);
    engineSortByCode(sheet.equity);
    return sheet;
}

JournalLine engineLine(const char *code, const char *name, Money debit, Money credit, const QString &narration)
{
    return JournalLine {QString::fromLatin1(code), QString::fromLatin1(name), debit, credit, narration};
}

// Both lines take the same amount on opposite sides, so the pair balances by construction. The
// amount is not checked here: with zero, validateJournal refuses the lines.
std::vector<JournalLine> engineTwoLines(const char *debitCode, const char *debitName, const char *creditCode,
                                        const char *creditName, Money amount, const QString &narration)
{
    return {engineLine(debitCode, debitName, amount, {}, narration),
            engineLine(creditCode, creditName, {}, amount, narration)};
}

} // namespace

// Checks the lines in order and stops at the first error, so a later line's error shows only once
// the earlier ones are corrected. The totals are compared last, when each line is known to be well
// formed.
std::optional<QString> AccountingEngine::validateJournal(const std::vector<JournalLine> &lines) const
{
    if (lines.size() < 2) {
        return QStringLiteral("Journal requires at least two lines");
    }
    Money debit;
    Money credit;
    for (const auto &line : lines) {
        // Trimming serves this test only: a code of blanks is refused, but other codes are not
        // changed.
        if (line.accountCode.trimmed().isEmpty()) {
            return QStringLiteral("Every line needs an account code");
        }
        if (line.debit.isNegative() || line.credit.isNegative()) {
            return QStringLiteral("Amounts cannot be negative");
        }
        if (line.debit.isPositive() && line.credit.isPositive()) {
            return QStringLiteral("A line cannot have both debit and credit");
        }
        // Together with the two checks before it, this leaves each line with exactly one positive
        // side.
        if (line.debit.isZero() && line.credit.isZero()) {
            return QStringLiteral("A line must have debit or credit");
        }
        debit += line.debit;
        credit += line.credit;
    }
    // The comparison is exact, with no tolerance: a debit of 500 against credits of 300 and 200
    // passes, and one paisa more on either side fails.
    if (debit != credit) {
        return QStringLiteral("Journal not balanced: debit=") + debit.text() + QStringLiteral(" credit=")
            + credit.text();
    }
    if (!debit.isPositive()) {
        return QStringLiteral("Journal total must be greater than zero");
    }
    return std::nullopt;
}

LedgerTotals AccountingEngine::totals(const std::vector<JournalEntry> &journals) const
{
    LedgerTotals totals;
    for (const auto &journal : journals) {
        addTotals(totals, journal);
    }
    return totals;
}

// The void test sits here so that sums built up entry by entry leave out the same entries as
// totals does. A code seen for the first time starts from zero sums.
void AccountingEngine::addTotals(LedgerTotals &totals, const JournalEntry &entry) const
{
    if (entry.isVoid()) {
        return;
    }
    for (const auto &line : entry.lines) {
        auto &sums = totals[line.accountCode];
        sums.debit += line.debit;
        sums.credit += line.credit;
    }
}

std::map<QString, Money> AccountingEngine::netBalances(const std::vector<Account> &accounts,
                                                       const std::vector<JournalEntry> &journals) const
{
    return netBalances(accounts, totals(journals));
}

// Starts from the opening balances, so an account without movements still has an entry. Codes
// found only in the totals are added from zero.
std::map<QString, Money> AccountingEngine::netBalances(const std::vector<Account> &accounts,
                                                       const LedgerTotals &totals) const
{
    std::map<QString, Money> balances;
    for (const auto &account : accounts) {
        balances[account.code] = account.openingBalance;
    }
    const EngineChart chart(accounts);
    for (const auto &[code, sums] : totals) {
        const Account *account = chart.find(code);
        // With debits of 100 and credits of 600, an income account gets 500 and an asset account
        // gets -500.
        const bool debitNormal = !account || AccountTypeX::isDebitNormal(account->type);
        balances[code] += debitNormal ? sums.debit - sums.credit : sums.credit - sums.debit;
    }
    return balances;
}

std::vector<TrialBalanceRow> AccountingEngine::trialBalance(const std::vector<Account> &accounts,
                                                            const std::vector<JournalEntry> &journals) const
{
    return trialBalance(accounts, totals(journals));
}

// Collects opening balances and movements on a debit and a credit side per code, then shows only
// the difference, on the side where it falls.
std::vector<TrialBalanceRow> AccountingEngine::trialBalance(const std::vector<Account> &accounts,
                                                            const LedgerTotals &journalTotals) const
{
    std::map<QString, std::pair<Money, Money>> totals;
    for (const auto &account : accounts) {
        auto &[debit, credit] = totals[account.code];
        const Money opening = account.openingBalance;
        const bool debitNormal = AccountTypeX::isDebitNormal(account.type);
        // An opening balance is given on the normal side, so a negative one belongs on the
        // opposite side as a positive amount: an asset opening at -50 adds 50 to credit.
        if (opening.isPositive()) {
            (debitNormal ? debit : credit) += opening;
        } else if (opening.isNegative()) {
            (debitNormal ? credit : debit) += opening.abs();
        }
    }
    for (const auto &[code, sums] : journalTotals) {
        auto &[debit, credit] = totals[code];
        debit += sums.debit;
        credit += sums.credit;
    }
    const EngineChart chart(accounts);
    std::vector<TrialBalanceRow> rows;
    // The map is ordered by code, so the rows need no sort of their own.
    for (const auto &[code, sides] : totals) {
        // An asset opening at 100 with credits of 150 nets to -50 and is shown as a credit of 50.
        const Money net = sides.first - sides.second;
        if (net.isZero()) {
            continue;
        }
        TrialBalanceRow row;
        row.code = code;
        const Account *account = chart.find(code);
        row.name = account ? account->name : code;
        // A code without an account shows the code as its name and counts as an asset, which
        // agrees with the debit-normal rule in netBalances.
        row.type = account ? account->type : AccountType::asset;
        row.debit = net.isPositive() ? net : Money();
        row.credit = net.isNegative() ? -net : Money();
        rows.push_back(std::move(row));
    }
    return rows;
}

IncomeStatement AccountingEngine::incomeStatement(const std::vector<Account> &accounts,
                                                  const std::vector<JournalEntry> &journals) const
{
    return incomeStatement(accounts, totals(journals));
}

IncomeStatement AccountingEngine::incomeStatement(const std::vector<Account> &accounts,
                                                  const LedgerTotals &totals) const
{
    return engineIncomeStatement(accounts, netBalances(accounts, totals));
}

BalanceSheet AccountingEngine::balanceSheet(const std::vector<Account> &accounts,
                                            const std::vector<JournalEntry> &journals) const
{
    return balanceSheet(accounts, totals(journals));
}

BalanceSheet AccountingEngine::balanceSheet(const std::vector<Account> &accounts, const LedgerTotals &totals) const
{
    const auto balances = netBalances(accounts, totals);
    return engineBalanceSheet(accounts, balances, engineIncomeStatement(accounts, balances).netSurplus);
}

// Works out the net balances once for both statements. The income statement must come first,
// because the balance sheet takes its surplus.
FinancialStatements AccountingEngine::statements(const std::vector<Account> &accounts, const LedgerTotals &totals) const
{
    FinancialStatements statements;
    const auto balances = netBalances(accounts, totals);
    statements.trialBalance = trialBalance(accounts, totals);
    statements.incomeStatement = engineIncomeStatement(accounts, balances);
    statements.balanceSheet = engineBalanceSheet(accounts, balances, statements.incomeStatement.netSurplus);
    return statements;
}

// Lists the movements of one account with a running balance on its normal side.
std::vector<LedgerMovement> AccountingEngine::ledger(const Account &account,
                                                     const std::vector<JournalEntry> &journals) const
{
    // The running balance depends on the order, so a copy is sorted before any line is added up.
    std::vector<JournalEntry> sorted = journals;
    sortJournalsOldestFirst(sorted);
    const bool debitNormal = AccountTypeX::isDebitNormal(account.type);
    std::vector<LedgerMovement> movements;
    Money balance = account.openingBalance;
    if (!balance.isZero()) {
        LedgerMovement opening;
        // The opening row has no entry behind it, so it gets a fixed date; it stays first because
        // it is pushed before the movements.
        opening.date = QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime);
        opening.ref = QStringLiteral("OPEN");
        opening.narration = QStringLiteral("Opening balance");
        // True when both are true or both are false: a positive asset opening and a negative
        // liability opening are both debits.
        const bool onDebitSide = balance.isPositive() == debitNormal;
        (onDebitSide ? opening.debit : opening.credit) = balance.abs();
        opening.balance = balance;
        movements.push_back(std::move(opening));
    }
    for (const auto &journal : sorted) {
        if (journal.isVoid()) {
            continue;
        }
        // An entry with two lines on this account gives two movements, each with its own balance.
        for (const auto &line : journal.lines) {
            if (line.accountCode != account.code) {
                continue;
            }
            balance += debitNormal ? line.debit - line.credit : line.credit - line.debit;
            LedgerMovement movement;
            movement.date = journal.date;
            movement.ref = journal.entryNo;
            movement.narration = line.narration.isEmpty() ? journal.narration : line.narration;
            movement.debit = line.debit;
            movement.credit = line.credit;
            movement.balance = balance;
            movements.push_back(std::move(movement));
        }
    }
    return movements;
}

// An entry is taken once, with all its lines, however many of them touch the codes. Filtering
// comes before sorting, so only the copies are reordered.
std::vector<JournalEntry> AccountingEngine::bookEntries(const QSet<QString> &codes,
                                                        const std::vector<JournalEntry> &journals) const
{
    std::vector<JournalEntry> entries;
    for (const auto &journal : journals) {
        if (journal.isVoid()) {
            continue;
        }
        const bool touches = std::any_of(journal.lines.begin(), journal.lines.end(),
                                         [&codes](const JournalLine &line) { return codes.contains(line.accountCode); });
        if (touches) {
            entries.push_back(journal);
        }
    }
    sortJournalsOldestFirst(entries);
    return entries;
}

// The account codes here and in the templates below must exist in the school's chart, or the
// income and expense they post will not be found under an account. StandardChartOfAccounts::seed
// supplies them.
std::vector<JournalLine> AccountingEngine::feeReceiptLines(Money amount, const QString &narration, bool viaBank) const
{
    return viaBank ? engineTwoLines("1010", "Bank Account", "4000", "Fee Income", amount, narration)
                   : engineTwoLines("1000", "Cash in Hand", "4000", "Fee Income", amount, narration);
}

std::vector<JournalLine> AccountingEngine::payrollLines(Money amount, const QString &narration) const
{
    return engineTwoLines("5000", "Salary Expense", "1010", "Bank Account", amount, narration);
}

std::vector<JournalLine> AccountingEngine::simpleIncomeLines(Money amount, const QString &narration,
                                                             bool viaBank) const
{
    return viaBank ? engineTwoLines("1010", "Bank Account", "4100", "Other Income", amount, narration)
                   : engineTwoLines("1000", "Cash in Hand", "4100", "Other Income", amount, narration);
}

// The expense is the debit and the bank or cash account the credit, the mirror of the income
// template.
std::vector<JournalLine> AccountingEngine::simpleExpenseLines(Money amount, const QString &narration,
                                                              bool viaBank) const
{
    return viaBank ? engineTwoLines("5300", "General Expense", "1010", "Bank Account", amount, narration)
                   : engineTwoLines("5300", "General Expense", "1000", "Cash in Hand", amount, narration);
}

} // namespace veltra::accounting
