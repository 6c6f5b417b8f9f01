#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "features/ai/domain/ai_analytics_service.h"
#include "features/ai/domain/ai_decision_support_engine.h"
#include "features/analytics/domain/executive_analytics_bundle.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veltra {
class Clock;
}

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::analytics {
class ExecutiveAnalyticsService;
}

namespace veltra::ai {

struct AiDecisionSupportSnapshot
{
    analytics::ExecutiveAnalyticsBundle bundle;
    std::vector<AiAdvisoryItem> items;
    std::vector<std::pair<QString, QString>> summaries;
    std::vector<AiPrediction> predictions;
    QString disclaimer;
    // The counts the predictions were fed ("feePendingCount", ...); a count without data is null.
    Json metrics;

    std::vector<AiAdvisoryItem> risks() const;
    std::vector<AiAdvisoryItem> recommendations() const;
    std::vector<AiAdvisoryItem> insights() const;
};

// Everything the decision-support and AI-analytics screens show for one school: the monthly executive
// bundle, the engine's advisories and summaries, and the predictions fed with counts from the school's own
// records. Reads only.
class AiDecisionSupportService
{
public:
    AiDecisionSupportService(std::shared_ptr<analytics::ExecutiveAnalyticsService> analytics,
                             std::shared_ptr<platform::DocumentStore> store, std::shared_ptr<Clock> clock = {});

    // Without a school: the zero bundle, read from nothing, and the advisories of a bundle without figures.
    QCoro::Task<AiDecisionSupportSnapshot> load(QString schoolId);

    // The counts behind the predictions: fee accounts of the school with an amount pending (null without fee
    // accounts), students under 75 % attendance this month (null when nothing was marked this month),
    // "weakStudentCount" from the bundle's fail rate (null without marks), "lowStockItems" from the bundle,
    // and no teacher load or open leads (null: nothing in the system records them as counts).
    QCoro::Task<Json> derivedMetrics(QString schoolId, analytics::ExecutiveAnalyticsBundle bundle);

private:
    std::shared_ptr<analytics::ExecutiveAnalyticsService> m_analytics;
    std::shared_ptr<platform::DocumentStore> m_store;
    std::shared_ptr<Clock> m_clock;
};

extern const providers::Provider<std::shared_ptr<AiAnalyticsService>> aiAnalyticsServiceProvider;
extern const providers::Provider<std::shared_ptr<AiDecisionSupportService>> aiDecisionSupportServiceProvider;
// The snapshot of the school in scope (the empty school without one); disposed when no screen watches it.
extern const providers::FutureProvider<AiDecisionSupportSnapshot> aiDecisionSupportSnapshotProvider;

} // namespace veltra::ai
