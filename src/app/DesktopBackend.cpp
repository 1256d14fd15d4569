#include "app/DesktopBackend.h"

#include <cstdlib>

#include "core/TRLog.h"
#include "platform/linux/wayland/NativeWindowDirectory.h"
#include "platform/linux/wayland/WaylandWorkspace.h"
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

// Whether a Wayland display is named: without one, libwayland would still try "wayland-0", which
// in an X11 session could be some other session's compositor.
bool waylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display;
}

// The first Wayland desktop that answers with its windows; null when none does. sway's own
// socket first (it gives process ids and places), then KWin on the session bus; other wlroots
// compositors last, through the foreign-toplevel protocol (neither ids nor places).
std::shared_ptr<NativeWindowSource> probeNativeWindows(EventLoop& loop, const AppBundle& bundle) {
    if (auto sway = SwayWindowSource::connect(loop)) {
        return sway;
    }
    if (auto script = bundle.pathForResource("tavrin-x-focus", "js", "kwin")) {
        if (auto kwin = KWinWindowSource::connect(loop, *script)) {
            return kwin;
        }
    }
    if (waylandSession()) {
        if (auto wlroots = WlrForeignToplevelSource::connect(loop)) {
            return wlroots;
        }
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

} // namespace

DesktopBackend chooseDesktopBackend(EventLoop& loop, const AppBundle& bundle,
                                    std::shared_ptr<DesktopEntryIndex> entries,
                                    std::shared_ptr<X11Windows> x11) {
    DesktopBackend backend;
    if (auto source = probeNativeWindows(loop, bundle)) {
        auto windows = std::make_shared<NativeWindowDirectory>(source, entries, x11);
        backend.windows = windows;
        backend.workspace = std::make_shared<WaylandWorkspace>(loop, windows);
        backend.windowCapture = probeNativeCapture(source, windows);
        backend.description = source->desktopName();
    } else {
        backend.windows = x11;
        backend.workspace = std::make_shared<X11Workspace>(loop, x11);
        backend.description = "X11";
    }
    // Idle time from the compositor wherever it tells; X11's idle time stops at native windows.
    if (waylandSession()) {
        backend.idleMonitor = WaylandIdleMonitor::connect(loop);
    }
    std::string idle = "Wayland idle notification";
    if (!backend.idleMonitor) {
        backend.idleMonitor = std::make_shared<X11IdleMonitor>(loop);
        idle = "X11";
    }
    std::string screenshots = "the desktop";
    if (!backend.windowCapture) {
        backend.windowCapture = std::make_shared<X11WindowCapture>(x11);
        screenshots = "X11";
    }
    TRLog(kLogDomain, kTRLogInfo, "Windows seen through %@, idle time from %@, screenshots from %@.",
          backend.description.c_str(), idle.c_str(), screenshots.c_str());
    return backend;
}

} // namespace tr::linux_platform
