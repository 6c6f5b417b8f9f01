#pragma once

#include "core/providers/stream.h"
#include "veltra/foundation/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veltra::ai {

// The language-model providers, in their fixed order. Their text form in documents and usage events is
// the value's name as written here ("openAi", "deepSeek").
enum class AiProviderId { gemini, openAi, anthropic, deepSeek, future, mock };

struct AiProviderIds
{
    static QString name(AiProviderId id);
    // The id whose name is exactly `text`; none for any other text.
    static std::optional<AiProviderId> fromName(const QString &text);
    static const std::vector<AiProviderId> &all();
};

// One earlier turn of a conversation.
struct AiChatTurn
{
    // "user" or "assistant" (other texts pass through).
    QString role;
    QString content;
};

// One request to a model.
struct AiCompletionRequest
{
    // Oldest first, ending with the new user turn.
    std::vector<AiChatTurn> messages;
    QString systemPrompt;
    QString model;
    double temperature = 0.7;
    int maxTokens = 2048;
    // Free context ("persona", "schoolId", "feature", "type").
    Json metadata = Json::object();
};

// The outcome of a whole answer.
struct AiCompletionResult
{
    QString text;
    int promptTokens = 0;
    int completionTokens = 0;
    std::optional<QString> error;

    // No error and a non-empty text.
    bool success() const { return !error && !text.isEmpty(); }
};

// One piece of a streamed answer; a stream ends with exactly one piece whose `done` is set.
struct AiCompletionChunk
{
    QString delta;
    bool done = false;
    std::optional<int> promptTokens;
    std::optional<int> completionTokens;
};

// What every provider of language-model answers offers. `complete` never fails: a failure comes back in
// the result's `error`; a stream always ends with its `done` piece.
class AiLlmProvider
{
public:
    virtual ~AiLlmProvider() = default;

    virtual AiProviderId id() const = 0;
    virtual QString displayName() const = 0;
    virtual QString defaultModel() const = 0;
    virtual bool isConfigured() const = 0;
    virtual QCoro::Task<AiCompletionResult> complete(AiCompletionRequest request) = 0;
    virtual providers::Stream<AiCompletionChunk> streamComplete(AiCompletionRequest request) = 0;
};

// The providers of one request, by id, in the order they were registered.
class AiProviderRegistry
{
public:
    // Registers the provider under its id (a later one of the same id replaces it in place).
    void add(std::shared_ptr<AiLlmProvider> provider);
    // The provider of that id, or null.
    std::shared_ptr<AiLlmProvider> find(AiProviderId id) const;
    // The provider of that id; throws std::logic_error "AI provider not registered: AiProviderId.<name>"
    // when there is none.
    std::shared_ptr<AiLlmProvider> require(AiProviderId id) const;
    // A new list of every provider, in registration order.
    std::vector<std::shared_ptr<AiLlmProvider>> all() const;

private:
    std::vector<std::pair<AiProviderId, std::shared_ptr<AiLlmProvider>>> m_providers;
};

// A provider without a live service: it answers the simulated reply. The mock and the future provider are
// such providers; so is a keyed provider whose live implementation this build was not given (never
// configured then).
class SimulatedAiProvider : public AiLlmProvider
{
public:
    SimulatedAiProvider(AiProviderId id, QString displayName, QString defaultModel, bool configured,
                        bool countsTokens);

    static std::shared_ptr<SimulatedAiProvider> mock();
    static std::shared_ptr<SimulatedAiProvider> future();
    // The stand-in for a keyed provider (its name and model as the settings screen shows them).
    static std::shared_ptr<SimulatedAiProvider> standIn(AiProviderId id);

    AiProviderId id() const override { return m_id; }
    QString displayName() const override { return m_displayName; }
    QString defaultModel() const override { return m_defaultModel; }
    bool isConfigured() const override { return m_configured; }
    QCoro::Task<AiCompletionResult> complete(AiCompletionRequest request) override;
    providers::Stream<AiCompletionChunk> streamComplete(AiCompletionRequest request) override;

private:
    AiProviderId m_id;
    QString m_displayName;
    QString m_defaultModel;
    bool m_configured;
    bool m_countsTokens;
};

// Shared routines of the providers.
namespace aitext {
// The system prompt followed by one "role: content" line per turn.
QString promptText(const AiCompletionRequest &request);
// A quarter of the trimmed text's length, rounded up, within 1 .. 1,048,576; 0 for blank text.
int estimateTokens(const QString &text);
// The simulated answer, quoting the last turn.
QString contextReply(const AiCompletionRequest &request);
// The text released word by word (each whitespace run its own piece) with short pauses, then the `done`
// piece with the estimated counts. Cancelling stops it at the next piece.
providers::Stream<AiCompletionChunk> simulateStream(QString text);
} // namespace aitext

} // namespace veltra::ai
