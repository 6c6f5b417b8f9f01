/*
 * Declares the recorder of synchronisation runs and the snapshot it hands out. Callers raise
 * counters through the reference from session() between beginRun and endRun, and only endRun
 * carries them into the lifetime totals. statistics() copies the current state, so a snapshot does
 * not follow later changes.
 */
#pragma once

#include "core/sync/sync_log_store.h"
#include "core/sync/sync_metrics.h"
#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace veltra::database {
class LocalDatabase;
}

namespace veltra::sync {

// A snapshot of the run bookkeeping.
struct SyncStatistics
{
    std::optional<Timestamp> lastSuccessfulSyncAt;
    std::optional<std::chrono::milliseconds> lastSyncDuration;
    qint64 totalSyncRuns = 0;
    qint64 successfulSyncRuns = 0;
    qint64 failedSyncRuns = 0;
    // After endRun these counts are also part of `lifetime` until the next beginRun, so adding the
    // two would count the run twice.
    SyncMetrics session;
    SyncMetrics lifetime;
    double progress = 0.0;
    QString currentPhase;

    Json toMap() const;
};

// Ties the synchronisation runs to their counters and log, and keeps the lifetime figures across
// restarts in the row "sync_lifetime_metrics" of the syncMeta table.
class SyncObservability
{
public:
    explicit SyncObservability(std::shared_ptr<database::LocalDatabase> db);

    SyncLogStore &log() { return m_log; }
    // The reference stays valid across runs, because beginRun resets the object in place.
    SyncMetrics &session() { return m_session; }
    const SyncMetrics &lifetime() const { return m_lifetime; }
    std::optional<Timestamp> lastSuccessfulSyncAt() const { return m_lastSuccessfulSyncAt; }
    std::optional<std::chrono::milliseconds> lastSyncDuration() const { return m_lastSyncDuration; }

    void beginRun();
    void setProgress(const QString &phase, double progress);
    QCoro::Task<> endRun(bool success, std::optional<QString> error = std::nullopt);
    SyncStatistics statistics() const;
    QCoro::Task<> persistLifetime();
    QCoro::Task<> loadPersisted();

private:
    std::shared_ptr<database::LocalDatabase> m_db;
    SyncLogStore m_log;
    SyncMetrics m_session;
    SyncMetrics m_lifetime;
    std::optional<Timestamp> m_lastSuccessfulSyncAt;
    std::optional<std::chrono::milliseconds> m_lastSyncDuration;
    qint64 m_totalSyncRuns = 0;
    qint64 m_successfulSyncRuns = 0;
    qint64 m_failedSyncRuns = 0;
    double m_progress = 0.0;
    QString m_currentPhase;
    // Empty until the first beginRun and not stored, so it says nothing about runs before a
    // restart.
    std::optional<Timestamp> m_runStart;
};

} // namespace veltra::sync
