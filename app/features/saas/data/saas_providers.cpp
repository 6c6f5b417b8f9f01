/*
 * Wires the tenancy services together as providers. Each builder fetches what it needs through
 * ref.watch, so the repository and the lifecycle service are built on the same document store
 * provider, and overriding a provider changes what its users receive.
 */
#include "features/saas/data/saas_providers.h"

#include "core/cloud/cloud_instance_providers.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/identity.h"

#include <stdexcept>

namespace veltra::saas {

const providers::Provider<std::shared_ptr<SaasRepository>> saasRepositoryProvider {
    "saasRepositoryProvider", [](providers::Ref &ref) {
        return std::make_shared<SaasRepository>(ref.watch(firebaseFirestoreInstanceProvider));
    }};

const providers::Provider<std::shared_ptr<SecondaryAuthService>> secondaryAuthServiceProvider {
    "secondaryAuthServiceProvider",
    [](providers::Ref &ref) { return std::make_shared<SecondaryAuthService>(ref.watch(firebaseAuthInstanceProvider)); }};

// Yields a null pointer, which the lifecycle service below receives as its provisioner until this
// provider is overridden.
const providers::Provider<std::shared_ptr<SchoolProvisioner>> schoolProvisionerProvider {
    "schoolProvisionerProvider", [](providers::Ref &) { return std::shared_ptr<SchoolProvisioner>(); }};

const providers::Provider<std::shared_ptr<TenantLifecycleService>> tenantLifecycleServiceProvider {
    "tenantLifecycleServiceProvider", [](providers::Ref &ref) {
        // Password resets need the identity service; without one they answer "unavailable".
        std::shared_ptr<SecondaryAuthService> accounts;
        // Only the account lookup is guarded: a throw here leaves accounts null and the service is
        // still built, while a throw from the document store provider below reaches whoever reads
        // this provider.
        try {
            accounts = ref.watch(secondaryAuthServiceProvider);
        } catch (const std::exception &) {
        }
        return std::make_shared<TenantLifecycleService>(ref.watch(firebaseFirestoreInstanceProvider),
                                                        ref.watch(schoolProvisionerProvider), TenantCredentialFactory {},
                                                        accounts);
    }};

} // namespace veltra::saas
