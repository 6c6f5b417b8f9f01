/*
 * Exercises the coroutine helpers that start work unattended, limit how long a caller waits, and
 * share one running operation between callers. Small timed tasks return a value, throw, or answer
 * a failure, and raise an optional counter once their sleep is over, so a test can tell the end of
 * the operation from the end of the waiting. The timers need a running event loop, which
 * QCoro::waitFor and the QTest waits provide. Warnings are gathered by a process-wide message
 * handler while a WarningCapture exists.
 */
#include "veltra/foundation/async_utils.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTest>

#include <stdexcept>

using namespace veltra;
using namespace std::chrono_literals;

namespace {

// Collects the warnings printed while it exists.
class WarningCapture
{
public:
    // Captures must not be nested: an inner one would overwrite s_previous with this class's own
    // handler, and the original could not be put back.
    WarningCapture() { s_previous = qInstallMessageHandler(&WarningCapture::handle); }
    ~WarningCapture() { qInstallMessageHandler(s_previous); }
    QStringList lines() const { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        // Messages of other types are dropped while the capture exists, not passed on to the
        // previous handler.
        if (type == QtWarningMsg) {
            s_lines << message;
        }
    }
    // Qt takes a plain function pointer as handler, so the state has to be static. The lines
    // therefore outlive a capture, which is why the tests call clear() right after creating one.
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;

public:
    void clear() { s_lines.clear(); }
};

// The counter must outlive the task even when nobody waits for it any longer, so tests passing a
// local one wait for the count before they return.
QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value, int *finished = nullptr)
{
    co_await QCoro::sleepFor(delay);
    if (finished) {
        ++*finished;
    }
    co_return value;
}

QCoro::Task<int> throwAfter(std::chrono::milliseconds delay, int *finished = nullptr)
{
    co_await QCoro::sleepFor(delay);
    if (finished) {
        // Counted before the throw, so a failed operation counts as finished too.
        ++*finished;
    }
    throw std::runtime_error("disk full");
}

// The failure travels as a value in the Result and nothing is thrown, which is the second way an
// operation can fail.
QCoro::Task<Result<int>> failAfter(std::chrono::milliseconds delay, int *finished = nullptr)
{
    co_await QCoro::sleepFor(delay);
    if (finished) {
        ++*finished;
    }
    co_return fail(ServerFailure(QStringLiteral("Network unavailable.")));
}

QCoro::Task<> pause(std::chrono::milliseconds delay, int *finished = nullptr)
{
    co_await QCoro::sleepFor(delay);
    if (finished) {
        ++*finished;
    }
}

// The message of the exception that `task` ends with; empty when it ends normally. (QCoro::waitFor never
// returns when the awaited task throws.)
template<typename T> QCoro::Task<QString> errorOf(QCoro::Task<T> task)
{
    // The task is taken by value, so it lives in this coroutine's frame for as long as it is
    // awaited.
    try {
        co_await task;
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}

} // namespace

TEST(AsyncUtils, FireAndForgetRunsToTheEndAndLogsItsFailure)
{
    WarningCapture capture;
    capture.clear();
    int finished = 0;
    fireAndForget(valueAfter(10ms, 1, &finished), QStringLiteral("Quiet"));
    fireAndForget(throwAfter(10ms, &finished), QStringLiteral("Backup"));
    fireAndForget(failAfter(10ms), QStringLiteral("Sync"));
    EXPECT_EQ(finished, 0); // nothing is awaited here

    // The count stops at 2 because failAfter is started without the counter. Two warnings are
    // expected: one for the exception and one for the failed Result, while the successful task
    // logs nothing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished == 2 && capture.lines().size() == 2; }, 2000));
    // Leaves time for an unwanted third warning to arrive before the lines are counted.
    QTest::qWait(20);
    const QStringList lines = capture.lines();
    EXPECT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.contains(QStringLiteral("[Backup] disk full"))) << lines.join('|').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("[Sync] ServerFailure: Network unavailable.")));
}

TEST(AsyncUtils, FireAndForgetContinuationSkipsAClosedScreen)
{
    auto open = std::make_unique<QObject>();
    auto closed = std::make_unique<QObject>();
    int delivered = -1;
    bool closedTouched = false;
    bool voidDone = false;
    fireAndForget(valueAfter(10ms, 42), QStringLiteral("Screen"), open.get(), [&](int v) { delivered = v; });
    fireAndForget(valueAfter(10ms, 7), QStringLiteral("Screen"), closed.get(),
                  [&](int) { closedTouched = true; });
    fireAndForget(pause(10ms), QStringLiteral("Screen"), open.get(), [&] { voidDone = true; });
    // Destroyed before the event loop has run, so its task ends only after the context object is
    // gone.
    closed.reset();

    EXPECT_TRUE(QTest::qWaitFor([&] { return delivered == 42 && voidDone; }, 2000));
    // All three tasks sleep equally long; the extra wait gives a wrong call for the closed object
    // time to show.
    QTest::qWait(20);
    EXPECT_FALSE(closedTouched);
}

