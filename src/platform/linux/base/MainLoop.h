#pragma once
// The main run loop without Qt: one thread runs queued tasks, timers and file-descriptor
// watches until quit() is called. Any thread may submit work.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/base/EventLoop.h"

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
    int pollTimeoutMs();
    // Calls the watch's callback unless it was removed meanwhile (loop thread).
    void callWatch(ObserverId id);

    std::string m_label = "Main Queue";
    mutable std::mutex m_mutex;
    std::multimap<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>, Task> m_delayed;
    std::uint64_t m_sequence = 0;
    std::map<ObserverId, std::pair<int, std::shared_ptr<std::function<void()>>>> m_watches;
    ObserverId m_nextWatch = 1;
    // The watch whose callback runs now (0: none), so that an unwatch from another thread can wait
    // for it to return.
    ObserverId m_runningWatch = 0;
    std::condition_variable m_watchDone;
    int m_wakeFd = -1;
    std::atomic<bool> m_quit{false};
    std::atomic<int> m_exitCode{0};
    std::atomic<std::thread::id> m_thread{std::this_thread::get_id()};
};

} // namespace tr::linux_platform
