#pragma once

#include "core/database/detail/local_table.h"
#include "core/database/local_database_io.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra::database::detail {

class JournalFile;
class JournalThread;
struct JournalOp;
struct RowKeys;

// Writes one table's files, one write at a time. The writes asked for in one turn of the event loop share
// one pass, and those asked for while a pass runs share the next one (group commit). A write of a small table replaces the table file atomically (temporary sibling, fsync, rename);
// otherwise the changed rows go to the table's journal as one record, synced before the write counts as
// done, on the table's own append thread. Once the journal is large enough it is folded into the table file
// on a worker thread while appends go on. Files are written off the UI thread.
class TableFileWriter : public std::enable_shared_from_this<TableFileWriter>
{
    struct Pass;

public:
    using Sanitize = std::function<void()>;

    // Awaits the write asked for by requestWrite and answers its error text (empty when it succeeded).
    // The awaiting coroutine is resumed as soon as the write has finished, without a further turn of the
    // event loop.
    class Written
    {
    public:
        explicit Written(std::shared_ptr<Pass> pass);
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        QString await_resume() const;

    private:
        std::shared_ptr<Pass> m_pass;
    };

    // `table` must outlive the writer or its detach(); `sanitize` normalises the table before the one
    // retry of a write that failed. Both are used on the UI thread.
    TableFileWriter(QString tableName, QString path, LocalTable *table, Sanitize sanitize,
                    LocalStoreJournalPolicy policy, TableFilesState state);
    ~TableFileWriter();

    // The write that will hold the table as it is now: the next pass, shared by every change made until
    // it starts (group commit).
    Written requestWrite();
    // Whether a write or compaction is asked for or running.
    bool busy() const { return m_pending || m_running || m_compacting; }
    // Resolves when the next of the writes and compactions asked for or running now has finished.
    QFuture<QString> idle();
    // The table goes away: waits for running work, then writes the table file once more when it lacks
    // anything (an outstanding write, a journal) and deletes the journal. No write after this.
    void detach();

    const QString &path() const { return m_path; }
    QString journalPath() const { return m_path + QStringLiteral(".journal"); }
    qint64 journalBytes() const { return m_state.journalBytes; }

private:
    // What a worker did: the error text (empty on success) and the bytes it wrote; and the text it encoded
    // of rows held as objects, in a buffer `encodedOwner` keeps.
    struct Outcome
    {
        QString error;
        qint64 bytes = 0;
        std::vector<std::pair<RowPtr, std::string_view>> encoded;
        std::shared_ptr<const void> encodedOwner;
    };
    // The encoded texts of rows held as objects that the writer has encoded once (see the .cpp).
    struct KeptTexts;
    // The rows of a table file with the kept texts of the rows held as objects (empty where none is kept).
    struct RowsToWrite
    {
        std::vector<RowPtr> rows;
        std::vector<std::string_view> texts;
        std::vector<std::shared_ptr<const void>> owners; // keep the texts alive
        // The keys kept for the table (row_keys.h): written beside the table file when set.
        std::shared_ptr<const RowKeys> keys;
    };

    RowsToWrite rowsToWrite() const;
    // Encodes the rows as one compact JSON object (row id to row, in order; a row's kept text is copied,
    // not encoded again) and replaces the file at path with it, its folder synced. A `sequence` above 0
    // names the last journal record that the rows hold (kTableFileSequenceKey, first). Answers the error
    // text (empty on success), the file's size, and the texts of the rows it encoded (Outcome::encoded).
    // Then writes the table's keys file when keys are kept for it, and removes a stale one otherwise.
    // Any thread.
    static Outcome writeRowsKeeping(const QString &path, const RowsToWrite &rows, std::uint64_t sequence);

    QCoro::Task<> run();
    QCoro::Task<QString> rewrite(std::shared_ptr<TableFileWriter> self);
    QCoro::Task<QString> appendChanges(std::shared_ptr<TableFileWriter> self);
    QCoro::Task<> compact(std::shared_ptr<TableFileWriter> self);
    bool mustRewrite() const;
    // Whether the changes waiting would take the journal past the compaction threshold at once, so that
    // writing the table file straight away is cheaper than appending and then compacting.
    bool changesOutgrowJournal() const;
    qint64 compactionThreshold() const;
    void maybeCompact();
    // Renames an unreadable table file aside before it is replaced; false when that failed.
    bool keepUnreadableFileAside();
    QString asideName(const QString &path) const;
    std::vector<JournalOp> opsFor(const std::vector<LocalTable::Change> &changes) const;

    QString m_tableName;
    QString m_path;
    LocalTable *m_table;
    Sanitize m_sanitize;
    LocalStoreJournalPolicy m_policy;
    TableFilesState m_state;
    std::shared_ptr<JournalFile> m_journal;
    std::shared_ptr<KeptTexts> m_kept;
    // Appends run on a thread of their own, started by the first one, and resume the writer through
    // m_context's event loop.
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<JournalThread> m_appender;
    std::shared_ptr<Pass> m_pending;
    std::shared_ptr<Pass> m_running;
    std::shared_ptr<Pass> m_compacting;
    QFuture<Outcome> m_worker;
    QFuture<Outcome> m_compactionWorker;
    qint64 m_compactionRetryAt = 0;
    qint64 m_compactionCut = 0; // the journal prefix that the running compaction folds in
    int m_passes = 0; // the write passes of this session
    bool m_looping = false;
};

} // namespace veltra::database::detail
