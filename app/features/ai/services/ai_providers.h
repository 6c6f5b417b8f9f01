#pragma once

#include "core/providers/provider.h"
#include "core/providers/stream_provider.h"
#include "features/ai/services/ai_provider_registry.h"
#include "features/ai/services/ai_settings.h"

#include <memory>

namespace veltra::ai {

// The AI settings of the signed-in user's school, live; "global" while nobody is signed in or the user has
// no school.
extern const providers::StreamProvider<AiSettings> aiSettingsStreamProvider;
// The live providers: the four HTTP providers at the base addresses of this deployment's settings.
extern const providers::Provider<AiProviderFactories> aiProviderFactoriesProvider;
// A registry built from the loaded settings, or from the defaults while they load or fail to load.
extern const providers::Provider<std::shared_ptr<const AiProviderRegistry>> aiProviderRegistryProvider;

} // namespace veltra::ai
