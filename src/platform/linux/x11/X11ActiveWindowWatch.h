#pragma once
// Tells, as the X server reports them, of changes of the active window, of its title and of the
// hints that name its desktop entry: property events for _NET_ACTIVE_WINDOW on the root window and
// for _NET_WM_NAME, WM_NAME, _GTK_APPLICATION_ID and _KDE_NET_WM_DESKTOP_FILE on the active window. It reads
// them on the main loop from a connection of its own, since whoever selects events on a connection must be
// the only one to read them (the window mirror's connection is read from the focus sensor's queue too).
#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/posix/EventLoop.h"
#include "platform/linux/x11/X11Connection.h"

namespace tr::linux_platform {

class X11ActiveWindowWatch {
public:
    // Calls `changed` on `loop` once for each batch of events that holds such a change, and
    // `eventsRead` (when given) after every batch, before `changed`. Without a connection to
    // `displayName` it never calls either (isWatching() is false).
    // A window manager sets _NET_ACTIVE_WINDOW to None between two windows (openbox does, a
    // millisecond before it names the next one): unless `noneIsAChange` (a session where None means
    // a window this connection cannot see took the focus), that step is not told, so the look comes
    // once, for the window that follows.
    X11ActiveWindowWatch(EventLoop& loop, const std::string& displayName, std::function<void()> changed,
                         std::function<void()> eventsRead = {}, bool noneIsAChange = true);
    ~X11ActiveWindowWatch();
    X11ActiveWindowWatch(const X11ActiveWindowWatch&) = delete;
    X11ActiveWindowWatch& operator=(const X11ActiveWindowWatch&) = delete;

    bool isWatching() const { return m_watch != 0; }

private:
    void readEvents();
    // Reads _NET_ACTIVE_WINDOW and moves the title watch to that window.
    void followActiveWindow();

    EventLoop& m_loop;
    std::function<void()> m_changed;
    std::function<void()> m_eventsRead;
    bool m_noneIsAChange;
    std::shared_ptr<X11Connection> m_connection;
    xcb_window_t m_active = XCB_WINDOW_NONE;
    ObserverId m_watch = 0;
};

} // namespace tr::linux_platform
