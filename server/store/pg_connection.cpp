/*
 * Runs SQL on one libpq session and hands back either owned rows or an error reduced to a short
 * code and a general message. Values travel beside the SQL as text parameters, and each result
 * passes at once to an owner that frees it. Statements run singly, from a cache of named prepared
 * statements, or together in a pipeline whose answers are read back in sending order. The caches
 * describe what the current session has prepared, so a reconnection must empty them. Row views and
 * parameter pointers borrow memory, which must outlive their use.
 */
#include "store/pg_connection.h"

#include <QDebug>
#include <QStringList>

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace veltra::server {

using platform::platformError;
using platform::PlatformResult;

PgRows::PgRows(pg_result *result)
    : m_result(result)
{
}

PgRows::PgRows(PgRows &&other) noexcept
    : m_result(std::exchange(other.m_result, nullptr))
{
}

PgRows &PgRows::operator=(PgRows &&other) noexcept
{
    // Assigning an object to itself would otherwise free the result and then keep the pointer to
    // it.
    if (this != &other) {
        if (m_result) {
            PQclear(m_result);
        }
        m_result = std::exchange(other.m_result, nullptr);
    }
    return *this;
}

PgRows::~PgRows()
{
    if (m_result) {
        PQclear(m_result);
    }
}

int PgRows::rows() const
{
    return m_result ? PQntuples(m_result) : 0;
}

// A SQL NULL and an empty text both read as empty through text(), so only this call tells them
// apart.
bool PgRows::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column) != 0;
}

// The view points into the libpq result: it stays valid when the PgRows is moved, and ends when
// the result is freed. Copy it to keep it longer.
std::string_view PgRows::text(int row, int column) const
{
    return {PQgetvalue(m_result, row, column), size_t(PQgetlength(m_result, row, column))};
}

QString PgRows::string(int row, int column) const
{
    const auto t = text(row, column);
    return QString::fromUtf8(t.data(), qsizetype(t.size()));
}

// Parses the decimal text PostgreSQL sends, since results are asked for in text format. A SQL NULL
// has an empty text and so reads as 0.
qint64 PgRows::int64(int row, int column) const
{
    return std::strtoll(PQgetvalue(m_result, row, column), nullptr, 10);
}

PgConnection::PgConnection(pg_conn *conn)
    : m_conn(conn)
{
}

PgConnection::~PgConnection()
{
    if (m_conn) {
        PQfinish(m_conn);
    }
}

// Parses the connection text and writes it out again with the timeout in its startup options. With
// 30000 ms, "host=/tmp/x" becomes "host='/tmp/x' options='-c statement_timeout=30000'".
QString PgConnection::withStatementTimeout(const QString &conninfo, std::chrono::milliseconds timeout)
{
    if (timeout.count() <= 0) {
        return conninfo;
    }
    char *error = nullptr;
    PQconninfoOption *parsed = PQconninfoParse(conninfo.toUtf8().constData(), &error);
    if (!parsed) {
        PQfreemem(error);
        return conninfo;
    }
    // Rebuilt as keyword = 'value' pairs (a URI has no place for the options otherwise).
    const auto quoted = [](const QString &value) {
        QString escaped = value;
        // Backslashes are doubled first: the other way round, the backslash put before a quote
        // would itself be doubled and the quote would end the value early. The value a'b becomes
        // 'a\'b'.
        escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
        return QLatin1Char('\'') + escaped + QLatin1Char('\'');
    };
    const QString setting = QStringLiteral("-c statement_timeout=%1").arg(timeout.count());
    QStringList pairs;
    bool hadOptions = false;
    for (PQconninfoOption *option = parsed; option->keyword; ++option) {
        // The parser lists each keyword libpq knows, and those the text did not name have no
        // value. Leaving them out keeps libpq's own defaults for them.
        if (!option->val) {
            continue;
        }
        QString value = QString::fromUtf8(option->val);
        if (qstrcmp(option->keyword, "options") == 0) {
            hadOptions = true;
            // The timeout goes last because PostgreSQL takes the last setting of a name, so it
            // wins over a statement_timeout already among the options.
            value = value.trimmed().isEmpty() ? setting : value + QLatin1Char(' ') + setting;
        }
        pairs << QString::fromUtf8(option->keyword) + QLatin1Char('=') + quoted(value);
    }
    PQconninfoFree(parsed);
    if (!hadOptions) {
        pairs << QStringLiteral("options=") + quoted(setting);
    }
    return pairs.join(QLatin1Char(' '));
}

