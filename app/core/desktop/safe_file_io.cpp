/*
 * Does the desktop layer's file work and answers failures as Result values with a readable text.
 * SafeFileIo passes its calls to SafeFileIoImpl, where text becomes bytes and a write first makes
 * sure of the parent folder. Although the methods are coroutines, listing and deleting run
 * directly on the calling thread.
 */
#include "core/desktop/safe_file_io.h"

#include "veltra/foundation/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace veltra::desktop {

Result<void> SafeFileIoImpl::ensureDirectory(const QString &path)
{
    // The parent of a bare name such as "a.txt" is "." and that of "/a.txt" is "/", so neither
    // needs a folder made.
    if (path.isEmpty() || path == QLatin1String(".") || path == QLatin1String("/")
        || path == QLatin1String("\\")) {
        return {};
    }
    if (QFileInfo(path).isDir() || QDir().mkpath(path)) {
        return {};
    }
    return fail(GenericFailure(QStringLiteral("Cannot create the folder %1").arg(path)));
}

QCoro::Task<Result<void>> SafeFileIoImpl::writeBytes(QString path, QByteArray bytes)
{
    // ensureDirectory accepts "" and ".", so an empty path has to be stopped here.
    if (path.isEmpty()) {
        co_return fail(GenericFailure(QStringLiteral("Cannot write a file without a path")));
    }
    if (auto folder = ensureDirectory(QFileInfo(path).path()); !folder) {
        co_return folder;
    }
    co_return writeFileAtomically(path, bytes);
}

QCoro::Task<Result<void>> SafeFileIoImpl::writeString(QString path, QString text)
{
    co_return co_await writeBytes(std::move(path), text.toUtf8());
}

QCoro::Task<QStringList> SafeFileIoImpl::list(QString folder)
{
    QStringList paths;
    const QDir dir(folder);
    // QDir takes an empty path for the working folder, which must not be listed by accident.
    if (folder.isEmpty() || !dir.exists()) {
        co_return paths;
    }
    const QStringList names = dir.entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString &name : names) {
        paths.append(dir.filePath(name));
    }
    co_return paths;
}

QCoro::Task<Result<void>> SafeFileIoImpl::deletePath(QString path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one; the isSymLink test keeps such a link
    // deletable.
    if (path.isEmpty() || (!info.exists() && !info.isSymLink())) {
        co_return Result<void>();
    }
    // isDir() is also true for a link to a folder, so testing the link first keeps
    // removeRecursively out of its target.
    if (info.isSymLink() || !info.isDir()) {
        QFile file(path);
        if (!file.remove()) {
            co_return fail(
                GenericFailure(QStringLiteral("Cannot delete %1: %2").arg(path, file.errorString())));
        }
        co_return Result<void>();
    }
    if (!QDir(path).removeRecursively()) {
        co_return fail(GenericFailure(QStringLiteral("Cannot delete the folder %1").arg(path)));
    }
    co_return Result<void>();
}

SafeFileIo::SafeFileIo(std::shared_ptr<SafeFileIoImpl> impl)
    : m_impl(impl ? std::move(impl) : std::make_shared<SafeFileIoImpl>())
{
}

QCoro::Task<Result<void>> SafeFileIo::writeBytes(QString path, QByteArray bytes)
{
    // The local copy keeps the implementation alive while this coroutine is suspended, even if the
    // facade is destroyed.
    auto impl = m_impl;
    co_return co_await impl->writeBytes(std::move(path), std::move(bytes));
}

QCoro::Task<Result<void>> SafeFileIo::writeString(QString path, QString text)
{
    auto impl = m_impl;
    co_return co_await impl->writeString(std::move(path), std::move(text));
}

QCoro::Task<QStringList> SafeFileIo::list(QString folder)
{
    auto impl = m_impl;
    co_return co_await impl->list(std::move(folder));
}

QCoro::Task<Result<void>> SafeFileIo::deletePath(QString path)
{
    auto impl = m_impl;
    co_return co_await impl->deletePath(std::move(path));
}

} // namespace veltra::desktop
