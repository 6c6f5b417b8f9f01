#include "store/pg_connection.h"

#include <libpq-fe.h>

#include <cstring>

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

bool PgRows::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column) != 0;
}

std::string_view PgRows::text(int row, int column) const
{
    return {PQgetvalue(m_result, row, column), size_t(PQgetlength(m_result, row, column))};
}

QString PgRows::string(int row, int column) const
{
    const auto t = text(row, column);
    return QString::fromUtf8(t.data(), qsizetype(t.size()));
}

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

PlatformResult<std::unique_ptr<PgConnection>> PgConnection::open(const QString &conninfo, const char *applicationName)
{
    // The connection string is expanded in the place of "dbname"; a keyword after it overrides its value.
    const QByteArray expanded = conninfo.toUtf8();
    const char *keywords[] = {"dbname", applicationName ? "application_name" : nullptr, nullptr};
    const char *values[] = {expanded.constData(), applicationName, nullptr};
    pg_conn *conn = PQconnectdbParams(keywords, values, 1);
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        const QString message = conn ? QString::fromUtf8(PQerrorMessage(conn)).trimmed() : QStringLiteral("out of memory");
        if (conn) {
            PQfinish(conn);
        }
        return platformError(QStringLiteral("unavailable"),
                             QStringLiteral("Cannot connect to PostgreSQL: %1").arg(message));
    }
    PQsetClientEncoding(conn, "UTF8");
    std::unique_ptr<PgConnection> connection(new PgConnection(conn));
    // Notices (for instance "relation already exists, skipping") are not errors.
    PQsetNoticeProcessor(conn, [](void *, const char *) {}, nullptr);
    return connection;
}

PlatformResult<PgRows> PgConnection::exec(const char *sql, const std::vector<std::optional<std::string>> &params)
{
    std::vector<const char *> values;
    std::vector<int> lengths;
    values.reserve(params.size());
    for (const auto &p : params) {
        values.push_back(p ? p->c_str() : nullptr);
        lengths.push_back(p ? int(p->size()) : 0);
    }
    pg_result *result = PQexecParams(m_conn, sql, int(params.size()), nullptr, values.data(), lengths.data(),
                                     nullptr, 0);
    PgRows rows(result);
    const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        return rows;
    }
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const QString message = QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn)).trimmed();
    if (state && (!std::strcmp(state, "40001") || !std::strcmp(state, "40P01") || !std::strcmp(state, "23505"))) {
        return platformError(QStringLiteral("aborted"), QStringLiteral("Concurrent change: %1").arg(message));
    }
    if (state && (!std::strcmp(state, "22P05") || !std::strcmp(state, "22P02") || !std::strcmp(state, "22021"))) {
        return platformError(QStringLiteral("invalid-argument"), message);
    }
    return platformError(QStringLiteral("unavailable"), QStringLiteral("PostgreSQL: %1").arg(message));
}

PlatformResult<void> PgConnection::run(const char *sql)
{
    pg_result *result = PQexec(m_conn, sql);
    PgRows rows(result);
    const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        return {};
    }
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const QString message = QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn)).trimmed();
    if (state && (!std::strcmp(state, "40001") || !std::strcmp(state, "40P01"))) {
        return platformError(QStringLiteral("aborted"), QStringLiteral("Concurrent change: %1").arg(message));
    }
    return platformError(QStringLiteral("unavailable"), QStringLiteral("PostgreSQL: %1").arg(message));
}

int PgConnection::socket() const
{
    return PQsocket(m_conn);
}

std::vector<std::string> PgConnection::takeNotifications()
{
    std::vector<std::string> payloads;
    if (!PQconsumeInput(m_conn)) {
        return payloads;
    }
    while (PGnotify *notify = PQnotifies(m_conn)) {
        payloads.emplace_back(notify->extra ? notify->extra : "");
        PQfreemem(notify);
    }
    return payloads;
}

bool PgConnection::isOk() const
{
    return PQstatus(m_conn) == CONNECTION_OK;
}

bool PgConnection::reset()
{
    PQreset(m_conn);
    return isOk();
}

} // namespace veltra::server
