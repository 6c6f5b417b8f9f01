#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace veltra::test {

// The application folder of this test process (a fresh temporary folder, also set as VELTRA_HOME).
QString veltraHome();

// Spins the event loop until `condition` holds or `timeoutMs` passes; answers whether it held. Use it with a
// GoogleTest assertion: ASSERT_TRUE(waitUntil([&] { return done; })).
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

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

// Sets the local time zone (TZ) for its lifetime, then puts the previous one back.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char *zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    QByteArray m_previous;
};

// Points VELTRA_HOME at a fresh folder inside the process's application folder for its lifetime, then puts
// the previous one back: the default back end, session and settings files of a test are then its own.
class ScopedApplicationFolder
{
public:
    ScopedApplicationFolder();
    ~ScopedApplicationFolder();
    ScopedApplicationFolder(const ScopedApplicationFolder &) = delete;
    ScopedApplicationFolder &operator=(const ScopedApplicationFolder &) = delete;
    QString path() const { return m_path; }

private:
    QByteArray m_previous;
    QString m_path;
};

} // namespace veltra::test
