#pragma once

#include "core/providers/provider.h"
#include "features/saas/data/saas_repository.h"
#include "features/saas/data/secondary_auth_service.h"
#include "features/saas/data/tenant_lifecycle_service.h"

#include <memory>

namespace veltra::saas {

extern const providers::Provider<std::shared_ptr<SaasRepository>> saasRepositoryProvider;
extern const providers::Provider<std::shared_ptr<TenantLifecycleService>> tenantLifecycleServiceProvider;
// Accounts of other people, made on the secondary identity instance of the program's identity service.
extern const providers::Provider<std::shared_ptr<SecondaryAuthService>> secondaryAuthServiceProvider;
// What provisionSchool delegates to: none here; the application hands in the school provisioning service
// (an override of this provider).
extern const providers::Provider<std::shared_ptr<SchoolProvisioner>> schoolProvisionerProvider;

} // namespace veltra::saas
