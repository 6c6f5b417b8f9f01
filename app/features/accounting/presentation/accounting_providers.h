#pragma once

#include "core/providers/provider.h"
#include "features/accounting/domain/accounting_repository.h"

#include <memory>
#include <optional>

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

} // namespace veltra::accounting
