#pragma once

#include "core/services/statistics/erp_statistics.h"
#include "veltra/foundation/failure.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace veltra {
class Clock;
}

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::statistics {

// The operator console's platform figures as a map ("totalTenants", "activeTenants", ...). A struct rather
// than a bare Json, so that a task answering it can be awaited (a Json compares with anything, which
// breaks the awaiter's own checks).
struct SaasAnalytics
{
    Json figures;
};

// Counts what exists on the platform and in one school, writes the results into the summary documents
// ("platform_stats/summary", the schools' own documents, "school_stats/<school id>") with merge, and
// answers them. Reads every school, tenant and branch (in pages); counts use the count aggregate, paged to
// the end when it cannot answer. A failed count marks its field unavailable and leaves it out of the
// written document; a failed read of what everything rests on answers a Failure and writes nothing.
class ErpStatisticsService
{
public:
    // `clock`: the source of "now" (the process-wide clock when none is given).
    explicit ErpStatisticsService(std::shared_ptr<platform::DocumentStore> store, std::shared_ptr<Clock> clock = {});

    QCoro::Task<Result<PlatformStats>> recomputeAndGetPlatformStats();
    QCoro::Task<Result<std::vector<SchoolOverview>>> listSchoolsOverview();
    // An empty school id answers noSchoolSelected() without reading anything.
    QCoro::Task<Result<SchoolStats>> recomputeAndGetSchoolStats(QString schoolId);
    // The operator console's figures, after a platform recomputation.
    QCoro::Task<Result<SaasAnalytics>> platformSaasAnalytics();

private:
    QDateTime now() const;

    std::shared_ptr<platform::DocumentStore> m_store;
    std::shared_ptr<Clock> m_clock;
};

} // namespace veltra::statistics
