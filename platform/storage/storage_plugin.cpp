#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

namespace veltra::platform {

void FileStoragePlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<FileStorage>(
        std::make_shared<AuthorizedFileStorage>(std::make_shared<EmbeddedFileStorage>(), AccessControl::shared()));
}

} // namespace veltra::platform
