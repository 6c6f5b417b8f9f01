#pragma once

#include "core/database/detail/local_table.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra::database::detail {

// The entry of a table file that names the last journal record the file holds: {"#journal":17,...}. Its
// value is a number, not an object, so it is never taken for a row (a row with this id is kept as well).
inline constexpr std::string_view kTableFileSequenceKey = "#journal";

// One change of a table as the journal keeps it: the row as stored after the change, or its removal.
struct JournalOp
{
    std::string id;
    RowPtr row; // null: the row was removed
};

// The journal beside a table file ("<member>.json.journal"): an append-only sequence of records, each a
// little-endian 32-bit body length, the CRC-32 of the body, and the body, one compact JSON list: the
// record's sequence number, then its changes (["p", id, row] or ["d", id]) in the order they happened.
// Sequence numbers grow by one per record of a table. A table file written while the table has a journal
// names the last record it holds (see TableFileWriter::writeRowsKeeping), so that a replay over it skips what it
// already holds even when a crash left the journal uncut. Records written before sequence numbers existed
// start directly with their first change; they come before every numbered record.
//
// A busy journal is given room ahead of its last record: zeros written in advance, into which records are
// then written in place, each followed by eight zero bytes. An append then leaves the file's size alone,
// and its sync writes only the record, not the file's metadata too. The records end at the first header
// whose length is 0 (the room), at a record that a crash cut short (its length runs past the file, or its
// checksum fails while the room follows it), or at a numbered record whose number does not follow the one
// before it (bytes left from an earlier use of the room). Only a checksum failure with more records after it
// is damage.
namespace journal {

std::uint32_t crc32(const char *data, size_t size);

// The record for the changes; throws when a row cannot be encoded as JSON. With `rowTexts`, receives for
// each op where its row's text lies in the record (offset from the record's start, length; 0, 0 for a
// removal), so that a writer can keep the text it encoded. The record's buffer keeps kRowTextPadding readable
// bytes after its end, so that the texts may be read where they are.
QByteArray encodeRecord(std::uint64_t sequence, const std::vector<JournalOp> &ops,
                        std::vector<std::pair<size_t, size_t>> *rowTexts = nullptr);

// Makes the entries of `folder` durable (fsync of the folder): a new, renamed or removed file keeps its
// name through a power loss only once its folder has been synced. Answers the error text, empty on success.
QString syncFolder(const QString &folder);
// Tells the observer that the entries of `folder` are durable now; syncFolder does so itself, a caller
// whose writer synced the folder (writeFileAtomically) calls it.
void folderSynced(const QString &folder);

// For tests: an observer told about every folder sync of the store (any thread), to build the folder as a
// power loss would leave it. An empty function removes it.
void setFolderSyncObserver(std::function<void(const QString &folder)> observer);

// The steps of an append that a test can make fail.
enum class JournalFault {
    Write, // half of the record is written, then the write fails
    CutBack, // cutting a failed append back off fails
};
// For tests: asked before each step; answering true makes it fail as if the system had refused it. An
// empty function removes it.
void setFaultHook(std::function<bool(JournalFault)> hook);

} // namespace journal

// The open journal of one table. Appends and the dropping of a replayed prefix may run on different
// worker threads; they exclude each other.
class JournalFile
{
public:
    // Once `roomAfterAppends` appends have succeeded, each append that finds less room than it needs
    // first adds `roomBytes` bytes of zeros at the end of the file (0: never; appends then grow the file).
    explicit JournalFile(QString path, qint64 roomBytes = 0, int roomAfterAppends = 0);
    ~JournalFile();
    JournalFile(const JournalFile &) = delete;
    JournalFile &operator=(const JournalFile &) = delete;

    const QString &path() const { return m_path; }

    // Appends the record and waits until it is on the disk (fdatasync); a journal file created by the
    // append has its folder synced too. On failure the journal is cut back to its length before the
    // append (or the record's place zeroed again), so that a later append does not land behind a broken
    // one; when that fails too the journal is damaged. Answers the error text, empty on success.
    QString append(const QByteArray &record);
    // A failed append could not be cut back off: no record may follow until the journal has been moved
    // aside (append refuses meanwhile).
    bool damaged() const;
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
    // Adds room at the end of the file so that `needed` bytes fit after the records (not synced).
    QString makeRoomLocked(qint64 needed);

    QString m_path;
    qint64 m_roomBytes = 0;
    int m_roomAfterAppends = 0;
    int m_appends = 0;
    mutable std::mutex m_mutex;
    int m_fd = -1;
    qint64 m_end = 0; // the end of the records, while open
    qint64 m_size = 0; // the file's size, while open
    bool m_damaged = false;
};

} // namespace veltra::database::detail
