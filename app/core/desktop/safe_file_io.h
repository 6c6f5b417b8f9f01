#pragma once

#include "veltra/foundation/failure.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

namespace veltra::desktop {

// Writes files atomically, lists folders and deletes files and folders.
class SafeFileIoImpl
{
public:
    // Replaces the file at `path` with `bytes`, creating its folder: the bytes go to a temporary sibling
    // (path + ".tmp." + microseconds since the epoch), are flushed to the disk and renamed over the target,
    // so the previous file stays whole until the new one is in place. A failure removes the temporary
    // file and reaches the caller.
    QCoro::Task<Result<void>> writeBytes(QString path, QByteArray bytes);
    // Writes the text as UTF-8.
    QCoro::Task<Result<void>> writeString(QString path, QString text);
    // The full paths of the folder's direct entries (files and folders, links not followed), in the order
    // in which the file system gives them; empty for a missing folder.
    QCoro::Task<QStringList> list(QString folder);
    // Deletes the file at `path`, or the folder there with everything in it; nothing when neither exists.
    // A link is deleted itself, never what it points to.
    QCoro::Task<Result<void>> deletePath(QString path);
    // Creates the folder and its missing parents; nothing for "", ".", "/" and "\".
    Result<void> ensureDirectory(const QString &path);
};

// The facade the desktop services hold; every call goes to the implementation.
class SafeFileIo
{
public:
    explicit SafeFileIo(std::shared_ptr<SafeFileIoImpl> impl = nullptr);

    QCoro::Task<Result<void>> writeBytes(QString path, QByteArray bytes);
    QCoro::Task<Result<void>> writeString(QString path, QString text);
    QCoro::Task<QStringList> list(QString folder);
    QCoro::Task<Result<void>> deletePath(QString path);

    SafeFileIoImpl &impl() const { return *m_impl; }

private:
    std::shared_ptr<SafeFileIoImpl> m_impl;
};

} // namespace veltra::desktop
