#pragma once
// The desktop session on a Wayland desktop that tells us its windows (sway, KWin, GNOME Shell):
// the frontmost application from the desktop's own report of the focused window; sleep, URLs and
// names as in every Linux session.
//
// Unlike X11 in a Wayland session, every window is seen here: no frontmost application means the
// desktop itself has the focus, and the last application keeps the time.
#include "platform/linux/system/LinuxWorkspace.h"
#include "platform/linux/wayland/NativeWindowDirectory.h"

namespace tr::linux_platform {

class WaylandWorkspace : public LinuxWorkspace {
public:
    WaylandWorkspace(EventLoop& loop, std::shared_ptr<NativeWindowDirectory> windows)
        : LinuxWorkspace(loop, std::move(windows)) {}
};

} // namespace tr::linux_platform
