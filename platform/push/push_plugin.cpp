#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"
#include "veltra/platform/push_hub.h"

namespace veltra::platform {

// Publishes this installation's push messaging (topic subscriptions checked by the access rules) and the
// hub through which the program sends messages to tokens and topics on this machine.
void PushMessagingPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<PushMessaging>(
        std::make_shared<AuthorizedPushMessaging>(std::make_shared<HubPushMessaging>(), AccessControl::shared()));
    registrar.publish<PushHub>(std::make_shared<PushHub>());
}

} // namespace veltra::platform
