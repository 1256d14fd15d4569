#pragma once
// The program's main loop as the Linux parts see it: the main queue, its timers, and watches on
// file descriptors (the X11 connection, the system bus, the quit pipe), all run on the loop's
// thread. Two implementations: MainLoop (poll(2), no Qt) and the Qt one in platform/qt.
#include <functional>

#include "platform/SerialQueue.h"
#include "platform/TimerFactory.h"

namespace tr::linux_platform {

class EventLoop : public MainQueue, public TimerFactory {
public:
    // Calls `onReadable` on this loop whenever `fd` can be read, has hung up or has an error,
    // until unwatched (level-triggered: a callback that leaves data unread is called again).
    // Safe from any thread; returns an id for unwatch().
    virtual ObserverId watchReadable(int fd, std::function<void()> onReadable) = 0;
    // Stops the watch; its callback is not called again. Safe from any thread, also from inside
    // that callback.
    virtual void unwatch(ObserverId id) = 0;

    // Runs until quit(); returns the code given to quit(). Called on the loop's thread.
    virtual int run() = 0;
    // Makes run() return after the task running now. Safe from any thread. A quit() before run()
    // ends that run at once.
    virtual void quit(int code) = 0;
    void quit() { quit(0); }
};

} // namespace tr::linux_platform
