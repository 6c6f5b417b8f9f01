#pragma once

#include "features/ai/services/ai_provider.h"

#include <functional>
#include <memory>
#include <optional>

namespace veltra::platform {
class Preferences;
}

namespace veltra::ai {

struct AiSettings;

// Makes a keyed provider with its live key (the empty text when none is set).
using AiProviderFactory = std::function<std::shared_ptr<AiLlmProvider>(const QString &key)>;

// The live providers this build offers. A keyed provider without a factory is registered as a stand-in
// that is never configured and answers the simulated reply.
struct AiProviderFactories
{
    AiProviderFactory gemini;
    AiProviderFactory openAi;
    AiProviderFactory anthropic;
    AiProviderFactory deepSeek;
};

// A fresh registry for one request, in this order: mock, gemini, openAi, anthropic, deepSeek, future.
// Each keyed provider gets the key that resolveProviderKey finds for it.
AiProviderRegistry buildDefaultAiRegistry(const AiSettings &settings, const AiProviderFactories &factories = {},
                                          const platform::Preferences *preferences = nullptr);

// The provider the settings choose: the one registered under their provider id, else the mock.
std::shared_ptr<AiLlmProvider> chooseAiProvider(const AiProviderRegistry &registry, const AiSettings &settings);

// Whether the provider answers from a language model: configured, and neither the mock nor the future one.
bool isLiveAiProvider(const AiLlmProvider &provider);
// What the assistant says instead of a simulated answer when the school has no live provider.
QString noLanguageModelMessage();

} // namespace veltra::ai
