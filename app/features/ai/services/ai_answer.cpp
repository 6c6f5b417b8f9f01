/*
 * Puts one request to a language model and turns the outcome into a text or an error, and builds
 * the usage record of such a call. A whole call is awaited directly; a streamed one runs through a
 * listener that fills shared state while the coroutine polls it for the end or for cancellation.
 * The usage event is made separately, from the counts and the error the caller passes in, and is
 * only returned, not stored.
 */
#include "features/ai/services/ai_answer.h"

#include "features/ai/services/ai_settings.h"
#include "features/ai/services/ai_usage.h"
#include "veltra/foundation/clock.h"

#include <QCoro/QCoroTimer>

namespace veltra::ai {

QCoro::Task<AiAnswer> askAiProvider(std::shared_ptr<AiLlmProvider> provider, AiCompletionRequest request, bool streaming,
                                    AiAskHooks hooks)
{
    AiAnswer answer;
    if (!streaming) {
        const AiCompletionResult result = co_await provider->complete(request);
        // Counts are copied before the outcome is judged, so a failed call still reports its
        // tokens.
        answer.promptTokens = result.promptTokens;
        answer.completionTokens = result.completionTokens;
        if (!result.success() || result.text.trimmed().isEmpty()) {
            answer.error = result.error.value_or(QStringLiteral("The language model gave no answer"));
            co_return answer;
        }
        answer.text = result.text;
        hooks.piece(answer.text);
        co_return answer;
    }
    // A stream ends with its `done` piece; one that carries text is the call's error.
    auto finished = std::make_shared<std::optional<AiCompletionChunk>>();
    // Shared with the listener, which may still hold it after a cancellation has ended this
    // coroutine.
    auto collected = std::make_shared<QString>();
    const auto piece = hooks.piece;
    hooks.keep(provider->streamComplete(request).listen([piece, finished, collected](const AiCompletionChunk &chunk) {
        if (chunk.done) {
            *finished = chunk;
            return;
        }
        if (!chunk.delta.isEmpty()) {
            collected->append(chunk.delta);
            piece(chunk.delta);
        }
    }));
    while (!finished->has_value() && !hooks.cancelled()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    // A final piece that has arrived wins over a cancellation; only a stream without one is
    // reported as cancelled.
    if (!finished->has_value()) {
        answer.error = QStringLiteral("Cancelled");
        co_return answer;
    }
    const AiCompletionChunk &last = **finished;
    answer.promptTokens = last.promptTokens.value_or(0);
    answer.completionTokens = last.completionTokens.value_or(0);
    // The listener keeps the final piece's text out of `collected`: "Hel", "lo" and then a done
    // piece with "timeout" give the error "timeout", though the first two have already reached the
    // asker.
    if (!last.delta.isEmpty() || collected->trimmed().isEmpty()) {
        answer.error = last.delta.isEmpty() ? QStringLiteral("The language model gave no answer") : last.delta;
        co_return answer;
    }
    answer.text = *collected;
    co_return answer;
}

AiUsageEvent aiUsageEventOf(const AiLlmProvider &provider, const AiSettings &settings, const QString &userId,
                            const std::optional<QString> &schoolId, qint64 latencyMs, int promptTokens,
                            int completionTokens, const std::optional<QString> &error, const QString &feature,
                            const AiQuotaService &quota)
{
    AiUsageEvent event;
    event.providerId = AiProviderIds::name(provider.id());
    event.model = settings.model;
    event.userId = userId;
    event.schoolId = schoolId;
    event.latencyMs = latencyMs;
    event.promptTokens = promptTokens;
    event.completionTokens = completionTokens;
    event.success = !error.has_value();
    event.error = error;
    event.feature = feature;
    event.createdAt = Clock::instance().now();
    // Must be set before the cost, which reads it.
    event.simulated = !provider.isConfigured() || settings.providerId == AiProviderId::mock;
    event.estimatedCostUsd = event.simulated ? 0.0 : quota.estimateCostUsd(event.providerId, promptTokens, completionTokens);
    return event;
}

} // namespace veltra::ai
