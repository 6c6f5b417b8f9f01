#include "core/database/detail/table_file_writer.h"

#include "veltra/foundation/atomic_file.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>

namespace veltra::database::detail {

struct TableFileWriter::Pass
{
    QPromise<QString> promise;
    QFuture<QString> future;

    Pass()
    {
        promise.start();
        future = promise.future();
    }
    void finish(const QString &error)
    {
        promise.addResult(error);
        promise.finish();
    }
};

TableFileWriter::TableFileWriter(QString tableName, QString path, Snapshot snapshot, Sanitize sanitize)
    : m_tableName(std::move(tableName))
    , m_path(std::move(path))
    , m_snapshot(std::move(snapshot))
    , m_sanitize(std::move(sanitize))
{
}

QFuture<QString> TableFileWriter::requestWrite()
{
    if (!m_snapshot) {
        return QtFuture::makeReadyFuture(QStringLiteral("the table is closed"));
    }
    if (!m_pending) {
        m_pending = std::make_shared<Pass>();
    }
    const QFuture<QString> done = m_pending->future;
    if (!m_looping) {
        run();
    }
    return done;
}

QFuture<QString> TableFileWriter::idle()
{
    if (m_pending) {
        return m_pending->future;
    }
    if (m_running) {
        return m_running->future;
    }
    return QtFuture::makeReadyFuture(QString());
}

QString TableFileWriter::writeRows(const QString &path, const std::vector<RowPtr> &rows)
{
    std::string out;
    try {
        out.reserve(rows.size() * 256 + 2);
        out.push_back('{');
        bool first = true;
        for (const auto &stored : rows) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            out += Json(stored->id).dump();
            out.push_back(':');
            out += stored->row.dump();
        }
        out.push_back('}');
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    const auto written = writeFileAtomically(path, QByteArray(out.data(), qsizetype(out.size())));
    if (!written) {
        return written.error().message();
    }
    return QString();
}

QCoro::Task<QString> TableFileWriter::writeWithRetry(std::shared_ptr<TableFileWriter> self)
{
    const QString path = self->m_path;
    auto rows = self->m_snapshot();
    self->m_worker = QtConcurrent::run([path, rows = std::move(rows)] { return writeRows(path, rows); });
    QString error = co_await QFuture<QString>(self->m_worker);
    if (error.isEmpty() || !self->m_sanitize) {
        co_return error;
    }
    qDebug().noquote() << QStringLiteral("LocalDatabaseIo persist %1 failed (%2) — sanitizing table and retrying")
                              .arg(self->m_tableName, error);
    self->m_sanitize();
    auto sanitized = self->m_snapshot();
    self->m_worker = QtConcurrent::run([path, rows = std::move(sanitized)] { return writeRows(path, rows); });
    co_return co_await QFuture<QString>(self->m_worker);
}

QCoro::Task<> TableFileWriter::run()
{
    auto self = shared_from_this();
    self->m_looping = true;
    // Let the writes asked for in this turn of the event loop join the first pass.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    while (self->m_pending && self->m_snapshot) {
        self->m_running = std::move(self->m_pending);
        self->m_pending.reset();
        const QString error = co_await writeWithRetry(self);
        auto finished = std::move(self->m_running);
        self->m_running.reset();
        finished->finish(error);
    }
    if (self->m_pending && !self->m_snapshot) {
        // detach() already wrote the outstanding pass.
        self->m_pending.reset();
    }
    self->m_looping = false;
}

void TableFileWriter::detach()
{
    if (!m_snapshot) {
        return;
    }
    m_worker.waitForFinished();
    if (m_pending) {
        const QString error = writeRows(m_path, m_snapshot());
        if (!error.isEmpty()) {
            qDebug().noquote() << QStringLiteral("LocalDatabaseIo persist %1 failed (%2)").arg(m_tableName, error);
        }
        auto pass = std::move(m_pending);
        m_pending.reset();
        pass->finish(error);
    }
    m_snapshot = nullptr;
    m_sanitize = nullptr;
}

} // namespace veltra::database::detail
