#pragma once

#include "core/providers/provider.h"
#include "core/services/communication/fcm_service.h"

#include <memory>

namespace veltra::communication {

// The one push-message service of the run; empty while push messaging is not available, and callers then
// leave push tokens and topics alone.
inline const providers::Provider<std::shared_ptr<FcmService>> fcmServiceProvider {
    "fcmServiceProvider", [](providers::Ref &) { return std::shared_ptr<FcmService>(); }};

} // namespace veltra::communication
