#pragma once

#include "veltra/foundation/failure.h"
#include "features/saas/domain/saas_branch.h"
#include "features/saas/domain/saas_map.h"
#include "features/saas/domain/school_provisioner.h"
#include "features/saas/domain/tenant_rules.h"
#include "features/saas/domain/tenant_status.h"
#include "veltra/foundation/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::saas {

class SchoolSignupProvisioner;
class SecondaryAuthService;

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
    // `accounts`: how the administrator's password is reset (none: resetAdminPassword fails "unavailable").
    // `signup`: the background provisioning that an approval starts (none: one over `documents`).
    explicit TenantLifecycleService(std::shared_ptr<platform::DocumentStore> documents,
                                    std::shared_ptr<SchoolProvisioner> provisioner = nullptr,
                                    TenantCredentialFactory credentials = {},
                                    std::shared_ptr<SecondaryAuthService> accounts = nullptr,
                                    std::shared_ptr<SchoolSignupProvisioner> signup = nullptr);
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

    // Frees a claim of the register of school codes whose school does not exist (a sign-up that never
    // finished, or a school removed since): "School code is in use by an existing school" otherwise. The
    // register is the operator's: others are refused.
    QCoro::Task<Result<void>> releaseSchoolCode(QString schoolCode);

    // Clears the forced password change of a user.
    QCoro::Task<Result<void>> markPasswordChanged(QString uid);

    // Moves the tenant to `status`: the tenant, its school and an audit entry in one batch, then the school's
    // users (approved on active, blocked on suspended, rejected and deleted) in batches of at most 400. When
    // the user pass fails after the commit the failure says so ("Status changed to suspended; blocking users
    // failed: ..."); calling again finishes the users still left.
    QCoro::Task<Result<void>> setTenantLifecycle(QString tenantId, TenantStatus status, std::optional<QString> actorUid,
                                                 QString action, std::optional<QString> reason = std::nullopt);
    QCoro::Task<Result<void>> softDeleteTenant(QString tenantId, std::optional<QString> actorUid);
    // Active again; the users that the lifecycle blocked get back the approval that the operator's hold of
    // each recorded at the block (and no more).
    QCoro::Task<Result<void>> reactivateTenant(QString tenantId, std::optional<QString> actorUid);
    QCoro::Task<Result<void>> rejectSchool(QString tenantId, std::optional<QString> actorUid, QString reason);

    struct BranchRequest
    {
        QString tenantId;
        QString schoolId;
        QString code;
        QString name;
        QString academicSession;
    };
    QCoro::Task<Result<QString>> createBranch(BranchRequest request);
    QCoro::Task<Result<std::vector<SaasBranch>>> listTenantBranches(QString schoolId);
    // At most 100 "users" documents of the school, each with its id under "id".
    QCoro::Task<Result<std::vector<Json>>> listTenantUsers(QString schoolId);
    // The bootstrap document's fields with its id, or null when it does not exist.
    QCoro::Task<Result<SaasMap>> getBootstrap(QString tenantId);
    // Sets a new temporary password on the school administrator's account through the operator's session,
    // marks the account for a forced change and answers the password, once: it is not stored.
    QCoro::Task<Result<QString>> resetAdminPassword(QString tenantId);

    // The background sign-up provisioning (for those who wait for it).
    std::shared_ptr<SchoolSignupProvisioner> signupProvisioner() const { return m_signup; }

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    std::shared_ptr<SchoolProvisioner> m_provisioner;
    TenantCredentialFactory m_credentials;
    std::shared_ptr<SecondaryAuthService> m_accounts;
    std::shared_ptr<SchoolSignupProvisioner> m_signup;
};

} // namespace veltra::saas
