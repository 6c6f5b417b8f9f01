#pragma once

#include "core/database/detail/local_table.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace veltra::database::detail {

// Writes one table's file, one write at a time. A write asked for while another is running is folded with
// every other such request into one more write of the table as it is when that write starts. Each write
// encodes on a worker thread and replaces the file atomically (temporary sibling, then rename), so the
// file always holds the table as of some finished write.
class TableFileWriter : public std::enable_shared_from_this<TableFileWriter>
{
public:
    using Snapshot = std::function<std::vector<RowPtr>()>;
    using Sanitize = std::function<void()>;

    // `snapshot` gives the rows to write; `sanitize` normalises the table before the one retry of a write
    // that failed. Both are called on the UI thread.
    TableFileWriter(QString tableName, QString path, Snapshot snapshot, Sanitize sanitize);

    // Resolves with the error text of the write that will hold the table as it is now (empty text when
    // that write succeeded).
    QFuture<QString> requestWrite();
    // Resolves when no write is asked for or running.
    QFuture<QString> idle();
    // The table goes away: waits for a running write, does an outstanding one now on this thread, and
    // drops the callbacks.
    void detach();

    const QString &path() const { return m_path; }

    // Encodes the rows as one compact JSON object (row id to row, in order) and replaces the file at path
    // with it. Answers the error text, empty on success. Safe on any thread.
    static QString writeRows(const QString &path, const std::vector<RowPtr> &rows);

private:
    struct Pass;

    QCoro::Task<> run();
    QCoro::Task<QString> writeWithRetry(std::shared_ptr<TableFileWriter> self);

    QString m_tableName;
    QString m_path;
    Snapshot m_snapshot;
    Sanitize m_sanitize;
    std::shared_ptr<Pass> m_pending;
    std::shared_ptr<Pass> m_running;
    QFuture<QString> m_worker;
    bool m_looping = false;
};

} // namespace veltra::database::detail
