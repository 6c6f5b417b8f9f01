// Registration of the identity plugins: the identity service of the default app and the Google browser flow
// that its Google sign-in uses.
#include "veltra/platform/access_control.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/google_sign_in.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"
#include "veltra/platform/remote_backend.h"
#include "veltra/platform/remote_identity.h"

namespace veltra::platform {

void IdentityPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    if (auto remote = RemoteBackend::shared()) {
        // The accounts of the shared back-end server; its calls carry this identity's id token.
        auto identity = std::make_shared<RemoteIdentityService>(remote);
        identity->setGoogleSignIn(GoogleSignIn::shared());
        std::weak_ptr<RemoteIdentityService> weak = identity;
        remote->setTokenSource([weak](bool forceRefresh) -> QCoro::Task<std::optional<QString>> {
            auto self = weak.lock();
            if (!self || !self->currentUser()) {
                co_return std::nullopt;
            }
            auto token = co_await self->getIdToken(forceRefresh);
            co_return token ? std::optional(*token) : std::nullopt;
        });
        AccessControl::shared()->bindIdentity(identity);
        registrar.publish<IdentityService>(identity);
        return;
    }
    EmbeddedIdentityOptions options;
    options.google = GoogleSignIn::shared();
    // The sign-up codes go out through the platform's own mail setting when the operator has one.
    options.platformMail = true;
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
