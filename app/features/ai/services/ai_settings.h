#pragma once

#include "features/ai/services/ai_provider.h"
#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltra::platform {
class Preferences;
}

namespace veltra::ai {

// The assistant configuration of one school ("ai_settings"/<school id>, or "global" without a school).
// The four key fields hold only placeholder texts: a live key comes from the reference named by the
// matching "...ApiKeyRef" key (see resolveProviderKey), never from a document.
struct AiSettings
{
    static constexpr const char *kCollection = "ai_settings";
    static constexpr const char *kGlobalId = "global";
    static constexpr const char *kGeminiKeyRef = "secrets/gemini_api_key";
    static constexpr const char *kOpenAiKeyRef = "secrets/openai_api_key";
    static constexpr const char *kAnthropicKeyRef = "secrets/anthropic_api_key";
    static constexpr const char *kDeepSeekKeyRef = "secrets/deepseek_api_key";

    AiProviderId providerId = AiProviderId::mock;
    QString model = QStringLiteral("mock-campus-sage");
    double temperature = 0.7;
    int maxTokens = 2048;
    bool streaming = true;
    // Kept and edited only.
    bool safetyEnabled = true;
    bool loggingEnabled = true;
    int dailyRequestLimit = 200;
    // Kept and edited only.
    int dailyTokenLimit = 200000;
    QString geminiApiKeyPlaceholder = QStringLiteral("YOUR_GEMINI_API_KEY");
    QString openAiApiKeyPlaceholder = QStringLiteral("YOUR_OPENAI_API_KEY");
    QString anthropicApiKeyPlaceholder = QStringLiteral("YOUR_ANTHROPIC_API_KEY");
    QString deepSeekApiKeyPlaceholder = QStringLiteral("YOUR_DEEPSEEK_API_KEY");
    std::optional<QDateTime> updatedAt;
    std::optional<QString> updatedBy;

    static AiSettings defaults() { return AiSettings {}; }

    // Every key with its default when absent or null; an unknown provider name reads as the mock; numbers of
    // any kind are converted; "updatedAt" only from a cloud time stamp.
    static AiSettings fromJson(const Json &json);
    // The document: 17 keys (the four references included), plus "updatedBy" when set; no "updatedAt".
    Json toJson() const;
    // A copy with that editor and `updatedAt` now.
    AiSettings copyWith(std::optional<QString> editor) const;

    // Blank, or containing "YOUR_" or "PLACEHOLDER" in any case.
    static bool isPlaceholderKey(const QString &key);

    // The reference a keyed provider's key is read from ("secrets/gemini_api_key"); empty for the others.
    static QString keyReference(AiProviderId id);
    // The document text kept for a keyed provider; empty for the others.
    QString keyText(AiProviderId id) const;

    bool operator==(const AiSettings &) const = default;
};

// The live key of a keyed provider: the value behind its reference in the secret settings of this machine
// (VELTRA_SECRET_<NAME> or the preference "secrets.<name>"), or the empty text (the provider is then not
// configured). A key text found in the settings document is never used; it is noted in the log once per
// field, without the text. The key itself is never logged.
QString resolveProviderKey(const AiSettings &settings, AiProviderId id, const platform::Preferences *preferences);

} // namespace veltra::ai
