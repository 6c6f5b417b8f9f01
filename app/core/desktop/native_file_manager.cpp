/*
 * Stores a backup either as a file in the backups folder or, while that folder is unknown, in a
 * map inside the object. The path returned by a write is also the key for reading a memory backup
 * back, so callers should keep it as it is. Memory backups last as long as the manager.
 */
#include "core/desktop/native_file_manager.h"

#include "core/desktop/native_path_resolver.h"
#include "core/desktop/safe_file_io.h"

namespace veltra::desktop {

NativeFileManager::NativeFileManager(std::shared_ptr<NativePathResolver> paths,
                                     std::shared_ptr<SafeFileIo> fileIo)
    : m_paths(std::move(paths))
    , m_fileIo(std::move(fileIo))
{
}

QCoro::Task<Result<QString>> NativeFileManager::writeBackup(QString fileName, QByteArray bytes)
{
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..")
        || fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\'))
        || fileName.contains(QChar(0))) {
        co_return fail(GenericFailure(QStringLiteral("\"%1\" is not a backup file name").arg(fileName)));
    }
    // A missing resolver is treated like an unknown folder.
    const auto folder = m_paths ? m_paths->erpSubpath(QStringLiteral("backups")) : std::nullopt;
    if (!folder) {
        const QString path = QLatin1String(kMemoryBackupPrefix) + fileName;
        // A second backup of the same name replaces the first.
        m_memoryBackups[path] = bytes;
        co_return path;
    }
    const QString separator
        = folder->contains(QLatin1Char('\\')) ? QStringLiteral("\\") : QStringLiteral("/");
    const QString path = *folder + separator + fileName;
    // The local copy keeps the writer alive while the coroutine is suspended.
    auto fileIo = m_fileIo;
    const auto written = co_await fileIo->writeBytes(path, std::move(bytes));
    if (!written) {
        co_return fail(written.error());
    }
    co_return path;
}

std::optional<QByteArray> NativeFileManager::memoryBackup(const QString &path) const
{
    const auto it = m_memoryBackups.find(path);
    if (it == m_memoryBackups.end()) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace veltra::desktop
