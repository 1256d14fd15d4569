#pragma once
// An EventLoop over LoopTables: what both main loops share. Tasks, timers and watches go into the
// tables and wake the loop; another thread wakes it through an eventfd. MainLoop (poll(2)) and
// QtMainLoop (Qt's event loop) add how they wait, when they run, and which thread is theirs.
#include <atomic>
#include <string>

#include "platform/posix/EventLoop.h"
#include "platform/posix/LoopTables.h"

namespace tr::linux_platform {

class TableLoop : public EventLoop {
public:
    TableLoop();
    ~TableLoop() override;
    TableLoop(const TableLoop&) = delete;
    TableLoop& operator=(const TableLoop&) = delete;

    // SerialQueue
    void async(Task task) override;
    void asyncAfter(Duration delay, Task task) override;
    void sync(Task task) override;
    const std::string& label() const override { return m_label; }

    // TimerFactory. Tolerance is not used: every firing is due at a multiple of the interval.
    std::shared_ptr<Timer> scheduleTimer(Duration interval, bool repeats, Duration tolerance,
                                         Task fire) override;

    // EventLoop
    ObserverId watchReadable(int fd, std::function<void()> onReadable) override;
    void unwatch(ObserverId id) override;
    using EventLoop::quit;

protected:
    void enqueueAt(LoopTables::TimePoint due, Task task);
    // Makes the loop look at the tables again soon: new tasks, timers or watches are there.
    virtual void wake() = 0;
    // Wakes the loop from another thread (its eventfd becomes readable).
    void signalWakeFd();
    // Loop thread: empties the eventfd.
    void drainWakeFd();
    // Marks the run to end with `code`; true once quit() was called and until a run starts.
    void setQuit(int code);

    LoopTables m_tables;
    int m_wakeFd = -1;
    std::atomic<bool> m_quit{false};
    std::atomic<int> m_exitCode{0};

private:
    const std::string m_label = "Main Queue";
};

} // namespace tr::linux_platform
