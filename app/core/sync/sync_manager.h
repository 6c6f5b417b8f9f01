#pragma once

#include "core/database/local_entity_type.h"
#include "core/sync/hybrid_sync_status.h"
#include "core/sync/sync_field_conflicts.h"
#include "core/sync/sync_log_store.h"
#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::database {
class LocalDatabase;
} // namespace veltra::database
namespace veltra::platform {
class DocumentStore;
class Preferences;
} // namespace veltra::platform
namespace veltra::hybrid {
class HybridConnectivityService;
}
namespace veltra::cache {
class AppCache;
}

namespace veltra::sync {

class SyncQueueStore;
class SyncCheckpointStore;
class SyncObservability;
class ConflictResolver;
class DeviceIdentity;
class BackgroundSyncScheduler;
struct SyncQueueItemModel;
enum class SyncFailureKind;

// Reconciles the local record store with the cloud: uploads the write queue in batched cloud commits,
// resolves conflicts with the cloud copy, downloads what changed per school since the last checkpoint,
// and publishes its progress. One run at a time; everything on the UI thread.
class SyncManager : public QObject
{
    Q_OBJECT
public:
    struct Collaborators
    {
        std::shared_ptr<database::LocalDatabase> localDb;
        std::shared_ptr<hybrid::HybridConnectivityService> connectivity;
        std::shared_ptr<SyncQueueStore> queue;
        std::shared_ptr<ConflictResolver> conflictResolver;
        std::shared_ptr<SyncObservability> observability;
        std::shared_ptr<SyncCheckpointStore> checkpoints;
        std::shared_ptr<DeviceIdentity> deviceIdentity;
        std::shared_ptr<BackgroundSyncScheduler> scheduler;
        // The cloud document database and the preference store the manager writes its last sync time to.
        std::shared_ptr<platform::DocumentStore> cloud;
        std::shared_ptr<platform::Preferences> preferences;
        // The school of the signed-in user (none: nobody, or not known yet). When given, a queued item of
        // any other school is not uploaded: it stays queued until its school signs in again.
        std::function<std::optional<QString>()> signedInSchool;
        // The application cache: a run that writes a collection's rows drops the school's cached answers
        // of it. None: nothing cached.
        std::shared_ptr<cache::AppCache> cache;
    };

    // Queue items prepared, then written to the cloud with one commit (at most 500 writes per commit).
    static constexpr int kUploadBatchSize = 400;
    static constexpr int kMaxUploadPasses = 5;
    static constexpr int kDownloadPageSize = 200;
    static constexpr int kMaxDownloadPages = 50;
    static constexpr int kParallelDownloads = 4;
    static constexpr qint64 kDownloadThrottleSeconds = 45;
    static constexpr const char *kLastSyncPreference = "hybrid_last_sync_at";

    explicit SyncManager(Collaborators collaborators, QObject *parent = nullptr);
    ~SyncManager() override;

    QCoro::Task<> start();
    QCoro::Task<> syncAll(bool force = false, std::optional<QString> schoolId = std::nullopt);
    QCoro::Task<> uploadPending();
    QCoro::Task<> downloadLatest(bool incremental, QString schoolId);
    void pause();
    QCoro::Task<> dispose();
    // The signed-in account changed (signed out, or another one signed in). A run started before stops at
    // its next step instead of reading on under the new account's rights, which may not cover what it was
    // reading.
    void accountChanged() { ++m_accountEpoch; }

    static SyncFailureKind classifyFailure(const QString &error);

    const HybridSyncStatus &status() const { return m_status; }
    bool isStarted() const { return m_started; }
    bool isPaused() const { return m_paused; }
    bool isUploading() const { return m_uploading; }
    const QString &deviceId() const { return m_deviceId; }
    const std::optional<QString> &currentSchoolId() const { return m_schoolId; }
    void setCurrentSchoolId(std::optional<QString> schoolId) { m_schoolId = std::move(schoolId); }
    // Follows the school's records live: a change another program commits to a downloaded collection the
    // signed-in role may query starts a run at once (its download not held back by the throttle), so that
    // open lists follow within moments instead of at the next background tick. None (or an empty school)
    // stops following; a second call for the same school changes nothing.
    void followLive(std::optional<QString> schoolId);
    void stopFollowingLive();
    // Whether the live listeners of followLive are all in place and have each given their first answer.
    bool followingLive() const;

    // How long a second uploader waits for the running one: steps of `step`, at most `steps` of them.
    void setUploadWait(std::chrono::milliseconds step, int steps);
    // How many pages one run reads of a collection at most (kMaxDownloadPages unless set); what is left is
    // read by the next runs.
    void setMaxDownloadPages(int pages) { m_maxDownloadPages = std::max(1, pages); }

