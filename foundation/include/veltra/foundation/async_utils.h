#pragma once

#include "veltra/foundation/failure.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace veltra {

// Helpers for coroutine work on the UI thread:
//  - fireAndForget: work that is started and not awaited;
//  - withTimeLimit: stop waiting after a limit while the work itself goes on;
//  - SingleFlight: one run at a time, later callers share the running one.

namespace detail {

template<typename T> struct IsResult : std::false_type
{
};
template<typename T> struct IsResult<std::expected<T, Failure>> : std::true_type
{
};

// Prints "[tag] <what>" as a warning.
void logBackgroundFailure(const QString &tag, const QString &what);
// Text of an exception for the log: its what() when it has one.
QString describeException(const std::exception_ptr &error);

// The outcome of one run, shared by the coroutine that drives the run and by those waiting for it.
template<typename T> struct SharedRun
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    bool finished = false;
    bool abandoned = false; // the waiter gave up (time limit); failures are then only logged
    QString tag;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    void resumeWaiters()
    {
        const auto ready = std::exchange(waiters, {});
        for (const auto handle : ready) {
            handle.resume();
        }
    }
};

// Holds a plain pointer: the awaiting coroutine keeps the run alive, and GCC 12 destroys an
// aggregate-initialised temporary in a co_await expression twice, so the awaiter must own nothing.
template<typename T> struct SharedRunAwaiter
{
    SharedRun<T> *run;

    bool await_ready() const noexcept { return run->finished; }
    void await_suspend(std::coroutine_handle<> waiter) { run->waiters.push_back(waiter); }
    void await_resume() const noexcept { }
};

// Logs the failure of a run that nobody receives: an exception, or a Result holding a Failure.
template<typename T> void logUnreceivedFailure(const SharedRun<T> &run)
{
    if (run.error) {
        logBackgroundFailure(run.tag, describeException(run.error));
    } else if constexpr (IsResult<T>::value) {
        if (run.value && !run.value->has_value()) {
            logBackgroundFailure(run.tag, run.value->error().toString());
        }
    }
}

// Awaits `task` to its end, keeps its outcome in `run`, calls `onFinished`, then resumes the waiters.
// The returned task may be dropped: the coroutine frame lives on until the work is done.
template<typename T, typename OnFinished>
QCoro::Task<> driveRun(std::shared_ptr<SharedRun<T>> run, QCoro::Task<T> task, OnFinished onFinished)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            run->value.emplace();
        } else {
            run->value.emplace(co_await task);
        }
    } catch (...) {
        run->error = std::current_exception();
    }
    run->finished = true;
    onFinished();
    if (run->abandoned) {
        logUnreceivedFailure(*run);
    }
    run->resumeWaiters();
}

template<typename T> T takeOutcome(SharedRun<T> &run)
{
    if (run.error) {
        std::rethrow_exception(run.error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*run.value);
    }
}

template<typename T, typename Continuation>
QCoro::Task<> runDetached(QCoro::Task<T> task, QString tag, QPointer<QObject> guard, bool guarded,
                          Continuation onDone)
{
    std::optional<typename SharedRun<T>::Stored> value;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            value.emplace();
        } else {
            value.emplace(co_await task);
        }
    } catch (...) {
        logBackgroundFailure(tag, describeException(std::current_exception()));
        co_return;
    }
    if constexpr (IsResult<T>::value) {
        if (!value->has_value()) {
            logBackgroundFailure(tag, value->error().toString());
        }
    }
    if (guarded && guard.isNull()) {
        co_return;
    }
    try {
        if constexpr (std::is_void_v<T>) {
            onDone();
        } else {
            onDone(std::move(*value));
        }
    } catch (...) {
        logBackgroundFailure(tag, describeException(std::current_exception()));
    }
}

struct NoContinuation
{
    template<typename... Args> void operator()(Args &&...) const { }
};

} // namespace detail

// Lets `task` run to its end without anyone awaiting it. An exception it throws, or a failed Result it
// answers, is logged under `tag` ("[tag] ..."), never lost and never thrown.
template<typename T> void fireAndForget(QCoro::Task<T> task, QString tag)
{
    detail::runDetached<T>(std::move(task), std::move(tag), {}, false, detail::NoContinuation {});
}

