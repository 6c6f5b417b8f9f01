#pragma once

#include "features/structure/data/structure_master_validation_report.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::structure {

// Creates what is missing of the default structure of one school under stable document ids, looking
// before it writes, so that a repeated or interrupted run never creates a record twice: the sessions of
// StructureMasterCatalog::ensureSessionNames, the fifteen default classes and sections A to D of each.
// Only the school's own documents are read. Keep the seeder alive until seedIfMissing has completed.
class StructureMasterSeeder
{
public:
    // Counter names, in report order.
    static const QStringList &counterNames();

    explicit StructureMasterSeeder(std::shared_ptr<platform::DocumentStore> documents);

    // The counters of this run; an empty school id is refused (missingSchoolFailure) and a failed read or
    // write ends the run with its failure.
    QCoro::Task<Result<StructureCounters>> seedIfMissing(QString schoolId);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    StructureCounters m_counters;
};

} // namespace veltra::structure
