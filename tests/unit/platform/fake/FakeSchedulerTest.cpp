#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/TRDispatch.h"
#include "platform/fake/FakeScheduler.h"

using namespace std::chrono_literals;
using tr::fake::FakeScheduler;

namespace {

struct SchedulerTest : ::testing::Test {
    FakeScheduler scheduler;
    std::vector<std::string> log;
    auto record(std::string s) {
        return [this, s] { log.push_back(s); };
    }
};

TEST_F(SchedulerTest, RunsWorkOfAllQueuesInDueTimeOrderAndFifoOnTies) {
    auto a = scheduler.createSerialQueue("A");
    auto b = scheduler.createSerialQueue("B");
    a->asyncAfter(2s, record("a+2"));
    scheduler.mainQueue().async(record("main+0"));
    b->asyncAfter(1s, record("b+1"));
    a->async(record("a+0"));
    b->asyncAfter(2s, record("b+2"));

    scheduler.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"main+0", "a+0"}));

    scheduler.advance(2s);
    EXPECT_EQ(log, (std::vector<std::string>{"main+0", "a+0", "b+1", "a+2", "b+2"}));
}

TEST_F(SchedulerTest, ClockMovesToEachTaskAsItRunsAndEndsAtTheTarget) {
    auto start = scheduler.now();
    std::vector<tr::Duration> seen;
    scheduler.mainQueue().asyncAfter(3s, [&] { seen.push_back(scheduler.now() - start); });
    scheduler.mainQueue().asyncAfter(7s, [&] { seen.push_back(scheduler.now() - start); });
    scheduler.advance(10s);
    EXPECT_EQ(seen, (std::vector<tr::Duration>{3s, 7s}));
    EXPECT_EQ(scheduler.now() - start, 10s);
}

TEST_F(SchedulerTest, WorkQueuedByWorkRunsWithinTheSameAdvanceWhenItFallsDue) {
    scheduler.mainQueue().asyncAfter(1s, [&] {
        log.push_back("first");
        scheduler.mainQueue().asyncAfter(1s, record("second"));
        scheduler.mainQueue().asyncAfter(5s, record("too late"));
    });
    scheduler.advance(3s);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(scheduler.pendingTaskCount(), 1u);
    EXPECT_EQ(scheduler.nextDueIn(), std::optional<tr::Duration>(3s));
}

TEST_F(SchedulerTest, IsCurrentOnlyInsideWorkOfThatQueue) {
    auto q = scheduler.createSerialQueue("Q");
    EXPECT_FALSE(q->isCurrent());
    bool inQ = false, mainInQ = true, inMain = false;
    q->async([&] {
        inQ = q->isCurrent();
        mainInQ = scheduler.mainQueue().isCurrent();
    });
    scheduler.mainQueue().async([&] { inMain = scheduler.mainQueue().isCurrent(); });
    scheduler.runUntilIdle();
    EXPECT_TRUE(inQ);
    EXPECT_FALSE(mainInQ);
    EXPECT_TRUE(inMain);
    EXPECT_FALSE(q->isCurrent());
}

TEST_F(SchedulerTest, SyncRunsEarlierDueWorkOfThatQueueFirstAndRefusesToDeadlock) {
    auto q = scheduler.createSerialQueue("Q");
    q->async(record("earlier"));
    q->sync(record("sync"));
    EXPECT_EQ(log, (std::vector<std::string>{"earlier", "sync"}));

    bool threw = false;
    q->async([&] {
        try {
            q->sync([] {});
        } catch (const std::logic_error&) {
            threw = true;
        }
    });
    scheduler.runUntilIdle();
    EXPECT_TRUE(threw);
}

TEST_F(SchedulerTest, TimersFireOnTheMainQueueRepeatUntilInvalidatedAndOneShotsOnce) {
    int repeating = 0, once = 0;
    bool onMain = false;
    auto timer = scheduler.scheduleTimer(1s, true, 0s, [&] {
        ++repeating;
        onMain = scheduler.mainQueue().isCurrent();
    });
    auto single = scheduler.scheduleTimer(5s, false, 1s, [&] { ++once; });
    EXPECT_EQ(scheduler.lastTimerTolerance(), std::optional<tr::Duration>(1s));
    EXPECT_EQ(scheduler.activeTimerCount(), 2u);

    scheduler.advance(10s);
    EXPECT_EQ(repeating, 10);
    EXPECT_EQ(once, 1);
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(single->isValid());
    EXPECT_EQ(scheduler.activeTimerCount(), 1u);

    timer->invalidate();
    scheduler.advance(10s);
    EXPECT_EQ(repeating, 10);
    EXPECT_EQ(scheduler.activeTimerCount(), 0u);
}

TEST_F(SchedulerTest, ATimerWhoseHandleWasDroppedKeepsFiring) {
    int fired = 0;
    scheduler.scheduleTimer(1s, true, 0s, [&] { ++fired; });
    scheduler.advance(3s);
    EXPECT_EQ(fired, 3);
}

TEST_F(SchedulerTest, ATimerInvalidatedFromItsOwnFiringStops) {
    int fired = 0;
    std::shared_ptr<tr::Timer> timer;
    timer = scheduler.scheduleTimer(1s, true, 0s, [&] {
        if (++fired == 2) {
            timer->invalidate();
        }
    });
    scheduler.advance(5s);
    EXPECT_EQ(fired, 2);
}

TEST_F(SchedulerTest, RunAllFollowsDelayedWorkToTheEnd) {
    scheduler.mainQueue().asyncAfter(100s, record("late"));
    EXPECT_EQ(scheduler.runAll(), 1u);
    EXPECT_EQ(log, (std::vector<std::string>{"late"}));
}

// The reentrant dispatch functions on the fake queues: inside the queue they run at once (no
// deadlock, which the fake would report by throwing); outside they submit.
TEST_F(SchedulerTest, ReentrantDispatchRunsInPlaceInsideTheQueueAndSubmitsOutside) {
    auto q = scheduler.createSerialQueue("Q");
    q->async([&] {
        log.push_back("outer start");
        tr::TR_dispatch_sync_reentrant(*q, record("sync inside"));
        tr::TR_dispatch_async_reentrant(*q, record("async inside"));
        log.push_back("outer end");
    });
    scheduler.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"outer start", "sync inside", "async inside", "outer end"}));

    log.clear();
    tr::TR_dispatch_async_reentrant(*q, record("async outside"));
    EXPECT_TRUE(log.empty());
    bool ranAsQueue = false;
    tr::TR_dispatch_sync_reentrant(*q, [&] { ranAsQueue = q->isCurrent(); });
    EXPECT_EQ(log, (std::vector<std::string>{"async outside"}));
    EXPECT_TRUE(ranAsQueue);
}

} // namespace
