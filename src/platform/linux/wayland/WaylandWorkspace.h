#pragma once
// The desktop session on a Wayland desktop that tells us its windows (sway, KWin, GNOME Shell):
// the frontmost application from the desktop's own report of the focused window, sleep and wake
// from logind, URLs opened with xdg-open, and the computer's and user's names.
//
// Unlike X11 in a Wayland session, every window is seen here: no frontmost application means the
// desktop itself has the focus, and the last application keeps the time.
#include <memory>

#include "platform/Workspace.h"
#include "platform/linux/base/EventLoop.h"
#include "platform/linux/system/LogindSleepMonitor.h"
#include "platform/linux/wayland/NativeWindowDirectory.h"

namespace tr::linux_platform {

class WaylandWorkspace : public Workspace {
public:
    WaylandWorkspace(EventLoop& loop, std::shared_ptr<NativeWindowDirectory> windows);

    std::optional<RunningApplication> frontmostApplication() override;
    ObserverId addSleepWakeObserver(SleepTask willSleep, Task didWake) override;
    void removeSleepWakeObserver(ObserverId id) override;
    bool openURL(const std::string& url) override;
    std::optional<std::string> computerName() override;
    std::string fullUserName() override;

private:
    std::shared_ptr<NativeWindowDirectory> m_windows;
    LogindSleepMonitor m_sleep;
};

} // namespace tr::linux_platform
