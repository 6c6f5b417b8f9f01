#include "core/database/detail/table_file_writer.h"

#include "core/database/detail/row_keys.h"
#include "core/database/detail/row_text.h"
#include "core/database/detail/table_journal.h"
#include "veltra/foundation/atomic_file.h"
#include "veltra/foundation/timestamp.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace veltra::database::detail {

// The thread of one table's appends. A job handed over runs there, and its waiter is then resumed from
// the event loop of the context's thread. After a job the thread looks out for the next one for a moment
// before it sleeps: a writer that awaits one write after another hands each over without waking it.
class JournalThread
{
public:
    explicit JournalThread(QObject *context)
        : m_context(context)
        , m_thread([this] { loop(); })
    {
    }
    ~JournalThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    JournalThread(const JournalThread &) = delete;
    JournalThread &operator=(const JournalThread &) = delete;

    // One job at a time: the writer awaits each before it hands over the next.
    void start(std::function<void()> job, std::coroutine_handle<> waiter)
    {
        {
            std::lock_guard lock(m_mutex);
            m_job = std::move(job);
            m_waiter = waiter;
            m_posted.store(true, std::memory_order_release);
        }
        m_wake.notify_one();
    }
    // Waits until the job handed over, if any, has run (its waiter is resumed later, from the event loop).
    void waitIdle()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return !m_job && !m_busy; });
    }

private:
    void loop()
    {
        for (;;) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(250);
            while (!m_posted.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_job || m_stop; });
            if (!m_job) {
                return;
            }
            const std::function<void()> job = std::move(m_job);
            m_job = nullptr;
            const std::coroutine_handle<> waiter = m_waiter;
            m_posted.store(false, std::memory_order_relaxed);
            m_busy = true;
            lock.unlock();
            job();
            QMetaObject::invokeMethod(m_context, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
            lock.lock();
            m_busy = false;
            m_idle.notify_all();
        }
    }

    QObject *m_context;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::function<void()> m_job;
    std::coroutine_handle<> m_waiter;
    std::atomic<bool> m_posted {false};
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

namespace {

// Runs a job on the table's append thread.
struct JournalThreadJob
{
    JournalThread *thread;
    std::function<void()> job;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { thread->start(std::move(job), waiter); }
    void await_resume() const noexcept {}
};

} // namespace

struct TableFileWriter::Pass
{
    QPromise<QString> promise;
    QFuture<QString> future;
    bool done = false;
    QString error;
    std::vector<std::coroutine_handle<>> waiters;

    Pass()
    {
        promise.start();
        future = promise.future();
    }
    // Resumes the coroutines that await the pass now when `resume` is Now, else from the event loop.
    enum class Resume { Now, Later };
    void finish(const QString &outcome, Resume resume = Resume::Now)
    {
        error = outcome;
        done = true;
        promise.addResult(outcome);
        promise.finish();
        std::vector<std::coroutine_handle<>> resumed = std::move(waiters);
        waiters.clear();
        if (resume == Resume::Later) {
            QTimer::singleShot(0, [resumed] {
                for (const auto waiter : resumed) {
                    waiter.resume();
                }
            });
            return;
        }
        for (const auto waiter : resumed) {
            waiter.resume();
        }
    }
};

// The text of each row held as an object that the writer has encoded (into a journal record or a table
// file), kept while the row is stored: a later rewrite of the table file copies it instead of encoding the
// row again, so that a table that grows by pages is not encoded whole at every rewrite. The texts live in
// the buffers they were encoded into (a journal record, or a copy of a table file's new rows), shared with
// the workers that copy them. A row is known by its address while it lives; an entry whose row is gone is
// dropped at the next pruning. UI thread only.
struct TableFileWriter::KeptTexts
{
    struct Entry
    {
        std::weak_ptr<const StoredRow> row;
        std::shared_ptr<const void> owner;
        std::string_view text;
    };
    // Texts are kept by the thread that encoded them (the append thread, a worker) and read by the UI
    // thread when it hands rows to a rewrite.
    std::mutex mutex;
    std::unordered_map<const StoredRow *, Entry> entries;

