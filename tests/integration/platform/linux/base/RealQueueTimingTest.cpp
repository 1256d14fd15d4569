// The real serial queues and main loop running work after real delays: delayed tasks and timers.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "platform/linux/base/MainLoop.h"
#include "platform/linux/base/ThreadSerialQueue.h"

using namespace std::chrono_literals;
using tr::linux_platform::MainLoop;
using tr::linux_platform::ThreadSerialQueue;

namespace {

TEST(ThreadSerialQueueTest, DelayedTasksRunInDueOrderAfterTheirDelay) {
    ThreadSerialQueue queue("Q");
    std::vector<int> order;
    auto start = std::chrono::steady_clock::now();
    std::promise<std::chrono::steady_clock::duration> done;
    queue.asyncAfter(40ms, [&] {
        order.push_back(2);
        done.set_value(std::chrono::steady_clock::now() - start);
    });
    queue.asyncAfter(10ms, [&] { order.push_back(1); });
    queue.async([&] { order.push_back(0); });
    auto elapsed = done.get_future().get();
    EXPECT_GE(elapsed, 40ms);
    queue.sync([] {});
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(MainLoopTest, TimersRepeatOneShotsFireOnceAndInvalidationStopsThem) {
    MainLoop loop;
    int repeating = 0, once = 0;
    auto repeat = loop.scheduleTimer(5ms, true, 1ms, [&] { ++repeating; });
    loop.scheduleTimer(1ms, false, 0ms, [&] { ++once; });
    loop.scheduleTimer(30ms, false, 0ms, [&] {
        repeat->invalidate();
        loop.asyncAfter(20ms, [&] { loop.quit(); });
    });
    loop.run();
    EXPECT_EQ(once, 1);
    EXPECT_GE(repeating, 3);
    EXPECT_LE(repeating, 7);
    EXPECT_FALSE(repeat->isValid());
}

} // namespace
