/*
 * Tracks synchronisation runs from start to end and stores the running totals in the local
 * database. beginRun clears the session counters, setProgress reports on the way, and endRun folds
 * the session into the lifetime totals, stores them through persistLifetime and then appends a log
 * entry. loadPersisted reads the same row back and replaces the totals in memory, so it belongs
 * before the first run.
 */
#include "core/sync/sync_observability.h"

#include "core/database/local_database.h"

#include <algorithm>

namespace veltra::sync {

using database::LocalEntityType;

namespace {

const char *const kLifetimeId = "sync_lifetime_metrics";

// An empty time becomes JSON null, which loadPersisted reads back as no time because it accepts
// only strings.
Json isoOrNull(const std::optional<Timestamp> &time)
{
    return time ? Json(time->toLocalIso().toStdString()) : Json();
}

Json msOrNull(const std::optional<std::chrono::milliseconds> &duration)
{
    return duration ? Json(qint64(duration->count())) : Json();
}

// Stricter than SyncMetrics::fromMap: a floating-point 5.0 gives 0 here, not 5.
qint64 intOr(const Json &row, const char *key)
{
    const auto it = row.find(key);
    return it != row.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

} // namespace

Json SyncStatistics::toMap() const
{
    return Json {{"lastSuccessfulSyncAt", isoOrNull(lastSuccessfulSyncAt)},
                 {"lastSyncDurationMs", msOrNull(lastSyncDuration)},
                 {"totalSyncRuns", totalSyncRuns},
                 {"successfulSyncRuns", successfulSyncRuns},
                 {"failedSyncRuns", failedSyncRuns},
                 {"progress", progress},
                 {"currentPhase", currentPhase.toStdString()},
                 {"session", session.toMap()},
                 {"lifetime", lifetime.toMap()}};
}

SyncObservability::SyncObservability(std::shared_ptr<database::LocalDatabase> db)
    : m_db(db)
    , m_log(std::move(db))
{
}

void SyncObservability::beginRun()
{
    m_session.resetSession();
    m_runStart = Timestamp::now();
    // Counted at the start, whereas success and failure are counted in endRun: during a fifth run
    // the total is 5 while the other two add up to 4.
    ++m_totalSyncRuns;
    m_progress = 0.0;
    m_currentPhase = QStringLiteral("upload");
}

void SyncObservability::setProgress(const QString &phase, double progress)
{
    m_progress = std::clamp(progress, 0.0, 1.0);
    m_currentPhase = phase;
}

// Call once per beginRun: the session is not cleared here, so a second call would add the same
// counters to the lifetime again.
QCoro::Task<> SyncObservability::endRun(bool success, std::optional<QString> error)
{
    const Timestamp now = Timestamp::now();
    const Timestamp start = m_runStart.value_or(now);
    // Microseconds to whole milliseconds, cut off: 2,500,900 gives 2500. Without an earlier
    // beginRun the start equals now and the duration is 0.
    const auto duration = std::chrono::milliseconds((now.toMicros() - start.toMicros()) / 1000);
    m_lastSyncDuration = duration;
    if (success) {
        ++m_successfulSyncRuns;
        m_lastSuccessfulSyncAt = now;
        m_progress = 1.0;
        m_currentPhase = QStringLiteral("completed");
    } else {
        // Progress stays where the run stopped, and the last successful time is left alone.
        ++m_failedSyncRuns;
        m_currentPhase = QStringLiteral("failed");
    }
    m_lifetime.add(m_session);
    // Copied before the first suspension, since a beginRun in the meantime would reset m_session
    // and the log entry would lose this run's figures.
    const Json details = m_session.toMap();
    co_await persistLifetime();
    SyncLogAppend options;
    options.level = success ? SyncLogLevel::info : SyncLogLevel::error;
    options.durationMs = qint64(duration.count());
    options.details = details;
    co_await m_log.append(success ? QStringLiteral("sync.completed") : QStringLiteral("sync.failed"),
                          error.value_or(QString()), std::move(options));
}

SyncStatistics SyncObservability::statistics() const
{
    // Filled by position, so the order must match the fields of SyncStatistics; two swapped values
    // of the same type would still compile.
    return SyncStatistics {m_lastSuccessfulSyncAt, m_lastSyncDuration, m_totalSyncRuns, m_successfulSyncRuns,
                           m_failedSyncRuns,       m_session,          m_lifetime,      m_progress,
                           m_currentPhase};
}

QCoro::Task<> SyncObservability::persistLifetime()
{
    Json row {{"id", kLifetimeId},
              {"kind", kLifetimeId},
              {"schoolId", ""},
              {"metrics", m_lifetime.toMap()},
              {"lastSuccessfulSyncAt", isoOrNull(m_lastSuccessfulSyncAt)},
              {"lastSyncDurationMs", msOrNull(m_lastSyncDuration)},
              {"totalSyncRuns", m_totalSyncRuns},
              {"successfulSyncRuns", m_successfulSyncRuns},
              {"failedSyncRuns", m_failedSyncRuns},
              {"updatedAt", Timestamp::now().toLocalIso().toStdString()},
              {"dirty", false},
              {"version", 1}};
    auto db = m_db;
    co_await db->put(LocalEntityType::syncMeta, std::move(row));
}

QCoro::Task<> SyncObservability::loadPersisted()
{
    // The local copy keeps the database alive across the suspension. This object must outlive it
    // too, as its members are written afterwards.
    auto db = m_db;
    const auto row = co_await db->getById(LocalEntityType::syncMeta, QString::fromLatin1(kLifetimeId));
    if (!row) {
        co_return;
    }
    m_lifetime = SyncMetrics::fromMap(row->value("metrics", Json::object()));
    const auto last = row->find("lastSuccessfulSyncAt");
    m_lastSuccessfulSyncAt = last != row->end() && last->is_string()
        ? Timestamp::parseIso(QString::fromStdString(last->get<std::string>()))
        : std::nullopt;
    m_totalSyncRuns = intOr(*row, "totalSyncRuns");
    m_successfulSyncRuns = intOr(*row, "successfulSyncRuns");
    m_failedSyncRuns = intOr(*row, "failedSyncRuns");
    const auto duration = row->find("lastSyncDurationMs");
    // Unlike the last successful time, which is cleared when absent, a missing duration leaves the
    // current value in place.
    if (duration != row->end() && duration->is_number_integer()) {
        m_lastSyncDuration = std::chrono::milliseconds(duration->get<qint64>());
    }
}

} // namespace veltra::sync
