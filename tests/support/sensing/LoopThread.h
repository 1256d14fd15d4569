#pragma once
// The real main loop, run on a thread of its own for the duration of a test.
#include <thread>

#include "platform/linux/base/MainLoop.h"

namespace tr::test {

class LoopThread {
public:
    LoopThread() : m_thread([this] { m_loop.run(); }) {
        // run() forgets a quit() that came before it started, so wait until it runs.
        m_loop.sync([] {});
    }
    ~LoopThread() {
        m_loop.quit();
        m_thread.join();
    }
    linux_platform::MainLoop& loop() { return m_loop; }

private:
    linux_platform::MainLoop m_loop;
    std::thread m_thread;
};

} // namespace tr::test
