#pragma once

#include "core/providers/async_value.h"
#include "core/providers/provider.h"
#include "core/providers/stream_provider.h"
#include "features/saas/domain/saas_branding.h"

#include <optional>

namespace veltra::auth {

// The live branding record of the session's tenant; nothing without a tenant or while it has no record.
extern const providers::StreamProvider<std::optional<saas::SaasBranding>> tenantBrandingForSessionProvider;
// The name documents and reports of the session's school carry, from its branding and display name.
extern const providers::Provider<providers::AsyncValue<std::optional<saas::TenantBrandingContext>>>
    tenantBrandingContextProvider;

} // namespace veltra::auth
