/*
 * Lets an object collect the failure texts noted anywhere in the process while it exists. Watches
 * enter a shared register on construction and leave it on destruction; noteWatchedFailure appends
 * a text to each one registered, and without watches it is dropped.
 */
#include "veltra/platform/failure_watch.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace veltra::platform {

struct FailureWatch::State
{
    mutable std::mutex mutex;
    QStringList seen;
};

namespace {

struct WatchRegister
{
    std::mutex mutex;
    std::vector<std::weak_ptr<FailureWatch::State>> watches;
};

WatchRegister &watchRegister()
{
    static WatchRegister instance;
    return instance;
}

} // namespace

void noteWatchedFailure(const QString &what)
{
    // The strong references keep each state alive once the register is unlocked, even if its watch
    // is destroyed meanwhile. The register's lock is released before a state's is taken, so the
    // two are never held together.
    std::vector<std::shared_ptr<FailureWatch::State>> live;
    {
        WatchRegister &reg = watchRegister();
        const std::lock_guard lock(reg.mutex);
        for (const auto &weak : reg.watches) {
            if (auto state = weak.lock()) {
                live.push_back(std::move(state));
            }
        }
    }
    for (const auto &state : live) {
        const std::lock_guard lock(state->mutex);
        state->seen << what;
    }
}

FailureWatch::FailureWatch()
    : m_state(std::make_shared<State>())
{
    WatchRegister &reg = watchRegister();
    const std::lock_guard lock(reg.mutex);
    reg.watches.push_back(m_state);
}

FailureWatch::~FailureWatch()
{
    WatchRegister &reg = watchRegister();
    const std::lock_guard lock(reg.mutex);
    std::erase_if(reg.watches, [this](const std::weak_ptr<State> &weak) {
        const auto state = weak.lock();
        // Entries that have already expired are swept out too.
        return !state || state == m_state;
    });
}

QStringList FailureWatch::seen() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->seen;
}

void FailureWatch::clear()
{
    const std::lock_guard lock(m_state->mutex);
    m_state->seen.clear();
}

} // namespace veltra::platform
