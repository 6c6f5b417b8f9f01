#include "core/database/detail/table_journal.h"

#include "core/database/detail/row_text.h"

#include "veltra/foundation/atomic_file.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltra::database::detail {

namespace {

// CRC-32 (the polynomial of zip and PNG) eight bytes at a time: table k gives the CRC of a byte followed by
// k zero bytes, so that eight lookups fold in eight bytes.
constexpr std::array<std::array<std::uint32_t, 256>, 8> tableJournalCrcTables()
{
    std::array<std::array<std::uint32_t, 256>, 8> tables {};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        tables[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
        for (size_t k = 1; k < 8; ++k) {
            tables[k][i] = tables[0][tables[k - 1][i] & 0xFF] ^ (tables[k - 1][i] >> 8);
        }
    }
    return tables;
}

constexpr auto kTableJournalCrc = tableJournalCrcTables();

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
    const auto &t = kTableJournalCrc;
    std::uint32_t c = 0xFFFFFFFFu;
    const auto byte = [data](size_t i) { return std::uint32_t(std::uint8_t(data[i])); };
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint32_t low = c ^ (byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24);
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24]
            ^ t[3][byte(i + 4)] ^ t[2][byte(i + 5)] ^ t[1][byte(i + 6)] ^ t[0][byte(i + 7)];
    }
    for (; i < size; ++i) {
        c = t[0][(c ^ byte(i)) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

QByteArray encodeRecord(std::uint64_t sequence, const std::vector<JournalOp> &ops,
                        std::vector<std::pair<size_t, size_t>> *rowTexts)
{
    std::string body;
    body.reserve(ops.size() * 256 + 24);
    body.push_back('[');
    body += std::to_string(sequence);
    if (rowTexts) {
        rowTexts->clear();
        rowTexts->reserve(ops.size());
    }
    for (size_t i = 0; i < ops.size(); ++i) {
        const JournalOp &op = ops[i];
        if (i == 1) {
            // The first row tells about how large the others are: room for them all at once.
            const size_t room = body.size() * ops.size() + body.size() / 2;
            if (room > body.capacity()) {
                body.reserve(room);
            }
        }
        body.push_back(',');
        body += op.row ? "[\"p\"," : "[\"d\",";
        body += Json(op.id).dump();
        size_t start = 0;
        size_t length = 0;
        if (op.row) {
            body.push_back(',');
            start = body.size();
            op.row->appendTo(body);
            length = body.size() - start;
        }
        if (rowTexts) {
            // The record's header of eight bytes comes before the body.
            rowTexts->emplace_back(length ? 8 + start : 0, length);
        }
        body.push_back(']');
    }
    body.push_back(']');
    // Rows may be held as their texts inside the record (LocalTable::holdAsText): readable bytes follow it.
    QByteArray record;
    record.reserve(qsizetype(8 + body.size() + kRowTextPadding));
    record.resize(qsizetype(8 + body.size()));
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

JournalFile::JournalFile(QString path, qint64 roomBytes, int roomAfterAppends)
    : m_path(std::move(path))
    , m_roomBytes(std::max<qint64>(roomBytes, 0))
    , m_roomAfterAppends(std::max(roomAfterAppends, 0))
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
    // Records are written at the end of the records, not at the end of the file: the file may have room.
    m_fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (m_fd >= 0) {
        struct stat info
        {
        };
        if (::fstat(m_fd, &info) != 0) {
            const int error = errno;
            closeLocked();
            return tableJournalError(QStringLiteral("Cannot inspect"), m_path, error);
        }
        // Loading cut the file back to its last intact record, so it ends there.
        m_end = m_size = info.st_size;
        return {};
    }
    if (errno != ENOENT) {
        return tableJournalError(QStringLiteral("Cannot open"), m_path, errno);
    }
    m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        return tableJournalError(QStringLiteral("Cannot create"), m_path, errno);
    }
    m_end = m_size = 0;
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
    m_end = m_size = 0;
}

bool JournalFile::damaged() const
{
    std::lock_guard lock(m_mutex);
    return m_damaged;
}

namespace {

// Writes all of `bytes` at `offset`; answers 0 or the errno of the failure.
int tableJournalWriteAt(int fd, const char *bytes, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size_t(size), off_t(offset));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes += written;
        size -= written;
        offset += written;
    }
    return 0;
}

