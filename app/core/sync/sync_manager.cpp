/*
 * Runs the synchronisation cycle and reports its state. start() restores the saved state, hooks up
 * connectivity and the scheduler, and fires a first trigger(); those routes lead to syncAll(),
 * which decides whether a run may begin, and on to runAll(), which uploads, tidies the queue,
 * downloads unless throttled, and uploads again. Status changes go through emitStatus(), and
 * m_status.isRunning is what keeps two runs from overlapping. Since the manager may be destroyed
 * while a coroutine waits, the longer ones work on copied collaborators and test a QPointer before
 * touching members again.
 */
#include "core/sync/sync_manager.h"
#include "core/sync/sync_manager_support.h"

#include "core/database/local_database.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/sync/background_sync_scheduler.h"
#include "core/sync/cloud_time.h"
#include "core/sync/conflict_resolver.h"
#include "core/sync/device_identity.h"
#include "core/sync/sync_checkpoint_store.h"
#include "core/sync/sync_observability.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/preferences.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace veltra::sync {

using namespace manager_support;

SyncManager::SyncManager(Collaborators collaborators, QObject *parent)
    : QObject(parent)
    , m_c(std::move(collaborators))
{
    // Registering the type lets statusChanged carry it through queued connections.
    qRegisterMetaType<HybridSyncStatus>();
}

SyncManager::~SyncManager() = default;

void SyncManager::setUploadWait(std::chrono::milliseconds step, int steps)
{
    m_uploadWaitStep = step;
    m_uploadWaitSteps = steps;
}

// Maps an entity type to its top-level cloud collection, or none when the type is not listed. The
// table is spelled out because the names follow no single rule: "student" and "students" both give
// "students", but "fin_journal" gives "fin_journal_entries".
std::optional<QString> SyncManager::cloudPathFor(const QString &entityType)
{
    static const std::map<QString, QString> paths {
        {QStringLiteral("student"), QStringLiteral("students")},
        {QStringLiteral("students"), QStringLiteral("students")},
        {QStringLiteral("teacher"), QStringLiteral("teachers")},
        {QStringLiteral("teachers"), QStringLiteral("teachers")},
        {QStringLiteral("staff"), QStringLiteral("staff")},
        {QStringLiteral("staffs"), QStringLiteral("staff")},
        {QStringLiteral("parent"), QStringLiteral("parents")},
        {QStringLiteral("parents"), QStringLiteral("parents")},
        {QStringLiteral("attendance"), QStringLiteral("attendance")},
        {QStringLiteral("homework"), QStringLiteral("homeworks")},
        {QStringLiteral("fee_structure"), QStringLiteral("fee_structures")},
        {QStringLiteral("fee_ledger"), QStringLiteral("fee_ledgers")},
        {QStringLiteral("fee_payment"), QStringLiteral("fee_payments")},
        {QStringLiteral("examination"), QStringLiteral("examinations")},
        {QStringLiteral("student_mark"), QStringLiteral("student_marks")},
        {QStringLiteral("settings"), QStringLiteral("settings")},
        {QStringLiteral("schoolProfile"), QStringLiteral("school_profile")},
        // Accounting entries are written offline too and must reach the cloud.
        {QStringLiteral("fin_account"), QStringLiteral("fin_accounts")},
        {QStringLiteral("fin_journal"), QStringLiteral("fin_journal_entries")},
        // Library books and visitor desk records saved offline.
        {QStringLiteral("library_book"), QStringLiteral("library_books")},
        {QStringLiteral("visitor_entry"), QStringLiteral("visitor_entries")},
        {QStringLiteral("visitor_gatepass"), QStringLiteral("visitor_gatepasses")},
        {QStringLiteral("visitor_staffexit"), QStringLiteral("visitor_staffexits")},
        // Transport master data saved offline.
        {QStringLiteral("transport_route"), QStringLiteral("transport_routes")},
        {QStringLiteral("transport_vehicle"), QStringLiteral("transport_vehicles")},
        {QStringLiteral("transport_driver"), QStringLiteral("transport_drivers")},
        {QStringLiteral("transport_driver_profile"), QStringLiteral("transport_driver_profiles")},
        {QStringLiteral("transport_assignment"), QStringLiteral("transport_assignments")},
    };
    const auto it = paths.find(entityType);
    return it == paths.end() ? std::nullopt : std::optional(it->second);
}

