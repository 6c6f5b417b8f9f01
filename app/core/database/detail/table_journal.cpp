#include "core/database/detail/table_journal.h"

#include "veltra/foundation/atomic_file.h"

#include <QFile>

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

QByteArray encodeRecord(const std::vector<JournalOp> &ops)
{
    std::string body;
    body.reserve(ops.size() * 256 + 2);
    body.push_back('[');
    bool first = true;
    for (const auto &op : ops) {
        if (!first) {
            body.push_back(',');
        }
        first = false;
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
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        return tableJournalError(QStringLiteral("Cannot open"), m_path, errno);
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

QString JournalFile::append(const QByteArray &record)
{
    std::lock_guard lock(m_mutex);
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
        if (::ftruncate(m_fd, before.st_size) != 0) {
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
    if (::unlink(QFile::encodeName(m_path).constData()) != 0 && errno != ENOENT) {
        return tableJournalError(QStringLiteral("Cannot remove"), m_path, errno);
    }
    return {};
}

QString JournalFile::moveAside(const QString &aside)
{
    std::lock_guard lock(m_mutex);
    closeLocked();
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) != 0
        && errno != ENOENT) {
        return tableJournalError(QStringLiteral("Cannot move aside"), m_path, errno);
    }
    return {};
}

} // namespace veltra::database::detail
