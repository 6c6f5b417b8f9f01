#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "features/hr/domain/salary_repository.h"

#include <memory>
#include <utility>
#include <vector>

// The salary view's data: the repository on the back end for the signed-in user, and one cached result per
// employee (history) and per month (reports), released when no screen watches them. Both use the user's own
// school (never the school an operator previews); without a user or school they give an empty list.
namespace veltra::hr {

extern const providers::Provider<std::shared_ptr<SalaryRepository>> salaryRepositoryProvider;

extern const providers::ProviderFamily<providers::FutureProvider<std::vector<SalaryRecord>>, QString>
    salaryHistoryProvider;

// Keyed by (month, year).
extern const providers::ProviderFamily<providers::FutureProvider<std::vector<SalaryRecord>>, std::pair<int, int>>
    salaryReportsProvider;

} // namespace veltra::hr
