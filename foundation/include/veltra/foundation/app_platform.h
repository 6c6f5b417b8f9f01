#pragma once

#include <QtGlobal>

namespace veltra {

// The kind of desktop the application was built for and runs on.
enum class AppPlatformKind { linux, windows, macos, other };

struct AppPlatform
{
    // A native desktop build (a browser build would say false; none is shipped).
    static constexpr bool isNative = true;

    static constexpr AppPlatformKind kind()
    {
#if defined(Q_OS_MACOS)
        return AppPlatformKind::macos;
#elif defined(Q_OS_WIN)
        return AppPlatformKind::windows;
#elif defined(Q_OS_LINUX)
        return AppPlatformKind::linux;
#else
        return AppPlatformKind::other;
#endif
    }
};

} // namespace veltra
