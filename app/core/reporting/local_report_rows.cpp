#include "core/reporting/local_report_rows.h"

#include "core/database/local_database.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace veltra::reporting {

QCoro::Task<std::vector<Json>> localReportRows(std::shared_ptr<database::LocalDatabase> db,
                                               database::LocalEntityType table, QString schoolId,
                                               LocalReportRowShape shape)
{
    database::LocalQuery query;
    query.schoolId = schoolId;
    query.limit = std::numeric_limits<int>::max();
    std::vector<Json> rows;
    Json scratch;
    const auto stored = db->store().queryRowsNow(table, query);
    rows.reserve(stored.size());
    // The store answers newest first.
    for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
        if (auto out = shape((*it)->jsonView(scratch))) {
            rows.push_back(std::move(*out));
        }
    }
    co_return rows;
}

} // namespace veltra::reporting
