/*
 * Connects the AI settings, the provider factories and the registry as dependent providers. The
 * signed-in user decides which school's settings are watched, and those settings, the factories
 * and the stored preferences then go into the registry.
 */
#include "features/ai/services/ai_providers.h"

#include "features/ai/services/ai_http_providers.h"
#include "features/ai/services/ai_settings_repository.h"
#include "core/session/auth_providers.h"

namespace veltra::ai {

const providers::StreamProvider<AiSettings> aiSettingsStreamProvider {
    "aiSettingsStreamProvider", [](providers::Ref &ref) {
        const auth::AuthState state = ref.watch(auth::authProvider);
        const auth::AppUser *user = state.userOrNull();
        std::optional<QString> schoolId;
        // Nobody signed in and a user without a school both leave schoolId empty, so the
        // repository gets the same request for either.
        if (user) {
            schoolId = user->schoolId;
        }
        return ref.watch(aiSettingsRepositoryProvider)->watch(schoolId);
    }};

const providers::Provider<AiProviderFactories> aiProviderFactoriesProvider {
    "aiProviderFactoriesProvider",
    [](providers::Ref &) { return httpAiProviderFactories(AiEndpoints::fromEnvironment()); }};

const providers::Provider<std::shared_ptr<const AiProviderRegistry>> aiProviderRegistryProvider {
    "aiProviderRegistryProvider", [](providers::Ref &ref) {
        const providers::AsyncValue<AiSettings> loaded = ref.watch(aiSettingsStreamProvider);
        // The defaults stand in while loading and after an error, so readers get a usable registry
        // at once instead of having to wait.
        const AiSettings settings = loaded.isLoading() || loaded.hasError() ? AiSettings::defaults()
                                                                             : loaded.valueOr(AiSettings::defaults());
        const std::shared_ptr<platform::Preferences> preferences = ref.watch(auth::authPreferencesProvider);
        // The registry is built whole and shared as const, so readers cannot add providers to it;
        // changed settings need a new registry.
        return std::make_shared<const AiProviderRegistry>(
            buildDefaultAiRegistry(settings, ref.watch(aiProviderFactoriesProvider), preferences.get()));
    }};

} // namespace veltra::ai