// Tries the top-level table first, so the school matters only for the inventory types.
// "inventory_item" with school "S1" gives "schools/S1/inventory_items".
std::optional<QString> SyncManager::cloudPathFor(const QString &entityType, const QString &schoolId)
{
    if (auto path = cloudPathFor(entityType)) {
        return path;
    }
    // Inventory master data lives in sub-collections of the school's document.
    static const std::map<QString, QString> schoolCollections {
        {QStringLiteral("inventory_item"), QStringLiteral("inventory_items")},
        {QStringLiteral("inventory_category"), QStringLiteral("inventory_categories")},
        {QStringLiteral("inventory_vendor"), QStringLiteral("inventory_vendors")},
    };
    const auto it = schoolCollections.find(entityType);
    // A blank school id would leave an empty path segment, and a slash inside it would add a
    // segment and point at a different place, so both give no path.
    if (it == schoolCollections.end() || schoolId.trimmed().isEmpty() || schoolId.contains(QLatin1Char('/'))) {
        return std::nullopt;
    }
    return QStringLiteral("schools/") + schoolId + QLatin1Char('/') + it->second;
}

// Sorts an error by words in its lower-cased text, and the first group that matches wins.
// "Connection aborted" is therefore a network failure, not a cancelled one. "not-found" counts as
// permanent only together with "permanent"; alone it falls through to temporary, as does text with
// none of the words.
SyncFailureKind SyncManager::classifyFailure(const QString &error)
{
    const QString e = error.toLower();
    const auto has = [&e](const char *token) { return e.contains(QLatin1String(token)); };
    if (has("permission-denied") || has("unauthenticated") || has("invalid-argument")
        || (has("not-found") && has("permanent"))) {
        return SyncFailureKind::permanent;
    }
    if (has("network") || has("unavailable") || has("deadline") || has("timeout") || has("socket")
        || has("connection")) {
        return SyncFailureKind::network;
    }
    if (has("aborted") || has("cancelled")) {
        return SyncFailureKind::cancelled;
    }
    return SyncFailureKind::temporary;
}

// Without a connectivity service the manager takes itself to be online, so runs are not held back.
bool SyncManager::online() const
{
    return m_c.connectivity ? m_c.connectivity->isOnline() : true;
}

// The stored status is updated before the signal, so a slot that calls back into the manager sees
// the new state. After dispose() the status still changes but is no longer announced.
void SyncManager::emitStatus(const HybridSyncStatus::Change &change)
{
    m_status = m_status.copyWith(change);
    if (m_paused) {
        // Work that was already under way when the pause came does not take the phase back.
        m_status.currentPhase = QStringLiteral("paused");
    }
    if (!m_closed) {
        Q_EMIT statusChanged(m_status);
    }
}

// Keeps each table once, however many pages of it are stored in a run.
void SyncManager::noteWritten(database::LocalEntityType table)
{
    if (!m_writtenTables.contains(table)) {
        m_writtenTables.push_back(table);
    }
}

// Takes the list and empties it in one step, so a table is reported once per run; after dispose()
// the list is dropped without a signal.
void SyncManager::reportWrittenTables()
{
    // In the tables' own order: pages of several collections are stored as they come, in no fixed order.
    QList<database::LocalEntityType> tables = std::exchange(m_writtenTables, {});
    std::sort(tables.begin(), tables.end());
    if (!tables.isEmpty() && !m_closed) {
        Q_EMIT localTablesWritten(tables);
    }
}

