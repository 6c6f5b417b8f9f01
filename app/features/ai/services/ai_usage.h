#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/providers/stream.h"
#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {
class DocumentStore;
class IdentityService;
}

namespace veltra::ai {

struct AiSettings;

// One assistant request as "ai_usage_events" keeps it.
struct AiUsageEvent
{
    static constexpr const char *kCollection = "ai_usage_events";

    // The document id; empty before writing.
    QString id;
    QString providerId = QStringLiteral("mock");
    QString model;
    QString userId;
    std::optional<QString> schoolId;
    qint64 latencyMs = 0;
    int promptTokens = 0;
    int completionTokens = 0;
    bool success = true;
    std::optional<QString> error;
    QString feature = QStringLiteral("chat");
    QDateTime createdAt;
    double estimatedCostUsd = 0.0;
    bool simulated = false;

    // Missing keys read as the defaults above; "createdAt" from a cloud time stamp, else now.
    static AiUsageEvent fromJson(const QString &id, const Json &data);
    // The document, with "totalTokens"; "schoolId" and "error" left out when absent.
    Json toJson() const;
};

struct AiQuotaCheck
{
    bool allowed = true;
    std::optional<QString> reason;

    static AiQuotaCheck ok() { return {}; }
    static AiQuotaCheck deny(QString reason) { return {false, std::move(reason)}; }
};

// US dollars per million tokens, by provider name. Anthropic's and DeepSeek's list prices are settings
// (VELTRA_AI_ANTHROPIC_USD_PER_MTOK_IN / _OUT, VELTRA_AI_DEEPSEEK_USD_PER_MTOK_IN / _OUT).
struct AiPriceTable
{
    double openAiIn = 0.15;
    double openAiOut = 0.60;
    double geminiIn = 0.075;
    double geminiOut = 0.30;
    double anthropicIn = 3.0;
    double anthropicOut = 15.0;
    double deepSeekIn = 0.14;
    double deepSeekOut = 0.28;

    static AiPriceTable fromEnvironment();
    // prompt / 1e6 x input price + completion / 1e6 x output price; 0 for providers without a price.
    double estimateCostUsd(const QString &provider, qint64 promptTokens, qint64 completionTokens) const;
};

// Writes and reads the usage events.
class AiUsageAnalyticsService
{
public:
    explicit AiUsageAnalyticsService(std::shared_ptr<platform::DocumentStore> documents);
    virtual ~AiUsageAnalyticsService() = default;

    // Adds one event with a generated id; write errors come back.
    virtual QCoro::Task<Result<void>> log(AiUsageEvent event);
    // The latest 50 events, newest first; only the school's when one is given.
    providers::Stream<std::vector<AiUsageEvent>> watch(std::optional<QString> schoolId);
    // Requests, tokens, errors, mean latency, cost, simulated count and counts by provider and feature over
    // at most 500 events; zeros and empty maps when they cannot be read.
    QCoro::Task<Json> summarize(std::optional<QString> schoolId);
    // The summary of those events (all zeros and empty maps for none).
    static Json summaryOf(const std::vector<AiUsageEvent> &events);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
};

// The daily request limit of a school. Today's requests are the reservations on the school's counter of the
// day ("ai_usage_counters/<school>_<yyyy-MM-dd>"): the check reads it and takes one request in one
// transaction, so that two requests at the last slot get one refusal. The usage events are not counted
// (any member may add events of its own; the access rules hold the counter, not the events).
class AiQuotaService
{
public:
    static constexpr const char *kCounterCollection = "ai_usage_counters";

    // `identity` names the caller whose own reservations the counter keeps (a member's share of the day).
    AiQuotaService(std::shared_ptr<platform::DocumentStore> documents, AiPriceTable prices = {},
                   std::shared_ptr<platform::IdentityService> identity = nullptr);
    // `callerUid` answers the caller's uid at each check.
    AiQuotaService(std::shared_ptr<platform::DocumentStore> documents, AiPriceTable prices,
                   std::function<QString()> callerUid);
    virtual ~AiQuotaService() = default;

    // Allowed with the bypass, without a limit (0 or less) or below it; otherwise refused with the count
    // and the limit. Reserving that fails refuses with "Usage limit check failed".
    virtual QCoro::Task<AiQuotaCheck> check(QString feature, std::optional<QString> schoolId, AiSettings settings,
                                            bool bypass);
    // Usage events of the school since local midnight; 0 without a school. What the log holds, not the
    // day's count that `check` holds the limit to.
    QCoro::Task<Result<qint64>> countTodayRequests(std::optional<QString> schoolId);
    double estimateCostUsd(const QString &provider, qint64 promptTokens, qint64 completionTokens) const;

    static QString counterPath(const QString &schoolId, const QDate &day);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    AiPriceTable m_prices;
    std::function<QString()> m_callerUid;
};

extern const providers::Provider<std::shared_ptr<AiUsageAnalyticsService>> aiUsageAnalyticsServiceProvider;
extern const providers::Provider<std::shared_ptr<AiQuotaService>> aiQuotaServiceProvider;
// The usage summary of the signed-in user's school (of every school for a user without one); the summary of
// no events while nobody is signed in. Disposed when no screen watches it.
extern const providers::FutureProvider<Json> aiUsageSummaryProvider;

} // namespace veltra::ai
