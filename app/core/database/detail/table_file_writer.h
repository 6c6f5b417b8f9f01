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
#include <vector>

namespace veltra::database::detail {

class JournalFile;
class JournalThread;
struct JournalOp;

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

    // Encodes the rows as one compact JSON object (row id to row, in order) and replaces the file at path
    // with it, its folder synced. A `sequence` above 0 names the last journal record that the rows hold
    // (kTableFileSequenceKey, first). Answers the error text, empty on success; `bytes` receives the
    // file's size. Any thread.
    static QString writeRows(const QString &path, const std::vector<RowPtr> &rows, std::uint64_t sequence,
                             qint64 *bytes = nullptr);

private:
    // What a worker did: the error text (empty on success) and the bytes it wrote.
    struct Outcome
    {
        QString error;
        qint64 bytes = 0;
    };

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
    bool m_looping = false;
};

} // namespace veltra::database::detail
