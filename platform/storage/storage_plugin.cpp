#include "veltra/platform/file_storage.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

namespace veltra::platform {

void FileStoragePlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<FileStorage>(std::make_shared<EmbeddedFileStorage>());
}

} // namespace veltra::platform
