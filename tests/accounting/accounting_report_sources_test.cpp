#include "accounting_test_support.h"
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/reporting/report_builder.h"
#include "core/reporting/report_data_source.h"
#include "core/reporting/report_registry.h"
#include "features/accounting/data/accounting_local_cache.h"
#include "features/accounting/reports/accounting_report_sources.h"

#include <gtest/gtest.h>

using namespace veltra;
using namespace veltra::accounting;
using veltra::test::journal;
using veltra::test::line;
using veltra::test::money;

TEST(AccountingReportSources, TrialBalanceComesFromTheLedger)
{
    auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
    QCoro::waitFor(db->initialize());
    AccountingLocalCache cache(db, nullptr);
    const auto account = [](const char *code, const char *name, AccountType type, double opening = 0) {
        Account a;
        a.id = QString::fromLatin1(code);
        a.schoolId = QStringLiteral("s1");
        a.code = a.id;
        a.name = QString::fromLatin1(name);
        a.type = type;
        a.openingBalance = money(opening);
        return a;
    };
    QCoro::waitFor(cache.putAccount(account("1000", "Cash", AccountType::asset, 500)));
    QCoro::waitFor(cache.putAccount(account("3000", "Capital", AccountType::equity, 500)));
    QCoro::waitFor(cache.putAccount(account("4000", "Fee Income", AccountType::income)));
    QCoro::waitFor(cache.putJournal(journal({line("1000", 25613.63, 0), line("4000", 0, 25613.63)})));
    auto voided = journal({line("1000", 999, 0), line("4000", 0, 999)});
    voided.status = QStringLiteral("void");
    QCoro::waitFor(cache.putJournal(voided));

    reporting::ReportDataSource source(db);
    EXPECT_TRUE(QCoro::waitFor(source.fetch(QStringLiteral("fin_trial_balance"), {}, QStringLiteral("s1"))).empty());
    registerAccountingReportSources(source, db);
    const auto rows = QCoro::waitFor(source.fetch(QStringLiteral("fin_trial_balance"), {}, QStringLiteral("s1")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].dump(), R"({"id":"1000","schoolId":"s1","code":"1000","name":"Cash","type":"Asset",)"
                              R"("debit":26113.63,"credit":0.0})");
    EXPECT_EQ(rows[2]["name"], "Fee Income");
    EXPECT_EQ(rows[2]["credit"], 25613.63);
    EXPECT_TRUE(QCoro::waitFor(source.fetch(QStringLiteral("fin_trial_balance"), {}, QStringLiteral("s2"))).empty());

    // The report balances.
    reporting::ReportRegistry registry;
    registry.registerDefaults();
    const auto set = reporting::ReportBuilder().build(*registry.lookup(QStringLiteral("accounting.trial_balance")),
        rows, {}, nullptr, std::nullopt, false, true);
    EXPECT_EQ(set.totals.dump(), R"({"debit":26113.63,"credit":26113.63,"_label":"TOTAL"})");
}

TEST(AccountingReportSources, MonthExpensesComeFromTheLedger)
{
    auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
    QCoro::waitFor(db->initialize());
    AccountingLocalCache cache(db, nullptr);
    const auto account = [](const char *code, AccountType type, const char *school = "s1") {
        Account a;
        a.id = QString::fromLatin1(school) + QString::fromLatin1(code);
        a.schoolId = QString::fromLatin1(school);
        a.code = QString::fromLatin1(code);
        a.name = a.code;
        a.type = type;
        return a;
    };
    QCoro::waitFor(cache.putAccount(account("1000", AccountType::asset)));
    QCoro::waitFor(cache.putAccount(account("5000", AccountType::expense)));
    QCoro::waitFor(cache.putAccount(account("5100", AccountType::expense)));
    QCoro::waitFor(cache.putAccount(account("5000", AccountType::expense, "s2")));
    const QDate june(2026, 6, 10);
    QCoro::waitFor(cache.putJournal(journal({line("5000", 1200.25, 0), line("1000", 0, 1200.25)}, QDate(2026, 6, 1))));
    QCoro::waitFor(cache.putJournal(journal({line("5100", 300, 0), line("1000", 0, 300)}, QDate(2026, 6, 30))));
    // A refund into an expense account lowers the month's expenses.
    QCoro::waitFor(cache.putJournal(journal({line("1000", 0.25, 0), line("5100", 0, 0.25)}, QDate(2026, 6, 2))));
    QCoro::waitFor(cache.putJournal(journal({line("5000", 999, 0), line("1000", 0, 999)}, QDate(2026, 5, 31))));
    auto voided = journal({line("5000", 50, 0), line("1000", 0, 50)}, QDate(2026, 6, 3));
    voided.status = QStringLiteral("void");
    QCoro::waitFor(cache.putJournal(voided));
    auto other = journal({line("5000", 7000, 0), line("1000", 0, 7000)}, QDate(2026, 6, 3));
    other.schoolId = QStringLiteral("s2");
    QCoro::waitFor(cache.putJournal(other));

    EXPECT_EQ(QCoro::waitFor(accountingMonthExpenses(db, QStringLiteral("s1"), june)), money(1500.0));
    EXPECT_EQ(QCoro::waitFor(accountingMonthExpenses(db, QStringLiteral("s2"), june)), money(7000.0));
    EXPECT_EQ(QCoro::waitFor(accountingMonthExpenses(db, QStringLiteral("s1"), QDate(2026, 7, 1))), money(0.0));
}
