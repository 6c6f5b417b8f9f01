#pragma once

#include "veltra/foundation/json.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::cache {
class AppCache;
}

namespace veltra::desktop {

class NativePathResolver;
class SafeFileIo;
struct PlatformCapabilityDetector;

enum class DesktopTaskStatus { queued, running, completed, failed, cancelled };
QString desktopTaskStatusName(DesktopTaskStatus status);

struct DesktopBackgroundTask
{
    QString id;
    QString name;
    QString kind;
    DesktopTaskStatus status = DesktopTaskStatus::running;
    double progress = 0.0;
    QDateTime startedAt;
    std::optional<QDateTime> completedAt;
    std::optional<QString> error;

    bool isActive() const { return status == DesktopTaskStatus::queued || status == DesktopTaskStatus::running; }
    Json toMap() const;
};

// One progress fraction handed to a progress callback.
struct DesktopProgress
{
    double fraction = 0.0;
};

// A cancelled flag, false at creation.
struct DesktopCancelToken
{
    bool cancelled = false;
};

// The one registry of background tasks: starts each job at once, records its status and progress, and
// announces every change.
class DesktopBackgroundTaskManager : public QObject
{
    Q_OBJECT
public:
    using ProgressCallback = std::function<void(double)>;
    using Job = std::function<QCoro::Task<>(ProgressCallback)>;

    explicit DesktopBackgroundTaskManager(QObject *parent = nullptr);

    // Starts the job (not awaited) and answers the new task's id.
    QString schedule(QString kind, QString name, Job job);
    QCoro::Task<> cancel(QString id);
    QCoro::Task<> cancelAll();
    std::vector<DesktopBackgroundTask> active() const;
    std::optional<DesktopBackgroundTask> task(const QString &id) const;
    QCoro::Task<Json> checkpointAll();
    // Closes the update stream: no further update is announced.
    void dispose() { m_disposed = true; }

Q_SIGNALS:
    void updated(const veltra::desktop::DesktopBackgroundTask &task);

private:
    QCoro::Task<> run(QString id, QString name, Job job);
    void store(const DesktopBackgroundTask &task);

    std::vector<QString> m_order;
    std::map<QString, DesktopBackgroundTask> m_tasks;
    std::map<QString, bool> m_cancelled;
    bool m_disposed = false;
};

// Report jobs on the background task manager.
class DesktopTaskManager
{
public:
    explicit DesktopTaskManager(std::shared_ptr<DesktopBackgroundTaskManager> tasks);
    QString runReport(DesktopBackgroundTaskManager::Job job);
    const std::shared_ptr<DesktopBackgroundTaskManager> &tasks() const { return m_tasks; }

private:
    std::shared_ptr<DesktopBackgroundTaskManager> m_tasks;
};

// The synchronisation engine as the desktop sees it.
class DesktopSyncPort
{
public:
    virtual ~DesktopSyncPort() = default;
    // Whether a synchronisation manager exists.
    virtual bool hasManager() const = 0;
    virtual bool isOnline() const = 0;
    virtual bool isPaused() const = 0;
    // The status map with "ready" true (only asked when there is a manager).
    virtual Json statusMap() const = 0;
    // Runs one synchronisation; answers the run's failure text, none when it succeeded.
    virtual QCoro::Task<std::optional<QString>> syncAll(bool force) = 0;
};

// The synchronisation manager of the hybrid bootstrap, looked up on every use.
std::shared_ptr<DesktopSyncPort> hybridDesktopSyncPort();

class DesktopSyncService
{
public:
    DesktopSyncService(std::shared_ptr<DesktopBackgroundTaskManager> tasks, std::shared_ptr<DesktopSyncPort> port);

    Json statusMap() const;
    // Schedules a forced synchronisation ("sync", "Desktop Sync"). The task fails with the reason when there
    // is no synchronisation manager, the machine is offline, synchronisation is paused or the run fails.
    QString refreshInBackground();
    QCoro::Task<> onAppResume();

private:
    std::shared_ptr<DesktopBackgroundTaskManager> m_tasks;
    std::shared_ptr<DesktopSyncPort> m_port;
};

// Clean-ups at start: expired memory-cache entries and the files of the temporary folder.
class DesktopPerformance
{
public:
    DesktopPerformance(std::shared_ptr<SafeFileIo> fileIo, std::shared_ptr<NativePathResolver> paths,
                       std::shared_ptr<cache::AppCache> cache);
    int cleanupMemoryCache();
    QCoro::Task<int> cleanupTempFiles();

private:
    std::shared_ptr<SafeFileIo> m_fileIo;
    std::shared_ptr<NativePathResolver> m_paths;
    std::shared_ptr<cache::AppCache> m_cache;
};

enum class DesktopPermission { filesystem, notifications, clipboard, printing, network };
enum class DesktopPermissionStatus { granted, denied };

class DesktopPermissionManager
{
public:
    explicit DesktopPermissionManager(const PlatformCapabilityDetector &capabilities);
    QCoro::Task<DesktopPermissionStatus> request(DesktopPermission permission);
    QCoro::Task<std::vector<std::pair<DesktopPermission, DesktopPermissionStatus>>>
    requestAll(std::vector<DesktopPermission> permissions);

private:
    bool m_fileSystem;
    bool m_notifications;
    std::map<DesktopPermission, DesktopPermissionStatus> m_answers;
};

} // namespace veltra::desktop

Q_DECLARE_METATYPE(veltra::desktop::DesktopBackgroundTask)
