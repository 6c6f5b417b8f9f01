#include "accounting_test_support.h"
#include "features/accounting/domain/accounting_engine.h"

#include <gtest/gtest.h>

using namespace veltra;
using namespace veltra::accounting;
using veltra::test::journal;
using veltra::test::line;
using veltra::test::money;

namespace {

const AccountingEngine kEngine;

Account engineAccount(const char *code, AccountType type, double opening = 0, bool active = true)
{
    Account account;
    account.code = QString::fromLatin1(code);
    account.name = QStringLiteral("A") + account.code;
    account.type = type;
    account.openingBalance = Money::fromRupees(opening);
    account.isActive = active;
    return account;
}

} // namespace

TEST(AccountingEngine, ValidateJournalMessages)
{
    struct Case
    {
        std::vector<JournalLine> lines;
        std::optional<QString> message;
    };
    const std::vector<Case> cases {
        {{line("1000", 100, 0)}, QStringLiteral("Journal requires at least two lines")},
        {{line("1000", 100, 0), line("  ", 0, 100), line("4000", 0, 0)},
         QStringLiteral("Every line needs an account code")},
        {{line("1000", -5, 0), line("4000", 0, 5)}, QStringLiteral("Amounts cannot be negative")},
        {{line("1000", 50, 50), line("4000", 0, 0)}, QStringLiteral("A line cannot have both debit and credit")},
        {{line("1000", 0, 0), line("4000", 0, 0)}, QStringLiteral("A line must have debit or credit")},
        {{line("1000", 100, 0), line("4000", 0, 99.99)},
         QStringLiteral("Journal not balanced: debit=100.0 credit=99.99")},
        // Balanced means equal paise, each amount read to the paisa once (half away from zero): 99.994 is
        // 99.99 and refused, while 99.995 (a little above the half paisa in binary) is 100.00.
        {{line("1000", 100, 0), line("4000", 0, 99.994)},
         QStringLiteral("Journal not balanced: debit=100.0 credit=99.99")},
        {{line("1000", 100, 0), line("4000", 0, 99.995)}, std::nullopt},
        {{line("1000", 100.01, 0), line("4000", 0, 100)},
         QStringLiteral("Journal not balanced: debit=100.01 credit=100.0")},
        {{line("1000", 100, 0), line("4000", 0, 100.001)}, std::nullopt},
        {{line("1000", 0.01, 0), line("4000", 0, 0.01)}, std::nullopt},
        {{line("1000", 60, 0), line("1010", 40, 0), line("4000", 0, 100)}, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kEngine.validateJournal(c.lines), c.message) << (c.message ? c.message->toStdString() : "valid");
    }
}

TEST(AccountingEngine, TemplatesPutTheDebitLineFirst)
{
    const Money amount = money(1500);
    const QString narration = QStringLiteral("n");
    struct Case
    {
        std::vector<JournalLine> lines;
        const char *debit;
        const char *credit;
    };
    const std::vector<Case> cases {
        {kEngine.feeReceiptLines(amount, narration, false), "1000 Cash in Hand", "4000 Fee Income"},
        {kEngine.feeReceiptLines(amount, narration, true), "1010 Bank Account", "4000 Fee Income"},
        {kEngine.payrollLines(amount, narration), "5000 Salary Expense", "1010 Bank Account"},
        {kEngine.simpleIncomeLines(amount, narration, false), "1000 Cash in Hand", "4100 Other Income"},
        {kEngine.simpleIncomeLines(amount, narration, true), "1010 Bank Account", "4100 Other Income"},
        {kEngine.simpleExpenseLines(amount, narration, false), "5300 General Expense", "1000 Cash in Hand"},
        {kEngine.simpleExpenseLines(amount, narration, true), "5300 General Expense", "1010 Bank Account"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(c.lines.size(), 2u);
        EXPECT_EQ(c.lines[0].accountCode + QLatin1Char(' ') + c.lines[0].accountName, c.debit);
        EXPECT_EQ(c.lines[1].accountCode + QLatin1Char(' ') + c.lines[1].accountName, c.credit);
        EXPECT_EQ(c.lines[0].debit, amount);
        EXPECT_TRUE(c.lines[0].credit.isZero());
        EXPECT_EQ(c.lines[1].credit, amount);
        EXPECT_TRUE(c.lines[1].debit.isZero());
        EXPECT_EQ(c.lines[0].narration, narration);
        EXPECT_EQ(c.lines[1].narration, narration);
    }
}

TEST(AccountingEngine, TrialBalanceRowsOpeningsUnknownCodesAndVoid)
{
    const std::vector<Account> accounts {engineAccount("1000", AccountType::asset),
                                         engineAccount("2000", AccountType::liability, 500),
                                         engineAccount("4000", AccountType::income),
                                         engineAccount("1100", AccountType::asset, -300)};
    auto voided = journal({line("1000", 77, 0), line("4000", 0, 77)});
    voided.status = QStringLiteral("void");
    const std::vector<JournalEntry> journals {
        journal({line("1000", 100, 0), line("4000", 0, 100)}),
        journal({line("4000", 100, 0), line("1000", 0, 100)}),
        journal({line("9999", 25, 0), line("2000", 0, 25)}),
        voided,
    };
    const auto rows = kEngine.trialBalance(accounts, journals);
    // 1000 and 4000: debits 100, credits 100, no row.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (TrialBalanceRow {QStringLiteral("1100"), QStringLiteral("A1100"), AccountType::asset, {},
                                         money(300)}));
    EXPECT_EQ(rows[1], (TrialBalanceRow {QStringLiteral("2000"), QStringLiteral("A2000"), AccountType::liability,
                                         {}, money(525)}));
    EXPECT_EQ(rows[2],
              (TrialBalanceRow {QStringLiteral("9999"), QStringLiteral("9999"), AccountType::asset, money(25), {}}));
}

