#pragma once

#include <QtGlobal>

#include <chrono>
#include <mutex>

namespace veltra::server {

// Lines of one kind that anyone can cause (a request, a refused webhook): at most so many a window are
// written; the others are counted, and their number goes with the next line written. Shared by threads.
class LogBudget
{
public:
    LogBudget(int linesPerWindow, std::chrono::milliseconds window);

    // Whether a line may be written now; `skipped` (when given) gets how many were left out since the last
    // line written.
    bool take(qint64 *skipped = nullptr);

private:
    std::mutex m_mutex;
    const int m_linesPerWindow;
    const std::chrono::milliseconds m_window;
    std::chrono::steady_clock::time_point m_windowStart {};
    int m_written = 0;
    qint64 m_skipped = 0;
};

} // namespace veltra::server