QCoro::Task<> SyncManager::appendLog(QString event, QString message, SyncLogAppend options)
{
    auto observability = m_c.observability;
    co_await observability->log().append(std::move(event), std::move(message), std::move(options));
}

QCoro::Task<> SyncManager::start()
{
    if (m_started) {
        co_return;
    }
    // Set before the first wait, so a second call made while the first is still loading returns at
    // once.
    m_started = true;
    QPointer<SyncManager> self(this);
    auto c = m_c;
    co_await c.observability->loadPersisted();
    const QString deviceId = co_await c.deviceIdentity->getDeviceId();
    if (!self) {
        co_return;
    }
    m_deviceId = deviceId;
    // The rollback comes before the count below, so the pending number shown at start already
    // reflects it. Until the next check of self, the code uses only c and locals.
    co_await c.queue->rollbackInProgress();

    std::optional<Timestamp> lastSync = c.observability->lastSuccessfulSyncAt();
    // Falls back to the time runAll() writes to the preferences after a good run; text that does
    // not parse leaves no last sync time.
    if (!lastSync && c.preferences) {
        if (const auto text = c.preferences->getString(QString::fromLatin1(kLastSyncPreference))) {
            lastSync = Timestamp::parseIso(*text);
        }
    }
    const qint64 pending = co_await c.queue->count();
    if (!self) {
        co_return;
    }
    HybridSyncStatus::Change change;
    change.networkState = online() ? HybridNetworkState::online : HybridNetworkState::offline;
    change.pendingCount = pending;
    change.lastSyncAt = lastSync;
    change.lastSyncDuration = c.observability->lastSyncDuration();
    emitStatus(change);

    if (c.connectivity) {
        m_connectivitySubscription
            = connect(c.connectivity.get(), &hybrid::HybridConnectivityService::onlineChanged, this,
                      [this](bool isOnline) {
                          HybridSyncStatus::Change next;
                          // Coming back online during a run shows as syncing, so the running state
                          // is not hidden by a plain online.
                          next.networkState = !isOnline ? HybridNetworkState::offline
                              : m_status.isRunning      ? HybridNetworkState::syncing
                                                        : HybridNetworkState::online;
                          emitStatus(next);
                          // Going offline only changes the status; coming back also starts a run
                          // for the last school used.
                          if (isOnline && !m_paused) {
                              fireAndForget(trigger(QStringLiteral("internet_restored"), m_schoolId),
                                            QStringLiteral("SyncManager"));
                          }
                      });
    }
    if (c.scheduler) {
        // The callback holds a QPointer, not a bare this, so a scheduler that outlives the manager
        // finds it null and does nothing.
        c.scheduler->setCallback([self]() -> QCoro::Task<> {
            if (self && !self->m_paused) {
                co_await self->syncAll(false, self->m_schoolId);
            }
        });
        c.scheduler->start();
    }
    // No school is passed here, so unless an earlier call has set m_schoolId this run uploads but
    // does not download.
    if (online() && !m_paused) {
        fireAndForget(trigger(QStringLiteral("app_start"), std::nullopt), QStringLiteral("SyncManager"));
    }
}

// Logs the reason before asking for a run, so the trigger is on record even when syncAll() then
// turns it away for being paused, offline or already running.
QCoro::Task<> SyncManager::trigger(QString reason, std::optional<QString> schoolId)
{
    QPointer<SyncManager> self(this);
    SyncLogAppend options;
    co_await appendLog(QStringLiteral("sync.trigger"), reason, std::move(options));
    if (self) {
        co_await syncAll(false, schoolId);
    }
}

