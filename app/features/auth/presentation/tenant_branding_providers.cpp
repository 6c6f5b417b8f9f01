/*
 * Turns the session's tenant into a live branding record, and that into a name and sender for
 * display. The first provider streams the record for the tenant id; the second watches that stream
 * together with the tenant's display name, passes loading and error on, and folds the rest into
 * one context. An empty id, display name or sender counts as absent.
 */
#include "features/auth/presentation/tenant_branding_providers.h"

#include "core/session/document_id.h"
#include "core/session/auth_providers.h"
#include "features/saas/data/saas_providers.h"

namespace veltra::auth {

using providers::AsyncValue;
using providers::Ref;
using providers::Stream;
using providers::StreamSubscription;
using Branding = std::optional<saas::SaasBranding>;
using Context = std::optional<saas::TenantBrandingContext>;

namespace {
std::optional<QString> nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty() ? text : std::nullopt;
}
} // namespace

const providers::StreamProvider<Branding> tenantBrandingForSessionProvider {
    "tenantBrandingForSessionProvider", [](Ref &ref) -> Stream<Branding> {
        const std::optional<QString> tenantId = nonEmpty(ref.watch(tenantContextProvider).tenantId);
        // No tenant is a normal state: the stream gives an empty record, not an error.
        if (!tenantId) {
            return Stream<Branding>::value(std::nullopt);
        }
        // Checked before the repository is watched, so a malformed id ends as an error and never
        // reaches watchBranding.
        if (!isDocumentIdSegment(*tenantId)) {
            return Stream<Branding>::error(providers::AsyncError(
                GenericFailure(QStringLiteral("rejected: tenant id is not a document id"))));
        }
        const auto repository = ref.watch(saas::saasRepositoryProvider);
        return Stream<Branding>([repository, tenantId = *tenantId](Stream<Branding>::DataHandler onData,
                                                                   Stream<Branding>::ErrorHandler onError) {
            auto registration = std::make_shared<platform::ListenerRegistration>(
                repository->watchBranding(tenantId, [onData, onError](const Result<Branding> &result) {
                    if (result) {
                        onData(*result);
                    } else {
                        onError(providers::AsyncError(result.error()));
                    }
                }));
            // The cancel callback shares ownership of the registration, which keeps it alive until
            // the listener is removed here.
            return StreamSubscription([registration] { registration->remove(); });
        });
    }};

const providers::Provider<AsyncValue<Context>> tenantBrandingContextProvider {
    "tenantBrandingContextProvider", [](Ref &ref) -> AsyncValue<Context> {
        const AsyncValue<Branding> branding = ref.watch(tenantBrandingForSessionProvider);
        const std::optional<QString> displayName = nonEmpty(ref.watch(tenantContextProvider).displayName);
        if (branding.isLoading()) {
            return AsyncValue<Context>::loading();
        }
        if (branding.kind() == AsyncValue<Branding>::Kind::Error) {
            return AsyncValue<Context>::error(*branding.error());
        }
        // Dereferencing relies on the loading and error returns above.
        const Branding &record = *branding.valueOrPrevious();
        if (!record) {
            if (displayName) {
                return AsyncValue<Context>::data(saas::TenantBrandingContext {*displayName, std::nullopt});
            }
            return AsyncValue<Context>::data(std::nullopt);
        }
        const std::optional<QString> sender = nonEmpty(record->emailFromName);
        // With sender "Hill Desk" and display name "Hill", both fields become "Hill Desk"; without
        // a sender both are "Hill"; with neither, the name is "School" and the second field stays
        // empty.
        const QString name = sender ? *sender : displayName.value_or(QStringLiteral("School"));
        return AsyncValue<Context>::data(saas::TenantBrandingContext {name, sender ? sender : displayName});
    }};

} // namespace veltra::auth
