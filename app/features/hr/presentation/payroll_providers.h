#pragma once

#include "core/providers/provider.h"
#include "features/hr/domain/payroll_repository.h"

#include <memory>

// Payroll for the screens: the repository of the signed-in user in the effective school, over the back end,
// with the HR repository's holidays, the audit log, the general-ledger posting service and, once the local
// store is up, the HR local cache. Rebuilt when the user, the school or the HR repository changes.
namespace veltra::hr {

class HrLocalCache;

// The HR local cache over the shared offline bootstrap's store and queue; none before the store is up.
std::shared_ptr<HrLocalCache> sharedHrLocalCache();

extern const providers::Provider<std::shared_ptr<PayrollRepository>> payrollRepositoryProvider;

} // namespace veltra::hr
