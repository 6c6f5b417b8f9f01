#pragma once

#include "core/database/local_entity_type.h"
#include "veltra/foundation/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::database {
class LocalDatabase;
}

// Looks through a whole table of the local store for the rows of one import batch on a worker thread,
// over a snapshot of the table's rows, so that tens of thousands of rows are read without holding the UI
// thread (the store itself stays on the UI thread and goes on changing meanwhile).
namespace veltra::desktop {

struct ImportBatchScan
{
    database::LocalEntityType type = database::LocalEntityType::settings;
    // When set, only the rows of this school (as the store's school filter has it).
    std::optional<QString> schoolId;
    // The field that names the batch ("importBatchId" on records, "batchId" on queue items) and its value.
    QString field;
    QString value;
};

// How many rows that are not deleted match.
QCoro::Task<size_t> importCountBatchRows(std::shared_ptr<database::LocalDatabase> db, ImportBatchScan scan);
// Copies of the matching rows that are not deleted, newest "updatedAt" first (the store's query order).
// Throws std::runtime_error when a matching stored row cannot be read.
QCoro::Task<std::vector<Json>> importBatchRows(std::shared_ptr<database::LocalDatabase> db, ImportBatchScan scan);

} // namespace veltra::desktop
