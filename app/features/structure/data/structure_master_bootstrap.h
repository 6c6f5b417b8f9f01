#pragma once

#include "features/structure/data/structure_master_validation_report.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::structure {

// Runs the structure check of a school at most once per run of the application: the first ensure() for a
// school runs a validator pass (concurrent callers share it); later calls answer the school's kept report
// at once. A pass that fails is not retried in this run: it answers a report whose single issue is
// "bootstrap failed: " and the error.
class StructureMasterBootstrap
{
public:
    explicit StructureMasterBootstrap(std::shared_ptr<platform::DocumentStore> documents);
    ~StructureMasterBootstrap();
    StructureMasterBootstrap(const StructureMasterBootstrap &) = delete;
    StructureMasterBootstrap &operator=(const StructureMasterBootstrap &) = delete;

    // Fails only for an empty school id, which is refused without touching the database.
    QCoro::Task<Result<StructureMasterValidationReport>> ensure(QString schoolId);

    bool isHandled(const QString &schoolId) const;

    // The schools handled in this run, their kept reports and the runs in progress.
    struct State;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    std::shared_ptr<State> m_state;
};

} // namespace veltra::structure
