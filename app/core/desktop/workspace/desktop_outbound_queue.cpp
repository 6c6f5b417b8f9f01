/*
 * Runs due outbound work at a fixed interval as a background task. On each timeout tick checks
 * that a run is possible, takes the current scope from the port and schedules one task, while a
 * shared busy flag keeps runs from overlapping.
 */
#include "core/desktop/workspace/desktop_outbound_queue.h"

#include "core/desktop/workspace/desktop_background_tasks.h"

#include <stdexcept>

namespace veltra::desktop {

DesktopOutboundQueue::DesktopOutboundQueue(std::shared_ptr<DesktopBackgroundTaskManager> tasks, DesktopOutboundPort port,
                                           std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent)
    , m_tasks(std::move(tasks))
    , m_port(std::move(port))
{
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
}

// The first tick comes one full interval after this call, not at once.
void DesktopOutboundQueue::start()
{
    m_timer.start();
}

// Ends further ticks only; a task already scheduled is not cancelled.
void DesktopOutboundQueue::stop()
{
    m_timer.stop();
}

std::optional<QString> DesktopOutboundQueue::tick()
{
    // runDue and scope are required, while isOnline is optional: a port without it counts as
    // online.
    if (!m_tasks || *m_busy || !m_port.runDue || !m_port.scope || (m_port.isOnline && !m_port.isOnline())) {
        return std::nullopt;
    }
    const DesktopOutboundScope scope = m_port.scope();
    if (!scope.allowed) {
        return std::nullopt;
    }
    *m_busy = true;
    // The task holds its own copies and not this, so it can finish and clear the flag without the
    // queue object.
    const auto busy = m_busy;
    const auto runDue = m_port.runDue;
    return m_tasks->schedule(QStringLiteral("outbound"), QStringLiteral("Outbound Messages"),
                             [busy, runDue, scope](DesktopBackgroundTaskManager::ProgressCallback) -> QCoro::Task<> {
                                 std::optional<QString> failure;
                                 try {
                                     failure = co_await runDue(scope);
                                 } catch (...) {
                                     *busy = false;
                                     throw;
                                 }
                                 *busy = false;
                                 if (failure) {
                                     throw std::runtime_error(failure->toStdString());
                                 }
                             });
}

} // namespace veltra::desktop