// The limit is lifted for the whole session, so it is put back even when the statement fails.
// RESET returns to the value the session started with, which is the one withStatementTimeout
// placed in the options. If the limit cannot be lifted, the statement is not run.
PlatformResult<void> PgConnection::runUnbounded(const char *sql)
{
    if (auto off = run("SET statement_timeout = 0"); !off) {
        return off;
    }
    auto done = run(sql);
    (void)run("RESET statement_timeout");
    return done;
}

PlatformResult<std::unique_ptr<PgConnection>> PgConnection::open(const QString &conninfo, const char *applicationName)
{
    // The connection string is expanded in the place of "dbname"; a keyword after it overrides its value.
    const QByteArray expanded = conninfo.toUtf8();
    // A null keyword ends the list, so without an application name only "dbname" is read.
    const char *keywords[] = {"dbname", applicationName ? "application_name" : nullptr, nullptr};
    const char *values[] = {expanded.constData(), applicationName, nullptr};
    pg_conn *conn = PQconnectdbParams(keywords, values, 1);
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        // A failed attempt still yields a connection object that must be finished, and its message
        // belongs to it: the text is copied before PQfinish. A null pointer means libpq could not
        // allocate one.
        const QString message = conn ? QString::fromUtf8(PQerrorMessage(conn)).trimmed() : QStringLiteral("out of memory");
        if (conn) {
            PQfinish(conn);
        }
        // libpq's own words go to the server's log; the error (which a request may carry) says only what failed.
        qWarning().noquote() << "Cannot connect to PostgreSQL:" << message;
        return platformError(QStringLiteral("unavailable"), QStringLiteral("Cannot connect to the database"));
    }
    // string() decodes values as UTF-8, so the session must send them in that encoding.
    PQsetClientEncoding(conn, "UTF8");
    std::unique_ptr<PgConnection> connection(new PgConnection(conn));
    // Notices (for instance "relation already exists, skipping") are not errors.
    PQsetNoticeProcessor(conn, [](void *, const char *) {}, nullptr);
    return connection;
}

namespace {

// The error of a failed statement: "aborted" for what a caller retries (serialisation failure, deadlock, a
// unique violation between two inserts of one new document), "invalid-argument" for text PostgreSQL cannot
// hold, else "unavailable".
// The answer names the kind of failure only: PostgreSQL's own text (tables, constraints, values) goes to the
// server's log, never to a client.
platform::PlatformError errorOf(pg_result *result, pg_conn *conn)
{
    // The state is missing when there is no result or when libpq itself made the error. Such
    // failures fall through to "unavailable".
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const QString message = QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(conn)).trimmed();
    // Returned before the warning below, so ordinary contention that callers retry does not fill
    // the log.
    if (state && (!std::strcmp(state, "40001") || !std::strcmp(state, "40P01") || !std::strcmp(state, "23505"))) {
        return {QStringLiteral("aborted"), QStringLiteral("Concurrent change: try again")};
    }
    qWarning().noquote() << "PostgreSQL statement failed:" << (state ? state : "") << message;
    if (state && (!std::strcmp(state, "22P05") || !std::strcmp(state, "22P02") || !std::strcmp(state, "22021"))) {
        return {QStringLiteral("invalid-argument"), QStringLiteral("The request holds a value the database cannot store")};
    }
    return {QStringLiteral("unavailable"), QStringLiteral("The database could not complete the request")};
}

