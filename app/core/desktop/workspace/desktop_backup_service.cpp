/*
 * Builds a ZIP backup of the local tables, the settings and the media metadata, and writes error
 * reports as JSON files. In createBackup each part is encoded to bytes with a digest, the digests
 * are gathered in a manifest, and the archive is compressed, written to disk and only then entered
 * in the backup index. Encoding the tables and compressing run on worker threads, while the
 * coroutine awaits them. A checkpoint under one storage key follows the run from "running" to
 * "completed" or "failed". The background variant wraps the same method in a task and turns a
 * failed result into an exception, which the task manager records.
 */
#include "core/desktop/workspace/desktop_backup_service.h"

#include "core/database/local_database.h"
#include "core/desktop/native_file_manager.h"
#include "core/desktop/native_path_resolver.h"
#include "core/desktop/native_storage_provider.h"
#include "core/desktop/safe_file_io.h"
#include "core/desktop/workspace/desktop_notification_center.h"
#include "core/desktop/workspace/platform_capability_detector.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/timestamp.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>

#include <zip.h>

#include <limits>
#include <stdexcept>

namespace veltra::desktop {

namespace {

// One file of the archive: `name` is its path inside the ZIP. backupCompress lends `bytes` to
// libzip without copying, so the entries must stay alive and unchanged until it returns.
struct BackupEntry
{
    std::string name;
    QByteArray bytes;
};

// A 32-bit FNV-1a hash: xor with the byte, then multiply, wrapping at 32 bits. With `positional`
// the index is first added to each byte modulo 256, so a byte of 250 at index 10 enters as 4.
// Empty input gives the start value 811c9dc5.
quint32 backupFnv(const QByteArray &bytes, bool positional)
{
    quint32 hash = 0x811c9dc5u;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        quint8 byte = quint8(bytes[i]);
        if (positional) {
            byte = quint8((quint32(byte) + quint64(i)) % 256u);
        }
        hash ^= byte;
        hash *= 0x01000193u;
    }
    return hash;
}

// Compresses the entries into one ZIP archive (deflate); empty when libzip fails.
QByteArray backupCompress(const std::vector<BackupEntry> &entries)
{
    zip_error_t error;
    zip_error_init(&error);
    // With no data given, this is a growable buffer in memory that receives the archive, so no
    // temporary file is needed.
    zip_source_t *source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return {};
    }
    zip_t *archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    if (!archive) {
        // The archive takes over the source only when opening succeeds; here it still belongs to
        // this function.
        zip_source_free(source);
        zip_error_fini(&error);
        return {};
    }
    // Closing or discarding the archive gives up one reference to the source. This extra one keeps
    // the buffer readable afterwards and is released by the zip_source_free at the end.
    zip_source_keep(source);
    bool ok = true;
    for (const BackupEntry &entry : entries) {
        // The last argument 0 leaves ownership of the bytes with the entry. libzip reads them only
        // in zip_close, not here.
        zip_source_t *data = zip_source_buffer(archive, entry.bytes.constData(), zip_uint64_t(entry.bytes.size()), 0);
        const zip_int64_t index = data ? zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // zip_file_add takes over the data source only on success, so after a failure it has
            // to be freed here.
            if (data) {
                zip_source_free(data);
            }
            ok = false;
            break;
        }
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
    }
    if (!ok || zip_close(archive) != 0) {
        if (!ok) {
            zip_discard(archive);
        }
        zip_source_free(source);
        zip_error_fini(&error);
        return {};
    }
    QByteArray result;
    if (zip_source_open(source) == 0) {
        // The size is found by seeking to the end, then the position goes back to the start for
        // the read. A short read clears the result, so the caller sees the empty array that stands
        // for failure and never a partial archive.
        zip_source_seek(source, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(source);
        zip_source_seek(source, 0, SEEK_SET);
        if (size > 0) {
            result.resize(qsizetype(size));
            if (zip_source_read(source, result.data(), zip_uint64_t(size)) != size) {
                result.clear();
            }
        }
        zip_source_close(source);
    }
    zip_source_free(source);
    zip_error_fini(&error);
    return result;
}

