#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"
#include "veltra/platform/push_hub.h"

namespace veltra::platform {

// Publishes this installation's push messaging, its topic subscriptions checked by the access rules. The hub
// behind it stays inside: published, it would let any part of the program deliver to any token or topic
// past the rules.
void PushMessagingPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<PushMessaging>(
        std::make_shared<AuthorizedPushMessaging>(std::make_shared<HubPushMessaging>(), AccessControl::shared()));
}

} // namespace veltra::platform
