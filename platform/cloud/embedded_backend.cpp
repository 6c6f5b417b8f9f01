/*
 * Opens the SQLite file behind the embedded back end, prepares it and owns the connection until
 * destruction. Opening makes the folder, opens the file, sets the connection up, creates the
 * tables that are not there yet and then narrows the file permissions; a failing SQLite step ends
 * the attempt with an "unavailable" error. The connection is opened without SQLite's own locking,
 * so two threads must not use it at once, and another connection to the same file can be had from
 * an existing back end.
 */
#include "veltra/platform/embedded_backend.h"
#include "sqlite_statement.h"
#include "veltra/platform/deletion_marks.h"
#include "veltra/platform/standard_folders.h"

#include "veltra/foundation/private_files.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sqlite3.h>

namespace veltra::platform {

namespace {

// How long SQLite keeps retrying when another connection holds the lock, here five seconds, before
// a statement fails as busy.
constexpr int kBusyTimeoutMs = 5000;

// Run at each opening, so every statement has to be harmless on a file that is already filled:
// tables and indexes are made only if absent, and OR IGNORE keeps the stored counters from going
// back to 0. Changing a column here does not alter a table that already exists.
const char *const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS cloud_documents (
    collection TEXT NOT NULL,
    id TEXT NOT NULL,
    data TEXT NOT NULL,
    update_seq INTEGER NOT NULL,
    PRIMARY KEY (collection, id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS cloud_collections (
    collection TEXT PRIMARY KEY,
    seq INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS cloud_changes (
    seq INTEGER NOT NULL,
    collection TEXT NOT NULL,
    id TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS cloud_changes_by_seq ON cloud_changes (seq);
CREATE INDEX IF NOT EXISTS cloud_changes_by_collection ON cloud_changes (collection, seq);
CREATE TABLE IF NOT EXISTS cloud_meta (
    key TEXT PRIMARY KEY,
    value INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS cloud_counted (
    collection TEXT NOT NULL,
    fields TEXT NOT NULL,
    PRIMARY KEY (collection, fields)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS cloud_counts (
    collection TEXT NOT NULL,
    fields TEXT NOT NULL,
    key TEXT NOT NULL,
    n INTEGER NOT NULL,
    PRIMARY KEY (collection, fields, key)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS cloud_keyed (
    collection TEXT NOT NULL,
    field TEXT NOT NULL,
    PRIMARY KEY (collection, field)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS cloud_keys (
    collection TEXT NOT NULL,
    field TEXT NOT NULL,
    key TEXT NOT NULL,
    id TEXT NOT NULL,
    PRIMARY KEY (collection, field, key, id)
) WITHOUT ROWID;
INSERT OR IGNORE INTO cloud_meta (key, value) VALUES ('commit_seq', 0);
INSERT OR IGNORE INTO cloud_meta (key, value) VALUES ('pruned_through', 0);
)sql";

// SQLite leaves the handle null when it could not even allocate one, and then there is no
// connection to ask for a message.
QString sqliteMessage(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

} // namespace

QString EmbeddedBackend::applicationFolder()
{
    // The qualification picks the free function of the namespace. Without it the member would call
    // itself.
    return platform::applicationFolder();
}

QString EmbeddedBackend::defaultDatabasePath()
{
    const QString configured = qEnvironmentVariable("VELTRA_CLOUD_DB");
    if (!configured.isEmpty()) {
        return configured;
    }
    return QDir(applicationFolder()).filePath(QStringLiteral("cloud/cloud.sqlite"));
}

EmbeddedBackend::EmbeddedBackend(QString path, sqlite3 *db)
    : m_path(std::move(path))
    , m_db(db)
{
}

EmbeddedBackend::~EmbeddedBackend()
{
    if (m_db) {
        // The cached statements belong to this handle, so the cache is told before the handle
        // goes. sqlite3_close_v2 keeps a connection alive for as long as statements on it are not
        // finalized.
        detail::SqliteStatementCache::forget(m_db);
        sqlite3_close_v2(m_db);
    }
}

PlatformResult<std::shared_ptr<EmbeddedBackend>> EmbeddedBackend::open(const QString &databasePath)
{
    // SQLite takes an empty name as a request for a temporary database that vanishes on closing,
    // so it is refused here.
    if (databasePath.isEmpty()) {
        return platformError(QStringLiteral("unavailable"),
                             QStringLiteral("No back-end database file is set"));
    }
    const QFileInfo info(databasePath);
    // SQLite creates a missing file but not a missing folder.
    if (!privatefiles::ensurePrivateFolder(info.absolutePath())) {
        return platformError(QStringLiteral("unavailable"),
                             QStringLiteral("Cannot create the folder of the back-end database"));
    }
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(databasePath.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // The message has to be copied before closing, because it belongs to the handle. Even a
        // failed open can leave a handle that must be closed.
        const QString message = sqliteMessage(db);
        sqlite3_close_v2(db);
        return platformError(QStringLiteral("unavailable"),
                             QStringLiteral("Cannot open the back-end database: %1").arg(message));
    }
    std::shared_ptr<EmbeddedBackend> backend(new EmbeddedBackend(databasePath, db));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    for (const char *sql :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
        if (auto done = backend->execute(sql); !done) {
            return std::unexpected(done.error());
        }
    }
    if (auto done = backend->execute(kSchema); !done) {
        return std::unexpected(done.error());
    }
    // The file holds password hashes, keys and every school's records: private to this user, the write-ahead
    // log and shared-memory files too (made with the database file's mode, fixed here when they exist).
    for (const char *suffix : {"", "-wal", "-shm"}) {
        privatefiles::makePrivate(databasePath + QLatin1String(suffix));
    }
    return backend;
}

PlatformResult<std::shared_ptr<EmbeddedBackend>> EmbeddedBackend::openAnotherConnection() const
{
    return open(m_path);
}

PlatformResult<void> EmbeddedBackend::execute(const char *sql)
{
    char *error = nullptr;
    // Runs all statements of the text in turn and stops at the first that fails. The error text is
    // allocated by SQLite, so it is copied and then released with sqlite3_free.
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : sqliteMessage(m_db);
        sqlite3_free(error);
        return platformError(QStringLiteral("unavailable"),
                             QStringLiteral("Back-end database: %1").arg(message));
    }
    return {};
}

PlatformResult<QStringList> EmbeddedBackend::deletionMarkCollections()
{
    // Every collection a commit wrote is listed once in cloud_collections.
    detail::SqliteStatement stmt(m_db, "SELECT collection FROM cloud_collections WHERE substr(collection, -?) = ?");
    const std::string suffix(documentpath::kDeletionMarksSuffix);
    stmt.bind(1, qint64(suffix.size())).bind(2, std::string_view(suffix));
    QStringList names;
    while (stmt.step()) {
        const std::string_view name = stmt.text(0);
        names.append(QString::fromUtf8(name.data(), qsizetype(name.size())));
    }
    // step returns false at the end of the rows and on a failure alike, and ok tells the two
    // apart.
    if (!stmt.ok()) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("Back-end database: %1").arg(stmt.message()));
    }
    return names;
}

} // namespace veltra::platform