// Parameters in the form libpq takes: pointers and lengths side by side, a null pointer for SQL
// NULL. The parameters "ab" and none give the lengths 2 and 0. The pointers borrow from the
// caller's strings, which must stay unchanged until libpq has been given the statement.
struct BoundParams
{
    std::vector<const char *> values;
    std::vector<int> lengths;

    explicit BoundParams(const std::vector<std::optional<std::string>> &params)
    {
        values.reserve(params.size());
        lengths.reserve(params.size());
        for (const auto &p : params) {
            values.push_back(p ? p->c_str() : nullptr);
            lengths.push_back(p ? int(p->size()) : 0);
        }
    }
};

// A statement's answer (owned from here on): its rows, or its error.
PlatformResult<PgRows> answerOf(pg_result *result, pg_conn *conn)
{
    // Ownership is taken before the status is looked at, so the error path frees the result too.
    // errorOf copies what it needs while the result is still alive.
    PgRows rows(result);
    const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        return rows;
    }
    return std::unexpected(errorOf(result, conn));
}

} // namespace

// No parameter types are given, so PostgreSQL infers them from the SQL or its casts. The final 0
// asks for text results, which PgRows relies on.
PlatformResult<PgRows> PgConnection::exec(const char *sql,
                                          const std::vector<std::optional<std::string>> &params)
{
    const BoundParams bound(params);
    return answerOf(PQexecParams(m_conn, sql, int(params.size()), nullptr, bound.values.data(),
                                 bound.lengths.data(), nullptr, 0),
                    m_conn);
}

