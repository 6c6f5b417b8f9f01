#include "veltra/foundation/atomic_file.h"

#include "veltra/foundation/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace veltra {

namespace detail {

namespace {
std::function<bool(AtomicWriteStep)> &faultHook()
{
    static std::function<bool(AtomicWriteStep)> hook;
    return hook;
}
} // namespace

void setAtomicWriteFaultHook(std::function<bool(AtomicWriteStep)> hook)
{
    faultHook() = std::move(hook);
}

} // namespace detail

namespace {

using detail::AtomicWriteStep;

// True (with errno set) when a test asked this step to fail.
bool injectedFault(AtomicWriteStep step)
{
    const auto &hook = detail::faultHook();
    if (hook && hook(step)) {
        errno = EIO;
        return true;
    }
    return false;
}

std::unexpected<Failure> writeFailure(const QString &what, const QString &path, int error)
{
    return fail(GenericFailure(
        QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error)))));
}

// Writes every piece in order, as many at a time as one call takes.
bool writeAll(int fd, std::span<const std::string_view> pieces)
{
    constexpr size_t kMostPerCall = 1024; // IOV_MAX on Linux
    std::vector<iovec> vectors;
    vectors.reserve(std::min(pieces.size(), kMostPerCall));
    size_t next = 0;
    size_t skip = 0; // bytes of pieces[next] written already
    while (next < pieces.size()) {
        vectors.clear();
        for (size_t i = next; i < pieces.size() && vectors.size() < kMostPerCall; ++i) {
            const size_t from = i == next ? skip : 0;
            if (pieces[i].size() > from) {
                vectors.push_back(iovec {const_cast<char *>(pieces[i].data() + from), pieces[i].size() - from});
            }
        }
        if (vectors.empty()) {
            return true;
        }
        ssize_t written = ::writev(fd, vectors.data(), int(vectors.size()));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // Past the pieces written whole, into the one written in part.
        while (next < pieces.size() && size_t(written) >= pieces[next].size() - skip) {
            written -= ssize_t(pieces[next].size() - skip);
            skip = 0;
            ++next;
        }
        skip += size_t(written);
    }
    return true;
}

// Makes the rename itself durable; a folder that cannot be opened or synced only loses that guarantee.
void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

Result<void> writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const std::string_view whole(bytes.constData(), size_t(bytes.size()));
    return writeFileAtomically(path, std::span<const std::string_view>(&whole, 1));
}

Result<void> writeFileAtomically(const QString &path, std::span<const std::string_view> pieces)
{
    if (path.isEmpty()) {
        return fail(GenericFailure(QStringLiteral("Cannot write a file without a path")));
    }
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder)) {
        return fail(GenericFailure(QStringLiteral("Cannot create the folder %1").arg(folder)));
    }
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());

    // A new file keeps the mode of the one it replaces.
    mode_t mode = 0666;
    struct stat existing
    {
    };
    const bool replacesFile = ::stat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (replacesFile) {
        mode = existing.st_mode & 07777;
    }

    // Two writes of the same file within one microsecond (or under a stopped test clock) take the next
    // free name rather than share one.
    const qint64 micros = Clock::instance().nowMicros();
    QString temporaryPath;
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt) {
        temporaryPath = info.absoluteFilePath() + QStringLiteral(".tmp.") + QString::number(micros + attempt);
        temporary = QFile::encodeName(temporaryPath);
        if (injectedFault(AtomicWriteStep::CreateTemporary)) {
            break;
        }
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return writeFailure(QStringLiteral("Cannot create"), temporaryPath, errno);
    }

    const auto abandon = [&](const QString &what, const QString &subject) {
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temporary.constData());
        return writeFailure(what, subject, error);
    };

    if (injectedFault(AtomicWriteStep::Write) || !writeAll(fd, pieces)) {
        return abandon(QStringLiteral("Cannot write"), temporaryPath);
    }
    if (replacesFile) {
        // Creation applied the umask; the replacement keeps exactly the old file's mode.
        (void)::fchmod(fd, mode);
    }
    if (injectedFault(AtomicWriteStep::Sync) || ::fsync(fd) != 0) {
        return abandon(QStringLiteral("Cannot flush"), temporaryPath);
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        return abandon(QStringLiteral("Cannot close"), temporaryPath);
    }
    if (injectedFault(AtomicWriteStep::Rename) || ::rename(temporary.constData(), target.constData()) != 0) {
        return abandon(QStringLiteral("Cannot replace"), path);
    }
    syncFolder(QFile::encodeName(folder));
    return {};
}

} // namespace veltra
