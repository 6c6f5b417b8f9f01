/*
 * Builds the set of providers for a request and picks the one the settings name. Simulated
 * providers fill each place that has no live implementation, so a registry built here covers all
 * the provider ids. Callers that need a real model test the chosen provider with isLiveAiProvider
 * before they use its answer.
 */
#include "features/ai/services/ai_provider_registry.h"

#include "features/ai/services/ai_settings.h"

namespace veltra::ai {

AiProviderRegistry buildDefaultAiRegistry(const AiSettings &settings, const AiProviderFactories &factories,
                                          const platform::Preferences *preferences)
{
    AiProviderRegistry registry;
    registry.add(SimulatedAiProvider::mock());
    const std::pair<AiProviderId, const AiProviderFactory *> keyed[] = {
        {AiProviderId::gemini, &factories.gemini},
        {AiProviderId::openAi, &factories.openAi},
        {AiProviderId::anthropic, &factories.anthropic},
        {AiProviderId::deepSeek, &factories.deepSeek},
    };
    for (const auto &[id, factory] : keyed) {
        std::shared_ptr<AiLlmProvider> provider;
        if (*factory) {
            provider = (*factory)(resolveProviderKey(settings, id, preferences));
        }
        registry.add(provider ? std::move(provider) : SimulatedAiProvider::standIn(id));
    }
    registry.add(SimulatedAiProvider::future());
    return registry;
}

std::shared_ptr<AiLlmProvider> chooseAiProvider(const AiProviderRegistry &registry, const AiSettings &settings)
{
    if (auto chosen = registry.find(settings.providerId)) {
        return chosen;
    }
    // Reached only with a registry that lacks the chosen id. The mock must be registered then, or
    // require throws.
    return registry.require(AiProviderId::mock);
}

bool isLiveAiProvider(const AiLlmProvider &provider)
{
    // The mock and the future provider both report themselves as configured, so isConfigured alone
    // would let simulated answers through.
    return provider.id() != AiProviderId::mock && provider.id() != AiProviderId::future && provider.isConfigured();
}

QString noLanguageModelMessage()
{
    return QStringLiteral("No language model is configured for this school. An administrator chooses a provider in AI "
                          "settings and sets its key (secrets/gemini_api_key).");
}

} // namespace veltra::ai
