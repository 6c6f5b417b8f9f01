/*
 * Holds one snapshot of the synchronisation as a plain value, with a partial change that copyWith
 * turns into the next snapshot. Nothing here is shared or locked: a new state is a new value.
 */
#pragma once

#include "veltra/foundation/hybrid_network_state.h"
#include "veltra/foundation/timestamp.h"

#include <QMetaType>
#include <QString>

#include <chrono>
#include <optional>

namespace veltra::sync {

// What the synchronisation manager shows the user interface.
struct HybridSyncStatus
{
    HybridNetworkState networkState = HybridNetworkState::online;
    qint64 pendingCount = 0;
    std::optional<Timestamp> lastSyncAt;
    std::optional<QString> lastError;
    bool isRunning = false;
    double progress = 0.0;
    QString currentPhase;
    std::optional<std::chrono::milliseconds> lastSyncDuration;
    qint64 uploadedCount = 0;
    qint64 downloadedCount = 0;
    qint64 conflictCount = 0;
    qint64 deadLetterCount = 0;

    // A changed copy: each given field replaces the current one; `clearError` empties lastError whatever
    // else is given.
    struct Change
    {
        // An empty optional means the field stays as it is, so zero, false and an empty text are
        // real new values: pendingCount given as 0 resets a count of 5, while pendingCount left
        // out keeps the 5.
        std::optional<HybridNetworkState> networkState;
        std::optional<qint64> pendingCount;
        std::optional<Timestamp> lastSyncAt;
        std::optional<QString> lastError;
        std::optional<bool> isRunning;
        std::optional<double> progress;
        std::optional<QString> currentPhase;
        std::optional<std::chrono::milliseconds> lastSyncDuration;
        std::optional<qint64> uploadedCount;
        std::optional<qint64> downloadedCount;
        std::optional<qint64> conflictCount;
        std::optional<qint64> deadLetterCount;
        bool clearError = false;
    };
    HybridSyncStatus copyWith(const Change &change) const;

    // Compares field by field, so two statuses that differ only in progress are unequal.
    bool operator==(const HybridSyncStatus &) const = default;
};

} // namespace veltra::sync

Q_DECLARE_METATYPE(veltra::sync::HybridSyncStatus)
