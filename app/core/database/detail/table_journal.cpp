#include "core/database/detail/table_journal.h"

#include "veltra/foundation/atomic_file.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltra::database::detail {

namespace {

constexpr std::array<std::uint32_t, 256> tableJournalCrcTable()
{
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

constexpr auto kTableJournalCrc = tableJournalCrcTable();

void tableJournalPutWord(char *at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = char((value >> (8 * i)) & 0xFF);
    }
}

QString tableJournalError(const QString &what, const QString &path, int error)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error)));
}

std::mutex &tableJournalHookMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const QString &)> &tableJournalObserver()
{
    static std::function<void(const QString &)> observer;
    return observer;
}

std::function<bool(journal::JournalFault)> &tableJournalFaultHook()
{
    static std::function<bool(journal::JournalFault)> hook;
    return hook;
}

// True (with errno set) when a test asked this step to fail.
bool tableJournalInjected(journal::JournalFault step)
{
    std::lock_guard lock(tableJournalHookMutex());
    const auto &hook = tableJournalFaultHook();
    if (hook && hook(step)) {
        errno = EIO;
        return true;
    }
    return false;
}

QString tableJournalFolderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

} // namespace

namespace journal {

std::uint32_t crc32(const char *data, size_t size)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        c = kTableJournalCrc[(c ^ std::uint8_t(data[i])) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

QByteArray encodeRecord(std::uint64_t sequence, const std::vector<JournalOp> &ops)
{
    std::string body;
    body.reserve(ops.size() * 256 + 24);
    body.push_back('[');
    body += std::to_string(sequence);
    for (const auto &op : ops) {
        body.push_back(',');
        body += op.row ? "[\"p\"," : "[\"d\",";
        body += Json(op.id).dump();
        if (op.row) {
            body.push_back(',');
            op.row->appendTo(body);
        }
        body.push_back(']');
    }
    body.push_back(']');
    QByteArray record(qsizetype(8 + body.size()), Qt::Uninitialized);
    tableJournalPutWord(record.data(), std::uint32_t(body.size()));
    tableJournalPutWord(record.data() + 4, crc32(body.data(), body.size()));
    std::memcpy(record.data() + 8, body.data(), body.size());
    return record;
}

QString syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return tableJournalError(QStringLiteral("Cannot open the folder"), folder, errno);
    }
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (synced != 0) {
        return tableJournalError(QStringLiteral("Cannot sync the folder"), folder, error);
    }
    folderSynced(folder);
    return {};
}

void folderSynced(const QString &folder)
{
    std::function<void(const QString &)> observer;
    {
        std::lock_guard lock(tableJournalHookMutex());
        observer = tableJournalObserver();
    }
    if (observer) {
        observer(folder);
    }
}

void setFolderSyncObserver(std::function<void(const QString &folder)> observer)
{
    std::lock_guard lock(tableJournalHookMutex());
    tableJournalObserver() = std::move(observer);
}

void setFaultHook(std::function<bool(JournalFault)> hook)
{
    std::lock_guard lock(tableJournalHookMutex());
    tableJournalFaultHook() = std::move(hook);
}

} // namespace journal

JournalFile::JournalFile(QString path)
    : m_path(std::move(path))
{
}

JournalFile::~JournalFile()
{
    closeLocked();
}

QString JournalFile::openLocked()
{
    if (m_fd >= 0) {
        return {};
    }
    const QByteArray name = QFile::encodeName(m_path);
    m_fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (m_fd >= 0 || errno != ENOENT) {
        return m_fd >= 0 ? QString() : tableJournalError(QStringLiteral("Cannot open"), m_path, errno);
    }
    m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        return tableJournalError(QStringLiteral("Cannot create"), m_path, errno);
    }
    // A power loss must not take the new file's name, and the records appended to it, away.
    if (QString error = journal::syncFolder(tableJournalFolderOf(m_path)); !error.isEmpty()) {
        closeLocked();
        ::unlink(name.constData());
        return error;
    }
    return {};
}

