#include "app/DesktopBackend.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/TRLog.h"
#include "platform/linux/wayland/NativeWindowDirectory.h"
#include "platform/linux/wayland/WaylandWorkspace.h"
#include "platform/linux/wayland/gnome/GnomeShellExtension.h"
#include "platform/linux/wayland/gnome/GnomeWindowCapture.h"
#include "platform/linux/wayland/gnome/GnomeWindowSource.h"
#include "platform/linux/wayland/gnome/MutterIdleMonitor.h"
#include "platform/linux/wayland/kwin/KWinWindowCapture.h"
#include "platform/linux/wayland/kwin/KWinWindowSource.h"
#include "platform/linux/wayland/protocols/WaylandIdleMonitor.h"
#include "platform/linux/wayland/protocols/WlrForeignToplevelSource.h"
#include "platform/linux/wayland/protocols/WlrScreencopyCapture.h"
#include "platform/linux/wayland/sway/SwayWindowSource.h"
#include "platform/linux/x11/X11IdleMonitor.h"
#include "platform/linux/x11/X11WindowCapture.h"
#include "platform/linux/x11/X11Workspace.h"

namespace tr::linux_platform {

namespace {

constexpr const char* kLogDomain = "Focus Sensor";

// Whether this session has a Wayland display: $WAYLAND_DISPLAY names a socket that is there
// (absolute, or in $XDG_RUNTIME_DIR). Without the variable libwayland would still try "wayland-0",
// which in an X11 session could be some other session's compositor. GNOME Shell and KWin run X11
// sessions too; there X11 sees every window and is kept.
bool waylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display) {
        return false;
    }
    std::string path = display;
    if (path.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) {
            return false;
        }
        path = std::string(runtime) + "/" + path;
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The first Wayland desktop that answers with its windows; null when none does. sway's own
// socket first (it gives process ids and places), then KWin on the session bus; other wlroots
// compositors last, through the foreign-toplevel protocol (neither ids nor places).
std::shared_ptr<NativeWindowSource> probeNativeWindows(EventLoop& loop, const AppBundle& bundle) {
    // KWin runs X11 sessions too, and i3 on X11 speaks sway's IPC: there X11 sees every window,
    // and is kept.
    if (!waylandSession()) {
        return nullptr;
    }
    if (auto sway = SwayWindowSource::connect(loop)) {
        return sway;
    }
    if (auto script = bundle.pathForResource("tavrin-x-focus", "js", "kwin")) {
        if (auto kwin = KWinWindowSource::connect(loop, *script)) {
            return kwin;
        }
    }
    if (auto wlroots = WlrForeignToplevelSource::connect(loop)) {
        return wlroots;
    }
    return nullptr;
}

// A capture by the desktop's own route for the windows of `source`; null when it has none.
std::shared_ptr<WindowCapture> probeNativeCapture(const std::shared_ptr<NativeWindowSource>& source,
                                                  const std::shared_ptr<NativeWindowDirectory>& windows) {
    auto displayName = [windows](const NativeWindow& window) { return windows->factsOf(window).displayName; };
    if (std::dynamic_pointer_cast<KWinWindowSource>(source)) {
        return std::make_shared<KWinWindowCapture>(source, displayName);
    }
    return WlrScreencopyCapture::connect(source, displayName);
}

// --- GNOME Shell ---------------------------------------------------------------------------------

struct GnomeDesktop {
    // The Shell's windows through our extension: set in a Wayland session where it runs.
    std::shared_ptr<GnomeWindowSource> windows;
    // Mutter's idle monitor, wherever the Shell runs (Wayland or X11).
    std::shared_ptr<MutterIdleMonitor> idle;
    std::string notice;
};

// GNOME Shell on the session bus: turns our extension on where it is off (once, at start) and
// takes the windows from it when it runs in a Wayland session. Nothing when no Shell answers.
GnomeDesktop probeGnome(EventLoop& loop, bool seesX11) {
    GnomeDesktop gnome;
    auto source = GnomeWindowSource::connect(loop);
    if (!source) {
        return gnome;
    }
    GnomeExtensionStatus status = GnomeShellExtension::ensureEnabled(UserPaths::current(), seesX11);
    gnome.notice = status.notice;
    if (waylandSession() && (status.running || source->extensionRunning())) {
        gnome.windows = std::move(source);
    } else {
        // The source must go on the loop's thread: this is it.
        source.reset();
    }
    gnome.idle = MutterIdleMonitor::connect(loop);
    return gnome;
}

// -------------------------------------------------------------------------------------------------

} // namespace

DesktopBackend chooseDesktopBackend(EventLoop& loop, const AppBundle& bundle,
                                    std::shared_ptr<DesktopEntryIndex> entries,
                                    std::shared_ptr<X11Windows> x11) {
    DesktopBackend backend;
    GnomeDesktop gnome = probeGnome(loop, x11 && x11->connection());
    backend.notice = gnome.notice;
    std::shared_ptr<NativeWindowSource> source = gnome.windows;
    if (!source) {
        source = probeNativeWindows(loop, bundle);
    }
    if (source) {
        auto windows = std::make_shared<NativeWindowDirectory>(source, entries, x11);
        backend.windows = windows;
        backend.workspace = std::make_shared<WaylandWorkspace>(loop, windows);
        backend.windowCapture = gnome.windows ? std::make_shared<GnomeWindowCapture>(gnome.windows, windows)
                                              : probeNativeCapture(source, windows);
        backend.description = source->desktopName();
    } else {
        backend.windows = x11;
        auto workspace = std::make_shared<X11Workspace>(loop, x11);
        // A Wayland session seen through XWayland alone: the user learns which windows are missed
        // (GNOME's notice says so already, with what to do about it).
        if (backend.notice.empty() && workspace->displaySession().hasUnseenWindows() && x11 &&
            x11->connection()) {
            backend.notice = workspace->displaySession().summary;
        }
        backend.workspace = std::move(workspace);
        backend.description = "X11";
    }
    // Idle time from the compositor wherever it tells; X11's idle time stops at native windows.
    std::string idle = "Mutter";
    backend.idleMonitor = gnome.idle;
    if (!backend.idleMonitor && waylandSession()) {
        backend.idleMonitor = WaylandIdleMonitor::connect(loop);
        idle = "Wayland idle notification";
    }
    if (!backend.idleMonitor) {
        backend.idleMonitor = std::make_shared<X11IdleMonitor>(loop);
        idle = "X11";
    }
    std::string screenshots = "the desktop";
    if (!backend.windowCapture) {
        backend.windowCapture = std::make_shared<X11WindowCapture>(x11);
        screenshots = "X11";
    }
    backend.description += ", idle time from " + idle + ", screenshots from " + screenshots;
    TRLog(kLogDomain, kTRLogInfo, "Windows seen through %@.", backend.description.c_str());
    return backend;
}

} // namespace tr::linux_platform
