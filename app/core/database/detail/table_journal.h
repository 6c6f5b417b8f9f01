#pragma once

#include "core/database/detail/local_table.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace veltra::database::detail {

// One change of a table as the journal keeps it: the row as stored after the change, or its removal.
struct JournalOp
{
    std::string id;
    RowPtr row; // null: the row was removed
};

// The journal beside a table file ("<member>.json.journal"): an append-only sequence of records, each a
// little-endian 32-bit body length, the CRC-32 of the body, and the body, one compact JSON list of
// changes (["p", id, row] or ["d", id]) in the order they happened. Every change since the table file
// was last written is in it; replaying it over the table file gives the table.
namespace journal {

std::uint32_t crc32(const char *data, size_t size);

// The record for the changes; throws when a row cannot be encoded as JSON.
QByteArray encodeRecord(const std::vector<JournalOp> &ops);

} // namespace journal

// The open journal of one table. Appends and the dropping of a replayed prefix may run on different
// worker threads; they exclude each other.
class JournalFile
{
public:
    explicit JournalFile(QString path);
    ~JournalFile();
    JournalFile(const JournalFile &) = delete;
    JournalFile &operator=(const JournalFile &) = delete;

    const QString &path() const { return m_path; }

    // Appends the record and waits until it is on the disk (fdatasync). On failure the journal is cut back
    // to its length before the append, so that a later append does not land behind a broken one. Answers
    // the error text, empty on success.
    QString append(const QByteArray &record);
    // Removes the first `bytes` bytes (records already held by the table file), keeping what was appended
    // after them; the replacement is atomic. Answers the error text, empty on success.
    QString dropPrefix(qint64 bytes);
    // Cuts the journal to `bytes` (drops a torn tail found when loading).
    QString truncate(qint64 bytes);
    // Closes the journal and deletes its file (the table file holds everything).
    QString remove();
    // Closes the journal and renames its file to `aside`.
    QString moveAside(const QString &aside);

private:
    QString openLocked();
    void closeLocked();

    QString m_path;
    std::mutex m_mutex;
    int m_fd = -1;
};

} // namespace veltra::database::detail
