#pragma once
// Which kind of graphical session the client runs in, and so what it can see of the user's work.
//
// Everything here is read over X11. In a Wayland session (GNOME, KDE, sway) DISPLAY names
// XWayland: only X11 applications' windows exist there, native Wayland windows are invisible, and
// while one of those has the focus XWayland's window manager clears _NET_ACTIVE_WINDOW.
#include <functional>
#include <optional>
#include <string>

namespace tr::linux_platform {

enum class DisplaySessionKind {
    X11,      // an X11 session: every window is seen
    XWayland, // a Wayland session with XWayland: X11 windows only
    Wayland,  // a Wayland session without XWayland: no window is seen
    None,     // no graphical session at all
};

struct DisplaySession {
    DisplaySessionKind kind = DisplaySessionKind::None;
    // For the user, in one or two sentences: what is recorded in this session and what is not.
    std::string summary;

    // True when some windows the user works in cannot be seen: in front of such a window the
    // client sees no active window at all.
    bool hasUnseenWindows() const {
        return kind == DisplaySessionKind::XWayland || kind == DisplaySessionKind::Wayland;
    }
};

// Decides from XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY, read through `variable` (nothing
// for an unset variable). XDG_SESSION_TYPE "x11" or "wayland" is taken as the session's own word;
// otherwise ("tty" after startx or a compositor started from the console, unset, ...) a
// WAYLAND_DISPLAY means a Wayland compositor runs.
DisplaySession detectDisplaySession(const std::function<std::optional<std::string>(const char*)>& variable);
// The same from the process environment.
DisplaySession detectDisplaySession();

} // namespace tr::linux_platform
