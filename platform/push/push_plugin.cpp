#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"
#include "veltra/platform/push_hub.h"
#include "veltra/platform/remote_backend.h"
#include "veltra/platform/remote_push_messaging.h"

namespace veltra::platform {

// Publishes this installation's push messaging, its topic subscriptions checked by the access rules. The hub
// behind it stays inside: published, it would let any part of the program deliver to any token or topic
// past the rules.
void PushMessagingPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    if (auto remote = RemoteBackend::shared()) {
        // The shared server's topics and messages; the server checks them again for the verified caller.
        registrar.publish<PushMessaging>(
            std::make_shared<AuthorizedPushMessaging>(std::make_shared<RemotePushMessaging>(remote), AccessControl::shared()));
        return;
    }
    registrar.publish<PushMessaging>(
        std::make_shared<AuthorizedPushMessaging>(std::make_shared<HubPushMessaging>(), AccessControl::shared()));
}

} // namespace veltra::platform
