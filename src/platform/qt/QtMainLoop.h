#pragma once
// The main loop over Qt's event loop: the main queue, timers and file-descriptor watches run on
// the thread that created the loop (the program's main thread, which also runs the widgets).
//
// Threads: tasks, timers and watches live in the tables both loops share (TableLoop); other
// threads add to them and wake the loop through an eventfd. Every Qt object here (the eventfd's
// notifier, the one timer that wakes the loop for the next due task, the watches' notifiers and
// the QEventLoop of run()) is created, used and destroyed on the loop's thread only, so no task
// or callback crosses threads through Qt's own event queue.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "platform/posix/TableLoop.h"

class QEventLoop;
class QObject;
class QSocketNotifier;
class QTimer;

namespace tr::qt_platform {

class QtMainLoop : public linux_platform::TableLoop {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Needs a QCoreApplication (or QApplication) on the calling thread, which becomes this loop's
    // thread. Destroy it on that thread too.
    QtMainLoop();
    ~QtMainLoop() override;

    // SerialQueue. Tasks also run while Qt runs a nested loop on this thread (a modal dialog, an
    // open menu), as the main queue does during a modal alert. Current on the loop's thread: its
    // tasks and also the widgets' handlers run there.
    bool isCurrent() const override;

    // EventLoop
    int run() override;
    void quit(int code) override;
    using EventLoop::quit;

private:
    // Loop thread: wakes the loop soon, or from another thread through the eventfd.
    void wake() override;
    // Loop thread: the eventfd or the timer fired.
    void wakeUp();
    void runDue();
    void armTimer();
    void syncNotifiers();

    const std::thread::id m_thread;

    // Loop thread only.
    std::unique_ptr<QObject> m_context;
    QSocketNotifier* m_wakeNotifier = nullptr;
    QTimer* m_timer = nullptr;
    std::map<ObserverId, QSocketNotifier*> m_notifiers;
    QEventLoop* m_running = nullptr;
};

} // namespace tr::qt_platform
