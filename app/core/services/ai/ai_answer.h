#pragma once

#include "core/services/ai/ai_provider.h"

#include <functional>
#include <memory>
#include <optional>

namespace veltra::ai {

// What a model answered: the whole text, or the failure; and the token counts it reported.
struct AiAnswer
{
    QString text;
    std::optional<QString> error;
    int promptTokens = 0;
    int completionTokens = 0;
};

// The hooks of one asking: each piece of the answer as it comes, whether the asker has gone, and where the
// running stream is kept so that the asker can cancel it.
struct AiAskHooks
{
    std::function<void(const QString &)> piece;
    std::function<bool()> cancelled;
    std::function<void(providers::StreamSubscription)> keep;
};

// Asks the provider once, whole (`complete`) or streamed. A failed call, a stream that ends with an error
// piece and an answer of only white space are failures, never answers; a cancelled stream is "Cancelled".
QCoro::Task<AiAnswer> askAiProvider(std::shared_ptr<AiLlmProvider> provider, AiCompletionRequest request, bool streaming,
                                    AiAskHooks hooks);

} // namespace veltra::ai
