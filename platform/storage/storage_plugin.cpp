#include "../cloud/default_app_document_store.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"
#include "veltra/platform/remote_file_storage.h"

namespace veltra::platform {

// The shared server's file store when one is set, else this machine's.
void FileStoragePlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    // The records that decide a file (a catalogued document's entry) are read from the default app's
    // documents, which the shared server checks again as the caller.
    registrar.publish<FileStorage>(std::make_shared<AuthorizedFileStorage>(
        backendFileStorage(), AccessControl::shared(), nullptr,
        std::make_shared<detail::DefaultAppDocumentStore>(CloudCore::shared())));
}

} // namespace veltra::platform
