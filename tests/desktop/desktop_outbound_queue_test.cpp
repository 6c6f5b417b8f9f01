// The background run of the outbound queue: online, for a user who manages communications, one run at a time.
#include "core/desktop/workspace/desktop_background_tasks.h"
#include "core/desktop/workspace/desktop_outbound_queue.h"
#include "support/test_env.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

namespace veltra::desktop {
namespace {

TEST(DesktopOutboundQueueTest, RunsWhileOnlineForAManagerAndDropsATickWhileBusy)
{
    // The port's callbacks capture these locals by reference, so changing one later changes what
    // the next tick sees.
    auto tasks = std::make_shared<DesktopBackgroundTaskManager>();
    bool online = true;
    DesktopOutboundScope scope {true, QStringLiteral("S1")};
    std::vector<std::optional<QString>> runs;
    bool release = false;
    std::optional<QString> failure;
    DesktopOutboundPort port;
    port.isOnline = [&] { return online; };
    port.scope = [&] { return scope; };
    port.runDue = [&](DesktopOutboundScope s) -> QCoro::Task<std::optional<QString>> {
        // The scope is noted before the first suspension, so runs counts runs started, not
        // finished.
        runs.push_back(s.schoolId);
        // Holds the run open until release is set, so the next tick meets a busy queue; release
        // then stays true and later runs end at once.
        while (!release) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        co_return failure;
    };
    DesktopOutboundQueue queue(tasks, port, std::chrono::milliseconds(20));

    const auto first = queue.tick();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(tasks->task(*first)->kind, "outbound");
    EXPECT_FALSE(queue.tick().has_value()) << "the previous run is busy";
    release = true;
    ASSERT_TRUE(veltra::test::waitUntil([&] { return tasks->task(*first)->status == DesktopTaskStatus::completed; }));

    online = false;
    EXPECT_FALSE(queue.tick().has_value());
    online = true;
    scope.allowed = false;
    EXPECT_FALSE(queue.tick().has_value());
    // Allowed but without a school id: the run still starts and passes on the empty id. The
    // returned error text is what turns the task into a failed one.
    scope = DesktopOutboundScope {true, std::nullopt};
    failure = QStringLiteral("permission-denied");
    const auto failed = queue.tick();
    ASSERT_TRUE(failed.has_value());
    ASSERT_TRUE(veltra::test::waitUntil([&] { return tasks->task(*failed)->status == DesktopTaskStatus::failed; }));
    EXPECT_EQ(tasks->task(*failed)->error, QString("permission-denied"));
    // Five ticks gave two runs: the busy, the offline and the disallowed tick were dropped, not
    // kept for later.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], QString("S1"));
    EXPECT_EQ(runs[1], std::nullopt);

    // The timer ticks by itself.
    failure.reset();
    queue.start();
    // Two runs are already counted, so reaching four takes two from the 20 ms timer.
    EXPECT_TRUE(veltra::test::waitUntil([&] { return runs.size() >= 4; }));
    queue.stop();
}

} // namespace
} // namespace veltra::desktop
