#pragma once

namespace veltra {

// What the platform offers, detected once at start and kept for the run.
struct PlatformCapabilities
{
    bool isNative = false;

    static PlatformCapabilities detect();
};

} // namespace veltra
