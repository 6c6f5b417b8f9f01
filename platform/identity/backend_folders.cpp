#include "veltra/platform/backend_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace veltra::platform {

QString BackendFolders::applicationFolder()
{
    const QString home = qEnvironmentVariable("VELTRA_HOME");
    if (!home.isEmpty()) {
        return QDir::cleanPath(home);
    }
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString BackendFolders::cloudDatabase()
{
    const QString overridden = qEnvironmentVariable("VELTRA_CLOUD_DB");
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
