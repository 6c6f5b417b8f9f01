#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "features/accounting/domain/accounting_repository.h"

#include <memory>
#include <optional>
#include <vector>

namespace veltra::auth {
class AuthState;
}

namespace veltra::accounting {

// The acting user of the ledger: the signed-in user's id, role name ("schoolAdmin"), the effective school
// (else the user's own school, else empty) and whether the role holds accountingView and accountingManage;
// none when nobody is signed in.
std::optional<AccountingActor> resolveAccountingActor(const auth::AuthState &state,
                                                      const std::optional<QString> &effectiveSchoolId);

// The ledger repository of the signed-in user: the default cloud documents, the local store and write queue
// when the hybrid bootstrap is up, the shared audit logger; rebuilt when the user, the school or the audit
// logger changes.
extern const providers::Provider<std::shared_ptr<AccountingRepository>> accountingRepositoryProvider;

// The school of the ledger screens: the effective school, else the signed-in user's own; empty for nobody.
extern const providers::Provider<QString> accountingSchoolIdProvider;

// The ledger as the screens read it, for the school of accountingSchoolIdProvider. Without a school, or when
// the repository fails, each gives its empty value (an empty list, or nothing).
// The chart after ensureDefaultChart (so opening a screen that watches it seeds a new school's chart).
extern const providers::FutureProvider<std::vector<Account>> accountingAccountsProvider;
extern const providers::FutureProvider<std::vector<JournalEntry>> accountingJournalsProvider;
extern const providers::FutureProvider<std::vector<TrialBalanceRow>> accountingTrialBalanceProvider;
extern const providers::FutureProvider<std::optional<IncomeStatement>> accountingIncomeStatementProvider;
extern const providers::FutureProvider<std::optional<BalanceSheet>> accountingBalanceSheetProvider;
extern const providers::FutureProvider<std::vector<JournalEntry>> accountingCashBookProvider;
extern const providers::FutureProvider<std::vector<JournalEntry>> accountingBankBookProvider;

} // namespace veltra::accounting