struct BackupEncoded
{
    QByteArray bytes;
    QString digest;
};

// The digest is taken from the very bytes that go into the archive, so it does not depend on how
// the JSON would be formatted when written again.
BackupEncoded backupEncode(const Json &value)
{
    BackupEncoded encoded;
    encoded.bytes = QByteArray::fromStdString(value.dump());
    encoded.digest = backupDigest(encoded.bytes);
    return encoded;
}

struct BackupArchive
{
    QByteArray bytes;
    QString digest;
};

QString backupFailureText(const std::exception_ptr &error)
{
    return veltra::detail::describeException(error);
}

} // namespace

// Joins the plain and the positional hash into 16 hex digits, each half padded with zeros to 8:
// 0x1a becomes "0000001a". The one-byte text "a" gives e40c292c twice, because index 0 adds
// nothing; the halves can differ from the second byte on.
QString backupDigest(const QByteArray &bytes)
{
    return QStringLiteral("%1%2")
        .arg(backupFnv(bytes, false), 8, 16, QLatin1Char('0'))
        .arg(backupFnv(bytes, true), 8, 16, QLatin1Char('0'));
}

DesktopBackupService::DesktopBackupService(LocalStoreLookup localStore, std::shared_ptr<NativeFileManager> files,
                                           std::shared_ptr<NativeStorageProvider> storage,
                                           std::shared_ptr<DesktopBackgroundTaskManager> tasks,
                                           std::shared_ptr<DesktopNotificationService> notifications,
                                           std::shared_ptr<DesktopOperationHistory> operationHistory)
    : m_localStore(std::move(localStore))
    , m_files(std::move(files))
    , m_storage(std::move(storage))
    , m_tasks(std::move(tasks))
    , m_notifications(std::move(notifications))
    , m_history(std::move(operationHistory))
{
}

QString DesktopBackupService::createBackupInBackground()
{
    auto token = std::make_shared<DesktopCancelToken>();
    // The service lives for the whole run (the desktop bootstrap owns it).
    DesktopBackupService *self = this;
    return m_tasks->schedule(
        QStringLiteral("backup"), QStringLiteral("Database Backup"),
        [self, token](DesktopBackgroundTaskManager::ProgressCallback progress) -> QCoro::Task<> {
            ProgressCallback forward = [progress](DesktopProgress p) { progress(p.fraction); };
            const BackupResult result = co_await self->createBackup(token, forward);
            // createBackup reports most failures as a result, but the task manager recognises a
            // failed job only by an exception. Without this throw the task would end as completed.
            if (!result.success) {
                throw std::runtime_error(result.message.toStdString());
            }
        });
}

