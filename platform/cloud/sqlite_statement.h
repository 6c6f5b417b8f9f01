#pragma once

#include "veltra/platform/platform_error.h"

#include <QString>

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace veltra::platform::detail {

// One prepared statement, bound by position. Texts are bound as UTF-8 copies.
class SqliteStatement
{
public:
    SqliteStatement(sqlite3 *db, const char *sql)
        : m_db(db)
    {
        m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
    }
    ~SqliteStatement() { sqlite3_finalize(m_stmt); }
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
    sqlite3_stmt *m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

} // namespace veltra::platform::detail
