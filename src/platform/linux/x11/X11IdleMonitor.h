#pragma once
// Idle time from MIT-SCREEN-SAVER and a global input monitor from XInput2 raw key-press and
// motion events on the root window. Uses a connection of its own, read on the main loop. Raw
// events are selected only while at least one monitor is installed, so an active user does not
// wake the main loop.
//
// The X server makes raw motion events for pointers that move relatively (mice, touchpads) but
// not for absolute motion injected through XTEST (some remote desktops); such input still resets
// the idle time, so it is seen by the idle sensor's polls.
#include <map>
#include <memory>
#include <mutex>

#include "platform/IdleMonitor.h"
#include "platform/linux/base/Handlers.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/posix/EventLoop.h"

namespace tr::linux_platform {

class X11IdleMonitor : public IdleMonitor {
public:
    // `displayName` nullptr: $DISPLAY. Without a display, idle time reads -1 and no monitor can be
    // installed.
    explicit X11IdleMonitor(EventLoop& loop, const char* displayName = nullptr);
    ~X11IdleMonitor() override;

    std::int64_t systemIdleTime() override;
    std::optional<ObserverId> addGlobalInputMonitor(Task handler) override;
    void removeMonitor(ObserverId id) override;

private:
    void selectRawEvents(bool on);
    void readEvents();

    EventLoop& m_loop;
    std::shared_ptr<X11Connection> m_x11;
    bool m_hasScreenSaver = false;
    bool m_hasXInput2 = false;
    uint8_t m_xinputOpcode = 0;
    ObserverId m_watch = 0;
    std::mutex m_mutex;
    Handlers m_monitors;
    ObserverId m_nextId = 1;
};

} // namespace tr::linux_platform