    // Keeps what was encoded; forgets the texts of rows that are gone once the entries outnumber the
    // table's rows well.
    void keepAll(const std::vector<std::pair<RowPtr, std::string_view>> &encoded,
                 const std::shared_ptr<const void> &owner, size_t tableRows)
    {
        std::lock_guard lock(mutex);
        for (const auto &[row, text] : encoded) {
            if (row && !row->isText() && !text.empty()) {
                entries.insert_or_assign(row.get(), Entry {row, owner, text});
            }
        }
        if (entries.size() > 2 * tableRows + 1024) {
            std::erase_if(entries, [](const auto &entry) { return entry.second.row.expired(); });
        }
    }
};

TableFileWriter::Written::Written(std::shared_ptr<Pass> pass)
    : m_pass(std::move(pass))
{
}

bool TableFileWriter::Written::await_ready() const noexcept
{
    return m_pass->done;
}

void TableFileWriter::Written::await_suspend(std::coroutine_handle<> waiter)
{
    m_pass->waiters.push_back(waiter);
}

QString TableFileWriter::Written::await_resume() const
{
    return m_pass->error;
}

TableFileWriter::TableFileWriter(QString tableName, QString path, LocalTable *table, Sanitize sanitize,
                                 LocalStoreJournalPolicy policy, TableFilesState state)
    : m_tableName(std::move(tableName))
    , m_path(std::move(path))
    , m_table(table)
    , m_sanitize(std::move(sanitize))
    , m_policy(policy)
    , m_state(state)
    , m_journal(std::make_shared<JournalFile>(m_path + QStringLiteral(".journal"), policy.roomBytes,
                                              policy.roomAfterAppends))
    , m_kept(std::make_shared<KeptTexts>())
    , m_context(std::make_unique<QObject>())
{
}

TableFileWriter::~TableFileWriter() = default;

TableFileWriter::Written TableFileWriter::requestWrite()
{
    if (!m_table) {
        auto closed = std::make_shared<Pass>();
        closed->finish(QStringLiteral("the table is closed"));
        return Written(std::move(closed));
    }
    if (!m_pending) {
        m_pending = std::make_shared<Pass>();
    }
    Written written(m_pending);
    if (!m_looping) {
        // The pass starts once this turn of the event loop is over, so that every write asked for in the
        // turn joins it (a posted call, cheaper than a timer).
        m_looping = true;
        QMetaObject::invokeMethod(
            m_context.get(), [self = shared_from_this()] { self->run(); }, Qt::QueuedConnection);
    }
    return written;
}

QFuture<QString> TableFileWriter::idle()
{
    if (m_pending) {
        return m_pending->future;
    }
    if (m_running) {
        return m_running->future;
    }
    if (m_compacting) {
        return m_compacting->future;
    }
    return QtFuture::makeReadyFuture(QString());
}

TableFileWriter::RowsToWrite TableFileWriter::rowsToWrite() const
{
    RowsToWrite out;
    out.rows = m_table->snapshot();
    out.keys = rowKeysOfTable(m_tableName);
    out.texts.resize(out.rows.size());
    const void *lastOwner = nullptr;
    std::lock_guard lock(m_kept->mutex);
    for (size_t i = 0; i < out.rows.size(); ++i) {
        const StoredRow &row = *out.rows[i];
        if (row.isText()) {
            continue;
        }
        // A live entry at the row's address is the row's own: two living rows never share an address.
        const auto it = m_kept->entries.find(&row);
        if (it == m_kept->entries.end() || it->second.row.expired()) {
            continue;
        }
        out.texts[i] = it->second.text;
        if (it->second.owner.get() != lastOwner) {
            // Rows kept together share their buffer: one reference per run of them.
            lastOwner = it->second.owner.get();
            out.owners.push_back(it->second.owner);
        }
    }
    return out;
}

