/*
 * Fills the capabilities from the compiled-in or detected AppPlatform::isNative value alone.
 */
#include "core/config/platform_capabilities.h"

#include "core/config/app_platform.h"

namespace veltra {

PlatformCapabilities PlatformCapabilities::detect()
{
    return PlatformCapabilities {AppPlatform::isNative};
}

} // namespace veltra
