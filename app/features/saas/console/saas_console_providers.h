#pragma once

#include "core/providers/providers.h"
#include "features/saas/console/demo_provision_service.h"
#include "features/saas/data/saas_providers.h"
#include "features/saas/domain/saas_map.h"

#include <memory>
#include <optional>
#include <vector>

namespace veltra::saas {

// The operator console's live data: every provider follows saasRepositoryProvider.
extern const providers::StreamProvider<std::vector<SaasTenant>> saasTenantsProvider;
// The platform statistics' figures; this repository's own counts when those fail.
extern const providers::FutureProvider<SaasMap> saasPlatformAnalyticsProvider;
extern const providers::ProviderFamily<providers::StreamProvider<std::optional<SaasBranding>>, QString> saasBrandingProvider;
extern const providers::StreamProvider<std::vector<SaasBranch>> saasAllBranchesProvider;
// The branches of the signed-in user's school (none signed in: every branch).
extern const providers::StreamProvider<std::vector<SaasBranch>> saasBranchesProvider;
extern const providers::StreamProvider<std::vector<SaasDomain>> saasDomainsProvider;
// Usage events of a school; the empty text stands for every school.
extern const providers::ProviderFamily<providers::StreamProvider<std::vector<SaasUsageEvent>>, QString> saasUsageProvider;
extern const providers::ProviderFamily<providers::FutureProvider<SaasMap>, QString> saasSchoolUsageProvider;

extern const providers::Provider<std::shared_ptr<DemoProvisionService>> demoProvisionServiceProvider;
// The demo run's progress, idle until a run starts.
extern const providers::StreamProvider<DemoProvisionProgress> demoProvisionProgressProvider;

} // namespace veltra::saas
