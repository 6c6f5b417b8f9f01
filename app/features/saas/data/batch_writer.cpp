/*
 * Collects sets and removes in one pending batch and commits it to the document store once its
 * size reaches the limit. A caller must finish with flush, since a last batch below the limit is
 * not written otherwise, and must keep the writer alive until a returned task is done.
 */
#include "features/saas/data/batch_writer.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace veltra::saas {

BatchWriter::BatchWriter(std::shared_ptr<platform::DocumentStore> documents, int limit)
    : m_documents(std::move(documents))
    , m_limit(limit)
{
}

QCoro::Task<platform::PlatformResult<void>> BatchWriter::commitIfFull()
{
    if (m_batch.size() < m_limit) {
        co_return platform::PlatformResult<void> {};
    }
    auto done = co_await flush();
    co_return done;
}

QCoro::Task<platform::PlatformResult<void>> BatchWriter::set(QString path, Json data, bool merge)
{
    m_batch.set(path, std::move(data), platform::SetOptions {.merge = merge});
    auto done = co_await commitIfFull();
    co_return done;
}

QCoro::Task<platform::PlatformResult<void>> BatchWriter::remove(QString path)
{
    m_batch.remove(path);
    auto done = co_await commitIfFull();
    co_return done;
}

QCoro::Task<platform::PlatformResult<void>> BatchWriter::flush()
{
    if (m_batch.empty()) {
        co_return platform::PlatformResult<void> {};
    }
    // The pending batch is swapped for an empty one before the commit suspends, so later writes
    // start a new batch.
    platform::WriteBatch batch = std::exchange(m_batch, platform::WriteBatch {});
    const int size = int(batch.size());
    auto done = co_await m_documents->commit(std::move(batch));
    if (done) {
        m_committed += size;
    }
    co_return done;
}

} // namespace veltra::saas
