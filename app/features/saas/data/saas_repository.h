#pragma once

#include "veltra/foundation/failure.h"
#include "features/saas/domain/saas_branding.h"
#include "veltra/platform/document_store.h"

#include <functional>
#include <memory>
#include <optional>

namespace veltra::saas {

// Reads and writes the tenancy records of the operator's console.
class SaasRepository
{
public:
    using BrandingListener = std::function<void(const Result<std::optional<SaasBranding>> &)>;

    explicit SaasRepository(std::shared_ptr<platform::DocumentStore> documents);

    // The tenant's live branding ("saas_branding"/tenantId): one value at once and one after every change;
    // nothing while the document does not exist. An error is delivered as a ServerFailure and ends the
    // listening.
    platform::ListenerRegistration watchBranding(const QString &tenantId, BrandingListener listener) const;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
};

} // namespace veltra::saas
