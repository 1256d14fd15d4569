// The Qt main loop on a real QCoreApplication: tasks from other threads, timers, descriptor
// watches and quit. Waits are bounded and only cover hand-over between threads; no result
// depends on how long something took.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/TRDispatch.h"
#include "platform/qt/QtMainLoop.h"

using namespace std::chrono_literals;
using tr::qt_platform::QtMainLoop;

namespace {

class QtCoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "qt_main_loop_tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QCoreApplication> m_app;
};
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtCoreEnvironment);

// A pipe closed at the end of the test.
struct Pipe {
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2];
};

TEST(QtMainLoopTest, RunsTasksFromOtherThreadsOnTheLoopThreadInOrderUntilQuit) {
    QtMainLoop loop;
    std::vector<std::pair<int, int>> seen; // touched on the loop only
    bool allOnLoop = true;
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < 100; ++i) {
                loop.async([&, p, i] {
                    allOnLoop = allOnLoop && loop.isCurrent();
                    seen.emplace_back(p, i);
                    if (seen.size() == 300) {
                        loop.quit(7);
                    }
                });
            }
        });
    }
    EXPECT_EQ(loop.run(), 7);
    for (auto& t : producers) {
        t.join();
    }
    ASSERT_EQ(seen.size(), 300u);
    std::vector<int> last(3, -1);
    for (auto [p, i] : seen) {
        EXPECT_EQ(i, last[p] + 1);
        last[p] = i;
    }
    EXPECT_TRUE(allOnLoop);
}

TEST(QtMainLoopTest, QuitBeforeRunEndsThatRunAtOnceAndTheNextRunStartsAfresh) {
    QtMainLoop loop;
    std::thread other([&] { loop.quit(3); });
    other.join();
    EXPECT_EQ(loop.run(), 3);

    // The next run goes on until its own quit, which a task from another thread gives.
    bool ran = false;
    std::thread later([&] {
        loop.async([&] {
            ran = true;
            loop.quit(4);
        });
    });
    EXPECT_EQ(loop.run(), 4);
    later.join();
    EXPECT_TRUE(ran);
}

TEST(QtMainLoopTest, QuitEndsTheRunAfterTheTaskRunningNow) {
    QtMainLoop loop;
    std::vector<int> order;
    loop.async([&] {
        order.push_back(1);
        loop.quit(0);
        order.push_back(2);
    });
    loop.async([&] { order.push_back(3); });
    loop.run();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // The task left waiting runs in the next run.
    loop.async([&] { loop.quit(); });
    loop.run();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(QtMainLoopTest, DelayedTasksRunInDueOrderAndTiesInSubmissionOrder) {
    QtMainLoop loop;
    std::vector<int> order;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration lastAt{};
    loop.asyncAfter(30ms, [&] {
        order.push_back(3);
        lastAt = std::chrono::steady_clock::now() - start;
        loop.quit();
    });
    loop.asyncAfter(10ms, [&] { order.push_back(1); });
    loop.asyncAfter(10ms, [&] { order.push_back(2); });
    loop.async([&] { order.push_back(0); });
    loop.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_GE(lastAt, 30ms); // never early
}

TEST(QtMainLoopTest, RepeatingTimersFireAgainOneShotsOnceAndInvalidationStopsThem) {
    QtMainLoop loop;
    int once = 0;
    std::vector<std::chrono::steady_clock::time_point> firings;
    std::size_t firingsAtInvalidation = 0;
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<tr::Timer> repeat = loop.scheduleTimer(5ms, true, 1ms, [&] {
        firings.push_back(std::chrono::steady_clock::now());
        if (firings.size() == 4) {
            loop.scheduleTimer(1ms, false, 0ms, [&] {
                repeat->invalidate();
                firingsAtInvalidation = firings.size();
                loop.asyncAfter(30ms, [&] { loop.quit(); });
            });
        }
    });
    auto oneShot = loop.scheduleTimer(1ms, false, 0ms, [&] { ++once; });
    loop.run();
    EXPECT_EQ(once, 1);
    EXPECT_FALSE(oneShot->isValid());
    EXPECT_FALSE(repeat->isValid());
    EXPECT_GE(firingsAtInvalidation, 4u);
    EXPECT_EQ(firings.size(), firingsAtInvalidation);
    // The n-th firing is never earlier than n intervals after the start.
    for (std::size_t n = 0; n < firings.size(); ++n) {
        EXPECT_GE(firings[n] - start, 5ms * static_cast<int>(n + 1)) << "firing " << n;
    }
}

TEST(QtMainLoopTest, ARepeatingTimerIsDueAtMultiplesOfItsIntervalAndSkipsWhatAStallMissed) {
    using TP = QtMainLoop::TimePoint;
    const TP t0{};
    struct Case {
        const char* what;
        TP due;
        TP now;
        TP next;
    } cases[] = {
        {"fired on time", t0 + 10s, t0 + 10s, t0 + 20s},
        {"fired late: the next is still due on the grid", t0 + 10s, t0 + 13s, t0 + 20s},
        {"fired just at the next due time", t0 + 10s, t0 + 20s, t0 + 20s},
        {"a stall past the next due time: one interval from now, no burst", t0 + 10s, t0 + 45s, t0 + 55s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tr::linux_platform::LoopTables::nextFiring(c.due, 10s, c.now), c.next) << c.what;
    }
}

TEST(QtMainLoopTest, WatchedDescriptorsCallBackOnTheLoopUntilUnwatchedFromInside) {
    QtMainLoop loop;
    Pipe pipe;
    std::string got;
    int calls = 0;
    tr::ObserverId id = 0;
    std::thread watcher([&] {
        // Watching from another thread is allowed; the notifier is made on the loop.
        id = loop.watchReadable(pipe.fds[0], [&] {
            ++calls;
            char buf[16];
            ssize_t n = ::read(pipe.fds[0], buf, sizeof buf);
            got.append(buf, n > 0 ? n : 0);
            loop.unwatch(id);
            // More data after the unwatch must not call back again.
            ASSERT_EQ(::write(pipe.fds[1], "x", 1), 1);
            loop.asyncAfter(30ms, [&] { loop.quit(); });
        });
        ASSERT_EQ(::write(pipe.fds[1], "close\n", 6), 6);
    });
    watcher.join();
    loop.run();
    EXPECT_EQ(got, "close\n");
    EXPECT_EQ(calls, 1);
}

TEST(QtMainLoopTest, AHungUpDescriptorCallsBackSoTheReaderSeesTheEnd) {
    QtMainLoop loop;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    bool sawEnd = false;
    tr::ObserverId id = loop.watchReadable(fds[0], [&] {
        char c;
        if (::read(fds[0], &c, 1) == 0) {
            sawEnd = true;
            loop.unwatch(id);
            loop.quit();
        }
    });
    ::close(fds[1]);
    loop.run();
    EXPECT_TRUE(sawEnd);
    ::close(fds[0]);
}

TEST(QtMainLoopTest, SyncFromAnotherThreadWaitsForTheLoopAndRunsInPlaceOnIt) {
    QtMainLoop loop;
    std::atomic<bool> ranOnLoop{false};
    std::thread other([&] {
        loop.sync([&] { ranOnLoop = loop.isCurrent(); });
        loop.async([&] {
            bool inPlace = false;
            tr::TR_dispatch_sync_reentrant(loop, [&] { inPlace = true; });
            EXPECT_TRUE(inPlace);
            loop.quit();
        });
    });
    loop.run();
    other.join();
    EXPECT_TRUE(ranOnLoop.load());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return loop.isCurrent(); }).get());
}

} // namespace
