/*
 * Reports the application's name, version and build number, and publishes them as the PackageInfo
 * service.
 */
#include "veltra/platform/package_info.h"

#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

#include <QCoreApplication>

namespace veltra::platform {

PackageDetails QtPackageInfo::details() const
{
    PackageDetails details;
    details.appName = QCoreApplication::applicationName();
    details.version = QCoreApplication::applicationVersion();
    // A version set on the application wins; the build's VELTRA_VERSION fills in only when that is
    // empty.
    if (details.version.isEmpty()) {
        details.version = QStringLiteral(VELTRA_VERSION);
    }
    details.buildNumber = QStringLiteral(VELTRA_BUILD_NUMBER);
    return details;
}

void PackageInfoPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<PackageInfo>(std::make_shared<QtPackageInfo>());
}

} // namespace veltra::platform
