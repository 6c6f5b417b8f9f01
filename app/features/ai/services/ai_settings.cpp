/*
 * Turns a stored settings document into an AiSettings value and back, and finds the live key of a
 * provider. Reading goes through small typed helpers that give a fallback for a missing, null or
 * wrongly typed value, so a half-filled document still yields complete settings. Writing puts out
 * the fixed key references beside the editable fields and leaves the time of the change to the
 * repository. resolveProviderKey takes only the reference from here and looks the key up on this
 * machine; a key text in the document leads to a log note and nothing more.
 */
#include "features/ai/services/ai_settings.h"

#include "core/services/communication/communication_config.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_values.h"

#include <QDebug>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <set>

namespace veltra::ai {

namespace {

// Null stands alike for a document that is no object, an absent key and an explicit null, so the
// helpers below need one test. The pointer leads into `json` and holds only as long as that object
// lives unchanged.
const Json *aiSettingsValue(const Json &json, const char *key)
{
    if (!json.is_object()) {
        return nullptr;
    }
    const auto it = json.find(key);
    return it == json.end() || it->is_null() ? nullptr : &*it;
}

// The type is tested before get, which throws in nlohmann/json on a mismatch. A number stored
// under a text key therefore gives the fallback and is not turned into text.
QString aiSettingsText(const Json &json, const char *key, const QString &fallback)
{
    const Json *value = aiSettingsValue(json, key);
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : fallback;
}

bool aiSettingsFlag(const Json &json, const char *key, bool fallback)
{
    const Json *value = aiSettingsValue(json, key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

// Any stored number as an integer, the fraction dropped.
int aiSettingsInt(const Json &json, const char *key, int fallback)
{
    const Json *value = aiSettingsValue(json, key);
    if (!value || !value->is_number()) {
        return fallback;
    }
    // Fractions take their own path because converting a double outside the int range is undefined
    // in C++. 2048.9 becomes 2048, while 1e12 gives the fallback.
    if (value->is_number_float()) {
        const double number = std::trunc(value->get<double>());
        if (!std::isfinite(number) || number > std::numeric_limits<int>::max()
            || number < std::numeric_limits<int>::min()) {
            return fallback;
        }
        return int(number);
    }
    // Whole numbers are held to the int range and do not fall back: 5000000000 reads as
    // 2147483647, though the same amount stored as 5e9 takes the branch above and gives the
    // fallback.
    return int(std::clamp<qint64>(value->get<qint64>(), std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

double aiSettingsDouble(const Json &json, const char *key, double fallback)
{
    const Json *value = aiSettingsValue(json, key);
    return value && value->is_number() ? value->get<double>() : fallback;
}

} // namespace

AiSettings AiSettings::fromJson(const Json &json)
{
    // The untouched default object supplies the fallbacks, so the field initialisers in the header
    // remain the one place where those defaults are set.
    const AiSettings d;
    AiSettings s;
    s.providerId = AiProviderIds::fromName(aiSettingsText(json, "providerId", QString())).value_or(AiProviderId::mock);
    s.model = aiSettingsText(json, "model", d.model);
    s.temperature = aiSettingsDouble(json, "temperature", d.temperature);
    s.maxTokens = aiSettingsInt(json, "maxTokens", d.maxTokens);
    s.streaming = aiSettingsFlag(json, "streaming", d.streaming);
    s.safetyEnabled = aiSettingsFlag(json, "safetyEnabled", d.safetyEnabled);
    s.loggingEnabled = aiSettingsFlag(json, "loggingEnabled", d.loggingEnabled);
    s.dailyRequestLimit = aiSettingsInt(json, "dailyRequestLimit", d.dailyRequestLimit);
    s.dailyTokenLimit = aiSettingsInt(json, "dailyTokenLimit", d.dailyTokenLimit);
    s.geminiApiKeyPlaceholder = aiSettingsText(json, "geminiApiKeyPlaceholder", d.geminiApiKeyPlaceholder);
    s.openAiApiKeyPlaceholder = aiSettingsText(json, "openAiApiKeyPlaceholder", d.openAiApiKeyPlaceholder);
    s.anthropicApiKeyPlaceholder = aiSettingsText(json, "anthropicApiKeyPlaceholder", d.anthropicApiKeyPlaceholder);
    s.deepSeekApiKeyPlaceholder = aiSettingsText(json, "deepSeekApiKeyPlaceholder", d.deepSeekApiKeyPlaceholder);
    // A stamp that cannot be read leaves `updatedAt` unset and does not fail the whole document.
    if (const Json *stamp = aiSettingsValue(json, "updatedAt")) {
        if (const auto timestamp = platform::cloud::asTimestamp(*stamp)) {
            s.updatedAt = timestamp->toDateTime();
        }
    }
    if (const Json *editor = aiSettingsValue(json, "updatedBy"); editor && editor->is_string()) {
        s.updatedBy = QString::fromStdString(editor->get<std::string>());
    }
    return s;
}

Json AiSettings::toJson() const
{
    Json json = Json::object();
    json["providerId"] = AiProviderIds::name(providerId).toStdString();
    json["model"] = model.toStdString();
    json["temperature"] = temperature;
    json["maxTokens"] = maxTokens;
    json["streaming"] = streaming;
    json["safetyEnabled"] = safetyEnabled;
    json["loggingEnabled"] = loggingEnabled;
    json["dailyRequestLimit"] = dailyRequestLimit;
    json["dailyTokenLimit"] = dailyTokenLimit;
    // These four are written from the constants and fromJson does not read them back. Editing them
    // in a document does not change where keyReference points.
    json["geminiApiKeyRef"] = kGeminiKeyRef;
    json["openAiApiKeyRef"] = kOpenAiKeyRef;
    json["anthropicApiKeyRef"] = kAnthropicKeyRef;
    json["deepSeekApiKeyRef"] = kDeepSeekKeyRef;
    json["geminiApiKeyPlaceholder"] = geminiApiKeyPlaceholder.toStdString();
    json["openAiApiKeyPlaceholder"] = openAiApiKeyPlaceholder.toStdString();
    json["anthropicApiKeyPlaceholder"] = anthropicApiKeyPlaceholder.toStdString();
    json["deepSeekApiKeyPlaceholder"] = deepSeekApiKeyPlaceholder.toStdString();
    if (updatedBy) {
        json["updatedBy"] = updatedBy->toStdString();
    }
    return json;
}

// The editor is replaced even by none, so a call without one clears the editor of the earlier
// save. The local time set here stays in memory, since toJson leaves it out.
AiSettings AiSettings::copyWith(std::optional<QString> editor) const
{
    AiSettings copy = *this;
    copy.updatedBy = std::move(editor);
    copy.updatedAt = Clock::instance().now();
    return copy;
}

bool AiSettings::isPlaceholderKey(const QString &key)
{
    // Trimming and upper-casing come first, so " your_key " is recognised as a placeholder just
    // like "YOUR_KEY".
    const QString upper = key.trimmed().toUpper();
    return upper.isEmpty() || upper.contains(QLatin1String("YOUR_")) || upper.contains(QLatin1String("PLACEHOLDER"));
}

QString AiSettings::keyReference(AiProviderId id)
{
    switch (id) {
    case AiProviderId::gemini:
        return QString::fromLatin1(kGeminiKeyRef);
    case AiProviderId::openAi:
        return QString::fromLatin1(kOpenAiKeyRef);
    case AiProviderId::anthropic:
        return QString::fromLatin1(kAnthropicKeyRef);
    case AiProviderId::deepSeek:
        return QString::fromLatin1(kDeepSeekKeyRef);
    // These two work without a key. They are listed instead of caught by a default label, so that
    // a compiler with switch warnings on can point out a newly added provider here.
    case AiProviderId::future:
    case AiProviderId::mock:
        break;
    }
    return {};
}

QString AiSettings::keyText(AiProviderId id) const
{
    switch (id) {
    case AiProviderId::gemini:
        return geminiApiKeyPlaceholder;
    case AiProviderId::openAi:
        return openAiApiKeyPlaceholder;
    case AiProviderId::anthropic:
        return anthropicApiKeyPlaceholder;
    case AiProviderId::deepSeek:
        return deepSeekApiKeyPlaceholder;
    case AiProviderId::future:
    case AiProviderId::mock:
        break;
    }
    return {};
}

QString resolveProviderKey(const AiSettings &settings, AiProviderId id, const platform::Preferences *preferences)
{
    const QString reference = AiSettings::keyReference(id);
    if (reference.isEmpty()) {
        return {};
    }
    if (!AiSettings::isPlaceholderKey(settings.keyText(id))) {
        // The set lasts as long as the process and is shared by all schools, so the note appears
        // once for each provider. It names the provider and the reference but leaves out the text
        // that was found.
        static std::set<AiProviderId> noted;
        if (noted.insert(id).second) {
            qWarning().noquote() << QStringLiteral("[AI] The AI settings hold a key text for %1; it is not used. "
                                                   "Keys come from %2.")
                                        .arg(AiProviderIds::name(id), reference);
        }
    }
    const auto key = communication::resolveSecretReference(reference, preferences);
    // A placeholder behind the reference counts as no key, just as one in the document does, so it
    // is not passed on as a live key.
    return key && !AiSettings::isPlaceholderKey(*key) ? *key : QString();
}

} // namespace veltra::ai