// Writes zeros over [from, to); answers 0 or the errno of the failure.
int tableJournalZero(int fd, qint64 from, qint64 to)
{
    static const std::array<char, 64 * 1024> zeros {};
    for (qint64 at = from; at < to;) {
        const qint64 step = std::min<qint64>(to - at, qint64(zeros.size()));
        if (const int error = tableJournalWriteAt(fd, zeros.data(), step, at); error != 0) {
            return error;
        }
        at += step;
    }
    return 0;
}

} // namespace

QString JournalFile::makeRoomLocked(qint64 needed)
{
    // Zeros actually written, not reserved blocks: the first write into a reserved block would change
    // the file's block map, which the sync after it would have to write as well.
    const qint64 size = (needed + m_roomBytes - 1) / m_roomBytes * m_roomBytes;
    if (const int error = tableJournalZero(m_fd, m_size, size); error != 0) {
        // What was added is zeros, which end the records; the size is read back for the next try.
        struct stat info
        {
        };
        if (::fstat(m_fd, &info) == 0) {
            m_size = info.st_size;
        }
        return tableJournalError(QStringLiteral("Cannot make room in"), m_path, error);
    }
    m_size = size;
    return {};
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
    const qint64 size = record.size();
    // Eight zero bytes after the record end the records where the file goes on (its room).
    if (m_roomBytes > 0 && m_appends >= m_roomAfterAppends && m_end + size + 8 > m_size) {
        if (QString error = makeRoomLocked(m_end + size + 8); !error.isEmpty()) {
            return error;
        }
    }
    const qint64 terminator = std::clamp<qint64>(m_size - (m_end + size), 0, 8);
    static constexpr char kZeros[8] = {};
    int error = 0;
    if (size > 1 && tableJournalInjected(journal::JournalFault::Write)) {
        // What a full disk can do: part of the record is written.
        (void)!::pwrite(m_fd, record.constData(), size_t(size / 2), off_t(m_end));
        error = EIO;
    } else {
        error = tableJournalWriteAt(m_fd, record.constData(), size, m_end);
        if (error == 0 && terminator > 0) {
            error = tableJournalWriteAt(m_fd, kZeros, terminator, m_end + size);
        }
    }
    if (error == 0 && ::fdatasync(m_fd) != 0) {
        error = errno;
    }
    if (error != 0) {
        // A later append must not land behind a half-written record: the file is cut back to the end of
        // the records, or, where it has room, the record's place is zeroed again.
        bool undone = false;
        if (!tableJournalInjected(journal::JournalFault::CutBack)) {
            if (m_size > m_end + size) {
                undone = tableJournalZero(m_fd, m_end, m_end + size + terminator) == 0;
            } else {
                undone = ::ftruncate(m_fd, off_t(m_end)) == 0;
                m_size = m_end;
            }
        }
        if (!undone) {
            m_damaged = true;
            closeLocked();
        }
        return tableJournalError(QStringLiteral("Cannot append to"), m_path, error);
    }
    m_end += size;
    m_size = std::max(m_size, m_end);
    ++m_appends;
    return {};
}

QString JournalFile::dropPrefix(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    if (bytes <= 0) {
        return {};
    }
    const QByteArray name = QFile::encodeName(m_path);
    qint64 end = m_end;
    if (m_fd < 0) {
        struct stat info
        {
        };
        if (::stat(name.constData(), &info) != 0) {
            return errno == ENOENT ? QString()
                                   : tableJournalError(QStringLiteral("Cannot inspect"), m_path, errno);
        }
        end = info.st_size;
    }
    if (end <= bytes) {
        // Nothing was appended after the prefix: an empty journal.
        if (QString error = openLocked(); !error.isEmpty()) {
            return error;
        }
        if (m_size > 8 && m_roomBytes > 0 && m_appends >= m_roomAfterAppends) {
            // A busy journal keeps its room. The records left in it are held by the table file (their
            // numbers are not above the one it names), and whatever is written next is numbered above them.
            if (const int error = tableJournalZero(m_fd, 0, 8); error != 0) {
                return tableJournalError(QStringLiteral("Cannot truncate"), m_path, error);
            }
            m_end = 0;
            return {};
        }
        if (::ftruncate(m_fd, 0) != 0 || ::fsync(m_fd) != 0) {
            return tableJournalError(QStringLiteral("Cannot truncate"), m_path, errno);
        }
        m_end = m_size = 0;
        return {};
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(bytes)) {
        return QStringLiteral("Cannot read %1: %2").arg(m_path, file.errorString());
    }
    // Only the records: the room after them stays behind with the old file.
    const QByteArray tail = file.read(end - bytes);
    if (tail.size() != end - bytes) {
        return QStringLiteral("Cannot read %1: %2").arg(m_path, file.errorString());
    }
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
    closeLocked();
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
