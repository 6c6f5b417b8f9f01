#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"
#include "veltra/platform/remote_file_storage.h"

namespace veltra::platform {

// The shared server's file store when one is set, else this machine's.
void FileStoragePlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<FileStorage>(
        std::make_shared<AuthorizedFileStorage>(backendFileStorage(), AccessControl::shared()));
}

} // namespace veltra::platform
