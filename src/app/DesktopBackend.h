#pragma once
// Which desktop the session runs, found by asking it (its sockets and D-Bus names, never by
// trusting XDG_CURRENT_DESKTOP), and the parts that see its windows and its user: the workspace,
// the idle monitor, the window capture and what the scripts read about windows.
//
// A Wayland desktop that tells us its windows (sway's IPC, our KWin script, our GNOME Shell
// extension) gives the workspace; its own idle protocol or service gives idle time; its own
// screenshot route the captures. What it does not offer falls back to X11, which sees XWayland
// windows only. Without any Wayland source the session is treated as X11, as before.
#include <memory>
#include <string>

#include "platform/AppBundle.h"
#include "platform/IdleMonitor.h"
#include "platform/WindowCapture.h"
#include "platform/Workspace.h"
#include "platform/linux/base/WindowDirectory.h"
#include "platform/linux/x11/DesktopEntryIndex.h"
#include "platform/linux/x11/X11Windows.h"
#include "platform/posix/EventLoop.h"

namespace tr::linux_platform {

struct DesktopBackend {
    std::shared_ptr<WindowDirectory> windows;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<IdleMonitor> idleMonitor;
    std::shared_ptr<WindowCapture> windowCapture;
    // What was found, for the log: "sway, idle time from Wayland idle notification, screenshots from
    // the desktop".
    std::string description;
    // What the user should know about how this desktop is seen (an extension to turn on, a login
    // needed), for the preferences window; empty when all is well.
    std::string notice;
};

// Probes the session; logs once which desktop was found and what it lacks. GNOME Shell: turns our
// extension on where it is off, which blocks for a moment (call this at start, before the sensors
// run). `x11` may have no connection (no X11 display); `bundle` holds the scripts a desktop loads
// (KWin's). Build and destroy the result on the loop's thread.
DesktopBackend chooseDesktopBackend(EventLoop& loop, const AppBundle& bundle,
                                    std::shared_ptr<DesktopEntryIndex> entries,
                                    std::shared_ptr<X11Windows> x11);

} // namespace tr::linux_platform
