#pragma once
// The desktop session on X11: the frontmost application from the active window, sleep and wake
// from logind, URLs opened with xdg-open, and the computer's and user's names.
#include <memory>

#include "platform/Workspace.h"
#include "platform/linux/base/MainLoop.h"
#include "platform/linux/x11/LogindSleepMonitor.h"
#include "platform/linux/x11/X11Windows.h"

namespace tr::linux_platform {

class X11Workspace : public Workspace {
public:
    // `windows` may have no connection (no display): there is then never a frontmost application.
    X11Workspace(MainLoop& loop, std::shared_ptr<X11Windows> windows);
    ~X11Workspace() override;

    std::optional<RunningApplication> frontmostApplication() override;
    ObserverId addSleepWakeObserver(SleepTask willSleep, Task didWake) override;
    void removeSleepWakeObserver(ObserverId id) override;
    bool openURL(const std::string& url) override;
    std::optional<std::string> computerName() override;
    std::string fullUserName() override;

private:
    MainLoop& m_loop;
    std::shared_ptr<X11Windows> m_windows;
    LogindSleepMonitor m_sleep;
    ObserverId m_eventWatch = 0;
};

} // namespace tr::linux_platform
