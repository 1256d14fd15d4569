#pragma once
// The desktop session on a Wayland desktop that tells us its windows (sway, KWin, GNOME Shell):
// the frontmost application from the desktop's own report of the focused window; sleep, URLs and
// names as in every Linux session.
//
// Unlike X11 in a Wayland session, every window is seen here: no frontmost application means the
// desktop itself has the focus, and the last application keeps the time. Changes in front are
// told of as the desktop reports them.
#include "platform/linux/system/LinuxWorkspace.h"
#include "platform/linux/wayland/NativeWindowDirectory.h"

namespace tr::linux_platform {

class WaylandWorkspace : public LinuxWorkspace {
public:
    WaylandWorkspace(EventLoop& loop, std::shared_ptr<NativeWindowDirectory> windows)
        : LinuxWorkspace(loop, windows), m_windows(std::move(windows)) {}
    ~WaylandWorkspace() override {
        if (m_watching) {
            m_windows->source()->setChangeHandler(nullptr);
        }
    }

protected:
    // The source hears of every change of the active window and its title from the desktop.
    bool watchFrontmostChanges() override {
        if (!m_windows || !m_windows->source()) {
            return false;
        }
        m_windows->source()->setChangeHandler([this] { frontmostChanged(); });
        m_watching = true;
        return true;
    }

private:
    std::shared_ptr<NativeWindowDirectory> m_windows;
    bool m_watching = false;
};

} // namespace tr::linux_platform
