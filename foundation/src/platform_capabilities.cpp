/*
 * Builds the capabilities value from a single input, the flag in AppPlatform.
 */
#include "veltra/foundation/platform_capabilities.h"

#include "veltra/foundation/app_platform.h"

namespace veltra {

PlatformCapabilities PlatformCapabilities::detect()
{
    return PlatformCapabilities {AppPlatform::isNative};
}

} // namespace veltra
