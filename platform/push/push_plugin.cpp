#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"
#include "veltra/platform/push_hub.h"

namespace veltra::platform {

// Publishes this installation's push messaging and the hub through which the program sends messages to
// tokens and topics on this machine.
void PushMessagingPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    auto messaging = std::make_shared<HubPushMessaging>();
    registrar.publish<HubPushMessaging>(messaging);
    registrar.publish<PushMessaging>(messaging);
    registrar.publish<PushHub>(std::make_shared<PushHub>());
}

} // namespace veltra::platform
