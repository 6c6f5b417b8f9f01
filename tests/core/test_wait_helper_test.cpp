// The tests' own helper for awaiting a task: a step that throws fails at once with its reason.
#include "support/await_task.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

namespace veltra::test {

namespace {

QCoro::Task<int> waitHelperAnswerLater(int value)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    co_return value;
}

QCoro::Task<int> waitHelperThrowLater(std::string reason)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    throw std::invalid_argument(reason);
}

QCoro::Task<> waitHelperThrowAtOnce()
{
    throw std::logic_error("thrown before the first suspension");
    co_return;
}

QCoro::Task<> waitHelperSleep(int ms)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}

} // namespace

TEST(TestWaitHelperTest, AThrowingStepFailsWithItsReasonInsteadOfWaitingForTheTimeLimit)
{
    EXPECT_EQ(awaitTask(waitHelperAnswerLater(42)), 42);

    // Had the helper waited for its time limit, the test would have met its "did not finish" error instead.
    try {
        awaitTask(waitHelperThrowLater("the ledger is closed"), 20000);
        ADD_FAILURE() << "no exception reached the test";
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(), "the ledger is closed");
    }
    EXPECT_THROW(awaitTask(waitHelperThrowAtOnce(), 20000), std::logic_error);

    // A step that does not finish in time is reported as such.
    try {
        awaitTask(waitHelperSleep(2000), 100);
        ADD_FAILURE() << "no exception reached the test";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "the awaited task did not finish within 100 ms");
    }
}

} // namespace veltra::test
