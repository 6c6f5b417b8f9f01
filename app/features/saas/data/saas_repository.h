#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"
#include "features/saas/domain/saas_branch.h"
#include "features/saas/domain/saas_branding.h"
#include "features/saas/domain/saas_map.h"
#include "features/saas/domain/saas_domain.h"
#include "features/saas/domain/saas_tenant.h"
#include "features/saas/domain/saas_usage_event.h"
#include "veltra/platform/document_store.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::saas {

// Reads and writes the tenancy records of the operator's console. Live lists deliver one value at once
// and one after every change; an error is delivered as a ServerFailure and ends the listening.
class SaasRepository
{
public:
    template<typename T> using Listener = std::function<void(const Result<T> &)>;
    using BrandingListener = Listener<std::optional<SaasBranding>>;

    explicit SaasRepository(std::shared_ptr<platform::DocumentStore> documents);

    // The tenant, or none when its document does not exist.
    QCoro::Task<Result<std::optional<SaasTenant>>> getTenant(QString tenantId) const;
    // Every tenant that is not deleted, by display name (plain text order).
    platform::ListenerRegistration watchTenants(Listener<std::vector<SaasTenant>> listener) const;
    // Counts over all tenants and branches: totalTenants (deleted ones too), activeTenants,
    // suspendedTenants, deletedTenants, totalBranches, storageUsedMb.
    QCoro::Task<Result<SaasMap>> platformAnalytics() const;

    // The tenant's live branding ("saas_branding"/tenantId); none while the document does not exist.
    platform::ListenerRegistration watchBranding(const QString &tenantId, BrandingListener listener) const;
    // A tenant's first branding is written whole; over a stored one only what changed from `opened`, the
    // branding the screen showed (none: the stored one), held to the version read: a field another desk changed
    // since is kept, one changed on both sides refuses the save with the other desk's value.
    QCoro::Task<Result<void>> saveBranding(SaasBranding branding, std::optional<SaasBranding> opened = std::nullopt) const;

    // The branches of a school (every school when none or empty), by name.
    platform::ListenerRegistration watchBranches(std::optional<QString> schoolId,
                                                 Listener<std::vector<SaasBranch>> listener) const;
    // A branch without id gets a new document with `createdAt`; a stored branch takes the fields that differ
    // from its stored ones, held to the version read. Answers the document id.
    QCoro::Task<Result<QString>> saveBranch(SaasBranch branch) const;
    QCoro::Task<Result<void>> setBranchActive(QString branchId, bool active) const;

    platform::ListenerRegistration watchDomains(Listener<std::vector<SaasDomain>> listener) const;
    // Records the domain as pending with a fresh verification token; its own verification record is kept,
    // else "veltra-verify=" and the token's first 12 characters. Answers the id.
    QCoro::Task<Result<QString>> addDomain(SaasDomain domain) const;
    QCoro::Task<Result<void>> markDomainVerifying(QString domainId) const;
    QCoro::Task<Result<void>> markDomainVerified(QString domainId) const;
    // Marks the domain active with a placeholder certificate that runs out 90 days from now.
    QCoro::Task<Result<void>> activateDomainSslPlaceholder(QString domainId) const;

    QCoro::Task<Result<void>> recordUsage(SaasUsageEvent event) const;
    // At most 200 usage events of the school (every school when none or empty).
    platform::ListenerRegistration watchUsage(std::optional<QString> schoolId,
                                              Listener<std::vector<SaasUsageEvent>> listener) const;
    // Over at most 500 events of the school: schoolId, eventCount, totals (metric -> sum), byBranch and
    // byUser (id -> sum; events without one left out). Events marked `sample` in their metadata are left out.
    QCoro::Task<Result<SaasMap>> schoolUsageSummary(QString schoolId) const;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
};

} // namespace veltra::saas
