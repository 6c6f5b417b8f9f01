#pragma once

#include "features/structure/data/structure_master_validation_report.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::structure {

// One check-repair-seed pass over a school's structure: loads the school's academic years, classes and
// the sections of those classes (nothing of another school), reports blanks, duplicates and gaps,
// soft-deactivates the duplicates (the lowest id of each group is kept; nothing is deleted), then runs the
// seeder. Keep the validator alive until validateAndRepair has completed.
class StructureMasterValidator
{
public:
    // Counter names, in report order.
    static const QStringList &counterNames();

    explicit StructureMasterValidator(std::shared_ptr<platform::DocumentStore> documents);

    // The report of the pass. An empty school id is refused; a failed read or seed write ends the pass with
    // its failure (a failed soft-deactivation is only an issue of the report).
    QCoro::Task<Result<StructureMasterValidationReport>> validateAndRepair(QString schoolId);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
};

// The school id that the structure passes work on: trimmed; an empty or unusable one is a failure.
Result<QString> structureSchoolKey(const QString &schoolId);

} // namespace veltra::structure
