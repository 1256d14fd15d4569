// The real serial queues and main loop, on real threads. Waits are bounded and short; they only
// cover hand-over between threads. Work that waits for real time is tested in
// tests/integration/platform/linux/base.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/TRDispatch.h"
#include "platform/linux/base/MainLoop.h"
#include "platform/linux/base/ThreadSerialQueue.h"

using namespace std::chrono_literals;
using tr::linux_platform::MainLoop;
using tr::linux_platform::ThreadSerialQueue;

namespace {

TEST(ThreadSerialQueueTest, RunsTasksFromManyThreadsOneAtATimeInSubmissionOrderPerThread) {
    ThreadSerialQueue queue("Q");
    std::vector<std::pair<int, int>> seen;  // touched only on the queue
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < 200; ++i) {
                queue.async([&, p, i] { seen.emplace_back(p, i); });
            }
        });
    }
    for (auto& t : producers) {
        t.join();
    }
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 800u);
    std::vector<int> last(4, -1);
    for (auto [p, i] : seen) {
        EXPECT_EQ(i, last[p] + 1);
        last[p] = i;
    }
}

TEST(ThreadSerialQueueTest, ReentrantDispatchDoesNotDeadlockInsideTheQueue) {
    ThreadSerialQueue queue("Q");
    std::vector<std::string> log;
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        tr::TR_dispatch_sync_reentrant(queue, [&] { log.push_back("sync inside"); });
        tr::TR_dispatch_async_reentrant(queue, [&] { log.push_back("async inside"); });
        log.push_back("after");
    });
    EXPECT_EQ(log, (std::vector<std::string>{"sync inside", "async inside", "after"}));
    EXPECT_FALSE(queue.isCurrent());

    std::atomic<bool> ran{false};
    tr::TR_dispatch_sync_reentrant(queue, [&] { ran = queue.isCurrent(); });
    EXPECT_TRUE(ran);
}

TEST(ThreadSerialQueueTest, TwoQueuesSyncIntoEachOtherWithoutDeadlock) {
    ThreadSerialQueue a("A"), b("B");
    int value = 0;
    a.sync([&] { tr::TR_dispatch_sync_reentrant(b, [&] { tr::TR_dispatch_sync_reentrant(b, [&] { value = 1; }); }); });
    EXPECT_EQ(value, 1);
}

TEST(ThreadSerialQueueTest, DestroyingTheQueueFromItsOwnTaskIsSafe) {
    auto queue = std::make_shared<ThreadSerialQueue>("Q");
    std::promise<void> done;
    auto* raw = queue.get();
    raw->async([q = std::move(queue), &done]() mutable {
        q.reset();
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(2s), std::future_status::ready);
}

TEST(MainLoopTest, RunsWorkFromOtherThreadsOnTheLoopThreadUntilQuit) {
    MainLoop loop;
    std::atomic<int> count{0};
    std::atomic<bool> allOnLoop{true};
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) {
            loop.async([&] {
                if (!loop.isCurrent()) {
                    allOnLoop = false;
                }
                if (++count == 100) {
                    loop.quit(7);
                }
            });
        }
    });
    EXPECT_EQ(loop.run(), 7);
    producer.join();
    EXPECT_EQ(count.load(), 100);
    EXPECT_TRUE(allOnLoop.load());
}

TEST(MainLoopTest, AQuitBeforeRunEndsTheRunAtOnce) {
    MainLoop loop;
    std::thread other([&] { loop.quit(3); });
    other.join();
    EXPECT_EQ(loop.run(), 3);
}

TEST(MainLoopTest, WatchedDescriptorsCallBackOnTheLoop) {
    MainLoop loop;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string got;
    tr::ObserverId id = loop.watchReadable(fds[0], [&] {
        char buf[16];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        got.append(buf, n > 0 ? n : 0);
        loop.unwatch(id);
        loop.quit();
    });
    std::thread writer([&] { ASSERT_EQ(::write(fds[1], "close\n", 6), 6); });
    loop.run();
    writer.join();
    EXPECT_EQ(got, "close\n");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(MainLoopTest, SyncFromAnotherThreadWaitsForTheLoopAndInPlaceOnTheLoop) {
    MainLoop loop;
    std::atomic<bool> ranOnLoop{false};
    std::thread other([&] {
        loop.sync([&] { ranOnLoop = loop.isCurrent(); });
        loop.async([&] {
            bool inPlace = false;
            loop.sync([&] { inPlace = true; });
            EXPECT_TRUE(inPlace);
            loop.quit();
        });
    });
    loop.run();
    other.join();
    EXPECT_TRUE(ranOnLoop.load());
}

} // namespace
