/*
 * Writes a management report by giving a language model the figures of one area of the school.
 * generateReport loads the settings, chooses a provider, gathers figures, checks the quota and
 * builds the prompt before it calls the model, and each of the checks can end the run before that
 * call. The outcome is then logged if the settings ask for it. Wording for the report types comes
 * from one table, which also supplies the list of types.
 */
#include "features/ai/services/ai_reports_service.h"

#include "features/ai/services/ai_answer.h"
#include "features/ai/services/ai_prompts.h"
#include "features/ai/services/ai_settings.h"
#include "features/ai/services/ai_settings_repository.h"
#include "features/ai/services/ai_usage.h"
#include "core/session/app_user.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/number_text.h"

#include <nlohmann/json.hpp>

#include <QElapsedTimer>

namespace veltra::ai {

struct AiReportsService::Parts
{
    std::shared_ptr<AiSettingsRepository> settings;
    std::shared_ptr<AiPromptRepository> prompts;
    std::shared_ptr<AiUsageAnalyticsService> usage;
    std::shared_ptr<AiQuotaService> quota;
    AiProviderFactories factories;
    std::shared_ptr<platform::Preferences> preferences;
    FiguresSource figures;
};

namespace {

struct ReportTypeText
{
    AiReportType type;
    const char *name;
    const char *title;
    const char *focus;
};

// The lookups below use the enum value as the index, so the rows must stand in the order of
// AiReportType, without gaps. A row out of place would give a type another one's title and focus.
const ReportTypeText kReportTypes[] = {
    {AiReportType::attendance, "attendance", "Attendance Report", "attendance, absentees, trends"},
    {AiReportType::performance, "performance", "Performance Report", "exam results, weak areas, toppers"},
    {AiReportType::fees, "fees", "Fee Report", "collection, pending, defaulters"},
    {AiReportType::transport, "transport", "Transport Report", "routes, occupancy, safety"},
    {AiReportType::inventory, "inventory", "Inventory Report", "stock levels, shortages, vendors"},
    {AiReportType::admissions, "admissions", "Admission Report", "enquiries, conversion, pipeline"},
    {AiReportType::hr, "hr", "HR Report", "headcount, leave, attrition"},
    {AiReportType::payroll, "payroll", "Payroll Report", "salary register, PF/ESI, net payouts"},
};

// Strings are used as they are, because dump would put them in quotes. Other values that are not
// floating-point numbers appear as JSON text: 12 as "12", true as "true".
QString reportValueText(const Json &value)
{
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_number_float()) {
        return doubleToText(value.get<double>());
    }
    return QString::fromStdString(value.dump());
}

} // namespace

QString AiReportTypeX::name(AiReportType type)
{
    return QString::fromLatin1(kReportTypes[int(type)].name);
}

QString AiReportTypeX::title(AiReportType type)
{
    return QString::fromLatin1(kReportTypes[int(type)].title);
}

QString AiReportTypeX::focus(AiReportType type)
{
    return QString::fromLatin1(kReportTypes[int(type)].focus);
}

const std::vector<AiReportType> &AiReportTypeX::all()
{
    // Taken from the table once, on the first call, so the list and the texts cannot drift apart.
    static const std::vector<AiReportType> types = [] {
        std::vector<AiReportType> out;
        for (const ReportTypeText &t : kReportTypes) {
            out.push_back(t.type);
        }
        return out;
    }();
    return types;
}

AiReportsService::AiReportsService(std::shared_ptr<AiSettingsRepository> settings, std::shared_ptr<AiPromptRepository> prompts,
                                   std::shared_ptr<AiUsageAnalyticsService> usage, std::shared_ptr<AiQuotaService> quota,
                                   AiProviderFactories factories, std::shared_ptr<platform::Preferences> preferences,
                                   FiguresSource figures)
    : m_parts(std::make_shared<Parts>(Parts {std::move(settings), std::move(prompts), std::move(usage), std::move(quota),
                                             std::move(factories), std::move(preferences), std::move(figures)}))
{
}

// For fees and the period "July" the turn opens with "Generate an executive Fee Report for period:
// July." The metrics text goes in unchanged, one figure per line.
QString AiReportsService::userTurnFor(AiReportType type, const QString &period, const QString &metricsText)
{
    return QStringLiteral("Generate an executive ") + AiReportTypeX::title(type) + QStringLiteral(" for period: ") + period
        + QStringLiteral(".\nFocus: ") + AiReportTypeX::focus(type) + QStringLiteral("\nMetrics:\n") + metricsText
        + QStringLiteral("\n\nStructure:\n1. Executive summary\n2. Key KPIs\n3. Risks / exceptions\n4. Recommended actions\n");
}

