/*
 * Wires the provisioning service to three watched dependencies: the document store, the secondary
 * account service and the access control; no time limits are passed here, so the constructor's
 * declared default applies.
 */
#include "features/saas/provisioning/school_provision_providers.h"

#include "core/cloud/cloud_instance_providers.h"
#include "features/saas/data/saas_providers.h"

namespace veltra::saas {

const providers::Provider<std::shared_ptr<SchoolProvisionService>> schoolProvisionServiceProvider {
    "schoolProvisionServiceProvider", [](providers::Ref &ref) {
        return std::make_shared<SchoolProvisionService>(ref.watch(firebaseFirestoreInstanceProvider),
                                                        ref.watch(secondaryAuthServiceProvider),
                                                        ref.watch(cloudAccessControlProvider));
    }};

} // namespace veltra::saas
