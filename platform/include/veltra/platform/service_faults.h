#pragma once

#include "veltra/platform/platform_error.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace veltra::platform {

// The faults that a test injects in front of a service: unreachable (every call fails with the service's
// own code for a lost connection, optionally after a delay), permission denied, and slowness (every call
// waits before it goes through).
class ServiceFaults
{
public:
    // `unreachableCode`: "unavailable", or "network-request-failed" for the identity service.
    explicit ServiceFaults(QString unreachableCode = QStringLiteral("unavailable"));

    void setUnreachable(bool unreachable, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void setPermissionDenied(bool denied);
    void setDelay(std::chrono::milliseconds delay);
    void clear();

    // Waits as configured, then answers the fault that applies to a call now, if any.
    QCoro::Task<std::optional<PlatformError>> check() const;

    // A decorated call: the fault that applies now, else what call() (the inner service's call) answers.
    // The call is taken by value, so that what it captures lives as long as the wait.
    template<typename Call> auto guard(Call call) const -> decltype(call())
    {
        if (auto fault = co_await check()) {
            co_return std::unexpected(*fault);
        }
        co_return co_await call();
    }

private:
    QString m_unreachableCode;
    bool m_unreachable = false;
    bool m_permissionDenied = false;
    std::chrono::milliseconds m_unreachableDelay {0};
    std::chrono::milliseconds m_delay {0};
};

} // namespace veltra::platform
