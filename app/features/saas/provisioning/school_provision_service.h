#pragma once

#include "features/saas/domain/school_provisioner.h"
#include "veltra/foundation/failure.h"

#include <QDate>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace veltra::platform {
class AccessControl;
class DocumentStore;
} // namespace veltra::platform

namespace veltra::saas {

// The refusal of provisioning without the school mail domain; it names the setting to give.
extern const QString kSchoolMailDomainMissing;

class SecondaryAuthService;

// How long provisioning waits for the school code check and for the commit.
struct SchoolProvisionTimeLimits
{
    std::chrono::milliseconds codeQuery {15000};
    std::chrono::milliseconds commit {30000};
};

// Turns one request into a working school tenant: the administrator's (and on request the principal's)
// accounts, then every document a new school needs, written in one transaction together with the claim of
// the school code in "school_codes" (so two provisionings of one code give one school). The temporary
// passwords reach the caller once, in the result; no document keeps them. A failure after accounts were
// made deletes those accounts again.
class SchoolProvisionService : public SchoolProvisioner
{
public:
    using TimeLimits = SchoolProvisionTimeLimits;

    // `documents`: the checked store of the signed-in caller; `access`: who that caller is (only the
    // operator provisions).
    SchoolProvisionService(std::shared_ptr<platform::DocumentStore> documents,
                           std::shared_ptr<SecondaryAuthService> secondaryAuth,
                           std::shared_ptr<platform::AccessControl> access, TimeLimits limits = {});

    QCoro::Task<Result<TenantProvisionResult>> provision(TenantProvisionRequest request) override;

    // The session of that day: from April the year and the next ("2025-2026"), before April the previous
    // year and this one.
    static QString sessionNameFor(const QDate &today);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    std::shared_ptr<SecondaryAuthService> m_secondaryAuth;
    std::shared_ptr<platform::AccessControl> m_access;
    TimeLimits m_limits;
    TenantCredentialFactory m_credentials;
};

} // namespace veltra::saas
