/*
 * Limits files and folders to their owner, through the umask for those created later and through
 * makePrivate for those already there.
 */
#include "veltra/foundation/private_files.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace veltra::privatefiles {

void restrictNewFilesToOwner()
{
    ::umask(077);
}

bool ensurePrivateFolder(const QString &folder)
{
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        return false;
    }
    makePrivate(folder);
    return true;
}

void makePrivate(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // lstat looks at a link itself, so chmod is never led to a link's target; entries of other
    // users are left alone.
    if (path.isEmpty() || ::lstat(native.constData(), &info) != 0 || info.st_uid != ::getuid()
        || S_ISLNK(info.st_mode)) {
        return;
    }
    const mode_t wanted = S_ISDIR(info.st_mode) ? 0700 : 0600;
    if ((info.st_mode & 07777) != wanted) {
        (void)::chmod(native.constData(), wanted);
    }
}

} // namespace veltra::privatefiles
