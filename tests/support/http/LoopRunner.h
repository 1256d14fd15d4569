#pragma once
// Runs a real MainLoop on the test thread until a condition holds or a limit passes.
#include <chrono>
#include <functional>

#include "platform/linux/base/MainLoop.h"

namespace tr::test {

// Returns whether `done` became true within `limit` (checked every millisecond on the loop).
inline bool runUntil(linux_platform::MainLoop& loop, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (done()) {
        return true;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool reached = false;
    auto timer = loop.scheduleTimer(std::chrono::milliseconds(1), true, Duration::zero(), [&] {
        if (done()) {
            reached = true;
            loop.quit();
        } else if (std::chrono::steady_clock::now() >= deadline) {
            loop.quit();
        }
    });
    loop.run();
    timer->invalidate();
    return reached;
}

// Runs the loop for `duration`, whatever happens.
inline void runFor(linux_platform::MainLoop& loop, std::chrono::milliseconds duration) {
    runUntil(
        loop, [] { return false; }, duration);
}

} // namespace tr::test
