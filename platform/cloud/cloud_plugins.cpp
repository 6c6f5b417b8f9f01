// Registration of the back-end plugins: the core (back-end initialisation) and the document store.
#include "default_app_document_store.h"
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
    registrar.publish<DocumentStore>(std::make_shared<detail::DefaultAppDocumentStore>(CloudCore::shared()));
}

} // namespace veltra::platform
