#pragma once

#include "veltra/platform/platform_error.h"

#include <QString>

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veltra::platform::detail {

// Prepared statements kept per connection between uses, by the address of their SQL text (the texts are
// literals): the engine runs the same few statements for every commit and query, and preparing them again
// each time cost about a quarter of a small commit.
class SqliteStatementCache
{
public:
    static sqlite3_stmt *take(sqlite3 *db, const char *sql)
    {
        auto &kept = instance();
        const std::lock_guard lock(kept.m_mutex);
        const auto connection = kept.m_idle.find(db);
        if (connection != kept.m_idle.end()) {
            if (const auto idle = connection->second.find(sql); idle != connection->second.end() && !idle->second.empty()) {
                sqlite3_stmt *stmt = idle->second.back();
                idle->second.pop_back();
                return stmt;
            }
        }
        return nullptr;
    }
    static void give(sqlite3 *db, const char *sql, sqlite3_stmt *stmt)
    {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        auto &kept = instance();
        const std::lock_guard lock(kept.m_mutex);
        kept.m_idle[db][sql].push_back(stmt);
    }
    // Finalizes the statements kept for `db`: called just before the connection is closed, so that the
    // close frees it and a later connection at the same address starts with none.
    static void forget(sqlite3 *db)
    {
        if (!db) {
            return;
        }
        std::unordered_map<const char *, std::vector<sqlite3_stmt *>> statements;
        {
            auto &kept = instance();
            const std::lock_guard lock(kept.m_mutex);
            const auto connection = kept.m_idle.find(db);
            if (connection == kept.m_idle.end()) {
                return;
            }
            statements = std::move(connection->second);
            kept.m_idle.erase(connection);
        }
        for (auto &[sql, idle] : statements) {
            for (sqlite3_stmt *stmt : idle) {
                sqlite3_finalize(stmt);
            }
        }
    }

private:
    // Never destroyed: connections may close while the program's statics go.
    static SqliteStatementCache &instance()
    {
        static auto *const kept = new SqliteStatementCache;
        return *kept;
    }

    std::mutex m_mutex;
    std::unordered_map<sqlite3 *, std::unordered_map<const char *, std::vector<sqlite3_stmt *>>> m_idle;
};

// One prepared statement, bound by position. Texts are bound as UTF-8 copies. `sql` must outlive the
// connection (a literal): the statement goes back to its connection's cache when done with.
class SqliteStatement
{
public:
    SqliteStatement(sqlite3 *db, const char *sql)
        : m_db(db)
        , m_sql(sql)
    {
        m_stmt = SqliteStatementCache::take(db, sql);
        if (!m_stmt) {
            m_rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
        }
    }
    ~SqliteStatement()
    {
        if (m_stmt && m_db) {
            SqliteStatementCache::give(m_db, m_sql, m_stmt);
        } else {
            sqlite3_finalize(m_stmt);
        }
    }
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    bool ok() const { return m_rc == SQLITE_OK || m_rc == SQLITE_ROW || m_rc == SQLITE_DONE; }
    int code() const { return m_rc; }
    QString message() const { return QString::fromUtf8(sqlite3_errmsg(m_db)); }

    SqliteStatement &bind(int index, std::string_view text)
    {
        if (ok()) {
            m_rc = sqlite3_bind_text(m_stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
        }
        return *this;
    }
    // Binds the text without a copy: it must stay as it is until the statement is reset or destroyed.
    SqliteStatement &bindKept(int index, std::string_view text)
    {
        if (ok()) {
            m_rc = sqlite3_bind_text(m_stmt, index, text.data(), int(text.size()), SQLITE_STATIC);
        }
        return *this;
    }
    SqliteStatement &bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        return bind(index, std::string_view(utf8.constData(), size_t(utf8.size())));
    }
    SqliteStatement &bind(int index, qint64 value)
    {
        if (ok()) {
            m_rc = sqlite3_bind_int64(m_stmt, index, value);
        }
        return *this;
    }

    // Advances to the next row: true while a row is there; false at the end or on error (see ok()).
    bool step()
    {
        if (!ok()) {
            return false;
        }
        m_rc = sqlite3_step(m_stmt);
        return m_rc == SQLITE_ROW;
    }
    // Makes the statement ready to run again, its bindings cleared (a statement that did not prepare stays
    // failed).
    SqliteStatement &reset()
    {
        if (m_stmt) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
            m_rc = SQLITE_OK;
        }
        return *this;
    }
    // Runs a statement that answers no rows.
    bool run()
    {
        step();
        return ok();
    }

    qint64 int64(int column) const { return sqlite3_column_int64(m_stmt, column); }
    std::string_view text(int column) const
    {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        return data ? std::string_view(data, size_t(sqlite3_column_bytes(m_stmt, column)))
                    : std::string_view();
    }
    std::string string(int column) const { return std::string(text(column)); }

private:
    sqlite3 *m_db = nullptr;
    const char *m_sql = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

// Ends a read transaction that the connection began (COMMIT) when it goes out of scope.
class SqliteReadEnd
{
public:
    explicit SqliteReadEnd(sqlite3 *db)
        : m_db(db)
    {
    }
    SqliteReadEnd(const SqliteReadEnd &) = delete;
    SqliteReadEnd &operator=(const SqliteReadEnd &) = delete;
    ~SqliteReadEnd() { SqliteStatement(m_db, "COMMIT").run(); }

private:
    sqlite3 *m_db;
};

} // namespace veltra::platform::detail
