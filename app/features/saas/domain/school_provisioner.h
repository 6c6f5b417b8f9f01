#pragma once

#include "features/saas/domain/tenant_rules.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

namespace veltra::saas {

// What turns a provisioning request into a school tenant (the tenant lifecycle delegates to it).
class SchoolProvisioner
{
public:
    virtual ~SchoolProvisioner() = default;
    // Never throws: a failure comes back as a ServerFailure with its text.
    virtual QCoro::Task<Result<TenantProvisionResult>> provision(TenantProvisionRequest request) = 0;
};

} // namespace veltra::saas
