/*
 * Spreads the operations of one batch over several batches within the size limit, then commits
 * these in their original order.
 */
#include "core/cloud/chunked_commit.h"

#include <vector>

namespace veltra::cloudbatch {

QCoro::Task<platform::PlatformResult<void>> commitSetsInChunks(std::shared_ptr<platform::DocumentStore> documents,
                                                               platform::WriteBatch batch)
{
    std::vector<platform::WriteBatch> batches;
    platform::WriteBatch chunk;
    for (const platform::WriteOperation &op : batch.operations()) {
        // Each operation is added again as a plain set of path and data, so the caller's batch
        // should hold nothing but such sets.
        chunk.set(op.path, op.data);
        if (chunk.size() == platform::WriteBatch::kMaxOperations) {
            batches.push_back(std::move(chunk));
            chunk = platform::WriteBatch();
        }
    }
    // Takes the remainder. An exact multiple of the limit leaves none, and an empty batch succeeds
    // without a commit.
    if (!chunk.empty()) {
        batches.push_back(std::move(chunk));
    }
    for (platform::WriteBatch &part : batches) {
        const auto written = co_await documents->commit(std::move(part));
        if (!written) {
            co_return std::unexpected(written.error());
        }
    }
    co_return platform::PlatformResult<void> {};
}

} // namespace veltra::cloudbatch
