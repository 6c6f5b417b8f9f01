#include "core/database/local_database_io.h"
#include "veltra/platform/standard_folders.h"

#include "core/database/detail/table_file_reader.h"
#include "core/database/detail/table_file_writer.h"
#include "veltra/foundation/timestamp.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace veltra::database {

LocalDatabaseIo::LocalDatabaseIo(QString supportFolder)
    : m_supportFolder(std::move(supportFolder))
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
        if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
            throw std::runtime_error(QStringLiteral("cannot create %1").arg(folder).toStdString());
        }
        m_folder = folder;
        // Temporary siblings left by a write that was cut short hold nothing the table file lacks.
        const QDir dir(folder);
        for (const QString &name : dir.entryList({QStringLiteral("*.json.tmp.*")}, QDir::Files)) {
            QFile::remove(dir.filePath(name));
        }
        for (const LocalEntityType type : allLocalEntityTypes()) {
            co_await loadTable(type);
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

QCoro::Task<> LocalDatabaseIo::loadTable(LocalEntityType type)
{
    if (!m_folder) {
        co_return;
    }
    const QString path = tablePath(type);
    QFuture<detail::TableFileContent> reading = QtConcurrent::run([path] {
        try {
            return detail::readTableFile(path);
        } catch (const std::exception &e) {
            detail::TableFileContent failed;
            failed.exists = true;
            failed.error = QString::fromUtf8(e.what());
            return failed;
        }
    });
    detail::TableFileContent content = co_await reading;
    if (!content.error.isEmpty()) {
        // The table starts empty; the unreadable file stays until the table's next write moves it aside.
        qDebug().noquote() << QStringLiteral("LocalDatabaseIo load %1 failed: %2")
                                  .arg(localEntityTypeName(type), content.error);
        m_unreadable[size_t(type)] = true;
        co_return;
    }
    if (!content.exists || !content.isObject) {
        co_return;
    }
    auto &rows = table(type);
    for (auto &[id, row] : content.rows) {
        rows.set(std::move(id), std::move(row));
    }
}

void LocalDatabaseIo::openWriters()
{
    for (const LocalEntityType type : allLocalEntityTypes()) {
        const QString name = localEntityTypeName(type);
        m_writers[size_t(type)] = std::make_shared<detail::TableFileWriter>(
            name, QDir(*m_folder).filePath(name + QStringLiteral(".json")),
            [this, type] { return table(type).snapshot(); }, [this, type] { normalizeTable(type); });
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

bool LocalDatabaseIo::keepUnreadableFileAside(LocalEntityType type)
{
    if (!m_unreadable[size_t(type)]) {
        return true;
    }
    const QString path = tablePath(type);
    const QString stamp = Timestamp::now().toDateTime().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz"));
    QString aside = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n) {
        aside = path + QStringLiteral(".corrupt-%1-%2").arg(stamp).arg(n);
    }
    if (QFileInfo::exists(path) && !QFile::rename(path, aside)) {
        qDebug().noquote()
            << QStringLiteral("LocalDatabaseIo cannot move the unreadable %1 aside to %2").arg(path, aside);
        return false;
    }
    m_unreadable[size_t(type)] = false;
    return true;
}

QCoro::Task<> LocalDatabaseIo::persist(LocalEntityType type)
{
    const auto &writer = m_writers[size_t(type)];
    if (!m_folder || !writer) {
        co_return;
    }
    if (!keepUnreadableFileAside(type)) {
        // Writing now would destroy the only copy of what the unreadable file holds.
        throw LocalStoreWriteError(QStringLiteral("cannot keep the unreadable %1 file aside")
                                       .arg(localEntityTypeName(type))
                                       .toStdString());
    }
    QFuture<QString> written = writer->requestWrite();
    const QString error = co_await written;
    if (!error.isEmpty()) {
        throw LocalStoreWriteError(error.toStdString());
    }
}

QCoro::Task<> LocalDatabaseIo::flush()
{
    std::vector<QFuture<QString>> waits;
    for (const auto &writer : m_writers) {
        if (writer) {
            waits.push_back(writer->idle());
        }
    }
    for (auto &wait : waits) {
        co_await wait;
    }
}

} // namespace veltra::database
