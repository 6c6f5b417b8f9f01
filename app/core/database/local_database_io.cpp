#include "core/database/local_database_io.h"
#include "veltra/platform/standard_folders.h"

#include "core/database/detail/table_file_reader.h"
#include "core/database/detail/table_file_writer.h"
#include "core/database/detail/table_journal.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QCryptographicHash>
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

namespace {

// Removes the temporary siblings left by a write that was cut short: they hold nothing the table file (or
// journal) lacks.
void removeTemporarySiblings(const QString &folder)
{
    const QDir dir(folder);
    for (const QString &name : dir.entryList(
             {QStringLiteral("*.json.tmp.*"), QStringLiteral("*.json.journal.tmp.*"), QStringLiteral("*.json.keys.tmp")},
             QDir::Files)) {
        QFile::remove(dir.filePath(name));
    }
}

// Makes the new folders keep their names through a power loss, and the files written into them too.
void syncNewFolder(const QString &folder, int levels)
{
    QString synced = QFileInfo(folder).absolutePath();
    for (int level = 0; level < levels; ++level) {
        if (const QString error = detail::journal::syncFolder(synced); !error.isEmpty()) {
            qDebug().noquote() << QStringLiteral("LocalDatabaseIo %1").arg(error);
        }
        synced = QFileInfo(synced).absolutePath();
    }
}

QString supportFolderOf(const QString &configured)
{
    const QString support = configured.isEmpty() ? LocalDatabaseIo::applicationSupportFolder() : configured;
    if (support.isEmpty()) {
        throw std::runtime_error("the application support folder is unknown");
    }
    return support;
}

} // namespace

QString LocalDatabaseIo::accountFolderName(const QString &uid)
{
    // A digest, so that no account id can name a path of its own.
    return QString::fromLatin1(QCryptographicHash::hash(uid.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

QString LocalDatabaseIo::prepareFolder(const QString &support)
{
    const QString root = QDir(support).filePath(QStringLiteral("local_store/v1"));
    const QString folder = m_account
        ? QDir(root).filePath(QStringLiteral("accounts/") + accountFolderName(*m_account))
        : root;
    const bool created = !QFileInfo::exists(folder);
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        throw std::runtime_error(QStringLiteral("cannot create %1").arg(folder).toStdString());
    }
    if (created) {
        syncNewFolder(folder, m_account ? 4 : 2);
    }
    if (!m_account) {
        return folder;
    }
    // The tables written before accounts were kept apart go to the first account that signs in, once.
    const QDir shared(root);
    const QString taken = shared.filePath(QStringLiteral("accounts/.shared-tables-taken"));
    if (QFileInfo::exists(taken)) {
        return folder;
    }
    const QStringList files = shared.entryList(
        {QStringLiteral("*.json"), QStringLiteral("*.json.journal"), QStringLiteral("*.json.keys"), QStringLiteral("*.corrupt-*")},
        QDir::Files);
    if (created) {
        for (const QString &name : files) {
            if (!QFile::rename(shared.filePath(name), QDir(folder).filePath(name))) {
                throw std::runtime_error(
                    QStringLiteral("cannot move %1 into the account's folder").arg(name).toStdString());
            }
        }
        if (!files.isEmpty()) {
            if (const QString error = detail::journal::syncFolder(folder); !error.isEmpty()) {
                qDebug().noquote() << QStringLiteral("LocalDatabaseIo %1").arg(error);
            }
        }
    }
    QFile mark(taken);
    if (!mark.open(QIODevice::WriteOnly)) {
        throw std::runtime_error(QStringLiteral("cannot write %1").arg(taken).toStdString());
    }
    mark.close();
    syncNewFolder(taken, 1);
    return folder;
}

std::vector<QFuture<std::shared_ptr<detail::LoadedTable>>> LocalDatabaseIo::startReading(const QString &folder)
{
    m_folder = folder;
    removeTemporarySiblings(folder);
    // The tables are read and parsed in parallel on workers and taken over in load order.
    std::vector<QFuture<std::shared_ptr<detail::LoadedTable>>> reading;
    for (const LocalEntityType type : allLocalEntityTypes()) {
        const QString path = tablePath(type);
        const QString journal = path + QStringLiteral(".journal");
        reading.push_back(QtConcurrent::run([path, journal] { return detail::loadTableFiles(path, journal); }));
    }
    return reading;
}

void LocalDatabaseIo::emptyTables()
{
    for (const LocalEntityType type : allLocalEntityTypes()) {
        table(type).clear();
        table(type).takeChanges();
        m_loaded[size_t(type)] = {};
    }
}

void LocalDatabaseIo::useAccount(const std::optional<QString> &uid)
{
    if (uid == m_account) {
        return;
    }
    m_account = uid;
    if (m_opening || !isReady()) {
        // Start-up opens the chosen account's folder.
        return;
    }
    reopen();
}

void LocalDatabaseIo::reopen()
{
    // The previous account's tables are written out whole before memory forgets them.
    closeWriters();
    emptyTables();
    m_folder.reset();
    try {
        auto reading = startReading(prepareFolder(supportFolderOf(m_supportFolder)));
        for (const LocalEntityType type : allLocalEntityTypes()) {
            takeLoadedTable(type, *reading[size_t(type)].result());
        }
        openWriters();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("LocalDatabaseIo cannot open the account's tables, memory only: %1")
                                  .arg(QString::fromUtf8(e.what()));
        m_folder.reset();
    }
}

QCoro::Task<> LocalDatabaseIo::initializeBackend()
{
    m_opening = true;
    std::optional<QString> opened = m_account;
    try {
        auto reading = startReading(prepareFolder(supportFolderOf(m_supportFolder)));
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
    m_opening = false;
    if (m_account != opened) {
        // The account changed while the tables were read: open the one signed in now.
        reopen();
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

void LocalDatabaseIo::close()
{
    closeWriters();
    m_folder.reset();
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
