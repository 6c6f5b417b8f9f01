/*
 * Turns a StandardFolder value into a cleaned path, or into an "unavailable" error when there is
 * no path for it. Both folder() methods, one asking QStandardPaths and one reading a map, end in
 * the same helper, so an empty path becomes the same error from either. Application support goes
 * through applicationFolder(), where the VELTRA_HOME environment variable wins over Qt's own
 * location.
 */
#include "veltra/platform/standard_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace veltra::platform {

namespace {

QString folderName(StandardFolder which)
{
    switch (which) {
    case StandardFolder::Documents:
        return QStringLiteral("documents");
    case StandardFolder::Downloads:
        return QStringLiteral("downloads");
    case StandardFolder::Desktop:
        return QStringLiteral("desktop");
    case StandardFolder::ApplicationSupport:
        return QStringLiteral("application support");
    case StandardFolder::Temporary:
        return QStringLiteral("temporary");
    case StandardFolder::Cache:
        return QStringLiteral("cache");
    case StandardFolder::Home:
        return QStringLiteral("home");
    }
    return {};
}

// The empty check comes before cleaning, so callers can pass on whatever they found without
// testing it. A path such as "a//b/../c" comes back as "a/c".
PlatformResult<QString> named(StandardFolder which, const QString &path)
{
    if (path.isEmpty()) {
        return platformError(QStringLiteral("unavailable"),
                             QStringLiteral("The platform names no %1 folder").arg(folderName(which)));
    }
    return QDir::cleanPath(path);
}

} // namespace

// An empty string means that neither the variable nor Qt gave a folder; folder() turns that into
// an error, while a direct caller has to test for it.
QString applicationFolder()
{
    const QString home = qEnvironmentVariable("VELTRA_HOME");
    if (!home.isEmpty()) {
        return QDir::cleanPath(home);
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return data.isEmpty() ? QString() : QDir::cleanPath(data);
}

PlatformResult<QString> QtStandardFolders::folder(StandardFolder which) const
{
    switch (which) {
    case StandardFolder::Documents:
        return named(which, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    case StandardFolder::Downloads:
        return named(which, QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    case StandardFolder::Desktop:
        return named(which, QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    case StandardFolder::ApplicationSupport:
        return named(which, applicationFolder());
    case StandardFolder::Temporary:
        return named(which, QStandardPaths::writableLocation(QStandardPaths::TempLocation));
    case StandardFolder::Cache:
        return named(which, QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    case StandardFolder::Home:
        return named(which, QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    }
    // Reached only by a value outside the enumeration's cases, which then gets the "unavailable"
    // error.
    return named(which, {});
}

PlatformResult<QString> FakeStandardFolders::folder(StandardFolder which) const
{
    // A folder missing from the map and one stored with an empty path both read as unavailable.
    const auto it = m_paths.find(which);
    return named(which, it == m_paths.end() ? QString() : it->second);
}

} // namespace veltra::platform
