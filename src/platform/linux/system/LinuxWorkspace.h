#pragma once
// What every Linux desktop session shares, whichever window system shows the windows: sleep and
// wake from logind, URLs opened with xdg-open, the computer's and user's names, and the frontmost
// application from the active window's facts. X11Workspace and WaylandWorkspace add how they see
// the windows.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Workspace.h"
#include "platform/linux/base/WindowDirectory.h"
#include "platform/linux/system/LogindSleepMonitor.h"
#include "platform/posix/EventLoop.h"

namespace tr::linux_platform {

class LinuxWorkspace : public Workspace {
public:
    // `windows` may be null: there is then never a frontmost application.
    LinuxWorkspace(EventLoop& loop, std::shared_ptr<WindowDirectory> windows);

    std::optional<RunningApplication> frontmostApplication() override;
    ObserverId addSleepWakeObserver(SleepTask willSleep, Task didWake) override;
    void removeSleepWakeObserver(ObserverId id) override;
    // The first observer starts the watch (watchFrontmostChanges()); a workspace whose desktop
    // does not tell of changes returns 0 and keeps none.
    ObserverId addFrontmostChangeObserver(Task changed) override;
    void removeFrontmostChangeObserver(ObserverId id) override;
    bool openURL(const std::string& url) override;
    std::optional<std::string> computerName() override;
    std::string fullUserName() override;

protected:
    // Starts telling of changes in front through frontmostChanged(), on the main loop; false when
    // this desktop does not tell of them. Called once, for the first observer.
    virtual bool watchFrontmostChanges() { return false; }
    // Calls every frontmost-change observer (main loop).
    void frontmostChanged();

private:
    std::mutex m_changeMutex;
    std::vector<std::pair<ObserverId, Task>> m_changeObservers;
    ObserverId m_nextChangeObserver = 1;
    bool m_watchTried = false;
    bool m_watching = false;
    std::shared_ptr<WindowDirectory> m_directory;
    LogindSleepMonitor m_sleep;
};

} // namespace tr::linux_platform