TableFileWriter::Outcome TableFileWriter::writeRowsKeeping(const QString &path, const RowsToWrite &rows,
                                                           std::uint64_t sequence)
{
    Outcome outcome;
    // The file is written as pieces, gathered by the system: the ids and separators from `glue`, the texts
    // of rows loaded from the file and the kept texts where they are, and the rows held as objects from
    // `fresh`, where they are encoded now. A table of thousands of rows is megabytes, not worth a copy.
    enum class From { Glue, Fresh, Elsewhere };
    struct Piece
    {
        From from;
        size_t at; // offset into glue or fresh
        std::string_view text; // Elsewhere: the text itself; else its size
    };
    std::string glue;
    auto fresh = std::make_shared<std::string>();
    std::vector<Piece> pieces;
    // The rows encoded here (index into rows, place in `fresh`), to be kept.
    std::vector<std::pair<size_t, std::pair<size_t, size_t>>> encoded;
    size_t glueFrom = 0; // the start of the glue not yet in a piece
    const auto endGlue = [&] {
        if (glue.size() > glueFrom) {
            pieces.push_back(Piece {From::Glue, glueFrom, std::string_view(nullptr, glue.size() - glueFrom)});
            glueFrom = glue.size();
        }
    };
    try {
        size_t freshEstimate = 0;
        for (size_t i = 0; i < rows.rows.size(); ++i) {
            const StoredRow &stored = *rows.rows[i];
            freshEstimate += stored.isText() || !rows.texts[i].empty() ? 0 : 768;
        }
        glue.reserve(32 + rows.rows.size() * 24);
        fresh->reserve(freshEstimate);
        pieces.reserve(2 * rows.rows.size() + 2);
        glue.push_back('{');
        bool first = true;
        if (sequence > 0) {
            glue.push_back('"');
            glue += kTableFileSequenceKey;
            glue += "\":";
            glue += std::to_string(sequence);
            first = false;
        }
        for (size_t i = 0; i < rows.rows.size(); ++i) {
            const StoredRow &stored = *rows.rows[i];
            if (!first) {
                glue.push_back(',');
            }
            first = false;
            glue += Json(stored.id).dump();
            glue.push_back(':');
            endGlue();
            if (!rows.texts[i].empty()) {
                pieces.push_back(Piece {From::Elsewhere, 0, rows.texts[i]});
            } else if (stored.isText()) {
                pieces.push_back(Piece {From::Elsewhere, 0, stored.text});
            } else {
                const size_t start = fresh->size();
                stored.appendTo(*fresh);
                const size_t size = fresh->size() - start;
                pieces.push_back(Piece {From::Fresh, start, std::string_view(nullptr, size)});
                encoded.emplace_back(i, std::make_pair(start, size));
            }
        }
        glue.push_back('}');
        endGlue();
    } catch (const std::exception &e) {
        outcome.error = QString::fromUtf8(e.what());
        return outcome;
    }
    // Both buffers are complete: the pieces can point into them now.
    std::vector<std::string_view> bytes;
    bytes.reserve(pieces.size());
    qint64 size = 0;
    for (const Piece &piece : pieces) {
        switch (piece.from) {
        case From::Glue:
            bytes.emplace_back(glue.data() + piece.at, piece.text.size());
            break;
        case From::Fresh:
            bytes.emplace_back(fresh->data() + piece.at, piece.text.size());
            break;
        case From::Elsewhere:
            bytes.push_back(piece.text);
            break;
        }
        size += qint64(bytes.back().size());
    }
    const auto written = writeFileAtomically(path, std::span<const std::string_view>(bytes));
    if (!written) {
        outcome.error = written.error().message();
    } else {
        // writeFileAtomically syncs the folder after its rename.
        journal::folderSynced(QFileInfo(path).absolutePath());
        outcome.bytes = size;
        // The keys file follows the table file: until it is written, the one there names the old file and
        // is not used.
        const QString keysPath = rowKeysPath(path);
        QString keysError;
        if (rows.keys) {
            keysError = writeRowKeys(keysPath, bytes, rows.rows, *rows.keys);
        } else if (QFileInfo::exists(keysPath) && !QFile::remove(keysPath)) {
            keysError = QStringLiteral("cannot remove %1").arg(keysPath);
        }
        if (!keysError.isEmpty()) {
            qDebug().noquote() << QStringLiteral("LocalDatabaseIo %1").arg(keysError);
        }
    }
    if (!encoded.empty()) {
        // The new texts are kept where they were encoded, followed by the padding that lets rows be read
        // there (LocalTable::holdAsText); a buffer that the guess left far larger than them is cut to size
        // first (they are copied once then).
        if (fresh->capacity() > fresh->size() + fresh->size() / 4 + 4096) {
            auto cut = std::make_shared<std::string>();
            cut->reserve(fresh->size() + kRowTextPadding);
            cut->append(*fresh);
            fresh = std::move(cut);
        } else if (fresh->capacity() < fresh->size() + kRowTextPadding) {
            fresh->reserve(fresh->size() + kRowTextPadding);
        }
        outcome.encoded.reserve(encoded.size());
        for (const auto &[index, place] : encoded) {
            outcome.encoded.emplace_back(rows.rows[index], std::string_view(fresh->data() + place.first, place.second));
        }
        outcome.encodedOwner = std::move(fresh);
    }
    return outcome;
}

