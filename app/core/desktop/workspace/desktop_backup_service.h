#pragma once

#include "core/desktop/workspace/desktop_background_tasks.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace veltra::database {
class LocalDatabase;
}

namespace veltra::desktop {

class DesktopNotificationService;
class DesktopOperationHistory;
class NativeFileManager;
class NativePathResolver;
class NativeStorageProvider;
class SafeFileIo;

struct BackupResult
{
    bool success = false;
    QString message;
    std::optional<QString> checkpointId;
    std::optional<QString> path;
};

// Digest of the backup files: two 32-bit FNV-1a hashes in 16 lower-case hexadecimal digits, the second
// over each byte plus its position (modulo 256).
QString backupDigest(const QByteArray &bytes);

// Writes a full backup of the local record store as one ZIP archive into the backups folder, with a
// checkpoint, an index of the archives and an entry in the operation history.
class DesktopBackupService
{
public:
    // The store to back up, asked when a backup runs; none while the local store is not up.
    using LocalStoreLookup = std::function<std::shared_ptr<database::LocalDatabase>()>;
    using ProgressCallback = std::function<void(DesktopProgress)>;
    static constexpr int kIndexCap = 50;
    static constexpr int kFormatVersion = 1;

    DesktopBackupService(LocalStoreLookup localStore, std::shared_ptr<NativeFileManager> files,
                         std::shared_ptr<NativeStorageProvider> storage,
                         std::shared_ptr<DesktopBackgroundTaskManager> tasks,
                         std::shared_ptr<DesktopNotificationService> notifications,
                         std::shared_ptr<DesktopOperationHistory> operationHistory);

    // Schedules a backup ("backup", "Database Backup") and answers the task's id.
    QString createBackupInBackground();
    QCoro::Task<BackupResult> createBackup(std::shared_ptr<DesktopCancelToken> cancelToken, ProgressCallback onProgress);

private:
    LocalStoreLookup m_localStore;
    std::shared_ptr<NativeFileManager> m_files;
    std::shared_ptr<NativeStorageProvider> m_storage;
    std::shared_ptr<DesktopBackgroundTaskManager> m_tasks;
    std::shared_ptr<DesktopNotificationService> m_notifications;
    std::shared_ptr<DesktopOperationHistory> m_history;
};

// Writes one JSON file per recorded error into the crash folder.
class DesktopCrashReporter
{
public:
    DesktopCrashReporter(std::shared_ptr<SafeFileIo> fileIo, std::shared_ptr<NativePathResolver> paths);
    // Prints the error; writes the report when the crash folder is known. Answers the file written, if any.
    QCoro::Task<std::optional<QString>> recordError(QString error, QString stackTrace);

private:
    std::shared_ptr<SafeFileIo> m_fileIo;
    std::shared_ptr<NativePathResolver> m_paths;
};

} // namespace veltra::desktop
