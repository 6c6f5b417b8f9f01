// Registration of the identity plugins: the identity service of the default app and the Google browser flow
// that its Google sign-in uses.
#include "veltra/platform/access_control.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/google_sign_in.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

namespace veltra::platform {

void IdentityPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    EmbeddedIdentityOptions options;
    options.google = GoogleSignIn::shared();
    auto identity = std::make_shared<EmbeddedIdentityService>(std::move(options));
    // The access rules decide for whoever this identity service has signed in.
    AccessControl::shared()->bindIdentity(identity);
    registrar.publish<IdentityService>(identity);
}

void GoogleSignInPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<GoogleSignIn>(GoogleSignIn::shared());
}

// The embedded database plugin is loaded for completeness; nothing calls it, so it publishes nothing.
void EmbeddedDatabasePlugin::registerWithRegistrar(PluginRegistrar &) {}

} // namespace veltra::platform