QString TableFileWriter::asideName(const QString &path) const
{
    const QString stamp = Timestamp::now().toDateTime().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz"));
    QString aside = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n) {
        aside = path + QStringLiteral(".corrupt-%1-%2").arg(stamp).arg(n);
    }
    return aside;
}

bool TableFileWriter::keepUnreadableFileAside()
{
    if (!m_state.fileUnreadable) {
        return true;
    }
    const QString aside = asideName(m_path);
    if (QFileInfo::exists(m_path)) {
        if (!QFile::rename(m_path, aside)) {
            qDebug().noquote()
                << QStringLiteral("LocalDatabaseIo cannot move the unreadable %1 aside to %2").arg(m_path, aside);
            return false;
        }
        if (const QString error = journal::syncFolder(QFileInfo(m_path).absolutePath()); !error.isEmpty()) {
            qDebug().noquote() << QStringLiteral("LocalDatabaseIo %1").arg(error);
        }
    }
    m_state.fileUnreadable = false;
    return true;
}

namespace {

// A small table is rewritten whole by its first passes of a session; one written more often than that (a
// checkpoint per downloaded page) appends to its journal from then on: one sync per write instead of two
// syncs and a rename.
constexpr int kSmallTableRewritePasses = 8;

} // namespace

bool TableFileWriter::mustRewrite() const
{
    // A journal far past its threshold means that compaction never found the table between changes
    // (see maybeCompact): a rewrite folds it in.
    const bool overgrown
        = !m_compacting && m_compactionRetryAt == 0 && m_state.journalBytes > 4 * compactionThreshold();
    return m_state.fileUnreadable || m_state.journalDamaged || overgrown
        || (m_state.journalBytes == 0 && m_passes <= kSmallTableRewritePasses
            && m_table->size() <= size_t(std::max(m_policy.rewriteUpToRows, 0)));
}

qint64 TableFileWriter::compactionThreshold() const
{
    return std::max(qint64(double(m_state.fileBytes) * m_policy.compactionRatio), m_policy.compactionMinBytes);
}

bool TableFileWriter::changesOutgrowJournal() const
{
    const size_t rows = m_table->size();
    if (rows == 0) {
        return true;
    }
    // Rows of an unknown size are guessed at 256 bytes, about what a small record takes. Only the changes
    // count: a single put never waits for a rewrite because the journal is nearly due for compaction.
    const double perRow = m_state.fileBytes > 0 ? double(m_state.fileBytes) / double(rows) : 256.0;
    const double changed = perRow * double(m_table->changeCount());
    // A table file much larger than the changes is not rewritten for them while its writer waits: they are
    // appended, and the journal is folded in by a compaction in the background. Only a change about as
    // large as the file (a first load, a table replaced whole) writes the file at once.
    return changed > double(compactionThreshold()) && 2 * changed >= double(m_state.fileBytes);
}

std::vector<JournalOp> TableFileWriter::opsFor(const std::vector<LocalTable::Change> &changes) const
{
    // One entry per id, in the order of its first change; a removal in between is kept so that a replay
    // puts a re-added row at the end, as the table has it.
    std::unordered_map<std::string, bool> removed;
    std::vector<const std::string *> order;
    removed.reserve(changes.size());
    order.reserve(changes.size());
    for (const auto &change : changes) {
        auto [it, inserted] = removed.try_emplace(change.id, change.removed);
        if (inserted) {
            order.push_back(&it->first);
        } else {
            it->second = it->second || change.removed;
        }
    }
    std::vector<JournalOp> ops;
    ops.reserve(order.size());
    for (const std::string *id : order) {
        RowPtr row = m_table->findRow(*id);
        if (!row || removed[*id]) {
            ops.push_back(JournalOp {*id, nullptr});
        }
        if (row) {
            ops.push_back(JournalOp {*id, std::move(row)});
        }
    }
    return ops;
}

