/*
 * Counts log lines per time window under a mutex, carrying refused ones over to the next permitted
 * line.
 */
#include "http/log_budget.h"

namespace veltra::server {

LogBudget::LogBudget(int linesPerWindow, std::chrono::milliseconds window)
    : m_linesPerWindow(linesPerWindow)
    , m_window(window)
{
}

bool LogBudget::take(qint64 *skipped)
{
    const std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    // A window starts with its first permitted line, so quiet time before it costs nothing.
    if (m_written == 0 || now - m_windowStart >= m_window) {
        m_windowStart = now;
        m_written = 0;
    }
    if (m_written >= m_linesPerWindow) {
        ++m_skipped;
        return false;
    }
    ++m_written;
    if (skipped) {
        *skipped = m_skipped;
    }
    m_skipped = 0;
    return true;
}

} // namespace veltra::server