// Works in two passes: the first queues every statement and a sync, the second reads the answers
// in the same order. Once a statement fails, PostgreSQL skips the rest up to the sync, yet their
// answers must still be read to leave pipeline mode.
PlatformResult<std::vector<PgRows>> PgConnection::pipeline(const std::vector<PgStatement> &statements,
                                                           size_t *failedAt)
{
    // Statements whose answers came whole (a break after them leaves them done).
    size_t answeredWhole = 0;
    // Common exit for a connection that can no longer be followed. failedAt gets the number of
    // statements answered whole before any failure: if five were sent and the answers stop after
    // two, it is 2, the index of the first statement not known to have run.
    const auto broken = [this, failedAt, &answeredWhole](const char *what) -> std::unexpected<platform::PlatformError> {
        if (failedAt) {
            *failedAt = answeredWhole;
        }
        // libpq's text goes to the server's log only: a client hears that the database did not answer.
        qWarning().noquote() << "PostgreSQL connection broken (" << what << "):"
                             << QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        // Whatever was under way is lost with the connection; the next statement starts on a fresh one.
        PQreset(m_conn);
        forgetPrepared();
        return platformError(QStringLiteral("unavailable"), QStringLiteral("The database could not complete the request"));
    };
    if (PQenterPipelineMode(m_conn) != 1) {
        return broken("pipeline");
    }
    // The statements prepared in this pipeline (by index): their names, kept once the preparing succeeded.
    std::map<size_t, std::string> preparing;
    // Names given in this pipeline but not yet confirmed by the server. They let a text that
    // occurs twice here be prepared once, while m_prepared holds confirmed names only.
    std::unordered_map<std::string, std::string> named;
    for (size_t i = 0; i < statements.size(); ++i) {
        const PgStatement &statement = statements[i];
        const BoundParams bound(statement.params);
        const int count = int(statement.params.size());
        if (!statement.reused) {
            if (PQsendQueryParams(m_conn, statement.sql, count, nullptr, bound.values.data(), bound.lengths.data(),
                                  nullptr, 0)
                != 1) {
                return broken("send");
            }
            continue;
        }
        std::string name;
        if (const auto it = m_prepared.find(statement.sql); it != m_prepared.end()) {
            name = it->second;
        } else if (const auto pending = named.find(statement.sql); pending != named.end()) {
            name = pending->second;
        } else {
            // With three confirmed and one pending, the next name is veltra_4. Preparing stops at
            // the first failure, so the confirmed names leave no gap and the count is a free
            // number.
            name = "veltra_" + std::to_string(m_prepared.size() + named.size());
            if (PQsendPrepare(m_conn, name.c_str(), statement.sql, count, nullptr) != 1) {
                return broken("prepare");
            }
            named.emplace(statement.sql, name);
            // Marks that two answers will come for this index, first the preparing, then the run.
            // The reading loop must consume both or the later answers would shift.
            preparing.emplace(i, name);
        }
        if (PQsendQueryPrepared(m_conn, name.c_str(), count, bound.values.data(), bound.lengths.data(), nullptr, 0)
            != 1) {
            return broken("send");
        }
    }
    // Ends the batch and sends it. It is also where the server resumes after an error, and
    // statements outside an explicit BEGIN share one implicit transaction up to it.
    if (PQpipelineSync(m_conn) != 1) {
        return broken("sync");
    }
    std::vector<PgRows> answers;
    answers.reserve(statements.size());
    std::optional<platform::PlatformError> failed;
    for (size_t i = 0; i < statements.size(); ++i) {
        if (const auto prepared = preparing.find(i); prepared != preparing.end()) {
            bool answered = false;
            while (pg_result *result = PQgetResult(m_conn)) {
                answered = true;
                PgRows rows(result);
                const auto status = PQresultStatus(result);
                if (status == PGRES_COMMAND_OK) {
                    // Recorded as soon as the preparing succeeds, even if the run after it fails:
                    // a prepared statement outlives a rollback.
                    m_prepared.emplace(statements[i].sql, prepared->second);
                } else if (status != PGRES_PIPELINE_ABORTED && !failed) {
                    failed = errorOf(result, m_conn);
                    if (failedAt) {
                        *failedAt = i;
                    }
                }
            }
            // A statement that was sent gets at least one result, even when skipped. None at all
            // means the connection stopped answering.
            if (!answered) {
                return broken("answer");
            }
        }
        // Stays empty for a failed or skipped statement, which keeps the answers aligned with the
        // statements' indexes.
        PgRows kept;
        bool answered = false;
        // Each statement's results end with a null result.
        while (pg_result *result = PQgetResult(m_conn)) {
            answered = true;
            PgRows rows(result);
            const auto status = PQresultStatus(result);
            if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
                kept = std::move(rows);
            } else if (status != PGRES_PIPELINE_ABORTED && !failed) {
                failed = errorOf(result, m_conn);
                if (failedAt) {
                    *failedAt = i;
                }
            }
        }
        if (!answered) {
            return broken("answer");
        }
        answers.push_back(std::move(kept));
        if (!failed) {
            ++answeredWhole;
        }
    }
    // The sync has a single result of its own, with no null result after it.
    pg_result *sync = PQgetResult(m_conn);
    const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    if (sync) {
        PQclear(sync);
    }
    if (!synced || PQexitPipelineMode(m_conn) != 1) {
        return broken("pipeline end");
    }
    // Reported only now, with the pipeline read to its end and left, so the caller can use the
    // connection at once, for instance to send ROLLBACK.
    if (failed) {
        return std::unexpected(*failed);
    }
    return answers;
}

PlatformResult<PgRows> PgConnection::execReused(const char *sql, const std::vector<std::optional<std::string>> &params)
{
    // A pipeline of one, to share its cache of prepared names. Success gives one answer per
    // statement, so front() exists.
    auto answers = pipeline({PgStatement {sql, params, true}});
    if (!answers) {
        return std::unexpected(answers.error());
    }
    return std::move(answers->front());
}

PlatformResult<PgRows> PgConnection::execPrepared(const std::string &name,
                                                  const std::vector<std::optional<std::string>> &params)
{
    const BoundParams bound(params);
    pg_result *result = PQexecPrepared(m_conn, name.c_str(), int(params.size()), bound.values.data(),
                                       bound.lengths.data(), nullptr, 0);
    // Read before answerOf takes the result and frees it. The caller still gets this run's error;
    // the text is prepared afresh on its next run.
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (state && !std::strcmp(state, "26000")) {
        // The session no longer has it (nothing here deallocates a statement in use): prepared again next
        // time.
        std::erase_if(m_recent, [&name](const Recent &recent) { return recent.name == name; });
    }
    return answerOf(result, m_conn);
}

