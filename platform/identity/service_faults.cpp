/*
 * Keeps a set of switchable faults for a back end. The setters only store state; check() waits out
 * the delays, then returns the matching error, or nullopt when none applies. A check uses nothing
 * up, so a fault lasts until it is changed or clear() resets it.
 */
#include "veltra/platform/service_faults.h"

#include <qcoro/qcorotimer.h>

namespace veltra::platform {

ServiceFaults::ServiceFaults(QString unreachableCode)
    : m_unreachableCode(std::move(unreachableCode))
{
}

void ServiceFaults::setUnreachable(bool unreachable, std::chrono::milliseconds delay)
{
    m_unreachable = unreachable;
    m_unreachableDelay = delay;
}

void ServiceFaults::setPermissionDenied(bool denied)
{
    m_permissionDenied = denied;
}

void ServiceFaults::setDelay(std::chrono::milliseconds delay)
{
    m_delay = delay;
}

void ServiceFaults::clear()
{
    m_unreachable = false;
    m_permissionDenied = false;
    m_unreachableDelay = std::chrono::milliseconds(0);
    m_delay = std::chrono::milliseconds(0);
}

QCoro::Task<std::optional<PlatformError>> ServiceFaults::check() const
{
    // The delays add up: 200 ms general and 300 ms unreachable wait 500 ms.
    const auto wait = m_delay + (m_unreachable ? m_unreachableDelay : std::chrono::milliseconds(0));
    if (wait.count() > 0) {
        co_await QCoro::sleepFor(wait);
    }
    // Read after the sleep, so unreachable set meanwhile counts, and it outranks permission
    // denied.
    if (m_unreachable) {
        co_return PlatformError {m_unreachableCode, QStringLiteral("The back end cannot be reached.")};
    }
    if (m_permissionDenied) {
        co_return PlatformError {QStringLiteral("permission-denied"),
                                 QStringLiteral("The caller does not have permission for this operation.")};
    }
    co_return std::nullopt;
}

} // namespace veltra::platform
