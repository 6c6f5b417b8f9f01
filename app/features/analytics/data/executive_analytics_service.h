#pragma once

#include "features/analytics/domain/executive_analytics_bundle.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace veltra {
class Clock;
}

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::analytics {

// Gathers one school's executive figures from the cloud documents and hands them to
// ExecutiveAnalyticsEngine. Counts use the count aggregate (13 of them at once); period figures (fee
// collection, attendance, income and expense, the three period summaries and the two trends) come from
// the documents of their windows, counted with filters where a count suffices and read in pages
// otherwise; the other figures read the school's documents in pages to the end, never a sample. Reads run
// one after another. Never writes. A failed count or read marks the figures that rest on it unavailable
// (logged with its reason, tag "executive_analytics"); the rest are still given.
class ExecutiveAnalyticsService
{
public:
    // The reporting KPI snapshot of a school, when the reporting layer is running (none otherwise).
    using KpiSource = std::function<QCoro::Task<std::optional<Json>>(QString schoolId)>;

    explicit ExecutiveAnalyticsService(std::shared_ptr<platform::DocumentStore> store, std::shared_ptr<Clock> clock = {},
                                       KpiSource kpis = {});

    // The bundle of `schoolId` for `period` ("daily", "weekly", "monthly"; any other text reads as daily and
    // is kept as given). An empty school id reads nothing: every KPI is 0, no period summaries or trends.
    QCoro::Task<ExecutiveAnalyticsBundle> load(QString period, QString schoolId);

private:
    std::shared_ptr<platform::DocumentStore> m_store;
    std::shared_ptr<Clock> m_clock;
    KpiSource m_kpis;
};

} // namespace veltra::analytics