TEST(AsyncUtils, TimeLimitStopsOnlyTheWaiting)
{
    WarningCapture capture;
    capture.clear();
    int finished = 0;
    const auto slow = QCoro::waitFor(withTimeLimit(valueAfter(300ms, 5, &finished), 20ms));
    EXPECT_FALSE(slow.has_value());
    EXPECT_EQ(finished, 0) << "the waiting ended only with the operation";
    // The operation itself goes on to its end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished == 1; }, 2000));

    EXPECT_EQ(QCoro::waitFor(withTimeLimit(valueAfter(5ms, 6), 1000ms)), std::optional<int>(6));
    // A task without a value answers true when it ended in time and false when the limit came
    // first.
    EXPECT_TRUE(QCoro::waitFor(withTimeLimit(pause(5ms), 1000ms)));
    EXPECT_FALSE(QCoro::waitFor(withTimeLimit(pause(100ms, &finished), 10ms)));

    // A failure within the limit reaches the caller; one after the limit is logged.
    EXPECT_EQ(QCoro::waitFor(errorOf(withTimeLimit(throwAfter(5ms), 1000ms))), QStringLiteral("disk full"));
    EXPECT_FALSE(QCoro::waitFor(withTimeLimit(throwAfter(50ms, &finished), 5ms, QStringLiteral("Bootstrap")))
                     .has_value());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return capture.lines().contains(QStringLiteral("[Bootstrap] disk full")); }, 2000));
    // The slow value, the 100 ms pause and the late exception each add one, making 3. Waiting for
    // them also keeps the local counter alive until the last late operation has written to it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished == 3; }, 2000));
}

TEST(AsyncUtils, TimeLimitOnAResultAnswersTheGivenFailure)
{
    int finished = 0;
    // With a Result the time-out comes back as the failure passed in, not as an empty optional.
    const auto timedOut
        = QCoro::waitFor(withTimeLimit(failAfter(1000ms, &finished), 10ms, deadlineExceeded()));
    ASSERT_FALSE(timedOut.has_value());
    EXPECT_EQ(timedOut.error().toString(), QStringLiteral("ServerFailure: deadline-exceeded"));
    // The operation is far longer than the limit, so that a busy machine cannot run both timers in one pass.
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished == 1; }, 5000));

    const auto inTime = QCoro::waitFor(
        withTimeLimit(failAfter(5ms), 1000ms, ServerFailure(QStringLiteral("Request timed out."))));
    ASSERT_FALSE(inTime.has_value());
    EXPECT_EQ(inTime.error().message(), QStringLiteral("Network unavailable."));
}

TEST(AsyncUtils, SingleFlightSharesTheRunningOperation)
{
    SingleFlight<int> flight;
    int started = 0;
    // The value carries the number of the start, so 101 means the first run and 102 the second.
    auto operation = [&] {
        ++started;
        return valueAfter(20ms, 100 + started);
    };

    // The captures live in the closure, not in the coroutine's frame, so the lambda is kept in a
    // named variable that outlasts the waiting.
    auto both = [&]() -> QCoro::Task<std::pair<int, int>> {
        auto first = flight.run(operation);
        auto second = flight.run(operation);
        // Already true before the first co_await. An ASSERT macro could not stand here, as its
        // plain return is not allowed in a coroutine.
        EXPECT_TRUE(flight.isRunning());
        const int a = co_await first;
        const int b = co_await second;
        co_return std::pair {a, b};
    };
    EXPECT_EQ(QCoro::waitFor(both()), std::pair(101, 101));
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(flight.isRunning());

    // After the run has ended the next call runs again.
    EXPECT_EQ(QCoro::waitFor(flight.run(operation)), 102);
    EXPECT_EQ(started, 2);
}

TEST(AsyncUtils, SingleFlightHandsTheFailureToEveryWaiterAndRecovers)
{
    SingleFlight<int> flight;
    int started = 0;
    auto failing = [&] {
        ++started;
        return throwAfter(10ms);
    };
    auto both = [&]() -> QCoro::Task<int> {
        auto first = flight.run(failing);
        auto second = flight.run(failing);
        int caught = 0;
        // Each task is awaited in its own try block, so a single failed run must be caught twice,
        // once per waiter.
        for (auto *task : {&first, &second}) {
            try {
                co_await *task;
            } catch (const std::runtime_error &) {
                ++caught;
            }
        }
        co_return caught;
    };
    EXPECT_EQ(QCoro::waitFor(both()), 2);
    EXPECT_EQ(started, 1);

    // An operation that throws before giving a task does not leave the flight stuck.
    const auto noTask = [&]() -> QCoro::Task<int> { throw std::logic_error("no task"); };
    // noTask contains no co_await, so it is an ordinary function that throws while being called.
    // The exception must still arrive through the task that run returns, since errorOf catches
    // only what it awaits.
    EXPECT_EQ(QCoro::waitFor(errorOf(flight.run(noTask))), QStringLiteral("no task"));
    EXPECT_FALSE(flight.isRunning());
    EXPECT_EQ(QCoro::waitFor(flight.run([] { return valueAfter(1ms, 9); })), 9);
}
