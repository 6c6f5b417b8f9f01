#pragma once

#include "features/ai/services/ai_provider.h"

#include <functional>
#include <memory>
#include <optional>

namespace veltra::ai {

struct AiSettings;
struct AiUsageEvent;
class AiQuotaService;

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

// An answer streamed to its asker as events of `Event` (the piece, whether it is the last, the failure): nothing
// reaches the asker once it has gone (`cancelled`); `answer` keeps the running stream.
template<typename Event> struct AiStreamedAnswer
{
    bool cancelled = false;
    typename providers::Stream<Event>::DataHandler onData;
    providers::StreamSubscription answer;

    void piece(const QString &delta)
    {
        if (!cancelled) {
            onData(Event {delta, false, std::nullopt});
        }
    }
    void finish(std::optional<QString> error)
    {
        if (!cancelled) {
            onData(Event {QString(), true, std::move(error)});
        }
    }
};

// Asks the provider once, whole (`complete`) or streamed. A failed call, a stream that ends with an error
// piece and an answer of only white space are failures, never answers; a cancelled stream is "Cancelled".
QCoro::Task<AiAnswer> askAiProvider(std::shared_ptr<AiLlmProvider> provider, AiCompletionRequest request, bool streaming,
                                    AiAskHooks hooks);

// The usage event of one asking: provider and model, caller, time taken, token counts, the outcome (a success
// without an error), whether the answer was simulated and its estimated cost (0 when simulated); dated now.
AiUsageEvent aiUsageEventOf(const AiLlmProvider &provider, const AiSettings &settings, const QString &userId,
                            const std::optional<QString> &schoolId, qint64 latencyMs, int promptTokens,
                            int completionTokens, const std::optional<QString> &error, const QString &feature,
                            const AiQuotaService &quota);

} // namespace veltra::ai