// Decides whether a run may begin. Paused calls return without a status change, offline calls
// report offline, and calls during a run only leave a note for runAll() to look at when it ends.
QCoro::Task<> SyncManager::syncAll(bool force, std::optional<QString> schoolId)
{
    qDebug().noquote() << QStringLiteral("SYNC: syncAll called. paused=%1, online=%2, isRunning=%3")
                              .arg(m_paused ? QLatin1String("true") : QLatin1String("false"),
                                   online() ? QLatin1String("true") : QLatin1String("false"),
                                   m_status.isRunning ? QLatin1String("true") : QLatin1String("false"));
    if (m_paused) {
        co_return;
    }
    if (!online()) {
        HybridSyncStatus::Change change;
        change.networkState = HybridNetworkState::offline;
        emitStatus(change);
        co_return;
    }
    if (m_status.isRunning) {
        m_runAskedWhileRunning = true;
        co_return;
    }
    m_runAskedWhileRunning = false;
    // A given school is remembered, so later calls without one, from the scheduler for instance,
    // work on the same school.
    if (schoolId) {
        m_schoolId = schoolId;
    }
    const std::optional<QString> school = schoolId ? schoolId : m_schoolId;
    m_c.observability->beginRun();
    HybridSyncStatus::Change change;
    // There is no wait between the isRunning test above and emitStatus(), so no other call can
    // slip in and start a second run.
    change.isRunning = true;
    change.networkState = HybridNetworkState::syncing;
    change.progress = 0.0;
    change.currentPhase = QStringLiteral("upload");
    change.clearError = true;
    emitStatus(change);
    co_await runAll(force, school);
}

