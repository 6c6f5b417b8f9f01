#pragma once

#include "features/ai/services/ai_provider.h"

#include <QString>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace veltra::ai {

struct AiProviderFactories;

// Where the hosted language-model services are reached: base addresses from the settings
// VELTRA_AI_GEMINI_BASE_URL, VELTRA_AI_OPENAI_BASE_URL, VELTRA_AI_ANTHROPIC_BASE_URL and
// VELTRA_AI_DEEPSEEK_BASE_URL (no built-in value; without one the provider is not configured), and the time
// limit of one call (90 s).
struct AiEndpoints
{
    static constexpr std::chrono::milliseconds kDefaultTimeLimit {90000};

    QString geminiBaseUrl;
    QString openAiBaseUrl;
    QString anthropicBaseUrl;
    QString deepSeekBaseUrl;
    std::chrono::milliseconds timeLimit = kDefaultTimeLimit;

    static AiEndpoints fromEnvironment();
};

// A provider answered by a hosted service over HTTP: one JSON POST per call. Without a usable key (or a base
// address) it is not configured and answers the simulated reply. `complete` never fails: HTTP errors,
// time-outs, malformed and empty answers come back as the result's `error`, with the key taken out of every
// text. A stream sends the whole answer in 12-character slices, 8 ms apart, then its `done` piece.
class HttpAiProvider : public AiLlmProvider
{
public:
    HttpAiProvider(AiProviderId id, QString key, QString baseUrl, std::chrono::milliseconds timeLimit);
    ~HttpAiProvider() override;

    AiProviderId id() const override { return m_id; }
    QString defaultModel() const override;
    bool isConfigured() const override;
    QCoro::Task<AiCompletionResult> complete(AiCompletionRequest request) override;
    providers::Stream<AiCompletionChunk> streamComplete(AiCompletionRequest request) override;

protected:
    struct HttpCall
    {
        QString path;
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        Json body;
    };
    // The service's name in error texts ("Gemini", "OpenAI").
    virtual QString serviceName() const = 0;
    virtual HttpCall buildCall(const AiCompletionRequest &request) const = 0;
    // Text and token counts from a decoded answer (counts left negative when the answer has none).
    virtual void readAnswer(const Json &answer, AiCompletionResult &result) const = 0;

    const QString &key() const { return m_key; }

private:
    AiProviderId m_id;
    QString m_key;
    QString m_baseUrl;
    std::chrono::milliseconds m_timeLimit;
    std::shared_ptr<QNetworkAccessManager> m_network;
};

class GeminiProvider : public HttpAiProvider
{
public:
    GeminiProvider(QString key, QString baseUrl, std::chrono::milliseconds timeLimit = AiEndpoints::kDefaultTimeLimit);
    QString displayName() const override;

protected:
    QString serviceName() const override;
    HttpCall buildCall(const AiCompletionRequest &request) const override;
    void readAnswer(const Json &answer, AiCompletionResult &result) const override;
};

// OpenAI-style chat completions; DeepSeek speaks the same protocol at its own address.
class OpenAiProvider : public HttpAiProvider
{
public:
    OpenAiProvider(QString key, QString baseUrl, std::chrono::milliseconds timeLimit = AiEndpoints::kDefaultTimeLimit);
    QString displayName() const override;

protected:
    OpenAiProvider(AiProviderId id, QString key, QString baseUrl, std::chrono::milliseconds timeLimit);
    QString serviceName() const override;
    HttpCall buildCall(const AiCompletionRequest &request) const override;
    void readAnswer(const Json &answer, AiCompletionResult &result) const override;
};

class DeepSeekProvider : public OpenAiProvider
{
public:
    DeepSeekProvider(QString key, QString baseUrl, std::chrono::milliseconds timeLimit = AiEndpoints::kDefaultTimeLimit);
    QString displayName() const override;

protected:
    QString serviceName() const override;
};

// Anthropic Messages.
class AnthropicProvider : public HttpAiProvider
{
public:
    AnthropicProvider(QString key, QString baseUrl, std::chrono::milliseconds timeLimit = AiEndpoints::kDefaultTimeLimit);
    QString displayName() const override;

protected:
    QString serviceName() const override;
    HttpCall buildCall(const AiCompletionRequest &request) const override;
    void readAnswer(const Json &answer, AiCompletionResult &result) const override;
};

// Factories that make the four HTTP providers for those endpoints.
AiProviderFactories httpAiProviderFactories(const AiEndpoints &endpoints);

namespace aitext {
// The whole answer in 12-character slices 8 ms apart, then the `done` piece with those counts.
providers::Stream<AiCompletionChunk> sliceStream(QString text, int promptTokens, int completionTokens);
} // namespace aitext

} // namespace veltra::ai
