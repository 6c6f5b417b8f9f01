#pragma once

#include "veltra/foundation/json.h"
#include "veltra/platform/document_store.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::saas {

// Writes many documents through atomic batches of at most kLimit writes: each write joins the current
// batch, a full batch is committed before the next write, and flush commits the rest. A failed commit
// answers its error; the writes of that batch are dropped.
class BatchWriter
{
public:
    static constexpr int kLimit = 400;

    explicit BatchWriter(std::shared_ptr<platform::DocumentStore> documents, int limit = kLimit);

    QCoro::Task<platform::PlatformResult<void>> set(QString path, Json data, bool merge = false);
    QCoro::Task<platform::PlatformResult<void>> remove(QString path);
    QCoro::Task<platform::PlatformResult<void>> flush();

    // Writes committed so far.
    int committed() const { return m_committed; }
    // Writes waiting in the current batch.
    int pending() const { return int(m_batch.size()); }

private:
    QCoro::Task<platform::PlatformResult<void>> commitIfFull();

    std::shared_ptr<platform::DocumentStore> m_documents;
    int m_limit;
    platform::WriteBatch m_batch;
    int m_committed = 0;
};

} // namespace veltra::saas
