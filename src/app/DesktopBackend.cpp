#include "app/DesktopBackend.h"

#include "core/TRLog.h"
#include "platform/linux/wayland/NativeWindowDirectory.h"
#include "platform/linux/wayland/WaylandWorkspace.h"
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

} // namespace

DesktopBackend chooseDesktopBackend(EventLoop& loop, std::shared_ptr<DesktopEntryIndex> entries,
                                    std::shared_ptr<X11Windows> x11) {
    DesktopBackend backend;
    if (auto source = probeNativeWindows(loop)) {
        auto windows = std::make_shared<NativeWindowDirectory>(source, entries, x11);
        backend.windows = windows;
        backend.workspace = std::make_unique<WaylandWorkspace>(loop, windows);
        backend.description = source->desktopName();
    } else {
        backend.windows = x11;
        backend.workspace = std::make_unique<X11Workspace>(loop, x11);
        backend.description = "X11";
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
