#pragma once

#include "core/providers/provider.h"
#include "core/providers/stream.h"
#include "features/ai/services/ai_provider_registry.h"
#include "features/ai/services/ai_services_fwd.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veltra::ai {

enum class AiContentType {
    homework,
    circular,
    notice,
    sms,
    whatsapp,
    email,
    assignment,
    questionPaper,
    lessonPlan,
    reportCardRemarks,
};

struct AiContentTypeX
{
    static QString name(AiContentType type);
    static QString label(AiContentType type);
    static QString instruction(AiContentType type);
    static const std::vector<AiContentType> &all();
    // The type a free text asks for, by the first keyword found (homework when none).
    static AiContentType fromQuery(const QString &text);
};

// What the generator sends to the screen: text pieces, then one last event with `done` set that carries the
// failure or refusal ("Generation failed: ...", the daily limit, no configured model), shown as an error
// and never as generated text.
struct AiGenerationEvent
{
    QString delta;
    bool done = false;
    std::optional<QString> error;
};

// Writes school texts (homework, circulars, SMS, ...) with the school's language model. The provider, the
// system prompt, the daily limit and the usage event are those of the chat; nothing generated is stored.
class AiContentGeneratorService
{
public:
    // Context entries: key and value, in order; blank values are left out.
    using Context = std::vector<std::pair<QString, QString>>;

    AiContentGeneratorService(std::shared_ptr<AiSettingsRepository> settings, std::shared_ptr<AiPromptRepository> prompts,
                              std::shared_ptr<AiUsageAnalyticsService> usage, std::shared_ptr<AiQuotaService> quota,
                              AiProviderFactories factories, std::shared_ptr<platform::Preferences> preferences);

    providers::Stream<AiGenerationEvent> generate(AiContentType type, QString request, auth::AppUser user, Context context);

    // The system prompt's addition and the user turn of a request.
    static QString systemPromptFor(const QString &basePrompt, AiContentType type);
    static QString userTurnFor(AiContentType type, const QString &request, const Context &context);

    struct Parts;

private:
    std::shared_ptr<Parts> m_parts;
};

extern const providers::Provider<std::shared_ptr<AiContentGeneratorService>> aiContentGeneratorServiceProvider;

} // namespace veltra::ai