// Does the work of one run. Everything up to the co_return inside the try is the successful path;
// an exception leads to the code after it, which tidies up and reports the failure. Both paths
// must end with isRunning false, or later calls to syncAll() would be turned away for good.
QCoro::Task<> SyncManager::runAll(bool force, std::optional<QString> school)
{
    QPointer<SyncManager> self(this);
    auto c = m_c;
    m_writtenTables.clear();
    std::optional<QString> failure;
    try {
        co_await uploadPending();
        c.observability->setProgress(QStringLiteral("cleanup"), 0.4);
        co_await c.queue->clearCompleted();
        co_await c.queue->cleanup();
        if (!self) {
            co_return;
        }
        const bool noSchool = !school || school->isEmpty();
        const qint64 nowMicros = Clock::instance().nowMicros();
        // Cleared before the download starts, so a live change that arrives while it runs sets the
        // flag again and is picked up at the end.
        const bool liveChange = std::exchange(m_liveChangeWaiting, false);
        // A run without a school counts as wanting a download only so that it is not tallied as a
        // skipped duplicate; the test further down still keeps it from downloading. Otherwise the
        // throttle gives way to force, a live change, a first download or a change of school. The
        // time is dereferenced last, after the test that it is set.
        const bool download = force || noSchool || liveChange || !m_lastDownloadMicros || m_lastDownloadSchool != school
            || nowMicros - *m_lastDownloadMicros > kDownloadThrottleSeconds * 1000000;
        if (!download) {
            ++c.observability->session().duplicateDownloadsSkipped;
        }
        if (download && !noSchool) {
            c.observability->setProgress(QStringLiteral("download"), 0.5);
            HybridSyncStatus::Change change;
            change.progress = 0.5;
            change.currentPhase = QStringLiteral("download");
            emitStatus(change);
            co_await downloadLatest(!force, *school);
            if (!self) {
                co_return;
            }
            // The throttle runs from the end of the download, not its start. A download that
            // throws does not get here, so the earlier time and school stand.
            m_lastDownloadMicros = Clock::instance().nowMicros();
            m_lastDownloadSchool = school;
        }
        c.observability->setProgress(QStringLiteral("retry_upload"), 0.9);
        co_await uploadPending();
        const Timestamp now = Timestamp::now();
        if (c.preferences) {
            c.preferences->setString(QString::fromLatin1(kLastSyncPreference), now.toLocalIso());
        }
        // Ending the run comes before reading the statistics, so the duration and counts below are
        // taken after the run is closed.
        co_await c.observability->endRun(true);
        const SyncStatistics statistics = c.observability->statistics();
        const qint64 pending = co_await c.queue->count();
        if (!self) {
            co_return;
        }
        HybridSyncStatus::Change change;
        change.isRunning = false;
        change.networkState = HybridNetworkState::online;
        change.lastSyncAt = now;
        change.pendingCount = pending;
        change.progress = 1.0;
        change.currentPhase = QStringLiteral("completed");
        change.lastSyncDuration = statistics.lastSyncDuration;
        change.uploadedCount = statistics.session.uploadsSucceeded;
        change.downloadedCount = statistics.session.downloadsSucceeded;
        change.conflictCount = statistics.session.conflictsResolved;
        change.deadLetterCount = statistics.session.deadLetterCount;
        change.clearError = true;
        emitStatus(change);
        reportWrittenTables();
        // Looked at only after the status says the run is over, since syncAll() would otherwise
        // treat a new request as arriving mid-run.
        if (m_liveChangeWaiting) {
            liveChangeArrived();
        }
        // The exchange comes first in the condition, so the note is cleared even when nothing
        // follows. A request made during the run leads to another only if items are still pending:
        // with 0 pending, this run is taken to have served it.
        if (std::exchange(m_runAskedWhileRunning, false) && pending > 0 && !m_paused) {
            fireAndForget(syncAll(false, m_schoolId), QStringLiteral("Sync"));
        }
        co_return;
    } catch (const std::exception &error) {
        // C++ does not allow co_await inside a catch handler, so only the text is kept here and
        // the recovery waits for its own calls below.
        failure = errorText(error);
    }
    qDebug().noquote() << "SyncManager.syncAll failed:" << *failure;
    // Guarded separately, so an error in the recovery is logged and the failed status is still
    // sent.
    try {
        co_await c.queue->rollbackInProgress();
        co_await c.observability->endRun(false, failure);
    } catch (const std::exception &error) {
        qDebug().noquote() << "SyncManager.syncAll recovery failed:" << errorText(error);
    }
    qint64 pending = 0;
    try {
        pending = co_await c.queue->count();
    } catch (const std::exception &) {
        pending = m_status.pendingCount;
    }
    if (!self) {
        co_return;
    }
    HybridSyncStatus::Change change;
    change.isRunning = false;
    // Asks for connectivity afresh, because a lost connection may be what ended the run.
    change.networkState = online() ? HybridNetworkState::online : HybridNetworkState::offline;
    change.currentPhase = QStringLiteral("failed");
    change.lastError = failure;
    change.pendingCount = pending;
    change.lastSyncDuration = c.observability->lastSyncDuration();
    emitStatus(change);
    // What the run stored before it failed is in the local tables all the same.
    reportWrittenTables();
    // Only a waiting live change is followed up after a failure; the note in
    // m_runAskedWhileRunning is not read here and is cleared when the next run begins.
    if (m_liveChangeWaiting && online()) {
        liveChangeArrived();
    }
}

void SyncManager::pause()
{
    // Set before the status goes out, so a slot that reacts by calling syncAll() is already turned
    // away. A run under way is not stopped by this flag; runAll() reads it only when deciding on a
    // further run.
    m_paused = true;
    if (m_c.queue) {
        m_c.queue->pauseQueue();
    }
    if (m_c.scheduler) {
        m_c.scheduler->stop();
    }
    HybridSyncStatus::Change change;
    change.currentPhase = QStringLiteral("paused");
    emitStatus(change);
}

// Has no wait inside, and QCoro tasks start when called, so the shutdown is complete by the time
// the call returns.
QCoro::Task<> SyncManager::dispose()
{
    if (m_c.scheduler) {
        m_c.scheduler->stop();
    }
    // Harmless when start() never made the connection, as disconnecting an empty handle does
    // nothing.
    disconnect(m_connectivitySubscription);
    m_live.reset();
    m_closed = true;
    co_return;
}

} // namespace veltra::sync
