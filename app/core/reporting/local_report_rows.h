#pragma once

#include "core/database/local_entity_type.h"
#include "veltra/foundation/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::database {
class LocalDatabase;
}

namespace veltra::reporting {

// Makes a report row of a stored local row (the row as the store holds it, its record under "payload");
// nothing leaves the row out.
using LocalReportRowShape = std::function<std::optional<Json>(const Json &row)>;

// Every row of the school in the local table (the whole table, past the store's usual page), oldest first as
// reports list them, each as `shape` makes it.
QCoro::Task<std::vector<Json>> localReportRows(std::shared_ptr<database::LocalDatabase> db,
                                               database::LocalEntityType table, QString schoolId,
                                               LocalReportRowShape shape);

} // namespace veltra::reporting
