/*
 * Runs jobs as coroutines beside the caller and keeps one record per job with its status, progress
 * and error. A job enters through `schedule`, is awaited in `run`, and each change of its record
 * goes through `store`, which also emits the signal. Reports and synchronisation are jobs of this
 * kind: a job fails by throwing, and the text of the exception ends up in its record. The
 * synchronisation service reaches the engine only through a port, which looks the manager up anew
 * on each call. Clean-up of caches and temporary files and the answers to permission requests
 * stand apart from the task records.
 */
#include "core/desktop/workspace/desktop_background_tasks.h"

#include "core/cache/app_cache.h"
#include "core/desktop/native_path_resolver.h"
#include "core/desktop/safe_file_io.h"
#include "core/desktop/workspace/platform_capability_detector.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_observability.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/timestamp.h"

#include <QDebug>

#include <stdexcept>

namespace veltra::desktop {

// The backup manifest stores this text under "platform", so changing a name changes what is
// written there.
QString PlatformCapabilityDetector::platformName(AppPlatformKind kind)
{
    switch (kind) {
    case AppPlatformKind::linux: return QStringLiteral("linux");
    case AppPlatformKind::windows: return QStringLiteral("windows");
    case AppPlatformKind::macos: return QStringLiteral("macos");
    case AppPlatformKind::other: return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

QString desktopTaskStatusName(DesktopTaskStatus status)
{
    switch (status) {
    case DesktopTaskStatus::queued: return QStringLiteral("queued");
    case DesktopTaskStatus::running: return QStringLiteral("running");
    case DesktopTaskStatus::completed: return QStringLiteral("completed");
    case DesktopTaskStatus::failed: return QStringLiteral("failed");
    case DesktopTaskStatus::cancelled: return QStringLiteral("cancelled");
    }
    return QStringLiteral("queued");
}

// All keys are present in the map; completedAt and error are null while they are unset.
Json DesktopBackgroundTask::toMap() const
{
    return Json {{"id", id.toStdString()},
                 {"name", name.toStdString()},
                 {"kind", kind.toStdString()},
                 {"status", desktopTaskStatusName(status).toStdString()},
                 {"progress", progress},
                 {"startedAt", toLocalIsoString(startedAt).toStdString()},
                 {"completedAt", completedAt ? Json(toLocalIsoString(*completedAt).toStdString()) : Json(nullptr)},
                 {"error", error ? Json(error->toStdString()) : Json(nullptr)}};
}

// ---- task manager

DesktopBackgroundTaskManager::DesktopBackgroundTaskManager(QObject *parent)
    : QObject(parent)
{
    // A queued connection copies the signal's argument through the meta-type system, which needs
    // the type registered.
    qRegisterMetaType<DesktopBackgroundTask>();
}

// Every change of a record passes through here. An id enters m_order only the first time, so the
// order stays that of scheduling without duplicates. The map is updated before the signal, so a
// directly connected slot that calls `task` sees the new state. After `dispose` records still
// change, but nothing is emitted.
void DesktopBackgroundTaskManager::store(const DesktopBackgroundTask &task)
{
    if (!m_tasks.count(task.id)) {
        m_order.push_back(task.id);
    }
    m_tasks[task.id] = task;
    if (!m_disposed) {
        Q_EMIT updated(task);
    }
}

QString DesktopBackgroundTaskManager::schedule(QString kind, QString name, Job job)
{
    const QString id = IdGenerator::instance().uuidV4();
    m_cancelled[id] = false;
    DesktopBackgroundTask task;
    task.id = id;
    task.name = name;
    task.kind = std::move(kind);
    task.status = DesktopTaskStatus::running;
    task.progress = 0.0;
    task.startedAt = Clock::instance().now();
    // The record must exist before `run` starts, because the progress callback and the final
    // update look it up and do nothing when it is missing.
    store(task);
    fireAndForget(run(id, std::move(name), std::move(job)), QStringLiteral("BackgroundTask"));
    return id;
}

// Awaits the job and turns its end into a status. `job` is a parameter and so lives in this
// coroutine's frame; a coroutine lambda needs that, since it reads its captures from the closure
// after each suspension.
QCoro::Task<> DesktopBackgroundTaskManager::run(QString id, QString name, Job job)
{
    // The manager can be destroyed while the job is suspended. The guarded pointer then reads
    // null, which both the callback and the code after the await check before they touch a member.
    QPointer<DesktopBackgroundTaskManager> self(this);
    ProgressCallback onProgress = [self, id](double value) {
        if (!self || self->m_cancelled[id]) {
            return;
        }
        const auto it = self->m_tasks.find(id);
        // A late call must not change a record that has ended. From a running job, a value of 1.3
        // is recorded as 1.0.
        if (it == self->m_tasks.end() || it->second.status != DesktopTaskStatus::running) {
            return;
        }
        DesktopBackgroundTask changed = it->second;
        changed.progress = std::clamp(value, 0.0, 1.0);
        self->store(changed);
    };
    std::optional<QString> failure;
    try {
        co_await job(onProgress);
    } catch (...) {
        failure = veltra::detail::describeException(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    const auto it = m_tasks.find(id);
    if (it == m_tasks.end()) {
        co_return;
    }
    DesktopBackgroundTask done = it->second;
    done.completedAt = Clock::instance().now();
    // The error is tested before the flag, so a cancelled job that throws ends as failed. A job
    // cancelled at 0.4 that returns normally stays cancelled at 0.4, and completedAt moves to the
    // moment the job really ended.
    if (failure) {
        qDebug().noquote() << QStringLiteral("Background task ") + name + QStringLiteral(" failed: ") + *failure
                                  + QStringLiteral("\n(no stack trace)");
        done.status = DesktopTaskStatus::failed;
        done.error = failure;
    } else if (m_cancelled[id]) {
        done.status = DesktopTaskStatus::cancelled;
    } else {
        done.status = DesktopTaskStatus::completed;
        // Set here because a job may finish without ever reporting progress; the other two
        // outcomes keep the last fraction.
        done.progress = 1.0;
    }
    store(done);
}

// Marks the task as cancelled but does not interrupt the job, whose later progress calls are
// ignored. A task that has already ended keeps its record, and an unknown id only gains a flag.
QCoro::Task<> DesktopBackgroundTaskManager::cancel(QString id)
{
    m_cancelled[id] = true;
    const auto it = m_tasks.find(id);
    if (it != m_tasks.end() && it->second.isActive()) {
        DesktopBackgroundTask changed = it->second;
        changed.status = DesktopTaskStatus::cancelled;
        changed.completedAt = Clock::instance().now();
        store(changed);
    }
    co_return;
}

QCoro::Task<> DesktopBackgroundTaskManager::cancelAll()
{
    // Iterates over a copy: a slot on `updated` may schedule a task, and the push to m_order would
    // invalidate the loop. Tasks added meanwhile are not cancelled.
    const std::vector<QString> ids = m_order;
    for (const QString &id : ids) {
        co_await cancel(id);
    }
}

std::vector<DesktopBackgroundTask> DesktopBackgroundTaskManager::active() const
{
    std::vector<DesktopBackgroundTask> result;
    for (const QString &id : m_order) {
        // `at` finds every id of m_order, because `store` puts each one into both containers.
        const auto &task = m_tasks.at(id);
        if (task.isActive()) {
            result.push_back(task);
        }
    }
    return result;
}

std::optional<DesktopBackgroundTask> DesktopBackgroundTaskManager::task(const QString &id) const
{
    const auto it = m_tasks.find(id);
    return it == m_tasks.end() ? std::nullopt : std::optional<DesktopBackgroundTask>(it->second);
}

QCoro::Task<Json> DesktopBackgroundTaskManager::checkpointAll()
{
    Json tasks = Json::array();
    // Ended tasks are included, in the order of scheduling.
    for (const QString &id : m_order) {
        tasks.push_back(m_tasks.at(id).toMap());
    }
    co_return Json {{"at", toLocalIsoString(Clock::instance().now()).toStdString()}, {"tasks", std::move(tasks)}};
}

DesktopTaskManager::DesktopTaskManager(std::shared_ptr<DesktopBackgroundTaskManager> tasks)
    : m_tasks(std::move(tasks))
{
}

QString DesktopTaskManager::runReport(DesktopBackgroundTaskManager::Job job)
{
    return m_tasks->schedule(QStringLiteral("report"), QStringLiteral("Report Generation"), std::move(job));
}

// ---- synchronisation

namespace {

class HybridDesktopSyncPort : public DesktopSyncPort
{
public:
    bool hasManager() const override { return manager() != nullptr; }
    bool isOnline() const override
    {
        auto &hybrid = hybrid::HybridOfflineBootstrap::instance();
        // False only when the bootstrap is initialised and its connectivity service reports
        // offline. Without that knowledge the machine counts as online, so a missing service does
        // not block synchronisation.
        return !hybrid.isInitialized() || !hybrid.connectivity() || hybrid.connectivity()->isOnline();
    }
    bool isPaused() const override
    {
        const auto m = manager();
        return m && m->isPaused();
    }
    Json statusMap() const override
    {
        // The manager is used without a check, so callers must ask hasManager first, as
        // DesktopSyncService::statusMap does.
        const auto m = manager();
        const sync::HybridSyncStatus &s = m->status();
        auto &hybrid = hybrid::HybridOfflineBootstrap::instance();
        return Json {{"ready", true},
                     {"isRunning", s.isRunning},
                     {"pending", s.pendingCount},
                     {"progress", s.progress},
                     {"phase", s.currentPhase.toStdString()},
                     {"lastSyncAt", s.lastSyncAt ? Json(s.lastSyncAt->toLocalIso().toStdString()) : Json(nullptr)},
                     {"lastError", s.lastError ? Json(s.lastError->toStdString()) : Json(nullptr)},
                     {"syncStats", hybrid.observability() ? hybrid.observability()->statistics().toMap()
                                                          : Json::object()}};
    }
    QCoro::Task<std::optional<QString>> syncAll(bool force) override
    {
        const auto m = manager();
        if (!m) {
            co_return QStringLiteral("SyncManager not ready");
        }
        co_await m->syncAll(force, std::nullopt);
        // The outcome is read from the manager's status after the run: the phase "failed" marks a
        // failure. The local shared pointer keeps the manager alive across the await.
        const sync::HybridSyncStatus &s = m->status();
        if (s.currentPhase == QLatin1String("failed")) {
            co_return s.lastError.value_or(QStringLiteral("Sync failed"));
        }
        co_return std::nullopt;
    }

private:
    static std::shared_ptr<sync::SyncManager> manager()
    {
        auto &hybrid = hybrid::HybridOfflineBootstrap::instance();
        return hybrid.isInitialized() ? hybrid.syncManager() : nullptr;
    }
};

} // namespace

std::shared_ptr<DesktopSyncPort> hybridDesktopSyncPort()
{
    return std::make_shared<HybridDesktopSyncPort>();
}

DesktopSyncService::DesktopSyncService(std::shared_ptr<DesktopBackgroundTaskManager> tasks,
                                       std::shared_ptr<DesktopSyncPort> port)
    : m_tasks(std::move(tasks))
    , m_port(std::move(port))
{
}

Json DesktopSyncService::statusMap() const
{
    if (!m_port || !m_port->hasManager()) {
        return Json {{"ready", false}};
    }
    return m_port->statusMap();
}

QString DesktopSyncService::refreshInBackground()
{
    // The job captures the port and not the service, so it does not depend on the service
    // outliving the run.
    auto port = m_port;
    return m_tasks->schedule(
        QStringLiteral("sync"), QStringLiteral("Desktop Sync"),
        [port](DesktopBackgroundTaskManager::ProgressCallback progress) -> QCoro::Task<> {
            progress(0.1);
            if (!port || !port->hasManager()) {
                qDebug().noquote() << "DesktopSyncService: SyncManager not ready";
                throw std::runtime_error("SyncManager not ready");
            }
            if (!port->isOnline()) {
                throw std::runtime_error("Offline: the network is not available");
            }
            if (port->isPaused()) {
                throw std::runtime_error("Synchronisation is paused");
            }
            progress(0.3);
            const std::optional<QString> failure = co_await port->syncAll(true);
            if (failure) {
                throw std::runtime_error(failure->toStdString());
            }
            // The record now shows 1.0 but is still running; `run` marks it completed once the job
            // has returned.
            progress(1.0);
        });
}

// Synchronises without force and outside the task records; the failure text that the port answers
// is dropped.
QCoro::Task<> DesktopSyncService::onAppResume()
{
    if (m_port && m_port->hasManager()) {
        auto port = m_port;
        co_await port->syncAll(false);
    }
}

// ---- performance

DesktopPerformance::DesktopPerformance(std::shared_ptr<SafeFileIo> fileIo, std::shared_ptr<NativePathResolver> paths,
                                       std::shared_ptr<cache::AppCache> cache)
    : m_fileIo(std::move(fileIo))
    , m_paths(std::move(paths))
    , m_cache(std::move(cache))
{
}

int DesktopPerformance::cleanupMemoryCache()
{
    return m_cache ? m_cache->cleanup() : 0;
}

QCoro::Task<int> DesktopPerformance::cleanupTempFiles()
{
    const std::optional<QString> dir = m_paths ? m_paths->erpSubpath(QStringLiteral("temp")) : std::nullopt;
    if (!dir) {
        co_return 0;
    }
    auto fileIo = m_fileIo;
    const QStringList entries = co_await fileIo->list(*dir);
    int deleted = 0;
    // The listing is complete before the first deletion. An entry that cannot be deleted is left
    // out of the count and does not stop the loop. A folder counts as one, whatever it holds.
    for (const QString &entry : entries) {
        const Result<void> done = co_await fileIo->deletePath(entry);
        if (done) {
            ++deleted;
        }
    }
    co_return deleted;
}

// ---- permissions

DesktopPermissionManager::DesktopPermissionManager(const PlatformCapabilityDetector &capabilities)
    : m_fileSystem(capabilities.fileSystemAccess)
    , m_notifications(capabilities.nativeNotifications)
{
}

QCoro::Task<DesktopPermissionStatus> DesktopPermissionManager::request(DesktopPermission permission)
{
    // No user is asked: file system and notifications follow the flags copied from the detector at
    // construction, and the other permissions are granted. A repeated request overwrites the
    // stored answer.
    bool grant = true;
    if (permission == DesktopPermission::filesystem) {
        grant = m_fileSystem;
    } else if (permission == DesktopPermission::notifications) {
        grant = m_notifications;
    }
    const auto answer = grant ? DesktopPermissionStatus::granted : DesktopPermissionStatus::denied;
    m_answers[permission] = answer;
    co_return answer;
}

QCoro::Task<std::vector<std::pair<DesktopPermission, DesktopPermissionStatus>>>
DesktopPermissionManager::requestAll(std::vector<DesktopPermission> permissions)
{
    std::vector<std::pair<DesktopPermission, DesktopPermissionStatus>> answers;
    for (const auto permission : permissions) {
        answers.emplace_back(permission, co_await request(permission));
    }
    co_return answers;
}

} // namespace veltra::desktop
