#pragma once

#include "veltra/foundation/failure.h"
#include "features/saas/domain/school_provisioner.h"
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

// The operator's entry point for changing a school tenant.
class TenantLifecycleService
{
public:
    // `provisioner`: what provisionSchool delegates to.
    explicit TenantLifecycleService(std::shared_ptr<platform::DocumentStore> documents,
                                    std::shared_ptr<SchoolProvisioner> provisioner = nullptr,
                                    TenantCredentialFactory credentials = {});
    virtual ~TenantLifecycleService() = default;
    TenantLifecycleService(const TenantLifecycleService &) = delete;
    TenantLifecycleService &operator=(const TenantLifecycleService &) = delete;

    // Creates a complete school tenant (SchoolProvisioner::provision). Without a provisioner it fails
    // ("unavailable") and writes nothing.
    virtual QCoro::Task<Result<TenantProvisionResult>> provisionSchool(TenantProvisionRequest request);

    // Registers a signed-up school as a pending tenant: one transaction claims the code in "school_codes"
    // and creates the "schools" and "saas_tenants" documents. Answers "<tenant id>|<school id>"; "School code
    // already registered" when the code is claimed already.
    QCoro::Task<Result<QString>> createPendingSchoolTenant(PendingSchoolSignup signup);

    // Clears the forced password change of a user.
    QCoro::Task<Result<void>> markPasswordChanged(QString uid);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    std::shared_ptr<SchoolProvisioner> m_provisioner;
    TenantCredentialFactory m_credentials;
};

} // namespace veltra::saas