QCoro::Task<QString> TableFileWriter::rewrite(std::shared_ptr<TableFileWriter> self)
{
    if (self->m_compacting) {
        // Two writers of the table file must not race to their renames.
        QFuture<QString> compaction = self->m_compacting->future;
        co_await compaction;
        if (!self->m_table) {
            co_return QStringLiteral("the table is closed");
        }
    }
    if (!self->keepUnreadableFileAside()) {
        // Writing now would destroy the only copy of what the unreadable file holds.
        co_return QStringLiteral("cannot keep the unreadable %1 file aside").arg(self->m_tableName);
    }
    const QString path = self->m_path;
    const auto journal = self->m_journal;
    QString error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            if (!self->m_sanitize) {
                break;
            }
            qDebug().noquote()
                << QStringLiteral("LocalDatabaseIo persist %1 failed (%2) — sanitizing table and retrying")
                       .arg(self->m_tableName, error);
            self->m_sanitize();
        }
        auto changes = self->m_table->takeChanges(); // the snapshot holds them
        auto rows = self->rowsToWrite();
        const qint64 cut = self->m_state.journalBytes;
        // No append runs meanwhile: the snapshot holds every record written so far, and nothing else of
        // the journal.
        const std::uint64_t sequence = self->m_state.sequence;
        const QString damagedAside
            = self->m_state.journalDamaged ? self->asideName(journal->path()) : QString();
        self->m_worker = QtConcurrent::run([path, journal, cut, sequence, damagedAside, rows = std::move(rows),
                                            kept = self->m_kept] {
            Outcome outcome = writeRowsKeeping(path, rows, sequence);
            kept->keepAll(outcome.encoded, outcome.encodedOwner, rows.rows.size());
            if (outcome.error.isEmpty()) {
                // The table file holds every change now; the journal's records are redundant.
                const QString dropped
                    = damagedAside.isEmpty() ? journal->dropPrefix(cut) : journal->moveAside(damagedAside);
                if (!dropped.isEmpty()) {
                    qDebug().noquote() << QStringLiteral("LocalDatabaseIo journal %1: %2").arg(path, dropped);
                    outcome.bytes = -1;
                }
            }
            return outcome;
        });
        Outcome outcome = co_await QFuture<Outcome>(self->m_worker);
        // The future would hold the rows it names until the next write.
        self->m_worker = QFuture<Outcome>();
        error = outcome.error;
        if (error.isEmpty()) {
            if (self->m_table) {
                self->m_table->holdAsText(outcome.encoded, outcome.encodedOwner);
            }
            if (outcome.bytes >= 0) {
                self->m_state.fileBytes = outcome.bytes;
                self->m_state.journalBytes -= cut;
                self->m_state.journalDamaged = false;
            }
            co_return QString();
        }
        if (!self->m_table) {
            break;
        }
        self->m_table->restoreChanges(std::move(changes));
    }
    co_return error;
}

