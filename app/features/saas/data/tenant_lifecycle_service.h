#pragma once

#include "veltra/foundation/failure.h"
#include "features/saas/domain/tenant_rules.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::saas {

// A school that signed itself up and waits for the operator.
struct PendingSchoolSignup
{
    QString adminEmail;
    QString adminName;
    std::optional<QString> mobile;
    QString ownerUid;
    QString schoolCode;
    QString schoolName;
};

// The answer of provisionSchool while school provisioning is not available.
inline constexpr auto kProvisioningUnavailable =
    "School provisioning is not available yet: no school was created. Ask the platform operator to set the school up.";

// The operator's entry point for changing a school tenant.
class TenantLifecycleService
{
public:
    explicit TenantLifecycleService(std::shared_ptr<platform::DocumentStore> documents,
                                    TenantCredentialFactory credentials = {});
    virtual ~TenantLifecycleService() = default;
    TenantLifecycleService(const TenantLifecycleService &) = delete;
    TenantLifecycleService &operator=(const TenantLifecycleService &) = delete;

    // Creates a complete school tenant: tenant, school document, first session and the administrator and
    // principal accounts. Not built yet: it answers the failure kProvisioningUnavailable and writes nothing.
    virtual QCoro::Task<Result<TenantProvisionResult>> provisionSchool(TenantProvisionRequest request);

    // Registers a signed-up school as a pending tenant: one transaction claims the code in "school_codes"
    // and creates the "schools" and "saas_tenants" documents. Answers "<tenant id>|<school id>"; "School code
    // already registered" when the code is claimed already.
    QCoro::Task<Result<QString>> createPendingSchoolTenant(PendingSchoolSignup signup);

    // Clears the forced password change of a user.
    QCoro::Task<Result<void>> markPasswordChanged(QString uid);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    TenantCredentialFactory m_credentials;
};

} // namespace veltra::saas
