/*
 * Builds the next status by laying a partial change over a copy of the current one, so the current
 * status stays as it was and a field left out of the change carries over.
 */
#include "core/sync/hybrid_sync_status.h"

namespace veltra::sync {

HybridSyncStatus HybridSyncStatus::copyWith(const Change &change) const
{
    HybridSyncStatus next = *this;
    const auto take = [](auto &field, const auto &given) {
        if (given) {
            field = *given;
        }
    };
    take(next.networkState, change.networkState);
    take(next.pendingCount, change.pendingCount);
    // The target is itself an optional, so the given optional is assigned whole; a change can set
    // this time but not empty it.
    if (change.lastSyncAt) {
        next.lastSyncAt = change.lastSyncAt;
    }
    if (change.lastError) {
        next.lastError = change.lastError;
    }
    take(next.isRunning, change.isRunning);
    take(next.progress, change.progress);
    take(next.currentPhase, change.currentPhase);
    if (change.lastSyncDuration) {
        next.lastSyncDuration = change.lastSyncDuration;
    }
    take(next.uploadedCount, change.uploadedCount);
    take(next.downloadedCount, change.downloadedCount);
    take(next.conflictCount, change.conflictCount);
    take(next.deadLetterCount, change.deadLetterCount);
    // Comes after lastError was laid over, so a change carrying both an error and clearError ends
    // with none.
    if (change.clearError) {
        next.lastError.reset();
    }
    return next;
}

} // namespace veltra::sync
