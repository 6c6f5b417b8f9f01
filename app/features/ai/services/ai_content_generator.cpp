/*
 * Generates school texts such as homework, notices and lesson plans with the configured language
 * model and hands them out as a stream of events. Each run is a detached coroutine that loads the
 * settings, picks a provider, checks the quota, builds the prompts, asks the model and logs the
 * usage, in that order; without a live provider or with a refused quota it ends early. The
 * coroutine and the subscription share one state object, through which pieces flow to the listener
 * and cancellation flows back. A single table supplies the names, labels and instructions used in
 * prompts and logs.
 */
#include "features/ai/services/ai_content_generator.h"

#include "features/ai/services/ai_answer.h"
#include "features/ai/services/ai_prompts.h"
#include "features/ai/services/ai_providers.h"
#include "features/ai/services/ai_settings.h"
#include "features/ai/services/ai_settings_repository.h"
#include "features/ai/services/ai_usage.h"
#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"

#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <QRegularExpression>

namespace veltra::ai {

// Held by shared pointer, so a running generation keeps its services alive even when the service
// object itself is gone.
struct AiContentGeneratorService::Parts
{
    std::shared_ptr<AiSettingsRepository> settings;
    std::shared_ptr<AiPromptRepository> prompts;
    std::shared_ptr<AiUsageAnalyticsService> usage;
    std::shared_ptr<AiQuotaService> quota;
    AiProviderFactories factories;
    std::shared_ptr<platform::Preferences> preferences;
};

namespace {

// `name` is the identifier used in request metadata and in the usage feature; `label` and
// `instruction` are worded into the prompts.
struct GenTypeText
{
    AiContentType type;
    const char *name;
    const char *label;
    const char *instruction;
};

// Rows must stand in the order of the AiContentType values, counted from 0, because name, label
// and instruction find their row by int(type). A new type needs its row at the matching position.
const GenTypeText kGenTypes[] = {
    {AiContentType::homework, "homework", "Homework",
     "Generate clear, age-appropriate homework with objectives, tasks, and due guidance."},
    {AiContentType::circular, "circular", "Circular", "Write a formal school circular suitable for parents and staff."},
    {AiContentType::notice, "notice", "Notice", "Write a concise school notice for the notice board."},
    {AiContentType::sms, "sms", "SMS", "Write a short SMS under 160 characters for parents."},
    {AiContentType::whatsapp, "whatsapp", "WhatsApp Message", "Write a friendly WhatsApp message for parents/students."},
    {AiContentType::email, "email", "Email", "Write a professional school email with subject and body."},
    {AiContentType::assignment, "assignment", "Assignment", "Generate a structured classroom assignment with rubric hints."},
    {AiContentType::questionPaper, "questionPaper", "Question Paper",
     "Generate a balanced question paper with sections and marks."},
    {AiContentType::lessonPlan, "lessonPlan", "Lesson Plan", "Generate a lesson plan with objectives, activities, assessment."},
    {AiContentType::reportCardRemarks, "reportCardRemarks", "Report Card Remarks",
     "Write constructive, personalized report card remarks."},
};

using GenState = AiStreamedAnswer<AiGenerationEvent>;

// Takes its arguments by value, so the coroutine frame owns them across every co_await while the
// task runs detached. Each return path first calls `finish`, which tells the listener that the run
// is over.
QCoro::Task<> genRun(std::shared_ptr<AiContentGeneratorService::Parts> parts, AiContentType type, QString request,
                     auth::AppUser user, AiContentGeneratorService::Context context, std::shared_ptr<GenState> state)
{
    // An empty school id counts as no school, so settings, quota, prompt and usage all see the
    // same form.
    const std::optional<QString> school = user.schoolId && !user.schoolId->isEmpty() ? user.schoolId : std::nullopt;
    const QString roleName = auth::UserRoleX::storedText(user.role);

    const auto loaded = co_await parts->settings->get(school);
    // Settings that can't be loaded don't stop the run; the defaults take their place.
    const AiSettings settings = loaded ? *loaded : AiSettings::defaults();
    const AiProviderRegistry registry = buildDefaultAiRegistry(settings, parts->factories, parts->preferences.get());
    const std::shared_ptr<AiLlmProvider> provider = chooseAiProvider(registry, settings);
    if (!isLiveAiProvider(*provider)) {
        state->finish(noLanguageModelMessage());
        co_return;
    }
    // Comes before the prompt lookup and the asking, so a refused run makes no model call and logs
    // no usage.
    const AiQuotaCheck allowed = co_await parts->quota->check(QStringLiteral("ai_generator"), school, settings,
                                                              user.role == auth::UserRole::superAdmin);
    if (!allowed.allowed) {
        state->finish(allowed.reason.value_or(QStringLiteral("AI quota exceeded")));
        co_return;
    }

    const QString base = co_await parts->prompts->resolveSystemPrompt(roleName, school);
    AiCompletionRequest ask;
    ask.messages.push_back({QStringLiteral("user"), AiContentGeneratorService::userTurnFor(type, request, context)});
    ask.systemPrompt = AiContentGeneratorService::systemPromptFor(base, type);
    ask.model = settings.model;
    ask.temperature = settings.temperature;
    ask.maxTokens = settings.maxTokens;
    ask.metadata = Json {{"feature", "generator"}, {"type", AiContentTypeX::name(type).toStdString()}};

    // Started after the settings, quota and prompt lookups, so the logged latency leaves them out.
    QElapsedTimer stopwatch;
    stopwatch.start();
    // Named before the co_await: a braced temporary inside one is destroyed twice by GCC 12.
    AiAskHooks hooks {[state](const QString &delta) { state->piece(delta); }, [state] { return state->cancelled; },
                      [state](providers::StreamSubscription running) { state->answer = std::move(running); }};
    const AiAnswer answer = co_await askAiProvider(provider, ask, settings.streaming, std::move(hooks));
    std::optional<QString> failure;
    if (answer.error) {
        failure = QStringLiteral("Generation failed: ") + *answer.error;
    }
    if (settings.loggingEnabled) {
        // On failure the error text stands in for the answer, so the estimate below still has
        // words to count.
        const QString buffer = answer.error ? *failure : answer.text;
        // Without a reported count, words separated by white space stand in for tokens:
        // "Generation failed: Cancelled" counts as 3.
        const int completion = answer.completionTokens != 0
            ? answer.completionTokens
            : int(buffer.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size());
        // A prompt count of 0 is logged as 80, also for a cancelled stream, which brings no
        // counts. The event gets the plain error, without the "Generation failed: " prefix the
        // listener sees.
        const AiUsageEvent event = aiUsageEventOf(*provider, settings, user.uid, school, stopwatch.elapsed(),
                                                  answer.promptTokens == 0 ? 80 : answer.promptTokens, completion,
                                                  answer.error, QStringLiteral("generator_") + AiContentTypeX::name(type),
                                                  *parts->quota);
        const auto logged = co_await parts->usage->log(event);
        // A usage record that can't be stored turns a good generation into a failed one, after its
        // text has already gone out; an earlier failure keeps its own message.
        if (!logged && !failure) {
            failure = logged.error().message();
        }
    }
    // Sent after logging, so the listener's last event waits for the usage record.
    state->finish(failure);
}

} // namespace

QString AiContentTypeX::name(AiContentType type)
{
    return QString::fromLatin1(kGenTypes[int(type)].name);
}

QString AiContentTypeX::label(AiContentType type)
{
    return QString::fromLatin1(kGenTypes[int(type)].label);
}

QString AiContentTypeX::instruction(AiContentType type)
{
    return QString::fromLatin1(kGenTypes[int(type)].instruction);
}

const std::vector<AiContentType> &AiContentTypeX::all()
{
    // Built once, on the first call, in the order of the table.
    static const std::vector<AiContentType> types = [] {
        std::vector<AiContentType> out;
        for (const GenTypeText &t : kGenTypes) {
            out.push_back(t.type);
        }
        return out;
    }();
    return types;
}

// Finds a type by looking for keywords anywhere in the lowercased text; part of a word is enough,
// so "Homework" matches "home".
AiContentType AiContentTypeX::fromQuery(const QString &text)
{
    const QString q = text.toLower();
    struct Rule
    {
        // Places a rule doesn't fill are null, and the loop below skips them.
        const char *words[3];
        AiContentType type;
    };
    // The first matching rule wins, so the order decides when several fit: "Exam notice" gives
    // notice, whose rule stands before the one with "exam".
    static const Rule rules[] = {
        {{"home"}, AiContentType::homework},
        {{"circular"}, AiContentType::circular},
        {{"notice"}, AiContentType::notice},
        {{"sms"}, AiContentType::sms},
        {{"whatsapp", "wa"}, AiContentType::whatsapp},
        {{"email", "mail"}, AiContentType::email},
        {{"assign"}, AiContentType::assignment},
        {{"question", "exam", "paper"}, AiContentType::questionPaper},
        {{"lesson"}, AiContentType::lessonPlan},
        {{"remark", "report"}, AiContentType::reportCardRemarks},
    };
    for (const Rule &rule : rules) {
        for (const char *word : rule.words) {
            if (word && q.contains(QLatin1String(word))) {
                return rule.type;
            }
        }
    }
    // Text without a keyword, an empty one included, falls back to homework.
    return AiContentType::homework;
}

AiContentGeneratorService::AiContentGeneratorService(std::shared_ptr<AiSettingsRepository> settings,
                                                     std::shared_ptr<AiPromptRepository> prompts,
                                                     std::shared_ptr<AiUsageAnalyticsService> usage,
                                                     std::shared_ptr<AiQuotaService> quota, AiProviderFactories factories,
                                                     std::shared_ptr<platform::Preferences> preferences)
    : m_parts(std::make_shared<Parts>(Parts {std::move(settings), std::move(prompts), std::move(usage), std::move(quota),
                                             std::move(factories), std::move(preferences)}))
{
}

QString AiContentGeneratorService::systemPromptFor(const QString &basePrompt, AiContentType type)
{
    return basePrompt + QStringLiteral("\n\nYou are the Veltra School ERP Content Generator.\nContent type: ")
        + AiContentTypeX::label(type) + QStringLiteral("\nInstructions: ") + AiContentTypeX::instruction(type)
        + QStringLiteral("\nOutput markdown only. Be practical for Indian K-12 schools.\n");
}

QString AiContentGeneratorService::userTurnFor(AiContentType type, const QString &request, const Context &context)
{
    QStringList lines;
    for (const auto &[key, value] : context) {
        // A blank value is left out, but a kept one is written untrimmed: class "5" with a blank
        // subject gives just "- class: 5".
        if (!value.trimmed().isEmpty()) {
            lines << QStringLiteral("- ") + key + QStringLiteral(": ") + value;
        }
    }
    const QString contextText = lines.join(QLatin1Char('\n'));
    // The "Context:" heading appears only when at least one line was kept.
    return QStringLiteral("Generate ") + AiContentTypeX::label(type) + QStringLiteral(" content.\n\nUser request:\n") + request
        + QStringLiteral("\n\n") + (contextText.isEmpty() ? QString() : QStringLiteral("Context:\n") + contextText)
        + QStringLiteral("\n");
}

// Copies all that a run needs into the stream, so neither the service nor the caller's arguments
// have to outlive this call.
providers::Stream<AiGenerationEvent> AiContentGeneratorService::generate(AiContentType type, QString request,
                                                                         auth::AppUser user, Context context)
{
    using GenStream = providers::Stream<AiGenerationEvent>;
    const auto parts = m_parts;
    // The error handler stays unused: failures reach the listener as the error of the last event,
    // through `finish`.
    return GenStream([parts, type, request, user, context](GenStream::DataHandler onData, GenStream::ErrorHandler) {
        auto state = std::make_shared<GenState>();
        state->onData = std::move(onData);
        fireAndForget(genRun(parts, type, request, user, context, state), QStringLiteral("AiContentGenerator"));
        return providers::StreamSubscription([state] {
            // The flag goes up first, so anything emitted while the stream is being cancelled is
            // already dropped by `piece` and `finish`. It also ends the polling in askAiProvider,
            // after which genRun still logs the usage if logging is on.
            state->cancelled = true;
            state->answer.cancel();
        });
    });
}

const providers::Provider<std::shared_ptr<AiContentGeneratorService>> aiContentGeneratorServiceProvider {
    "aiContentGeneratorServiceProvider", [](providers::Ref &ref) {
        // A newly built service doesn't disturb generations already running, which keep the Parts
        // they began with.
        return std::make_shared<AiContentGeneratorService>(
            ref.watch(aiSettingsRepositoryProvider), ref.watch(aiPromptRepositoryProvider),
            ref.watch(aiUsageAnalyticsServiceProvider), ref.watch(aiQuotaServiceProvider),
            ref.watch(aiProviderFactoriesProvider), ref.watch(auth::authPreferencesProvider));
    }};

} // namespace veltra::ai
