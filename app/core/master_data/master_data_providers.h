#pragma once

#include "core/providers/future_provider.h"

namespace veltra::master_data {

// Completes once the address master data is in memory (a failed load counts: it leaves empty lists) and
// answers whether it is loaded; false when no master data is installed. Forms with address fields wait for
// it before offering its lists.
extern const providers::FutureProvider<bool> masterDataReadyProvider;

} // namespace veltra::master_data
