/*
 * Converts the synchronisation counters to and from JSON and sums them, driven by one table that
 * pairs each key with a pointer to member. toMap, fromMap and add all loop over that table, so
 * they agree on which counters exist and how their keys are spelled. Renaming a key makes fromMap
 * read 0 from maps written under the old one.
 */
#include "core/sync/sync_metrics.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace veltra::sync {

namespace {

using Counter = qint64 SyncMetrics::*;

// A new counter needs an entry here and a larger array size. Without the entry the code still
// compiles, but the counter is neither written, read nor summed.
constexpr std::array<std::pair<const char *, Counter>, 19> kCounters {{
    {"uploadsAttempted", &SyncMetrics::uploadsAttempted},
    {"uploadsSucceeded", &SyncMetrics::uploadsSucceeded},
    {"uploadsFailed", &SyncMetrics::uploadsFailed},
    {"downloadsAttempted", &SyncMetrics::downloadsAttempted},
    {"downloadsSucceeded", &SyncMetrics::downloadsSucceeded},
    {"downloadsFailed", &SyncMetrics::downloadsFailed},
    {"conflictsResolved", &SyncMetrics::conflictsResolved},
    {"conflictsServerWins", &SyncMetrics::conflictsServerWins},
    {"conflictsClientWins", &SyncMetrics::conflictsClientWins},
    {"conflictsMerged", &SyncMetrics::conflictsMerged},
    {"firestoreReads", &SyncMetrics::firestoreReads},
    {"firestoreWrites", &SyncMetrics::firestoreWrites},
    {"batchWrites", &SyncMetrics::batchWrites},
    {"batchDeletes", &SyncMetrics::batchDeletes},
    {"bytesApproxIn", &SyncMetrics::bytesApproxIn},
    {"bytesApproxOut", &SyncMetrics::bytesApproxOut},
    {"duplicateDownloadsSkipped", &SyncMetrics::duplicateDownloadsSkipped},
    {"deadLetterCount", &SyncMetrics::deadLetterCount},
    {"retriesScheduled", &SyncMetrics::retriesScheduled},
}};

} // namespace

Json SyncMetrics::toMap() const
{
    Json map = Json::object();
    for (const auto &[name, counter] : kCounters) {
        map[name] = this->*counter;
    }
    return map;
}

SyncMetrics SyncMetrics::fromMap(const Json &map)
{
    SyncMetrics metrics;
    if (!map.is_object()) {
        return metrics;
    }
    for (const auto &[name, counter] : kCounters) {
        const auto it = map.find(name);
        if (it != map.end() && it->is_number()) {
            // Integers skip the detour through double, which is inexact above 2^53; a fraction is
            // cut toward zero, so 3.7 gives 3.
            metrics.*counter = it->is_number_integer() ? it->get<qint64>() : qint64(it->get<double>());
        }
    }
    return metrics;
}

void SyncMetrics::add(const SyncMetrics &other)
{
    for (const auto &entry : kCounters) {
        this->*entry.second += other.*entry.second;
    }
}

} // namespace veltra::sync