TEST(AccountingEngine, LedgerOpeningsAndRunningBalance)
{
    struct Case
    {
        Account account;
        std::vector<JournalEntry> journals;
        // (debit, credit, balance) per movement
        std::vector<std::tuple<double, double, double>> movements;
    };
    const std::vector<Case> cases {
        {engineAccount("2000", AccountType::liability, 500),
         {journal({line("5000", 200, 0), line("2000", 0, 200)})},
         {{0, 500, 500}, {0, 200, 700}}},
        {engineAccount("1000", AccountType::asset, -300), {}, {{0, 300, -300}}},
        {engineAccount("4000", AccountType::income, -100), {}, {{100, 0, -100}}},
        {engineAccount("1000", AccountType::asset),
         {journal({line("1000", 10, 0), line("1000", 5, 0), line("4000", 0, 15)}, QDate(2026, 4, 2)),
          journal({line("5300", 4, 0), line("1000", 0, 4)}, QDate(2026, 4, 1))},
         {{0, 4, -4}, {10, 0, 6}, {5, 0, 11}}},
    };
    for (const auto &c : cases) {
        const auto movements = kEngine.ledger(c.account, c.journals);
        ASSERT_EQ(movements.size(), c.movements.size()) << c.account.code.toStdString();
        for (size_t i = 0; i < movements.size(); ++i) {
            const auto &[debit, credit, balance] = c.movements[i];
            EXPECT_EQ(movements[i].debit, money(debit)) << i;
            EXPECT_EQ(movements[i].credit, money(credit)) << i;
            EXPECT_EQ(movements[i].balance, money(balance)) << i;
        }
        if (!c.account.openingBalance.isZero()) {
            EXPECT_EQ(movements[0].ref, "OPEN");
            EXPECT_EQ(movements[0].narration, "Opening balance");
            EXPECT_EQ(movements[0].date, QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime));
        }
    }
}

TEST(AccountingEngine, CashBookKeepsWholeEntriesOldestFirstAndSkipsVoid)
{
    auto voided = journal({line("5300", 9, 0), line("1000", 0, 9)}, QDate(2026, 4, 3));
    voided.status = QStringLiteral("void");
    auto expense = journal({line("5300", 5, 0), line("1000", 0, 5)}, QDate(2026, 4, 2));
    auto undated = journal({line("1000", 5, 0), line("4000", 0, 5)});
    undated.date.reset();
    const auto book = kEngine.bookEntries({QStringLiteral("1000")},
                                          {expense, journal({line("1010", 1, 0), line("4000", 0, 1)}), voided, undated});
    ASSERT_EQ(book.size(), 2u);
    EXPECT_FALSE(book[0].date.has_value());
    EXPECT_EQ(book[1].lines.size(), 2u);
    EXPECT_EQ(book[1].lines[0].accountCode, "5300");
}

