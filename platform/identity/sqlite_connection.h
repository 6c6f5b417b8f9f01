#pragma once

#include "veltra/platform/platform_error.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

struct sqlite3;

namespace veltra::platform::detail {

// One connection to the shared back-end database file, as the identity, file-storage and push services use
// it: WAL journal, a busy wait so that several programs can share the file, and bound parameters only.
class SqliteConnection
{
public:
    using Row = std::vector<QVariant>;

    SqliteConnection() = default;
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;
    ~SqliteConnection();

    // Opens (creating the file and its folder when missing) and runs the schema statements once.
    PlatformResult<void> open(const QString &path, const QStringList &schema);
    bool isOpen() const { return m_db != nullptr; }
    const QString &path() const { return m_path; }

    // Runs one statement with its parameters bound in order. QVariant null binds NULL; bool, integers,
    // doubles, byte arrays and texts bind as themselves.
    PlatformResult<std::vector<Row>> query(const QString &sql, const QVariantList &params = {});
    PlatformResult<void> execute(const QString &sql, const QVariantList &params = {});
    // Rows changed by the last execute.
    qint64 changes() const;

    // BEGIN IMMEDIATE ... COMMIT around the function; rolled back when it returns an error.
    PlatformResult<void> transaction(const std::function<PlatformResult<void>()> &work);

    // Changes when another connection commits to the file (PRAGMA data_version).
    qint64 dataVersion();

private:
    PlatformError errorOf(const QString &what) const;

    sqlite3 *m_db = nullptr;
    QString m_path;
};

} // namespace veltra::platform::detail
