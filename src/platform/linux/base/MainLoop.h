#pragma once
// The main run loop without Qt: one thread runs queued tasks, timers and file-descriptor
// watches until quit() is called. Any thread may submit work.
#include <atomic>
#include <thread>

#include "platform/posix/TableLoop.h"

namespace tr::linux_platform {

class MainLoop : public TableLoop {
public:
    // SerialQueue
    bool isCurrent() const override;
    // Also true on the loop's thread (the one that made it, until another one runs it) outside
    // every queue's work: before run() and after it returned.
    bool isMainThread() const override;

    // EventLoop. The thread that calls run() becomes this loop's thread.
    int run() override;
    void quit(int code) override;
    using EventLoop::quit;

private:
    void wake() override { signalWakeFd(); }
    void runDue();

    std::atomic<std::thread::id> m_thread{std::this_thread::get_id()};
};

} // namespace tr::linux_platform