QCoro::Task<QString> TableFileWriter::appendChanges(std::shared_ptr<TableFileWriter> self)
{
    auto changes = self->m_table->takeChanges();
    auto ops = self->opsFor(changes);
    if (ops.empty()) {
        co_return QString();
    }
    const auto journal = self->m_journal;
    const std::uint64_t sequence = self->m_state.sequence + 1;
    if (!self->m_appender) {
        self->m_appender = std::make_unique<JournalThread>(self->m_context.get());
    }
    auto done = std::make_shared<Outcome>();
    // Named first: GCC 12 destroys a brace-initialised temporary in a co_await expression twice.
    JournalThreadJob append {self->m_appender.get(), [journal, sequence, ops = std::move(ops), done,
                                                      kept = self->m_kept, tableRows = self->m_table->size()] {
                                 std::shared_ptr<const QByteArray> record;
                                 std::vector<std::pair<size_t, size_t>> texts;
                                 try {
                                     record = std::make_shared<const QByteArray>(
                                         journal::encodeRecord(sequence, ops, &texts));
                                 } catch (const std::exception &e) {
                                     done->error = QString::fromUtf8(e.what());
                                     done->bytes = -1; // nothing reached the disk
                                     return;
                                 }
                                 done->error = journal->append(*record);
                                 done->bytes = record->size();
                                 // The rows' texts stay in the record, kept for the next table file (here,
                                 // not on the UI thread).
                                 std::vector<std::pair<RowPtr, std::string_view>> encoded;
                                 encoded.reserve(ops.size());
                                 for (size_t i = 0; i < ops.size() && i < texts.size(); ++i) {
                                     if (ops[i].row && texts[i].second > 0) {
                                         encoded.emplace_back(
                                             ops[i].row,
                                             std::string_view(record->constData() + texts[i].first, texts[i].second));
                                     }
                                 }
                                 kept->keepAll(encoded, record, tableRows);
                                 done->encoded = std::move(encoded);
                                 done->encodedOwner = record;
                             }};
    co_await append;
    Outcome outcome = std::move(*done);
    done.reset();
    if (outcome.error.isEmpty()) {
        self->m_state.journalBytes += outcome.bytes;
        self->m_state.sequence = sequence;
        if (self->m_table) {
            self->m_table->holdAsText(outcome.encoded, outcome.encodedOwner);
        }
        co_return QString();
    }
    if (journal->damaged()) {
        // The journal ends in part of a record: the next write rewrites the table and moves it aside.
        self->m_state.journalDamaged = true;
    }
    if (!self->m_table) {
        co_return outcome.error;
    }
    self->m_table->restoreChanges(std::move(changes));
    if (outcome.bytes < 0 && self->m_sanitize) {
        // A row could not be encoded: normalise the table and write it whole (the rewrite logs and retries).
        const QString error = co_await self->rewrite(self);
        co_return error;
    }
    co_return outcome.error;
}

void TableFileWriter::maybeCompact()
{
    if (m_compacting || !m_table) {
        return;
    }
    if (m_state.journalBytes <= compactionThreshold() || m_state.journalBytes < m_compactionRetryAt) {
        return;
    }
    if (m_table->hasChanges() || m_state.journalDamaged) {
        // The table file must hold exactly the records up to its sequence number: changes not yet appended
        // would be in it and in a later record too, and replaying that record could reorder the rows.
        // The next pass appends them and tries again.
        return;
    }
    m_compacting = std::make_shared<Pass>();
    compact(shared_from_this());
}

QCoro::Task<> TableFileWriter::compact(std::shared_ptr<TableFileWriter> self)
{
    QString error;
    if (!self->keepUnreadableFileAside()) {
        error = QStringLiteral("cannot keep the unreadable %1 file aside").arg(self->m_tableName);
    } else {
        // Every record up to `cut` is finished, and its changes are in the snapshot; records appended
        // while the table file is written stay in the journal.
        auto rows = self->rowsToWrite();
        const qint64 cut = self->m_state.journalBytes;
        const std::uint64_t sequence = self->m_state.sequence;
        const QString path = self->m_path;
        const auto journal = self->m_journal;
        self->m_compactionCut = cut;
        self->m_compactionWorker = QtConcurrent::run([path, journal, cut, sequence, rows = std::move(rows),
                                                      kept = self->m_kept] {
            Outcome outcome = writeRowsKeeping(path, rows, sequence);
            kept->keepAll(outcome.encoded, outcome.encodedOwner, rows.rows.size());
            if (outcome.error.isEmpty()) {
                outcome.error = journal->dropPrefix(cut);
            }
            return outcome;
        });
        Outcome outcome = co_await QFuture<Outcome>(self->m_compactionWorker);
        if (!self->m_table) {
            // detach() has taken the outcome into account.
            auto finished = std::move(self->m_compacting);
            self->m_compacting.reset();
            finished->finish(outcome.error);
            co_return;
        }
        self->m_compactionCut = 0;
        // The future would hold the rows it names until the next compaction.
        self->m_compactionWorker = QFuture<Outcome>();
        error = outcome.error;
        if (error.isEmpty()) {
            self->m_table->holdAsText(outcome.encoded, outcome.encodedOwner);
        }
        if (outcome.bytes > 0) {
            self->m_state.fileBytes = outcome.bytes;
        }
        if (error.isEmpty()) {
            self->m_state.journalBytes -= cut;
            self->m_compactionRetryAt = 0;
        }
    }
    if (!error.isEmpty()) {
        qDebug().noquote()
            << QStringLiteral("LocalDatabaseIo compaction of %1 failed: %2").arg(m_tableName, error);
        // Try again once the journal has grown by as much again.
        self->m_compactionRetryAt = self->m_state.journalBytes * 2;
    }
    auto finished = std::move(self->m_compacting);
    self->m_compacting.reset();
    finished->finish(error);
}

