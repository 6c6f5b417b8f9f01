#pragma once

// Awaiting a task in a test: unlike QCoro::waitFor, a task that throws ends the wait and fails the test with
// the exception's text (see awaitTask).

#include "support/test_env.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace veltra::test {

namespace detail {

template<typename T> struct TaskOutcome
{
    bool done = false;
    std::exception_ptr error;
    std::optional<T> value;
};
template<> struct TaskOutcome<void>
{
    bool done = false;
    std::exception_ptr error;
};

// Awaits the task and keeps its result or its exception, so that a throwing task ends its wait as well.
template<typename T> QCoro::Task<> awaitTaskCatching(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

} // namespace detail

// Runs the task to its end through waitUntil and answers its result. Unlike QCoro::waitFor, a task that
// throws does not leave the test waiting until its time limit: the exception is thrown again here, and
// GoogleTest fails the test with its text ("C++ exception with description ... thrown in the test body").
// A task still running after `timeoutMs` fails the same way, with std::runtime_error.
template<typename T> T awaitTask(QCoro::Task<T> task, int timeoutMs = 30000)
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    auto running = detail::awaitTaskCatching(std::move(task), outcome);
    if (!waitUntil([&] { return outcome->done; }, timeoutMs)) {
        throw std::runtime_error("the awaited task did not finish within " + std::to_string(timeoutMs) + " ms");
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome->value);
    }
}

} // namespace veltra::test
