/*
 * Builds the local back end's paths from one application folder, so they move together; an
 * environment variable can redirect the database file alone.
 */
#include "veltra/platform/backend_folders.h"
#include "veltra/platform/standard_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace veltra::platform {

QString BackendFolders::applicationFolder()
{
    // Unqualified, the name would find this member first and recurse without end.
    return platform::applicationFolder();
}

QString BackendFolders::cloudDatabase()
{
    const QString overridden = qEnvironmentVariable("VELTRA_CLOUD_DB");
    // An unset variable and an empty one both fall through to the default.
    if (!overridden.isEmpty()) {
        return QDir::cleanPath(overridden);
    }
    return applicationFolder() + QStringLiteral("/cloud/cloud.sqlite");
}

QString BackendFolders::storageRoot()
{
    return applicationFolder() + QStringLiteral("/cloud/storage");
}

QString BackendFolders::telemetryFolder()
{
    return applicationFolder() + QStringLiteral("/telemetry");
}

QString BackendFolders::identityFolder()
{
    return applicationFolder() + QStringLiteral("/identity");
}

QString BackendFolders::pushFolder()
{
    return applicationFolder() + QStringLiteral("/push");
}

} // namespace veltra::platform
