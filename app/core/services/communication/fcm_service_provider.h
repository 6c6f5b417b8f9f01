#pragma once

#include "core/providers/provider.h"
#include "core/services/communication/fcm_service.h"

#include <memory>

namespace veltra::platform {
class PushMessaging;
}

namespace veltra::communication {

// This installation's push messaging, as its plugin published it. Empty unless the application provides it
// (an override of this provider).
extern const providers::Provider<std::shared_ptr<platform::PushMessaging>> pushMessagingProvider;

// The one push-message service of the run; empty while push messaging is not available, and callers then
// leave push tokens and topics alone.
extern const providers::Provider<std::shared_ptr<FcmService>> fcmServiceProvider;

} // namespace veltra::communication
