#pragma once

#include "core/providers/provider.h"
#include "core/providers/state_notifier_provider.h"
#include "core/session/auth_repository.h"
#include "core/session/auth_environment.h"
#include "core/session/auth_notifier.h"
#include "core/session/tenant_context_notifier.h"

#include <memory>
#include <optional>

namespace veltra::platform {
class Preferences;
}

namespace veltra::auth {

// The preferences store that keeps the stored session and the remember-me flag. Empty until the
// application provides its store; the session store then reports that it cannot save and restores nothing.
extern const providers::Provider<std::shared_ptr<platform::Preferences>> authPreferencesProvider;
// The hooks into connectivity, synchronisation, caches and push messaging.
extern const providers::Provider<AuthEnvironment> authEnvironmentProvider;
extern const providers::Provider<std::shared_ptr<AuthRepository>> authRepositoryProvider;
// Who is signed in.
extern const providers::StateNotifierProvider<AuthNotifier, AuthState> authProvider;
// The tenant session of the signed-in user.
extern const providers::StateNotifierProvider<TenantContextNotifier, TenantSession> tenantContextProvider;
// The school that scopes every school-owned read and write: the previewed school during a preview, else
// the signed-in user's own school, trimmed; nothing without either.
extern const providers::Provider<std::optional<QString>> effectiveSchoolIdProvider;
// Whether the school worked in is the operator's demonstration school (code "DEMO", which no sign-up may
// claim): only there do screens offer to load sample records.
extern const providers::Provider<bool> demoSchoolProvider;

} // namespace veltra::auth
