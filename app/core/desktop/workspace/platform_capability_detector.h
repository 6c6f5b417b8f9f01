#pragma once

#include "veltra/foundation/app_platform.h"

#include <QString>

namespace veltra::desktop {

// What the desktop platform offers; every flag holds on a native desktop build.
struct PlatformCapabilityDetector
{
    AppPlatformKind platform = AppPlatform::kind();
    bool fileSystemAccess = true;
    bool nativeNotifications = true;
    bool windowManagement = true;
    bool systemTray = true;
    bool launchAtLogin = true;
    bool multiWindow = true;

    static PlatformCapabilityDetector detect() { return PlatformCapabilityDetector {}; }
    // "linux", "windows", "macos" or "other".
    static QString platformName(AppPlatformKind kind);
};

} // namespace veltra::desktop