void JournalFile::closeLocked()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool JournalFile::damaged() const
{
    std::lock_guard lock(m_mutex);
    return m_damaged;
}

QString JournalFile::append(const QByteArray &record)
{
    std::lock_guard lock(m_mutex);
    if (m_damaged) {
        return QStringLiteral("Cannot append to %1: it ends in a broken record").arg(m_path);
    }
    if (QString error = openLocked(); !error.isEmpty()) {
        return error;
    }
    struct stat before
    {
    };
    if (::fstat(m_fd, &before) != 0) {
        return tableJournalError(QStringLiteral("Cannot inspect"), m_path, errno);
    }
    const char *data = record.constData();
    qsizetype left = record.size();
    int error = 0;
    if (left > 1 && tableJournalInjected(journal::JournalFault::Write)) {
        // What a full disk can do: part of the record is written.
        (void)!::write(m_fd, data, size_t(left / 2));
        left = 0;
        error = EIO;
    }
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        data += written;
        left -= written;
    }
    if (error == 0 && ::fdatasync(m_fd) != 0) {
        error = errno;
    }
    if (error != 0) {
        // A later append must not land behind a half-written record.
        if (tableJournalInjected(journal::JournalFault::CutBack) || ::ftruncate(m_fd, before.st_size) != 0) {
            m_damaged = true;
            closeLocked();
        }
        return tableJournalError(QStringLiteral("Cannot append to"), m_path, error);
    }
    return {};
}

QString JournalFile::dropPrefix(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    if (bytes <= 0) {
        return {};
    }
    const QByteArray name = QFile::encodeName(m_path);
    struct stat info
    {
    };
    if (::stat(name.constData(), &info) != 0) {
        return errno == ENOENT ? QString()
                               : tableJournalError(QStringLiteral("Cannot inspect"), m_path, errno);
    }
    if (info.st_size <= bytes) {
        // Nothing was appended after the prefix: an empty journal.
        if (QString error = openLocked(); !error.isEmpty()) {
            return error;
        }
        if (::ftruncate(m_fd, 0) != 0 || ::fsync(m_fd) != 0) {
            return tableJournalError(QStringLiteral("Cannot truncate"), m_path, errno);
        }
        return {};
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(bytes)) {
        return QStringLiteral("Cannot read %1: %2").arg(m_path, file.errorString());
    }
    const QByteArray tail = file.readAll();
    file.close();
    closeLocked();
    const auto written = writeFileAtomically(m_path, tail);
    if (!written) {
        return written.error().message();
    }
    // writeFileAtomically syncs the folder after its rename.
    journal::folderSynced(tableJournalFolderOf(m_path));
    return {};
}

QString JournalFile::truncate(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    if (::truncate(QFile::encodeName(m_path).constData(), bytes) != 0) {
        return tableJournalError(QStringLiteral("Cannot truncate"), m_path, errno);
    }
    return {};
}

QString JournalFile::remove()
{
    std::lock_guard lock(m_mutex);
    closeLocked();
    if (::unlink(QFile::encodeName(m_path).constData()) != 0) {
        return errno == ENOENT ? QString() : tableJournalError(QStringLiteral("Cannot remove"), m_path, errno);
    }
    return journal::syncFolder(tableJournalFolderOf(m_path));
}

QString JournalFile::moveAside(const QString &aside)
{
    std::lock_guard lock(m_mutex);
    closeLocked();
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) != 0) {
        if (errno != ENOENT) {
            return tableJournalError(QStringLiteral("Cannot move aside"), m_path, errno);
        }
        m_damaged = false;
        return {};
    }
    // The next append starts a new file, whatever the old one ended in.
    m_damaged = false;
    return journal::syncFolder(tableJournalFolderOf(m_path));
}

} // namespace veltra::database::detail