TEST(AccountingEngine, StatementsShowNonZeroBalancesInactiveOnesToo)
{
    const std::vector<Account> accounts {
        engineAccount("4100", AccountType::income),          engineAccount("4000", AccountType::income),
        engineAccount("5000", AccountType::expense, 0, false), engineAccount("5100", AccountType::expense, 0, false),
        engineAccount("1000", AccountType::asset),           engineAccount("3000", AccountType::equity, 50),
        engineAccount("1010", AccountType::asset, 50),
    };
    const std::vector<JournalEntry> journals {
        journal({line("1000", 0.01, 0), line("4100", 0, 0.01)}),
        journal({line("1000", 30, 0), line("4000", 0, 30)}),
        journal({line("5000", 10, 0), line("1000", 0, 10)}),
    };
    const auto statement = kEngine.incomeStatement(accounts, journals);
    ASSERT_EQ(statement.income.size(), 2u);
    EXPECT_EQ(statement.income[0].code, "4000");
    EXPECT_EQ(statement.income[1].amount, money(0.01));
    ASSERT_EQ(statement.expenses.size(), 1u); // inactive 5000 has a balance; inactive 5100 has none
    EXPECT_EQ(statement.expenses[0].code, "5000");
    EXPECT_EQ(statement.netSurplus, money(20.01));

    const auto sheet = kEngine.balanceSheet(accounts, journals);
    EXPECT_EQ(sheet.totalAssets, money(70.01));
    ASSERT_EQ(sheet.equity.size(), 2u);
    EXPECT_EQ(sheet.equity[1].code, "CY");
    EXPECT_EQ(sheet.equity[1].name, "Current Year Surplus/(Deficit)");
    EXPECT_EQ(sheet.totalAssets, sheet.totalLiabilities + sheet.totalEquity);

    // A surplus of zero adds no "CY" line.
    const auto even = kEngine.balanceSheet(accounts, {journal({line("1000", 5, 0), line("3000", 0, 5)})});
    EXPECT_EQ(even.equity.size(), 1u);
}

TEST(AccountingEngine, AThousandReceiptsOfTenPaiseMakeExactlyOneHundred)
{
    std::vector<JournalEntry> journals;
    for (int i = 0; i < 1000; ++i) {
        // Read from their map form, as stored: 0.1 rupees each.
        auto entry = JournalEntry::fromMap(journal({line("1000", 0.1, 0), line("4000", 0, 0.1)}).toMap());
        ASSERT_TRUE(entry.has_value());
        journals.push_back(*entry);
    }
    const std::vector<Account> accounts {engineAccount("1000", AccountType::asset),
                                         engineAccount("4000", AccountType::income)};
    EXPECT_EQ(kEngine.netBalances(accounts, journals).at(QStringLiteral("1000")), Money::fromPaise(10000));
    EXPECT_EQ(kEngine.incomeStatement(accounts, journals).totalIncome.text(), "100.0");
}

// The school's year in figures: capital, fees by cash and UPI, a payroll run reversed and run again, a
// library fine, a cash expense and a void entry.
TEST(AccountingEngine, WorkedExample)
{
    const auto accounts = StandardChartOfAccounts::seed(QStringLiteral("s1"));
    auto voided = journal({line("5300", 999.99, 0), line("1000", 0, 999.99)});
    voided.status = QStringLiteral("void");
    const std::vector<JournalEntry> journals {
        journal({line("1010", 500000, 0), line("3000", 0, 500000)}),
        journal(kEngine.feeReceiptLines(money(1500), {}, false)),
        journal(kEngine.feeReceiptLines(money(12345.67), {}, true)),
        journal(kEngine.payrollLines(money(25613.63), {})),
        journal({line("1010", 25613.63, 0), line("5000", 0, 25613.63)}),
        journal(kEngine.payrollLines(money(25613.63), {})),
        journal(kEngine.simpleIncomeLines(money(35), {}, false)),
        journal(kEngine.simpleExpenseLines(money(1234.56), {}, false)),
        voided,
    };
    EXPECT_EQ(test::trialBalanceText(kEngine.trialBalance(accounts, journals)),
              "1000 Dr 300.44; 1010 Dr 486732.04; 3000 Cr 500000.0; 4000 Cr 13845.67; 4100 Cr 35.0; "
              "5000 Dr 25613.63; 5300 Dr 1234.56; total Dr 513880.67 Cr 513880.67");
    const auto statement = kEngine.incomeStatement(accounts, journals);
    EXPECT_EQ(statement.totalIncome, money(13880.67));
    EXPECT_EQ(statement.totalExpense, money(26848.19));
    EXPECT_EQ(statement.netSurplus, money(-12967.52));
    const auto sheet = kEngine.balanceSheet(accounts, journals);
    EXPECT_EQ(sheet.totalAssets, money(487032.48));
    EXPECT_TRUE(sheet.totalLiabilities.isZero());
    EXPECT_EQ(sheet.totalEquity, money(487032.48));
    ASSERT_EQ(sheet.equity.size(), 2u);
    EXPECT_EQ(sheet.equity[1].amount, money(-12967.52));
}
