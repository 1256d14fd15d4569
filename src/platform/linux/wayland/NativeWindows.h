#pragma once
// What a Wayland desktop tells us about its top-level windows. Each desktop family has its own
// source (sway's IPC, a KWin script, our GNOME Shell extension); the workspace, the window
// capture and the scripts' host module read them all through this one interface.
//
// A source keeps the state the compositor pushed to it and answers from that state: a look costs
// no round trip. It never polls; it learns of changes from the compositor's own events.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tr::linux_platform {

// A rectangle in the compositor's logical (layout) coordinates.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// One top-level window as the compositor reports it.
struct NativeWindow {
    // The compositor's own id of the window (sway's con_id, KWin's internalId, the Shell's window
    // id), as text; stable while the window lives.
    std::string id;
    // The client's process; 0 when unknown.
    pid_t processIdentifier = 0;
    // The Wayland app_id (KWin: desktopFileName; the Shell: the app's id without ".desktop");
    // empty when none.
    std::string appId;
    // The X11 WM_CLASS class and instance where known (XWayland clients, KWin's resourceClass and
    // resourceName); empty otherwise.
    std::string windowClass;
    std::string windowInstance;
    std::string title;
    // An X11 client shown through XWayland: the X11 facts of the window stay valid.
    bool xwayland = false;
    // Where it lies on the desktop, when the source knows.
    std::optional<WindowGeometry> geometry;
};

class NativeWindowSource {
public:
    virtual ~NativeWindowSource() = default;

    // The desktop's name for logs and notices: "sway", "KWin", "GNOME Shell".
    virtual std::string desktopName() const = 0;
    // The window that has the keyboard focus; nothing when none has (or none was reported yet).
    // Safe from any thread.
    virtual std::optional<NativeWindow> activeWindow() = 0;
    // Every top-level window the source knows, the most recently focused first. Safe from any
    // thread.
    virtual std::vector<NativeWindow> windows() = 0;
    // Calls `changed` on the main loop after the active window or its title changed (for watchers
    // that would otherwise have to look again and again). One observer is enough; a second call
    // replaces the first, an empty function removes it.
    virtual void setChangeHandler(std::function<void()> changed) = 0;
};

} // namespace tr::linux_platform
