#pragma once

#include "veltra/foundation/json.h"

#include <QtGlobal>

namespace veltra::sync {

// The synchronisation counters, per run and over the device's lifetime.
struct SyncMetrics
{
    qint64 uploadsAttempted = 0;
    qint64 uploadsSucceeded = 0;
    qint64 uploadsFailed = 0;
    qint64 downloadsAttempted = 0;
    qint64 downloadsSucceeded = 0;
    qint64 downloadsFailed = 0;
    qint64 conflictsResolved = 0;
    qint64 conflictsServerWins = 0;
    qint64 conflictsClientWins = 0;
    qint64 conflictsMerged = 0;
    qint64 firestoreReads = 0;
    qint64 firestoreWrites = 0;
    qint64 batchWrites = 0;
    qint64 batchDeletes = 0;
    qint64 bytesApproxIn = 0;
    qint64 bytesApproxOut = 0;
    qint64 duplicateDownloadsSkipped = 0;
    qint64 deadLetterCount = 0;
    qint64 retriesScheduled = 0;

    // The 19 counters by name, in declaration order.
    Json toMap() const;
    // Each counter from its key; 0 when missing or not an integer.
    static SyncMetrics fromMap(const Json &map);
    void resetSession() { *this = SyncMetrics(); }
    // Adds every counter of `other` to this one.
    void add(const SyncMetrics &other);

    bool operator==(const SyncMetrics &) const = default;
};

} // namespace veltra::sync
