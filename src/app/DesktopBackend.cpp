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
#include "platform/linux/x11/X11IdleMonitor.h"
#include "platform/linux/x11/X11WindowCapture.h"
#include "platform/linux/x11/X11Workspace.h"

namespace tr::linux_platform {

namespace {

constexpr const char* kLogDomain = "Focus Sensor";

// The first Wayland desktop that answers with its windows; null when none does.
std::shared_ptr<NativeWindowSource> probeNativeWindows(EventLoop& /*loop*/) {
    return nullptr;
}

// --- GNOME Shell ---------------------------------------------------------------------------------

// Whether a Wayland compositor's socket is there to connect to ($WAYLAND_DISPLAY, by default
// wayland-0, in $XDG_RUNTIME_DIR unless absolute). GNOME Shell runs an X11 session too; there X11
// sees every window and is kept.
bool waylandSocketExists() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    std::string path = display && *display ? display : "wayland-0";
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

// Mutter's idle monitor is shared with no one, but its connect() hands out shared ownership.
class SharedIdleMonitor : public IdleMonitor {
public:
    explicit SharedIdleMonitor(std::shared_ptr<IdleMonitor> monitor) : m_monitor(std::move(monitor)) {}
    std::int64_t systemIdleTime() override { return m_monitor->systemIdleTime(); }
    std::optional<ObserverId> addGlobalInputMonitor(Task handler) override {
        return m_monitor->addGlobalInputMonitor(std::move(handler));
    }
    void removeMonitor(ObserverId id) override { m_monitor->removeMonitor(id); }

private:
    std::shared_ptr<IdleMonitor> m_monitor;
};

struct GnomeDesktop {
    // The Shell's windows through our extension: set in a Wayland session where it runs.
    std::shared_ptr<GnomeWindowSource> windows;
    // Mutter's idle monitor, wherever the Shell runs (Wayland or X11).
    std::shared_ptr<MutterIdleMonitor> idle;
    std::string notice;
};

// GNOME Shell on the session bus: turns our extension on where it is off (once, at start) and
// takes the windows from it when it runs in a Wayland session. Nothing when no Shell answers.
GnomeDesktop probeGnome(EventLoop& loop) {
    GnomeDesktop gnome;
    auto source = GnomeWindowSource::connect(loop);
    if (!source) {
        return gnome;
    }
    GnomeExtensionStatus status = GnomeShellExtension::ensureEnabled();
    gnome.notice = status.notice;
    if (waylandSocketExists() && (status.running || source->extensionRunning())) {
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

DesktopBackend chooseDesktopBackend(EventLoop& loop, std::shared_ptr<DesktopEntryIndex> entries,
                                    std::shared_ptr<X11Windows> x11) {
    DesktopBackend backend;
    GnomeDesktop gnome = probeGnome(loop);
    backend.notice = gnome.notice;
    std::shared_ptr<NativeWindowSource> source = gnome.windows;
    if (!source) {
        source = probeNativeWindows(loop);
    }
    if (source) {
        auto windows = std::make_shared<NativeWindowDirectory>(source, entries, x11);
        backend.windows = windows;
        backend.workspace = std::make_unique<WaylandWorkspace>(loop, windows);
        backend.description = source->desktopName();
        if (gnome.windows) {
            backend.windowCapture = std::make_unique<GnomeWindowCapture>(gnome.windows, windows);
            backend.description += " (screenshots: the Shell extension)";
        }
    } else {
        backend.windows = x11;
        backend.workspace = std::make_unique<X11Workspace>(loop, x11);
        backend.description = "X11";
    }
    if (gnome.idle) {
        backend.idleMonitor = std::make_unique<SharedIdleMonitor>(gnome.idle);
        backend.description += ", idle time from Mutter";
    }
    if (!backend.idleMonitor) {
        backend.idleMonitor = std::make_unique<X11IdleMonitor>(loop);
    }
    if (!backend.windowCapture) {
        backend.windowCapture = std::make_unique<X11WindowCapture>(x11);
    }
    TRLog(kLogDomain, kTRLogInfo, "Windows seen through %@.", backend.description.c_str());
    return backend;
}

} // namespace tr::linux_platform
