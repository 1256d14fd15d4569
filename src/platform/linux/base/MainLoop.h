#pragma once
// The main run loop without Qt: one thread runs queued tasks, timers and file-descriptor
// watches until quit() is called. Any thread may submit work.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/posix/EventLoop.h"
#include "platform/posix/LoopTables.h"

namespace tr::linux_platform {

class MainLoop : public EventLoop {
public:
    MainLoop();
    ~MainLoop() override;

    // SerialQueue
    void async(Task task) override;
    void asyncAfter(Duration delay, Task task) override;
    void sync(Task task) override;
    bool isCurrent() const override;
    // Also true on the loop's thread (the one that made it, until another one runs it) outside
    // every queue's work: before run() and after it returned.
    bool isMainThread() const override;
    const std::string& label() const override { return m_label; }

    // TimerFactory: timers fire on this loop.
    std::shared_ptr<Timer> scheduleTimer(Duration interval, bool repeats, Duration tolerance,
                                         Task fire) override;

    // EventLoop. The thread that calls run() becomes this loop's thread.
    ObserverId watchReadable(int fd, std::function<void()> onReadable) override;
    void unwatch(ObserverId id) override;
    int run() override;
    void quit(int code) override;
    using EventLoop::quit;

private:
    void wake();
    void enqueueAt(std::chrono::steady_clock::time_point due, Task task);
    void runDue();

    std::string m_label = "Main Queue";
    LoopTables m_tables;
    int m_wakeFd = -1;
    std::atomic<bool> m_quit{false};
    std::atomic<int> m_exitCode{0};
    std::atomic<std::thread::id> m_thread{std::this_thread::get_id()};
};

} // namespace tr::linux_platform
