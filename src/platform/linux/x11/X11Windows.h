#pragma once
// Facts about client windows: which one is active, whose it is, its title, and the stacking
// order. Shared by the workspace, the window capture and the scripts' host module.
//
// The active window and its facts are mirrored: the first look reads them (two batched round
// trips) and selects property-change events on the root and on that window; later looks only
// read the pending events and answer from the mirror until _NET_ACTIVE_WINDOW or one of the
// window's own properties (its process, class, title or desktop-entry hints) changes. An
// unchanged look costs no round trip.
#include <sys/types.h>
#include <xcb/xcb.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/base/WindowDirectory.h"
#include "platform/linux/x11/DesktopEntryIndex.h"
#include "platform/linux/x11/X11Connection.h"

namespace tr::linux_platform {

class X11Windows : public WindowDirectory {
public:
    // `connection` may be null (no display): every look then finds nothing.
    X11Windows(std::shared_ptr<X11Connection> connection, std::shared_ptr<DesktopEntryIndex> index);
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    const std::shared_ptr<X11Connection>& connection() const { return m_connection; }

    // The active window (_NET_ACTIVE_WINDOW) and its facts; nothing when there is none.
    std::optional<WindowFacts> activeWindow() override;
    // The frontmost client window of the application listed as `displayName`: the active window
    // when it is that application's, else the first of its windows in stacking order.
    std::optional<WindowFacts> frontWindowOfApplication(const std::string& displayName) override;
    // _NET_CLIENT_LIST_STACKING, front to back.
    std::vector<xcb_window_t> clientsFrontToBack();
    // The facts of several windows in one batch of requests (no mirror).
    std::vector<WindowFacts> factsOf(const std::vector<xcb_window_t>& windows);

    // Reads the pending events into the mirror, unless a look is under way (it reads them itself).
    // The main loop calls it when the active-window watch wakes, so that events do not pile up
    // while nobody looks. Its connection is read from the focus sensor's queue as well: a main loop
    // that waited on it for readable bytes would spin while a reply waits for that queue's thread.
    void drainEvents();

private:
    struct Cookies {
        xcb_get_property_cookie_t pid, wmClass, netName, name, gtkApplicationId, kdeDesktopFile;
    };
    Cookies requestFacts(xcb_window_t window);
    WindowFacts readFacts(xcb_window_t window, const Cookies& cookies);
    void resolveIdentity(WindowFacts& facts);
    // A title property as UTF-8 (UTF8_STRING, STRING in Latin-1, or COMPOUND_TEXT).
    std::optional<std::string> titleText(xcb_get_property_reply_t* reply) const;
    void drainEventsLocked();

    std::shared_ptr<X11Connection> m_connection;
    std::shared_ptr<DesktopEntryIndex> m_index;
    std::mutex m_mutex;
    bool m_activeKnown = false;
    std::optional<WindowFacts> m_active; // valid while m_activeKnown
    bool m_hasRes = false;
};

} // namespace tr::linux_platform
