// Registration of the back-end plugins: the core (back-end initialisation) and the document store.
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

namespace veltra::platform {

void CloudCorePlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<CloudCore>(CloudCore::shared());
}

void CloudDocumentsPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    // The application gets the checked store only; the unchecked one stays inside the platform layer.
    registrar.publish<DocumentStore>(AuthorizedDocumentStore::defaultApp());
}

} // namespace veltra::platform
