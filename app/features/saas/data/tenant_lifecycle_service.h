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

// The operator's entry point for changing a school tenant.
class TenantLifecycleService
{
public:
    explicit TenantLifecycleService(std::shared_ptr<platform::DocumentStore> documents,
                                    TenantCredentialFactory credentials = {});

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
