#pragma once

#include <QElapsedTimer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <utility>
#include <vector>

namespace veltra::desktop {

// Work of the UI thread over thousands of rows, done in slices: after each row (or small group of rows)
// the caller asks whether the slice's time is up and, when it is, lets the event loop turn before going
// on, so that the screen keeps painting and answering while an import runs.
class ImportTimeSlice
{
public:
    // About a frame and a half: long enough that the turns cost little, short enough not to be felt.
    static constexpr qint64 kSliceMs = 25;

    ImportTimeSlice() { m_clock.start(); }

    bool spent() const { return m_clock.elapsed() >= kSliceMs; }
    // Lets the event loop turn when the slice is spent; then a new slice starts.
    QCoro::Task<> breathe();

private:
    QElapsedTimer m_clock;
};

// Awaits every task in order, even after one has failed, then rethrows the first failure: tasks started
// together are never left running behind the caller's back.
template<typename T> QCoro::Task<> importAwaitAll(std::vector<QCoro::Task<T>> tasks)
{
    std::exception_ptr first;
    for (auto &task : tasks) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

} // namespace veltra::desktop
