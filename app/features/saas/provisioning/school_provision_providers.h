#pragma once

#include "core/providers/provider.h"
#include "features/saas/provisioning/school_provision_service.h"

#include <memory>

namespace veltra::saas {

// The school provisioning service over the checked documents and the secondary accounts of the signed-in
// caller. The application installs it as the tenant lifecycle's provisioner (schoolProvisionerProvider).
extern const providers::Provider<std::shared_ptr<SchoolProvisionService>> schoolProvisionServiceProvider;

} // namespace veltra::saas
