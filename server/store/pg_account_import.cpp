// The one-time move of an earlier server version's accounts file into PostgreSQL.
#include "store/pg_account_store.h"

#include "store/pg_connection.h"

#include <QFile>
#include <QFileInfo>

namespace veltra::server {

using namespace veltra::platform;

namespace {

// Serialises the imports of server processes that start together on one data folder.
const char *const kImportLock = "SELECT pg_advisory_lock(742300105)";
const char *const kImportUnlock = "SELECT pg_advisory_unlock(742300105)";

PlatformResult<std::optional<AccountsImported>> importLocked(const QString &conninfo, const QString &path)
{
    // Looked at again under the lock: another process may have imported and renamed it meanwhile (opening
    // a missing file would make an empty one).
    if (!QFileInfo(path).isFile()) {
        return std::optional<AccountsImported>();
    }
    std::optional<AccountsImported> counts;
    {
        auto from = openSqliteAccountStore(path);
        if (!from) {
            return std::unexpected(from.error());
        }
        auto exported = (*from)->exportAll();
        if (!exported) {
            return std::unexpected(exported.error());
        }
        auto to = PgAccountStore::open(conninfo);
        if (!to) {
            return std::unexpected(to.error());
        }
        auto imported = (*to)->importAll(*exported);
        if (!imported) {
            return std::unexpected(imported.error());
        }
        counts = *imported;
    }
    // The SQLite connection is closed (its journal folded into the file): the file is kept under a new name.
    QString kept = path + QStringLiteral(".imported");
    for (int n = 2; QFileInfo::exists(kept); ++n) {
        kept = path + QStringLiteral(".imported-%1").arg(n);
    }
    if (!QFile::rename(path, kept)) {
        return platformError(QStringLiteral("unavailable"),
                             QStringLiteral("The accounts file was imported but cannot be renamed: %1").arg(path));
    }
    return counts;
}

} // namespace

PlatformResult<std::optional<AccountsImported>> importAccountsFile(const QString &conninfo, const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        return std::optional<AccountsImported>();
    }
    auto lock = PgConnection::open(conninfo);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    if (auto locked = (*lock)->run(kImportLock); !locked) {
        return std::unexpected(locked.error());
    }
    auto result = importLocked(conninfo, path);
    (void)(*lock)->run(kImportUnlock);
    return result;
}

} // namespace veltra::server
