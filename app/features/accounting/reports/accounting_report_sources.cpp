#include "features/accounting/reports/accounting_report_sources.h"

#include "core/reporting/report_data_source.h"
#include "features/accounting/data/accounting_local_cache.h"
#include "features/accounting/domain/accounting_engine.h"
#include "veltra/foundation/json_utils.h"

#include <QSet>

namespace veltra::accounting {

namespace {

QCoro::Task<std::vector<Json>> accountingTrialBalanceRows(std::shared_ptr<database::LocalDatabase> db, QString schoolId)
{
    AccountingLocalCache cache(db, nullptr);
    const std::vector<Account> accounts = co_await cache.listAccounts(schoolId);
    const std::vector<JournalEntry> journals = co_await cache.listJournals(schoolId);
    std::vector<Json> rows;
    for (const auto &line : AccountingEngine().trialBalance(accounts, journals)) {
        Json row = Json::object();
        row["id"] = json::fromQString(line.code);
        row["schoolId"] = json::fromQString(schoolId);
        row["code"] = json::fromQString(line.code);
        row["name"] = json::fromQString(line.name);
        row["type"] = json::fromQString(AccountTypeX::label(line.type));
        row["debit"] = line.debit.rupees();
        row["credit"] = line.credit.rupees();
        rows.push_back(std::move(row));
    }
    co_return rows;
}

} // namespace

QCoro::Task<Money> accountingMonthExpenses(std::shared_ptr<database::LocalDatabase> db, QString schoolId, QDate month)
{
    AccountingLocalCache cache(db, nullptr);
    const std::vector<Account> accounts = co_await cache.listAccounts(schoolId);
    const std::vector<JournalEntry> journals = co_await cache.listJournals(schoolId);
    QSet<QString> expenseCodes;
    for (const auto &account : accounts) {
        if (account.type == AccountType::expense) {
            expenseCodes.insert(account.code);
        }
    }
    Money total;
    for (const auto &entry : journals) {
        if (entry.isVoid() || !entry.date || entry.date->date().year() != month.year()
            || entry.date->date().month() != month.month()) {
            continue;
        }
        for (const auto &line : entry.lines) {
            if (expenseCodes.contains(line.accountCode)) {
                total += line.debit - line.credit;
            }
        }
    }
    co_return total;
}

void registerAccountingReportSources(reporting::ReportDataSource &source, std::shared_ptr<database::LocalDatabase> db)
{
    source.registerSource(QStringLiteral("fin_trial_balance"),
        [db](QString schoolId) { return accountingTrialBalanceRows(db, std::move(schoolId)); });
}

} // namespace veltra::accounting
