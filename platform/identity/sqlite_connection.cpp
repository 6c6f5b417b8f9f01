#include "sqlite_connection.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

namespace veltra::platform::detail {

namespace {

struct StatementGuard
{
    // May stay null when preparing fails; sqlite3_finalize does nothing on null, so every return
    // path of query() can rely on the destructor.
    sqlite3_stmt *statement = nullptr;
    ~StatementGuard() { sqlite3_finalize(statement); }
};

int bindValue(sqlite3_stmt *statement, int index, const QVariant &value)
{
    if (value.isNull() || !value.isValid()) {
        return sqlite3_bind_null(statement, index);
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        return sqlite3_bind_int64(statement, index, value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
        return sqlite3_bind_int64(statement, index, value.toLongLong());
    case QMetaType::Double:
        return sqlite3_bind_double(statement, index, value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite take its own copy, needed because `bytes` is destroyed on
        // return, before the statement is stepped.
        return sqlite3_bind_blob64(statement, index, bytes.constData(), quint64(bytes.size()),
                                   SQLITE_TRANSIENT);
    }
    // Any other type is stored as its text form. Under Qt 6 a variant holding a null QString is
    // not itself null, so it lands here and binds as empty text, not NULL.
    default: {
        const QByteArray text = value.toString().toUtf8();
        return sqlite3_bind_text64(statement, index, text.constData(), quint64(text.size()), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
    }
    }
}

QVariant columnValue(sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_BLOB: {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(statement, column));
        // The column pointer is valid only until the next step, so the bytes are copied. The
        // explicit length keeps embedded zero bytes.
        return QVariant(QByteArray(data, sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_TEXT: {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        return QVariant(QString::fromUtf8(data, sqlite3_column_bytes(statement, column)));
    }
    default:
        return QVariant();
    }
}

} // namespace

SqliteConnection::~SqliteConnection()
{
    if (m_db) {
        sqlite3_close_v2(m_db);
    }
}

PlatformError SqliteConnection::errorOf(const QString &what) const
{
    // sqlite3_errmsg describes the latest call on the handle, so this must run before any other
    // call, including the finalize in StatementGuard.
    const QString detail = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("not open");
    return PlatformError {QStringLiteral("unavailable"), what + QStringLiteral(": ") + detail};
}

PlatformResult<void> SqliteConnection::open(const QString &path, const QStringList &schema)
{
    // A second open succeeds without looking at its arguments: a different path or schema is
    // ignored.
    if (m_db) {
        return {};
    }
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        return platformError(QStringLiteral("unavailable"),
                             QStringLiteral("cannot create the folder of the back-end database"));
    }
    sqlite3 *db = nullptr;
    const QByteArray file = QFile::encodeName(info.absoluteFilePath());
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr)
        != SQLITE_OK) {
        // SQLite usually hands back a handle even on failure; it carries the message and still has
        // to be closed.
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        sqlite3_close_v2(db);
        return platformError(QStringLiteral("unavailable"),
                             QStringLiteral("cannot open the back-end database: ") + message);
    }
    // Set before the statements below, because query() works on m_db.
    m_db = db;
    m_path = info.absoluteFilePath();
    // Milliseconds, so a locked file is retried for up to 10 seconds. Set first so that the
    // journal switch waits too.
    sqlite3_busy_timeout(m_db, 10000);
    QStringList statements {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=NORMAL"),
                            QStringLiteral("PRAGMA foreign_keys=ON")};
    // The schema runs on every open of the file, so its statements must tolerate objects that
    // already exist.
    statements += schema;
    for (const QString &sql : statements) {
        if (auto done = query(sql); !done) {
            sqlite3_close_v2(m_db);
            // Makes isOpen() false and allows another open(). Statements that already ran are not
            // undone here.
            m_db = nullptr;
            return std::unexpected(done.error());
        }
    }
    return {};
}

PlatformResult<std::vector<SqliteConnection::Row>> SqliteConnection::query(const QString &sql,
                                                                            const QVariantList &params)
{
    if (!m_db) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("the back-end database is not open"));
    }
    StatementGuard guard;
    const QByteArray text = sql.toUtf8();
    // The null tail argument means only the first statement in the text runs; "A; B" would
    // silently skip B.
    if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &guard.statement, nullptr) != SQLITE_OK) {
        return std::unexpected(errorOf(QStringLiteral("statement failed")));
    }
    for (int i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1. A surplus value fails here, while a placeholder left
        // without a value reads as NULL.
        if (bindValue(guard.statement, i + 1, params.at(i)) != SQLITE_OK) {
            return std::unexpected(errorOf(QStringLiteral("binding failed")));
        }
    }
    std::vector<Row> rows;
    for (;;) {
        const int step = sqlite3_step(guard.statement);
        if (step == SQLITE_DONE) {
            break;
        }
        if (step != SQLITE_ROW) {
            // An error midway discards the rows already collected.
            return std::unexpected(errorOf(QStringLiteral("statement failed")));
        }
        Row row;
        const int columns = sqlite3_column_count(guard.statement);
        row.reserve(size_t(columns));
        for (int c = 0; c < columns; ++c) {
            row.push_back(columnValue(guard.statement, c));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

PlatformResult<void> SqliteConnection::execute(const QString &sql, const QVariantList &params)
{
    auto done = query(sql, params);
    if (!done) {
        return std::unexpected(done.error());
    }
    return {};
}

qint64 SqliteConnection::changes() const
{
    return m_db ? sqlite3_changes64(m_db) : 0;
}

PlatformResult<void> SqliteConnection::transaction(const std::function<PlatformResult<void>()> &work)
{
    // IMMEDIATE takes the write lock up front, so waiting for another writer happens before `work`
    // runs. A nested call fails here, as SQLite does not nest BEGIN.
    if (auto begun = execute(QStringLiteral("BEGIN IMMEDIATE")); !begun) {
        return begun;
    }
    auto result = work();
    if (!result) {
        (void)execute(QStringLiteral("ROLLBACK"));
        return result;
    }
    // A failed COMMIT can leave the transaction open, which would block the next BEGIN, hence the
    // rollback. The caller still gets the COMMIT error, captured beforehand.
    if (auto committed = execute(QStringLiteral("COMMIT")); !committed) {
        (void)execute(QStringLiteral("ROLLBACK"));
        return committed;
    }
    return {};
}

qint64 SqliteConnection::dataVersion()
{
    auto rows = query(QStringLiteral("PRAGMA data_version"));
    if (!rows || rows->empty()) {
        // -1 stands for a closed connection or a failed query. Other values are meaningful only
        // compared with earlier ones from this same connection, whose own commits do not change
        // them.
        return -1;
    }
    return rows->front().front().toLongLong();
}

} // namespace veltra::platform::detail