// As above, then hands the value to `onDone` (no argument for a void task), but only while `guard`
// still exists: a continuation never touches a screen that has been closed meanwhile. A failed Result is
// logged and still handed over; an exception is logged and ends the work there.
template<typename T, typename Continuation>
void fireAndForget(QCoro::Task<T> task, QString tag, QObject *guard, Continuation onDone)
{
    detail::runDetached<T>(std::move(task), std::move(tag), QPointer<QObject>(guard), true,
                           std::move(onDone));
}

// What a time-limited wait answers: the value, or nothing when the limit passed first (for a void task:
// whether it finished in time).
template<typename T> using TimeLimited = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

// Waits for `task` at most `limit`. The limit stops only the waiting: the work goes on to its end in the
// background, and a failure it meets after the limit is logged under `tag`. An exception thrown within the
// limit reaches the caller.
template<typename T>
QCoro::Task<TimeLimited<T>> withTimeLimit(QCoro::Task<T> task, std::chrono::milliseconds limit,
                                          QString tag = QStringLiteral("TimeLimit"))
{
    auto run = std::make_shared<detail::SharedRun<T>>();
    run->tag = std::move(tag);
    detail::driveRun<T>(run, std::move(task), [] {});
    if (!run->finished) {
        QTimer::singleShot(limit, [weak = std::weak_ptr<detail::SharedRun<T>>(run)] {
            const auto pending = weak.lock();
            if (pending && !pending->finished) {
                pending->abandoned = true;
                pending->resumeWaiters();
            }
        });
        co_await detail::SharedRunAwaiter<T> {run.get()};
    }
    if (!run->finished) {
        co_return TimeLimited<T> {};
    }
    if constexpr (std::is_void_v<T>) {
        detail::takeOutcome(*run);
        co_return true;
    } else {
        co_return detail::takeOutcome(*run);
    }
}

// For work that answers a Result: `onTimeout` when the limit passes first.
template<typename T>
QCoro::Task<Result<T>> withTimeLimit(QCoro::Task<Result<T>> task, std::chrono::milliseconds limit,
                                     Failure onTimeout, QString tag = QStringLiteral("TimeLimit"))
{
    auto answer = co_await withTimeLimit<Result<T>>(std::move(task), limit, std::move(tag));
    if (!answer) {
        co_return fail(std::move(onTimeout));
    }
    co_return std::move(*answer);
}

// The failure that a time-limited call answers when it has no message of its own.
inline Failure deadlineExceeded()
{
    return ServerFailure(QStringLiteral("deadline-exceeded"));
}

// One run of an operation at a time. A caller that arrives while a run is in progress does not start
// another: it waits for the running one and receives the same outcome (a copy of its value, or its
// exception). The next call after the run has ended starts a new run. T must be copyable.
template<typename T> class SingleFlight
{
public:
    // `operation` is called only when no run is in progress; it returns the QCoro::Task<T> to run.
    template<typename Operation> QCoro::Task<T> run(Operation operation)
    {
        // Nothing of `this` is used after the first suspension.
        const auto slot = m_slot;
        auto current = slot->current;
        if (!current) {
            current = std::make_shared<detail::SharedRun<T>>();
            slot->current = current;
            QCoro::Task<T> task;
            try {
                task = operation();
            } catch (...) {
                slot->current.reset();
                throw;
            }
            detail::driveRun<T>(current, std::move(task), [slot, raw = current.get()] {
                if (slot->current.get() == raw) {
                    slot->current.reset();
                }
            });
        }
        co_await detail::SharedRunAwaiter<T> {current.get()};
        if (current->error) {
            std::rethrow_exception(current->error);
        }
        if constexpr (!std::is_void_v<T>) {
            // A copy for each caller: GCC 12 moves out of the expression of a co_return, and the run's value
            // is shared by every caller.
            T copy = *current->value;
            co_return copy;
        }
    }

    bool isRunning() const { return m_slot->current != nullptr; }

private:
    struct Slot
    {
        std::shared_ptr<detail::SharedRun<T>> current;
    };
    std::shared_ptr<Slot> m_slot = std::make_shared<Slot>();
};

} // namespace veltra
