// Registration of the identity plugins: the identity service of the default app and the Google browser flow
// that its Google sign-in uses.
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/google_sign_in.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

namespace veltra::platform {

void IdentityPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    EmbeddedIdentityOptions options;
    options.google = GoogleSignIn::shared();
    registrar.publish<IdentityService>(std::make_shared<EmbeddedIdentityService>(std::move(options)));
}

void GoogleSignInPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<GoogleSignIn>(GoogleSignIn::shared());
}

// The embedded database plugin is loaded for completeness; nothing calls it, so it publishes nothing.
void EmbeddedDatabasePlugin::registerWithRegistrar(PluginRegistrar &) {}

} // namespace veltra::platform
