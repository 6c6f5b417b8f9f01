#include "core/database/local_database_io.h"
#include "veltra/platform/standard_folders.h"

#include "core/database/detail/table_file_reader.h"
#include "core/database/detail/table_file_writer.h"
#include "core/database/detail/table_journal.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <stdexcept>
#include <unistd.h>

namespace veltra::database {

LocalDatabaseIo::LocalDatabaseIo(QString supportFolder, LocalStoreJournalPolicy policy)
    : m_supportFolder(std::move(supportFolder))
    , m_policy(policy)
{
    for (const LocalEntityType type : allLocalEntityTypes()) {
        table(type).trackChanges();
    }
}

LocalDatabaseIo::LocalDatabaseIo(QString supportFolder)
    : LocalDatabaseIo(std::move(supportFolder), LocalStoreJournalPolicy {})
{
}

LocalDatabaseIo::~LocalDatabaseIo()
{
    closeWriters();
}

QString LocalDatabaseIo::applicationSupportFolder()
{
    return platform::applicationFolder();
}

QCoro::Task<> LocalDatabaseIo::initializeBackend()
{
    try {
        const QString support = m_supportFolder.isEmpty() ? applicationSupportFolder() : m_supportFolder;
        if (support.isEmpty()) {
            throw std::runtime_error("the application support folder is unknown");
        }
        const QString folder = QDir(support).filePath(QStringLiteral("local_store/v1"));
        const bool created = !QFileInfo::exists(folder);
        if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
            throw std::runtime_error(QStringLiteral("cannot create %1").arg(folder).toStdString());
        }
        if (created) {
            // The new folders keep their names through a power loss, and the files written into them too.
            const QString parent = QFileInfo(folder).absolutePath();
            for (const QString &synced : {parent, QFileInfo(parent).absolutePath()}) {
                if (const QString error = detail::journal::syncFolder(synced); !error.isEmpty()) {
                    qDebug().noquote() << QStringLiteral("LocalDatabaseIo %1").arg(error);
                }
            }
        }
        m_folder = folder;
        // Temporary siblings left by a write that was cut short hold nothing the table file (or journal)
        // lacks.
        const QDir dir(folder);
        for (const QString &name : dir.entryList(
                 {QStringLiteral("*.json.tmp.*"), QStringLiteral("*.json.journal.tmp.*")}, QDir::Files)) {
            QFile::remove(dir.filePath(name));
        }
        // The tables are read and parsed in parallel on workers and taken over here in load order.
        std::vector<QFuture<std::shared_ptr<detail::LoadedTable>>> reading;
        for (const LocalEntityType type : allLocalEntityTypes()) {
            const QString path = tablePath(type);
            const QString journal = path + QStringLiteral(".journal");
            reading.push_back(
                QtConcurrent::run([path, journal] { return detail::loadTableFiles(path, journal); }));
        }
        for (const LocalEntityType type : allLocalEntityTypes()) {
            std::shared_ptr<detail::LoadedTable> loaded = co_await reading[size_t(type)];
            takeLoadedTable(type, *loaded);
        }
        openWriters();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("LocalDatabaseIo init failed, memory only: %1\n%2")
                                  .arg(QString::fromUtf8(e.what()), QStringLiteral("(no stack trace)"));
        m_folder.reset();
    }
}

QString LocalDatabaseIo::tablePath(LocalEntityType type) const
{
    return QDir(*m_folder).filePath(localEntityTypeName(type) + QStringLiteral(".json"));
}

void LocalDatabaseIo::takeLoadedTable(LocalEntityType type, detail::LoadedTable &loaded)
{
    const QString name = localEntityTypeName(type);
    auto &state = m_loaded[size_t(type)];
    state.fileBytes = loaded.fileBytes;
    state.sequence = std::max(loaded.fileSequence, loaded.journalSequence);
    if (!loaded.fileError.isEmpty()) {
        // The table starts from its journal alone; the unreadable file stays until the table's next write
        // moves it aside.
        qDebug().noquote()
            << QStringLiteral("LocalDatabaseIo load %1 failed: %2").arg(name, loaded.fileError);
        state.fileUnreadable = true;
    }
    if (!loaded.journalError.isEmpty()) {
        // The records before the damaged one count; the journal is kept aside at the table's next write.
        qDebug().noquote()
            << QStringLiteral("LocalDatabaseIo load %1 failed: %2").arg(name, loaded.journalError);
        state.journalDamaged = true;
        state.journalBytes = loaded.journalBytes;
    } else {
        state.journalBytes = loaded.journalValidBytes;
        if (loaded.journalValidBytes < loaded.journalBytes) {
            // A torn last record: its append never finished, so no write was promised by it.
            const QString journal = tablePath(type) + QStringLiteral(".journal");
            if (::truncate(QFile::encodeName(journal).constData(), loaded.journalValidBytes) != 0) {
                qDebug().noquote()
                    << QStringLiteral("LocalDatabaseIo cannot cut the torn end of %1").arg(journal);
                state.journalDamaged = true;
                state.journalBytes = loaded.journalBytes;
            }
        }
    }
    table(type).adopt(std::move(loaded.rows));
}

void LocalDatabaseIo::openWriters()
{
    for (const LocalEntityType type : allLocalEntityTypes()) {
        m_writers[size_t(type)] = std::make_shared<detail::TableFileWriter>(
            localEntityTypeName(type), tablePath(type), &table(type), [this, type] { normalizeTable(type); },
            m_policy, m_loaded[size_t(type)]);
    }
}

void LocalDatabaseIo::closeWriters()
{
    for (auto &writer : m_writers) {
        if (writer) {
            writer->detach();
            writer.reset();
        }
    }
}

QCoro::Task<> LocalDatabaseIo::persist(LocalEntityType type)
{
    const auto &writer = m_writers[size_t(type)];
    if (!m_folder || !writer) {
        co_return;
    }
    const QString error = co_await writer->requestWrite();
    if (!error.isEmpty()) {
        throw LocalStoreWriteError(error.toStdString());
    }
}

QCoro::Task<> LocalDatabaseIo::flush()
{
    // Compactions started by the writes waited for here are waited for too, so that afterwards the files
    // stay as they are until the next change.
    const auto writers = m_writers;
    for (const auto &writer : writers) {
        while (writer && writer->busy()) {
            QFuture<QString> next = writer->idle();
            co_await next;
        }
    }
}

qint64 LocalDatabaseIo::journalBytes(LocalEntityType type) const
{
    const auto &writer = m_writers[size_t(type)];
    return writer ? writer->journalBytes() : 0;
}

} // namespace veltra::database