PlatformResult<PgRows> PgConnection::execRecent(const std::string &sql,
                                                const std::vector<std::optional<std::string>> &params)
{
    if (!m_retired.empty() && PQtransactionStatus(m_conn) == PQTRANS_IDLE) {
        // Outside a transaction, where a failure cannot end a caller's; the names are this connection's own.
        std::string deallocate;
        for (const std::string &name : m_retired) {
            deallocate += "DEALLOCATE " + name + ";";
        }
        m_retired.clear();
        PgRows done(PQexec(m_conn, deallocate.c_str()));
    }
    // A counter serves as the clock for choosing the least recently used text, so no two runs tie.
    const quint64 now = ++m_recentRuns;
    for (Recent &recent : m_recent) {
        if (recent.sql == sql) {
            recent.used = now;
            return execPrepared(recent.name, params);
        }
    }
    // The counter is never set back, so a new name cannot meet a retired one still prepared. The
    // "r" keeps these names apart from those pipeline() gives.
    std::string name = "veltra_r" + std::to_string(++m_recentNames);
    if (auto prepared
        = answerOf(PQprepare(m_conn, name.c_str(), sql.c_str(), int(params.size()), nullptr), m_conn);
        !prepared) {
        return std::unexpected(prepared.error());
    }
    if (m_recent.size() < kRecentStatements) {
        m_recent.push_back({sql, name, now});
    } else {
        // Suppose 32 texts ran once each and the first ran again: their counts are 33, 2, 3 and so
        // on to 32. A new text then replaces the second one, whose name veltra_r2 is retired until
        // the session is idle.
        auto oldest = std::min_element(m_recent.begin(), m_recent.end(),
                                       [](const Recent &a, const Recent &b) { return a.used < b.used; });
        m_retired.push_back(std::move(oldest->name));
        *oldest = {sql, name, now};
    }
    return execPrepared(name, params);
}

// Prepared statements belong to the session, so this must follow each PQreset. A name kept here
// would be run on a session that does not know it.
void PgConnection::forgetPrepared()
{
    m_prepared.clear();
    m_recent.clear();
    m_retired.clear();
}

// Without parameters libpq accepts several statements in one text, as a schema script needs. They
// run as one transaction unless the text controls its own, and any rows are dropped.
PlatformResult<void> PgConnection::run(const char *sql)
{
    if (auto done = answerOf(PQexec(m_conn, sql), m_conn); !done) {
        return std::unexpected(done.error());
    }
    return {};
}

// A reset opens a new socket, so whoever watches this one must ask again afterwards.
int PgConnection::socket() const
{
    return PQsocket(m_conn);
}

std::vector<std::pair<std::string, std::string>> PgConnection::takeNotifications()
{
    std::vector<std::pair<std::string, std::string>> payloads;
    // An empty answer can mean a failed read as well as no notifications; isOk() tells which.
    if (!PQconsumeInput(m_conn)) {
        return payloads;
    }
    while (PGnotify *notify = PQnotifies(m_conn)) {
        // Both texts lie in the notification's own memory, so they are copied before it is freed.
        payloads.emplace_back(notify->relname ? notify->relname : "", notify->extra ? notify->extra : "");
        PQfreemem(notify);
    }
    return payloads;
}

// Reports what libpq last noticed, without touching the network.
bool PgConnection::isOk() const
{
    return PQstatus(m_conn) == CONNECTION_OK;
}

bool PgConnection::isAlive()
{
    // The read result can be ignored: when the server has closed the connection, reading marks it
    // bad, and isOk() sees that.
    if (PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) == PQTRANS_IDLE) {
        (void)PQconsumeInput(m_conn);
    }
    return isOk();
}

// Reconnects with the parameters of the first connection, so its startup options hold again.
// Settings made later with SET are lost and are the caller's to repeat.
bool PgConnection::reset()
{
    PQreset(m_conn);
    forgetPrepared();
    return isOk();
}

} // namespace veltra::server