    // The cloud collection of a queued entity type, or none.
    static std::optional<QString> cloudPathFor(const QString &entityType);
    // The same, also for entity types kept in a sub-collection of the school's document
    // ("schools/<school>/inventory_items"); none for those without a school.
    static std::optional<QString> cloudPathFor(const QString &entityType, const QString &schoolId);

Q_SIGNALS:
    // Every new status; nothing after dispose.
    void statusChanged(const veltra::sync::HybridSyncStatus &status);
    // At the end of a run (completed or failed) that wrote cloud documents into local tables: those
    // tables, each once, in the order of LocalEntityType. Not emitted by a run that wrote none, nor after
    // dispose.
    void localTablesWritten(const QList<veltra::database::LocalEntityType> &tables);
    // An upload found fields changed on this desk and on another one and kept the other desk's values; emitted
    // once the run has logged them.
    void fieldConflictsLogged(const std::vector<veltra::sync::SyncFieldConflict> &conflicts);

private:
    struct DownloadTarget;
    struct UploadStep;
    struct UploadPass;

    void emitStatus(const HybridSyncStatus::Change &change);
    // A table the current run wrote cloud documents into.
    void noteWritten(database::LocalEntityType table);
    // Hands the tables the run wrote to localTablesWritten and forgets them.
    void reportWrittenTables();
    QCoro::Task<> runAll(bool force, std::optional<QString> schoolId);
    // Logs what started a run, then runs it.
    QCoro::Task<> trigger(QString reason, std::optional<QString> schoolId);
    QCoro::Task<> drainQueue();
    // Waits for the file writes that the current batch started without waiting; rethrows the first failure.
    QCoro::Task<> settleDeferredWrites();
    // What the upload of one item comes to before its cloud write (see UploadStep); throws when it fails.
    QCoro::Task<UploadStep> prepareUpload(SyncQueueItemModel item);
    // Writes the items prepared so far with one cloud commit (each on its own when the commit fails) and
    // books each outcome.
    QCoro::Task<> commitPrepared(std::shared_ptr<UploadPass> pass);
    // An item whose write the back end refused because the document moved on since it was read: prepared again
    // against the document as it is now, then written on its own.
    QCoro::Task<> uploadAfterMove(std::shared_ptr<UploadPass> pass, SyncQueueItemModel whole);
    void uploadSucceeded(UploadPass &pass, const SyncQueueItemModel &item, const UploadStep &step);
    QCoro::Task<> uploadFailed(std::shared_ptr<UploadPass> pass, SyncQueueItemModel item, QString failure,
                               bool permanent);
    void uploadHandled(UploadPass &pass);
    void markLocalClean(const QString &entityType, const QString &entityId);
    QCoro::Task<> applyRemoteToLocal(QString entityType, QString entityId, Json remote);
    QCoro::Task<std::optional<QString>> tenantOf(QString schoolId);
    QCoro::Task<> downloadCollection(DownloadTarget target, bool incremental, QString schoolId);
    QCoro::Task<> dropCachedAnswers(DownloadTarget target, QString schoolId);
    QCoro::Task<> downloadSchoolProfile(QString schoolId);
    QCoro::Task<> appendLog(QString event, QString message, SyncLogAppend options);
    bool online() const;
    struct LiveFollow;
    QCoro::Task<> startFollowing(std::shared_ptr<LiveFollow> follow);
    void liveChangeArrived();

    Collaborators m_c;
    HybridSyncStatus m_status;
    bool m_started = false;
    bool m_paused = false;
    quint64 m_accountEpoch = 0;
    bool m_uploading = false;
    bool m_closed = false;
    QMetaObject::Connection m_connectivitySubscription;
    std::optional<QString> m_schoolId;
    QString m_deviceId;
    std::optional<qint64> m_lastDownloadMicros;
    std::optional<QString> m_lastDownloadSchool;
    std::chrono::milliseconds m_uploadWaitStep {100};
    int m_uploadWaitSteps = 600;
    int m_maxDownloadPages = kMaxDownloadPages;
    // Local store writes of the current upload batch, started and not yet awaited.
    std::vector<QCoro::Task<>> m_deferredWrites;
    // The local tables the current run wrote cloud documents into.
    QList<database::LocalEntityType> m_writtenTables;
    std::shared_ptr<LiveFollow> m_live;
    // A live change arrived that no run has downloaded yet.
    bool m_liveChangeWaiting = false;
    // A run was asked for while one was under way: a write queued after that run's last upload goes up in
    // a run of its own instead of waiting for the next scheduled one.
    bool m_runAskedWhileRunning = false;
    bool m_liveRunScheduled = false;
    // Tenants of schools looked up during one drain of the queue.
    std::map<QString, std::optional<QString>> m_tenantCache;
};

} // namespace veltra::sync
