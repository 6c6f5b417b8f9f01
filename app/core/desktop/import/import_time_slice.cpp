#include "core/desktop/import/import_time_slice.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace veltra::desktop {

QCoro::Task<> ImportTimeSlice::breathe()
{
    if (!spent()) {
        co_return;
    }
    // A zero timer fires once the events and timers that are due have been handled.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    m_clock.restart();
}

} // namespace veltra::desktop