QCoro::Task<BackupResult> DesktopBackupService::createBackup(std::shared_ptr<DesktopCancelToken> cancelToken,
                                                             ProgressCallback onProgress)
{
    Q_UNUSED(cancelToken);
    // Accepts a missing callback and keeps what is reported between 0 and 1.
    const auto report = [onProgress](double fraction) {
        if (onProgress) {
            onProgress(DesktopProgress {std::clamp(fraction, 0.0, 1.0)});
        }
    };
    // Local copies keep both objects alive across the suspensions below.
    auto storage = m_storage;
    auto history = m_history;
    const qint64 startMicros = Clock::instance().nowMicros();
    const QString checkpointId = IdGenerator::instance().uuidV4();
    const QString createdAt = toLocalIsoString(Clock::instance().now());
    // Windows does not allow a colon in a file name, so 10:20:30 becomes 10-20-30. The replacement
    // works on a copy, because createdAt is also stored unchanged in the manifest, the index and
    // the checkpoint.
    const QString fileName = QStringLiteral("veltra_backup_v%1_%2_%3.zip")
                                 .arg(kFormatVersion)
                                 .arg(QString(createdAt).replace(QLatin1Char(':'), QLatin1Char('-')), checkpointId);
    const QString checkpointKey = QStringLiteral("backup.checkpoint");
    Json running {{"id", checkpointId.toStdString()}, {"startedAt", createdAt.toStdString()}, {"status", "running"}};
    // Every backup uses the same key, so the checkpoint describes the latest run and its id tells
    // which one. This write stands before the try block: an exception from it leaves the method
    // instead of becoming a BackupResult.
    co_await detail::storeJsonOrThrow(storage, checkpointKey, std::move(running));
    report(0.02);

    std::optional<QString> failure;
    QString path;
    QString archiveDigest;
    qint64 archiveSize = 0;
    try {
        // The store is looked up at the start of each run and not kept from construction, so a
        // store that becomes ready later is found.
        const std::shared_ptr<database::LocalDatabase> store = m_localStore ? m_localStore() : nullptr;
        if (!store || !store->isReady()) {
            throw std::runtime_error("Failed to create backup: the local store is not ready");
        }
        std::vector<BackupEntry> entries;
        Json integrity = Json::object();
        Json collections = Json::array();
        std::vector<database::LocalEntityType> types;
        for (const auto type : database::allLocalEntityTypes()) {
            // The synchronisation queue is left out and so appears neither among the entries nor
            // in the manifest's collections.
            if (type != database::LocalEntityType::syncQueue) {
                types.push_back(type);
            }
        }
        QByteArray profileBytes;
        QString profileDigest;
        int done = 0;
        for (const auto type : types) {
            // Every row of the table (no cap), shared and immutable: the encoding runs off the user-interface
            // thread.
            std::vector<database::detail::RowPtr> rows = store->store().rowSnapshot(type);
            // The closure owns the row pointers, so the rows stay alive on the worker thread. Null
            // and deleted rows are skipped, which is why a flag and not the index decides about
            // the comma: A, a deleted row and B give [A,B], and a table without live rows gives
            // [].
            QFuture<BackupEncoded> encoding = QtConcurrent::run([rows = std::move(rows)]() {
                std::string text = "[";
                bool first = true;
                for (const auto &row : rows) {
                    if (!row || row->deleted) {
                        continue;
                    }
                    if (!first) {
                        text += ',';
                    }
                    first = false;
                    row->appendTo(text);
                }
                text += ']';
                BackupEncoded encoded;
                encoded.bytes = QByteArray::fromStdString(text);
                encoded.digest = backupDigest(encoded.bytes);
                return encoded;
            });
            const BackupEncoded encoded = co_await encoding;
            const QString typeName = database::localEntityTypeName(type);
            const std::string name = "database/" + typeName.toStdString() + ".json";
            // The same name serves as the key in `integrity` and as the path in the archive, so
            // each digest can be matched to its file.
            integrity[name] = encoded.digest.toStdString();
            collections.push_back(typeName.toStdString());
            entries.push_back(BackupEntry {name, encoded.bytes});
            // Kept for a second copy under school/profile.json, which therefore has the same bytes
            // and digest as the table's own file.
            if (type == database::LocalEntityType::schoolProfile) {
                profileBytes = encoded.bytes;
                profileDigest = encoded.digest;
            }
            ++done;
            // The tables fill the range from 0.1 to 0.6: after 5 of 10 it is 0.1 + 0.5 * 5 / 10 =
            // 0.35. The fixed steps below start at 0.65, so progress never runs backwards.
            report(0.1 + 0.5 * double(done) / double(types.size()));
        }
        const QString settingsKey = QStringLiteral("settings.snapshot");
        const std::optional<Json> settings = co_await storage->getJson(settingsKey);
        // Without a stored snapshot the file still exists and holds {}; the media file below
        // likewise gets an empty list.
        const BackupEncoded settingsEncoded = backupEncode(settings ? *settings : Json::object());
        integrity["settings/settings.json"] = settingsEncoded.digest.toStdString();
        entries.push_back(BackupEntry {"settings/settings.json", settingsEncoded.bytes});
        report(0.65);
        integrity["school/profile.json"] = profileDigest.toStdString();
        entries.push_back(BackupEntry {"school/profile.json", profileBytes});
        report(0.72);
        const QString mediaKey = QStringLiteral("media.metadata");
        const std::optional<Json> media = co_await storage->getJson(mediaKey);
        const BackupEncoded mediaEncoded = backupEncode(
            media ? *media : Json {{"entries", Json::array()}, {"exportedAt", createdAt.toStdString()}});
        integrity["media/metadata.json"] = mediaEncoded.digest.toStdString();
        entries.push_back(BackupEntry {"media/metadata.json", mediaEncoded.bytes});
        report(0.8);
        const Json manifest {{"formatVersion", kFormatVersion},
                             {"minCompatibleVersion", 1},
                             {"checkpointId", checkpointId.toStdString()},
                             {"createdAt", createdAt.toStdString()},
                             {"label", "manual"},
                             {"schoolId", ""},
                             {"platform", PlatformCapabilityDetector::platformName(AppPlatform::kind()).toStdString()},
                             {"collections", collections},
                             {"integrity", integrity}};
        // The manifest comes last because it needs the digests of all other entries. It has none
        // of its own in `integrity`; only the digest of the whole archive covers it.
        entries.push_back(BackupEntry {"manifest.json", QByteArray::fromStdString(manifest.dump(2))});
        report(0.85);
        // Moving the entries into the closure keeps their bytes alive for as long as
        // backupCompress lends them to libzip.
        QFuture<BackupArchive> compressing = QtConcurrent::run([entries = std::move(entries)]() {
            BackupArchive archive;
            archive.bytes = backupCompress(entries);
            if (!archive.bytes.isEmpty()) {
                archive.digest = backupDigest(archive.bytes);
            }
            return archive;
        });
        const BackupArchive archive = co_await compressing;
        if (archive.bytes.isEmpty()) {
            throw std::runtime_error("Failed to compress backup archive");
        }
        archiveDigest = archive.digest;
        archiveSize = archive.bytes.size();
        report(0.92);
        auto files = m_files;
        const Result<QString> written = co_await files->writeBackup(fileName, archive.bytes);
        if (!written) {
            throw std::runtime_error(written.error().message().toStdString());
        }
        // A path with this prefix names no file on disk, so the backup must not be indexed as
        // written.
        if (written->startsWith(QLatin1String("memory://"))) {
            throw std::runtime_error("Failed to write backup: the backups folder is not available");
        }
        path = *written;

        const QString indexKey = QStringLiteral("backup.index");
        const QString owner = QStringLiteral("DesktopBackupService");
        // The index is touched only after the file is written, so a failed write leaves no entry
        // behind.
        std::vector<Json> index = co_await detail::readStoredItems(storage, indexKey, owner);
        index.insert(index.begin(), Json {{"id", checkpointId.toStdString()},
                                          {"path", path.toStdString()},
                                          {"fileName", fileName.toStdString()},
                                          {"createdAt", createdAt.toStdString()},
                                          {"label", "manual"},
                                          {"schoolId", ""},
                                          {"formatVersion", kFormatVersion},
                                          {"sizeBytes", archiveSize},
                                          {"sha256", archiveDigest.toStdString()}});
        // New entries go in at the front, so the cut removes those at the end, the oldest. Only
        // index entries are dropped; no archive file is deleted here.
        if (int(index.size()) > kIndexCap) {
            index.resize(size_t(kIndexCap));
        }
        Json indexList = Json::array();
        for (auto &entry : index) {
            indexList.push_back(std::move(entry));
        }
        Json indexMap {{"items", std::move(indexList)}};
        co_await detail::storeJsonOrThrow(storage, indexKey, std::move(indexMap));
        Json completed {{"id", checkpointId.toStdString()},
                        {"status", "completed"},
                        {"path", path.toStdString()},
                        {"sha256", archiveDigest.toStdString()},
                        {"completedAt", detail::localIsoNow().toStdString()}};
        // Written after the index, so a checkpoint with "completed" implies that the index was
        // stored.
        co_await detail::storeJsonOrThrow(storage, checkpointKey, std::move(completed));
        const QString kind = QStringLiteral("backup");
        const QString message = QStringLiteral("Backup created");
        // Microseconds to whole milliseconds, rounded down: 2500900 becomes 2500.
        const qint64 durationMs = (Clock::instance().nowMicros() - startMicros) / 1000;
        Json details {{"sizeBytes", archiveSize}, {"sha256", archiveDigest.toStdString()}};
        co_await history->record(kind, true, message, path, durationMs, std::move(details));
        auto notifications = m_notifications;
        co_await notifications->notifyBackupComplete(path);
    } catch (...) {
        // Only the text is taken here, because C++ does not allow co_await inside a catch handler.
        // The branch below does the awaited work.
        failure = backupFailureText(std::current_exception());
    }
    if (failure) {
        // Replaces the "running" checkpoint under the same key and id. The same text goes into the
        // checkpoint, the history and the result, and from there into the error of a background
        // task.
        Json failed {{"id", checkpointId.toStdString()},
                     {"status", "failed"},
                     {"error", failure->toStdString()},
                     {"failedAt", detail::localIsoNow().toStdString()}};
        co_await detail::storeJsonOrThrow(storage, checkpointKey, std::move(failed));
        const QString kind = QStringLiteral("backup");
        co_await history->record(kind, false, *failure);
        BackupResult result;
        result.message = *failure;
        co_return result;
    }
    report(1.0);
    BackupResult result;
    result.success = true;
    result.message = QStringLiteral("Backup created");
    result.checkpointId = checkpointId;
    result.path = path;
    co_return result;
}

