#pragma once

#include "veltra/platform/platform_error.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace veltra::server {

// The rows of one statement's answer (owned; freed with it).
class PgRows
{
public:
    PgRows() = default;
    explicit PgRows(pg_result *result);
    PgRows(PgRows &&other) noexcept;
    PgRows &operator=(PgRows &&other) noexcept;
    PgRows(const PgRows &) = delete;
    PgRows &operator=(const PgRows &) = delete;
    ~PgRows();

    int rows() const;
    bool isNull(int row, int column) const;
    std::string_view text(int row, int column) const;
    QString string(int row, int column) const;
    qint64 int64(int row, int column) const;

private:
    pg_result *m_result = nullptr;
};

// One statement of a pipeline: SQL and bound text parameters (none: SQL NULL). A statement marked `reused`
// is prepared once per connection and run by its name afterwards (for SQL of a fixed text: each text is
// kept for the connection's life).
struct PgStatement
{
    const char *sql = nullptr;
    std::vector<std::optional<std::string>> params;
    bool reused = false;
};

// One libpq connection, used from the thread that made it. Statements take their values as bound text
// parameters only ($1, $2, ...), never spliced into the SQL. Errors are "unavailable" with the server's
// message, except the ones a caller retries: "aborted" for a serialisation failure or deadlock
// (SQLSTATE 40001, 40P01) and for a unique violation (23505) between two inserts of one new document.
class PgConnection
{
public:
    // `conninfo`: a libpq connection string or URI ("host=/tmp/x dbname=veltra", "postgresql://...").
    // `applicationName`, when given, is the session's application_name whatever `conninfo` says (kept
    // across reconnects).
    static veltra::platform::PlatformResult<std::unique_ptr<PgConnection>> open(const QString &conninfo,
                                                                               const char *applicationName = nullptr);
    ~PgConnection();
    // `conninfo` with every session it opens holding each statement to `timeout` (PostgreSQL's
    // statement_timeout, in the connection's startup options, so a reconnection keeps it); the options it
    // named already stay. Zero or less: `conninfo` as it is. A text libpq cannot read is left as it is (the
    // connection then fails with libpq's own reason).
    static QString withStatementTimeout(const QString &conninfo, std::chrono::milliseconds timeout);
    // A statement of the schema set-up, which may build an index over every stored row, run without the
    // session's statement timeout.
    veltra::platform::PlatformResult<void> runUnbounded(const char *sql);

    veltra::platform::PlatformResult<PgRows> exec(const char *sql,
                                                  const std::vector<std::optional<std::string>> &params = {});
    // The same for a statement of a fixed text that the connection prepares once (see PgStatement).
    veltra::platform::PlatformResult<PgRows> execReused(const char *sql,
                                                        const std::vector<std::optional<std::string>> &params);
    // The same for a statement whose text is built from the shape of a request (few shapes at a time, any
    // number over a session): prepared on first use and run by its name while it is among the
    // kRecentStatements texts this connection ran last in this way. The one used longest ago gives its place
    // to a new text, and is deallocated once the session is next outside a transaction. For statements whose
    // best plan does not depend on the values bound: PostgreSQL may plan a prepared statement once for all.
    veltra::platform::PlatformResult<PgRows>
    execRecent(const std::string &sql, const std::vector<std::optional<std::string>> &params);
    static constexpr size_t kRecentStatements = 32;
    // Runs statements without parameters (schema, BEGIN, COMMIT).
    veltra::platform::PlatformResult<void> run(const char *sql);
    // Sends the statements together and waits once for all their answers (one round trip): the rows of
    // each, or the error of the first that failed (the ones after it did not run). A transaction begun
    // in it stays open after it. `failedAt`, when given, learns the index of the statement that failed
    // (the statements before it ran; the number of statements when the connection broke).
    veltra::platform::PlatformResult<std::vector<PgRows>> pipeline(const std::vector<PgStatement> &statements,
                                                                   size_t *failedAt = nullptr);

    pg_conn *handle() const { return m_conn; }
    // The socket libpq reads notifications from.
    int socket() const;
    // Reads what arrived and answers the notifications received: channel and payload.
    std::vector<std::pair<std::string, std::string>> takeNotifications();
    bool isOk() const;
    // isOk() after reading, without waiting, whatever the database sent meanwhile: a session the database
    // ended (restarted, its backend terminated) shows as broken before a statement is lost on it.
    bool isAlive();
    // Re-establishes a broken connection.
    bool reset();

private:
    explicit PgConnection(pg_conn *conn);
    veltra::platform::PlatformResult<PgRows>
    execPrepared(const std::string &name, const std::vector<std::optional<std::string>> &params);
    // Forgets every statement prepared on the session (it was reset).
    void forgetPrepared();

    pg_conn *m_conn = nullptr;
    // The statements prepared on this session: SQL text to statement name (forgotten when it resets).
    std::unordered_map<std::string, std::string> m_prepared;
    // The statements of execRecent: text, name and when each was last run (a count of runs).
    struct Recent
    {
        std::string sql;
        std::string name;
        quint64 used = 0;
    };
    std::vector<Recent> m_recent;
    quint64 m_recentRuns = 0;
    quint64 m_recentNames = 0;
    // Names of recent statements that gave up their place, still prepared on the session.
    std::vector<std::string> m_retired;
};

} // namespace veltra::server