QCoro::Task<Result<QString>> AiReportsService::generateReport(AiReportType type, QString period, Json metrics,
                                                              auth::AppUser user)
{
    // The coroutine keeps its own reference to the parts, so they outlive the service if it is
    // destroyed while a call is awaited.
    const auto parts = m_parts;
    // An empty school id is treated like a missing one, so the later steps have a single case for
    // "no school".
    const std::optional<QString> school = user.schoolId && !user.schoolId->isEmpty() ? user.schoolId : std::nullopt;

    const auto loaded = co_await parts->settings->get(school);
    // Settings that cannot be read do not end the run; the defaults take their place.
    const AiSettings settings = loaded ? *loaded : AiSettings::defaults();
    const AiProviderRegistry registry = buildDefaultAiRegistry(settings, parts->factories, parts->preferences.get());
    const std::shared_ptr<AiLlmProvider> provider = chooseAiProvider(registry, settings);
    // Checked before any figures are read or quota is asked for, so a simulated reply is never
    // returned as a report.
    if (!isLiveAiProvider(*provider)) {
        co_return std::unexpected(GenericFailure(noLanguageModelMessage()));
    }

    // The figures asked for, or else the school's own; never made-up ones.
    QStringList lines;
    // Anything but a JSON object adds no lines, which leads to the school's own figures below. An
    // entry such as "present" with 412 becomes "present: 412".
    if (metrics.is_object()) {
        for (auto it = metrics.begin(); it != metrics.end(); ++it) {
            lines << QString::fromStdString(it.key()) + QStringLiteral(": ") + reportValueText(*it);
        }
    }
    // Figures from the caller win: the source is asked only when there are none, and only for a
    // known school.
    if (lines.isEmpty() && parts->figures && school) {
        const auto figures = co_await parts->figures(type, *school);
        for (const auto &[label, value] : figures) {
            lines << label + QStringLiteral(": ") + value;
        }
    }
    // Without figures the run stops before the quota check and the model call.
    if (lines.isEmpty()) {
        co_return std::unexpected(GenericFailure(QStringLiteral("No figures available for this report yet")));
    }
    // Reports count against the school's daily requests like the chat and the generator.
    const AiQuotaCheck allowed = co_await parts->quota->check(QStringLiteral("ai_reports"), school, settings,
                                                              user.role == auth::UserRole::superAdmin);
    if (!allowed.allowed) {
        co_return std::unexpected(GenericFailure(allowed.reason.value_or(QStringLiteral("AI quota exceeded"))));
    }

    const QString base = co_await parts->prompts->resolveSystemPrompt(auth::UserRoleX::storedText(user.role), school);
    AiCompletionRequest ask;
    ask.messages.push_back({QStringLiteral("user"), userTurnFor(type, period, lines.join(QLatin1Char('\n')))});
    // The report instruction comes after the resolved prompt, so the role's and the school's texts
    // stay in force.
    ask.systemPrompt = base + QStringLiteral("\nYou write concise ERP management reports in markdown.");
    ask.model = settings.model;
    ask.temperature = 0.4;
    ask.maxTokens = settings.maxTokens;
    ask.metadata = Json {{"feature", "ai_reports"}, {"type", AiReportTypeX::name(type).toStdString()}};

    QElapsedTimer stopwatch;
    // Started just before the model call, so the latency leaves out the loading of settings,
    // figures and prompts.
    stopwatch.start();
    const AiCompletionResult result = co_await provider->complete(ask);
    const qint64 latency = stopwatch.elapsed();
    std::optional<QString> error = result.error;
    // A blank answer is made an error before logging, so the usage event records it as a failure
    // too. The trimming serves only this test; a good answer is returned untrimmed.
    if (!error && result.text.trimmed().isEmpty()) {
        error = QStringLiteral("The language model gave an empty answer");
    }
    if (settings.loggingEnabled) {
        const AiUsageEvent event = aiUsageEventOf(*provider, settings, user.uid, school, latency, result.promptTokens,
                                                  result.completionTokens, error,
                                                  QStringLiteral("report_") + AiReportTypeX::name(type), *parts->quota);
        const auto logged = co_await parts->usage->log(event);
        // A failed log write fails the report only when the model call itself succeeded. Otherwise
        // the model's error is the one returned below.
        if (!logged && !error) {
            co_return std::unexpected(ServerFailure(logged.error().message()));
        }
    }
    if (error) {
        co_return std::unexpected(ServerFailure(QStringLiteral("Report generation failed: ") + *error));
    }
    co_return result.text;
}

} // namespace veltra::ai
