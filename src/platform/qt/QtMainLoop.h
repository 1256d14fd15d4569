#pragma once
// The main loop over Qt's event loop: the main queue, timers and file-descriptor watches run on
// the thread that created the loop (the program's main thread, which also runs the widgets).
//
// Threads: tasks, timers and watches live in the loops' shared tables (LoopTables), as MainLoop's
// do; other threads add to them and wake the loop through an eventfd. Every Qt object here (the eventfd's
// notifier, the one timer that wakes the loop for the next due task, the watches' notifiers and
// the QEventLoop of run()) is created, used and destroyed on the loop's thread only, so no task
// or callback crosses threads through Qt's own event queue.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "platform/posix/EventLoop.h"
#include "platform/posix/LoopTables.h"

class QEventLoop;
class QObject;
class QSocketNotifier;
class QTimer;

namespace tr::qt_platform {

class QtMainLoop : public linux_platform::EventLoop {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Needs a QCoreApplication (or QApplication) on the calling thread, which becomes this loop's
    // thread. Destroy it on that thread too.
    QtMainLoop();
    ~QtMainLoop() override;
    QtMainLoop(const QtMainLoop&) = delete;
    QtMainLoop& operator=(const QtMainLoop&) = delete;

    // SerialQueue. Tasks also run while Qt runs a nested loop on this thread (a modal dialog, an
    // open menu), as the main queue does during a modal alert.
    void async(Task task) override;
    void asyncAfter(Duration delay, Task task) override;
    void sync(Task task) override;
    // True on the loop's thread: its tasks and also the widgets' handlers run there.
    bool isCurrent() const override;
    const std::string& label() const override { return m_label; }

    // TimerFactory. Tolerance is not used: every firing is due at a multiple of the interval.
    std::shared_ptr<Timer> scheduleTimer(Duration interval, bool repeats, Duration tolerance,
                                         Task fire) override;

    // EventLoop
    ObserverId watchReadable(int fd, std::function<void()> onReadable) override;
    void unwatch(ObserverId id) override;
    int run() override;
    void quit(int code) override;
    using EventLoop::quit;

private:
    void enqueueAt(TimePoint due, Task task);
    // Loop thread: wakes the loop soon, or from another thread through the eventfd.
    void wake();
    // Loop thread: the eventfd or the timer fired.
    void wakeUp();
    void runDue();
    void armTimer();
    void syncNotifiers();

    const std::string m_label = "Main Queue";
    const std::thread::id m_thread;
    linux_platform::LoopTables m_tables;

    std::atomic<bool> m_quit{false};
    std::atomic<int> m_exitCode{0};
    int m_wakeFd = -1;

    // Loop thread only.
    std::unique_ptr<QObject> m_context;
    QSocketNotifier* m_wakeNotifier = nullptr;
    QTimer* m_timer = nullptr;
    std::map<ObserverId, QSocketNotifier*> m_notifiers;
    QEventLoop* m_running = nullptr;
};

} // namespace tr::qt_platform
