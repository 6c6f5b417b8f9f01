#pragma once

#include "core/providers/provider.h"
#include "features/saas/data/saas_repository.h"
#include "features/saas/data/tenant_lifecycle_service.h"

#include <memory>

namespace veltra::saas {

extern const providers::Provider<std::shared_ptr<SaasRepository>> saasRepositoryProvider;
extern const providers::Provider<std::shared_ptr<TenantLifecycleService>> tenantLifecycleServiceProvider;

} // namespace veltra::saas
