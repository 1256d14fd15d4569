#pragma once
// Checks every EventLoop must pass for its descriptor watches, shared by the poll(2) loop's and
// the Qt loop's tests. Each runs the loop on the calling thread until the check is over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/posix/EventLoop.h"

namespace tr::test {

// A pipe with one byte waiting to be read; closed at the end.
struct ReadablePipe {
    ReadablePipe() {
        EXPECT_EQ(::pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], "x", 1), 1);
    }
    ~ReadablePipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

// Two watches are readable in the same round; whichever is called first removes the other, which
// must then not be called (its owner may be gone already).
inline void expectAWatchRemovedByAnEarlierCallbackIsNotCalled(linux_platform::EventLoop& loop) {
    ReadablePipe first, second;
    ObserverId ids[2] = {0, 0};
    int calls = 0;
    auto callback = [&](int self) {
        ++calls;
        loop.unwatch(ids[self]);
        loop.unwatch(ids[1 - self]);
        // Give the loop a turn to call the other one if it wrongly would.
        loop.async([&] { loop.quit(); });
    };
    ids[0] = loop.watchReadable(first.fds[0], [&] { callback(0); });
    ids[1] = loop.watchReadable(second.fds[0], [&] { callback(1); });
    loop.run();
    EXPECT_EQ(calls, 1);
}

// A thread that removes a watch while its callback runs on the loop waits until that callback
// returned: after unwatch() the owner may destroy what the callback uses.
inline void expectUnwatchFromAnotherThreadWaitsForTheRunningCallback(linux_platform::EventLoop& loop) {
    ReadablePipe pipe;
    std::atomic<bool> entered{false};
    std::atomic<bool> unwatchReturned{false};
    std::atomic<bool> returnedWhileRunning{false};
    std::atomic<bool> callbackDone{false};
    ObserverId id = loop.watchReadable(pipe.fds[0], [&] {
        char c;
        (void)::read(pipe.fds[0], &c, 1);
        entered = true;
        // Stay in the callback for a while; an unwatch that does not wait returns meanwhile.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < until && !unwatchReturned) {
            std::this_thread::yield();
        }
        returnedWhileRunning = unwatchReturned.load();
        callbackDone = true;
    });
    std::thread remover([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!entered && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        if (!entered) {
            ADD_FAILURE() << "the watch was never called";
            loop.quit();
            return;
        }
        loop.unwatch(id);
        unwatchReturned = true;
        EXPECT_TRUE(callbackDone.load());
        loop.quit();
    });
    loop.run();
    remover.join();
    EXPECT_FALSE(returnedWhileRunning.load());
}

} // namespace tr::test
