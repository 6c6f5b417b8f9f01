#include "veltra/foundation/clock.h"

#include <chrono>

namespace veltra {

namespace {
// Never destroyed: objects that outlive main() (a store folding its journal in while the program's statics
// are torn down) still ask the clock, and a destroyed slot would hand them a null clock.
std::shared_ptr<Clock> &slot()
{
    static auto *clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}
} // namespace

QDateTime Clock::now() const
{
    return QDateTime::fromMSecsSinceEpoch(nowMicros() / 1000);
}

QDateTime Clock::nowUtc() const
{
    return QDateTime::fromMSecsSinceEpoch(nowMicros() / 1000, Qt::UTC);
}

Clock &Clock::instance()
{
    return *slot();
}

void Clock::setInstance(std::shared_ptr<Clock> clock)
{
    slot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

qint64 SystemClock::nowMicros() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace veltra
