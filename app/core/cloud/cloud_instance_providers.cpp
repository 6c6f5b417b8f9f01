#include "core/cloud/cloud_instance_providers.h"

#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/identity.h"

#include <stdexcept>

namespace veltra::saas {

// The application hands in the identity service that its plugin published (an override of this provider);
// without one there is no identity service to talk to.
const providers::Provider<std::shared_ptr<platform::IdentityService>> firebaseAuthInstanceProvider {
    "firebaseAuthInstanceProvider", [](providers::Ref &) -> std::shared_ptr<platform::IdentityService> {
        throw std::runtime_error("unavailable: no identity service was provided");
    }};

// Without an identity service the shared access control decides (nobody is signed in to it until the
// identity plugin binds one).
const providers::Provider<std::shared_ptr<platform::AccessControl>> cloudAccessControlProvider {
    "cloudAccessControlProvider", [](providers::Ref &ref) {
        std::shared_ptr<platform::IdentityService> identity;
        try {
            identity = ref.watch(firebaseAuthInstanceProvider);
        } catch (const std::exception &) {
        }
        return platform::AccessControl::forIdentity(identity);
    }};

const providers::Provider<std::shared_ptr<platform::DocumentStore>> firebaseFirestoreInstanceProvider {
    "firebaseFirestoreInstanceProvider", [](providers::Ref &ref) {
        const auto core = platform::CloudCore::shared();
        if (!core || !core->app()) {
            throw std::runtime_error("unavailable: the cloud back end is not initialised");
        }
        return platform::AuthorizedDocumentStore::defaultApp(ref.watch(cloudAccessControlProvider));
    }};

} // namespace veltra::saas
