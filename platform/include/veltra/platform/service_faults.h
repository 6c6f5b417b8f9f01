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

private:
    QString m_unreachableCode;
    bool m_unreachable = false;
    bool m_permissionDenied = false;
    std::chrono::milliseconds m_unreachableDelay {0};
    std::chrono::milliseconds m_delay {0};
};

} // namespace veltra::platform
