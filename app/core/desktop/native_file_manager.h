#pragma once

#include "veltra/foundation/failure.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>

namespace veltra::desktop {

class NativePathResolver;
class SafeFileIo;

// Writes backup archives into the application's backup folder.
class NativeFileManager
{
public:
    static constexpr const char *kMemoryBackupPrefix = "memory://backups/";

    NativeFileManager(std::shared_ptr<NativePathResolver> paths, std::shared_ptr<SafeFileIo> fileIo);

    // Writes the archive atomically into the "backups" folder of the application's tree and answers the
    // path written. While that folder is not known, the archive is kept in memory under
    // "memory://backups/" + file name and that name is answered. The file name must be a plain name (no
    // folder separators, not "." or "..").
    QCoro::Task<Result<QString>> writeBackup(QString fileName, QByteArray bytes);

    // An archive kept in memory, by the name `writeBackup` answered.
    std::optional<QByteArray> memoryBackup(const QString &path) const;

private:
    std::shared_ptr<NativePathResolver> m_paths;
    std::shared_ptr<SafeFileIo> m_fileIo;
    std::map<QString, QByteArray> m_memoryBackups;
};

} // namespace veltra::desktop