QCoro::Task<> TableFileWriter::run()
{
    auto self = shared_from_this();
    self->m_looping = true;
    if (self->m_pending && self->m_table) {
        self->m_running = std::move(self->m_pending);
        self->m_pending.reset();
        ++self->m_passes;
        QString error;
        if (self->mustRewrite() || self->changesOutgrowJournal()) {
            error = co_await self->rewrite(self);
        } else {
            error = co_await self->appendChanges(self);
        }
        auto finished = std::move(self->m_running);
        self->m_running.reset();
        // Before the waiters go on: a waiter that writes the table again at once would hold it back.
        self->maybeCompact();
        // The writer is free before the waiters go on, and the changes made while the pass ran start the next
        // one from the event loop: a waiter that turns the event loop (a modal dialog after a save, a wait)
        // must not hold back every later write of the table until it returns.
        self->m_looping = false;
        if (self->m_pending && self->m_table) {
            self->m_looping = true;
            QMetaObject::invokeMethod(
                self->m_context.get(), [self] { self->run(); }, Qt::QueuedConnection);
        }
        finished->finish(error);
        co_return;
    }
    if (self->m_pending && !self->m_table) {
        // detach() already wrote the outstanding pass.
        self->m_pending.reset();
    }
    self->m_looping = false;
}

void TableFileWriter::detach()
{
    if (!m_table) {
        return;
    }
    m_worker.waitForFinished();
    if (m_appender) {
        m_appender->waitIdle();
    }
    m_compactionWorker.waitForFinished();
    if (m_compacting && m_compactionCut > 0 && m_compactionWorker.resultCount() > 0
        && m_compactionWorker.result().error.isEmpty()) {
        // The compaction whose end has not been seen yet folded its prefix of the journal in.
        m_state.journalBytes -= m_compactionCut;
    }
    m_compactionCut = 0;
    const bool outstanding = m_pending || m_running || m_table->hasChanges();
    QString error;
    if ((outstanding || m_state.journalBytes > 0) && !m_state.fileUnreadable && !m_state.journalDamaged) {
        // Folding the journal in on close leaves the table file complete on its own.
        error = writeRowsKeeping(m_path, rowsToWrite(), m_state.sequence).error;
        if (error.isEmpty()) {
            error = m_journal->remove();
        }
    } else if (!outstanding && m_state.journalBytes == 0 && !m_state.journalDamaged) {
        // An empty journal left by a compaction.
        error = m_journal->remove();
    } else if (outstanding) {
        if (keepUnreadableFileAside()) {
            error = writeRowsKeeping(m_path, rowsToWrite(), m_state.sequence).error;
            if (error.isEmpty()) {
                error = m_state.journalDamaged ? m_journal->moveAside(asideName(m_journal->path()))
                                               : m_journal->remove();
            }
        } else {
            error = QStringLiteral("cannot keep the unreadable %1 file aside").arg(m_tableName);
        }
    }
    if (!error.isEmpty()) {
        qDebug().noquote()
            << QStringLiteral("LocalDatabaseIo persist %1 failed (%2)").arg(m_tableName, error);
    }
    if (m_pending) {
        auto pass = std::move(m_pending);
        m_pending.reset();
        // Not from inside the closing store: its waiters go on from the event loop.
        pass->finish(error, Pass::Resume::Later);
    }
    m_table = nullptr;
    m_sanitize = nullptr;
    // Idle since waitIdle, the append thread ends with the table rather than with the process: a writer
    // kept alive by a waiter still to be resumed must not keep a thread running into the program's exit.
    m_appender.reset();
}

} // namespace veltra::database::detail