// ---- crash reports

DesktopCrashReporter::DesktopCrashReporter(std::shared_ptr<SafeFileIo> fileIo, std::shared_ptr<NativePathResolver> paths)
    : m_fileIo(std::move(fileIo))
    , m_paths(std::move(paths))
{
}

// Prints the error, then tries to store it as one JSON file and answers its path. A missing folder
// or a failed write gives none, so a caller can tell whether a file exists.
QCoro::Task<std::optional<QString>> DesktopCrashReporter::recordError(QString error, QString stackTrace)
{
    const QString id = IdGenerator::instance().uuidV4();
    const Json report {{"id", id.toStdString()},
                       {"at", detail::localIsoNow().toStdString()},
                       {"error", error.toStdString()},
                       {"stack", stackTrace.toStdString()},
                       {"fatal", false},
                       {"context", Json::object()}};
    // Printed before the folder is looked up, so the error appears in the log even when no file
    // can be written.
    qDebug().noquote() << QStringLiteral("DesktopCrashReporter error: ") + error;
    const std::optional<QString> folder = m_paths ? m_paths->erpSubpath(QStringLiteral("crash")) : std::nullopt;
    if (!folder) {
        // Without a crash folder the report is only printed.
        co_return std::nullopt;
    }
    // Follows the style of the folder's own path: one that contains a backslash is continued with
    // a backslash, any other with a slash.
    const QString separator = folder->contains(QLatin1Char('\\')) ? QStringLiteral("\\") : QStringLiteral("/");
    const QString file = *folder + separator + id + QStringLiteral(".json");
    auto fileIo = m_fileIo;
    const QString text = QString::fromStdString(report.dump(2));
    // writeString creates the crash folder when it is missing, so no step is needed for that here.
    const Result<void> written = co_await fileIo->writeString(file, text);
    if (!written) {
        qDebug().noquote() << QStringLiteral("Crash report persist failed: ") + written.error().toString();
        co_return std::nullopt;
    }
    co_return file;
}

} // namespace veltra::desktop
