#pragma once

#include "core/database/local_database_base.h"

#include <QFuture>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::database {

namespace detail {
class TableFileWriter;
struct LoadedTable;

// What loading found on the disk for a table.
struct TableFilesState
{
    qint64 fileBytes = 0;
    qint64 journalBytes = 0;
    // The table file could not be read: it is renamed aside before the table file is next written.
    bool fileUnreadable = false;
    // The journal holds a damaged record: the table is rewritten and the journal renamed aside before
    // anything is appended.
    bool journalDamaged = false;
    // The sequence number of the last journal record written (by this run or an earlier one).
    std::uint64_t sequence = 0;
};
} // namespace detail

// When a table is journalled rather than rewritten, and when its journal is folded into its file.
struct LocalStoreJournalPolicy
{
    // A table of at most this many rows is rewritten whole while its journal is empty, by the first few
    // writes of a session. Rewriting costs two syncs and a rename where an append costs one sync, so only
    // tables of a few rows are rewritten, and a table written often appends once it has been.
    int rewriteUpToRows = 64;
    // The journal is folded into the table file once it passes this fraction of the table file's size
    // and compactionMinBytes.
    double compactionRatio = 0.25;
    qint64 compactionMinBytes = 64 * 1024;
    // A journal that has taken this many appends since the store opened is given room ahead of its
    // records, roomBytes at a time (0: never), so that its appends no longer change the file's size.
    int roomAfterAppends = 32;
    qint64 roomBytes = 256 * 1024;
};

// The file-backed store: one file per table, "<member>.json" in "local_store/v1" under the application
// folder, each holding one compact JSON object from row id to row, and beside it "<member>.json.journal",
// the changes since the file was last written, and "<member>.json.keys", the keys a list sorts the table's
// rows by when they are kept for it (see detail::RowKeys), written with the table file. A write of a small table replaces its file; a write of a
// larger one appends the changed rows to the journal and syncs it; writes asked for while one is running
// share the next one. A busy journal has room of zeros ahead of its records and takes them in place, so
// that an append does not change the file's size. The journal is folded into the table file in the background once it passes a
// quarter of the file's size, and on close, so that the table file alone is then complete. A crash never
// leaves a torn table file nor loses a finished write. When the folder cannot be prepared, the store
// carries on in memory and writes nothing until the next start. A table file (or journal) that cannot be
// read leaves that table empty (or as far as its intact records go) and the other tables load as usual;
// before the table's next write the unreadable file is renamed to "<name>.corrupt-<local time>" beside it,
// so nothing is destroyed.
class LocalDatabaseIo : public LocalDatabaseBase
{
public:
    // `supportFolder` replaces the application folder (VELTRA_HOME, else the platform's application data
    // folder) when not empty.
    explicit LocalDatabaseIo(QString supportFolder = {});
    LocalDatabaseIo(QString supportFolder, LocalStoreJournalPolicy policy);
    ~LocalDatabaseIo() override;

    // The folder of the table files; none before start-up and after a failed one.
    std::optional<QString> folder() const { return m_folder; }
    // Keeps the tables of the signed-in account apart from every other account's: the tables of account
    // `uid` live in "accounts/<key>" below "local_store/v1", where <key> is a digest of the uid, and none
    // (signed out) in "local_store/v1" itself. A change of account writes the open tables out completely,
    // empties memory and loads the other account's tables; before start-up it only chooses the folder that
    // start-up opens. Tables written before accounts were kept apart (in "local_store/v1" itself) are taken
    // over once, by the first account that signs in. UI thread only; the load blocks it.
    void useAccount(const std::optional<QString> &uid);
    std::optional<QString> account() const { return m_account; }
    // The folder name of an account's tables.
    static QString accountFolderName(const QString &uid);
    QCoro::Task<> flush() override;
    void close() override;
    // The size of the table's journal as far as finished appends go.
    qint64 journalBytes(LocalEntityType type) const;

    // VELTRA_HOME when set, else QStandardPaths::AppDataLocation.
    static QString applicationSupportFolder();

protected:
    QCoro::Task<> initializeBackend() override;
    QCoro::Task<> persist(LocalEntityType type) override;

private:
    QString tablePath(LocalEntityType type) const;
    // The folder of the tables of m_account, made when missing (with the shared tables taken over when
    // this is the first account); throws when it cannot be made.
    QString prepareFolder(const QString &support);
    // Starts reading the folder's tables on workers, one future per table in load order.
    std::vector<QFuture<std::shared_ptr<detail::LoadedTable>>> startReading(const QString &folder);
    void emptyTables();
    // Writes the open tables out, empties memory and opens the tables of m_account.
    void reopen();
    void takeLoadedTable(LocalEntityType type, detail::LoadedTable &loaded);
    void openWriters();
    void closeWriters();

    QString m_supportFolder;
    LocalStoreJournalPolicy m_policy;
    std::optional<QString> m_folder;
    std::optional<QString> m_account;
    bool m_opening = false;
    std::array<std::shared_ptr<detail::TableFileWriter>, kLocalEntityTypeCount> m_writers;
    std::array<detail::TableFilesState, kLocalEntityTypeCount> m_loaded {};
};

} // namespace veltra::database
