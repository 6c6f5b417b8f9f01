#include "features/saas/data/saas_repository.h"

namespace veltra::saas {

SaasRepository::SaasRepository(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

platform::ListenerRegistration SaasRepository::watchBranding(const QString &tenantId,
                                                             BrandingListener listener) const
{
    return m_documents->listenDocument(
        QStringLiteral("saas_branding/") + tenantId,
        [listener = std::move(listener)](const platform::PlatformResult<platform::DocumentSnapshot> &result) {
            if (!result) {
                listener(fail(ServerFailure(result.error().toString())));
                return;
            }
            if (!result->exists) {
                listener(std::optional<SaasBranding> {});
                return;
            }
            listener(std::optional<SaasBranding>(SaasBranding::fromFirestore(*result)));
        });
}

} // namespace veltra::saas
