#include "features/accounting/presentation/accounting_providers.h"

#include "core/session/role_names.h"
#include "core/enterprise/audit_logger.h"
#include "core/enterprise/audit_logger_providers.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "features/accounting/data/accounting_local_cache.h"
#include "features/accounting/data/accounting_repository_impl.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"

#include <QDebug>

namespace veltra::accounting {

std::optional<AccountingActor> resolveAccountingActor(const auth::AuthState &state,
                                                      const std::optional<QString> &effectiveSchoolId)
{
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        return std::nullopt;
    }
    AccountingActor actor;
    actor.uid = user->uid;
    actor.role = auth::userRoleEnumName(user->role);
    actor.schoolId = effectiveSchoolId.value_or(user->schoolId.value_or(QString()));
    actor.canView = user->hasPermission(auth::AppPermission::accountingView);
    actor.canManage = user->hasPermission(auth::AppPermission::accountingManage);
    return actor;
}

const providers::Provider<std::shared_ptr<AccountingRepository>> accountingRepositoryProvider {
    "accountingRepositoryProvider", [](providers::Ref &ref) -> std::shared_ptr<AccountingRepository> {
        AccountingRepositoryCollaborators c;
        c.documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
        auto &bootstrap = hybrid::HybridOfflineBootstrap::instance();
        if (bootstrap.isInitialized()) {
            c.localCache = std::make_shared<AccountingLocalCache>(bootstrap.localDb(), bootstrap.syncQueue());
        }
        try {
            c.auditLogger = ref.watch(enterprise::auditLoggerProvider);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("Ledger: no audit logger: ") + QString::fromUtf8(error.what());
        }
        const auto actor = resolveAccountingActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
        c.actor = [actor] { return actor; };
        return std::make_shared<AccountingRepositoryImpl>(std::move(c));
    }};

const providers::Provider<QString> accountingSchoolIdProvider {
    "accountingSchoolIdProvider", [](providers::Ref &ref) -> QString {
        const auto actor = resolveAccountingActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
        return actor ? actor->schoolId : QString();
    }};

const providers::FutureProvider<std::vector<Account>> accountingAccountsProvider = providers::FutureProvider<std::vector<Account>>::autoDispose(
    "accountingAccountsProvider", [](providers::Ref ref) -> QCoro::Task<std::vector<Account>> {
        const QString school = ref.watch(accountingSchoolIdProvider);
        auto repository = ref.watch(accountingRepositoryProvider);
        if (school.isEmpty()) {
            co_return std::vector<Account> {};
        }
        auto seeded = co_await repository->ensureDefaultChart(school);
        if (!seeded) {
            co_return std::vector<Account> {};
        }
        co_return co_await repository->listAccounts(school);
    });

const providers::FutureProvider<std::vector<JournalEntry>> accountingJournalsProvider = providers::FutureProvider<std::vector<JournalEntry>>::autoDispose(
    "accountingJournalsProvider", [](providers::Ref ref) -> QCoro::Task<std::vector<JournalEntry>> {
        const QString school = ref.watch(accountingSchoolIdProvider);
        auto repository = ref.watch(accountingRepositoryProvider);
        if (school.isEmpty()) {
            co_return std::vector<JournalEntry> {};
        }
        co_return co_await repository->listJournals(school);
    });

const providers::FutureProvider<std::vector<TrialBalanceRow>> accountingTrialBalanceProvider = providers::FutureProvider<std::vector<TrialBalanceRow>>::autoDispose(
    "accountingTrialBalanceProvider", [](providers::Ref ref) -> QCoro::Task<std::vector<TrialBalanceRow>> {
        const QString school = ref.watch(accountingSchoolIdProvider);
        auto repository = ref.watch(accountingRepositoryProvider);
        if (school.isEmpty()) {
            co_return std::vector<TrialBalanceRow> {};
        }
        auto rows = co_await repository->trialBalance(school);
        co_return rows ? std::vector<TrialBalanceRow>(*rows) : std::vector<TrialBalanceRow> {};
    });

const providers::FutureProvider<std::optional<IncomeStatement>> accountingIncomeStatementProvider = providers::FutureProvider<std::optional<IncomeStatement>>::autoDispose(
    "accountingIncomeStatementProvider", [](providers::Ref ref) -> QCoro::Task<std::optional<IncomeStatement>> {
        const QString school = ref.watch(accountingSchoolIdProvider);
        auto repository = ref.watch(accountingRepositoryProvider);
        if (school.isEmpty()) {
            co_return std::nullopt;
        }
        auto statement = co_await repository->incomeStatement(school);
        co_return statement ? std::optional<IncomeStatement>(*statement) : std::nullopt;
    });

const providers::FutureProvider<std::optional<BalanceSheet>> accountingBalanceSheetProvider = providers::FutureProvider<std::optional<BalanceSheet>>::autoDispose(
    "accountingBalanceSheetProvider", [](providers::Ref ref) -> QCoro::Task<std::optional<BalanceSheet>> {
        const QString school = ref.watch(accountingSchoolIdProvider);
        auto repository = ref.watch(accountingRepositoryProvider);
        if (school.isEmpty()) {
            co_return std::nullopt;
        }
        auto sheet = co_await repository->balanceSheet(school);
        co_return sheet ? std::optional<BalanceSheet>(*sheet) : std::nullopt;
    });

const providers::FutureProvider<std::vector<JournalEntry>> accountingCashBookProvider = providers::FutureProvider<std::vector<JournalEntry>>::autoDispose(
    "accountingCashBookProvider", [](providers::Ref ref) -> QCoro::Task<std::vector<JournalEntry>> {
        const QString school = ref.watch(accountingSchoolIdProvider);
        auto repository = ref.watch(accountingRepositoryProvider);
        if (school.isEmpty()) {
            co_return std::vector<JournalEntry> {};
        }
        auto book = co_await repository->cashBook(school);
        co_return book ? std::vector<JournalEntry>(*book) : std::vector<JournalEntry> {};
    });

const providers::FutureProvider<std::vector<JournalEntry>> accountingBankBookProvider = providers::FutureProvider<std::vector<JournalEntry>>::autoDispose(
    "accountingBankBookProvider", [](providers::Ref ref) -> QCoro::Task<std::vector<JournalEntry>> {
        const QString school = ref.watch(accountingSchoolIdProvider);
        auto repository = ref.watch(accountingRepositoryProvider);
        if (school.isEmpty()) {
            co_return std::vector<JournalEntry> {};
        }
        auto book = co_await repository->bankBook(school);
        co_return book ? std::vector<JournalEntry>(*book) : std::vector<JournalEntry> {};
    });

} // namespace veltra::accounting
