#include "platform/linux/wayland/WaylandWorkspace.h"

#include "platform/linux/system/OpenWithDesktop.h"
#include "platform/linux/system/SystemNames.h"

namespace tr::linux_platform {

WaylandWorkspace::WaylandWorkspace(EventLoop& loop, std::shared_ptr<NativeWindowDirectory> windows)
    : m_windows(std::move(windows)), m_sleep(loop) {}

std::optional<RunningApplication> WaylandWorkspace::frontmostApplication() {
    auto facts = m_windows->activeWindow();
    if (!facts) {
        return std::nullopt;
    }
    RunningApplication app;
    app.processIdentifier = facts->processIdentifier;
    app.localizedName = facts->displayName;
    app.bundleURL = facts->bundleURL;
    return app;
}

ObserverId WaylandWorkspace::addSleepWakeObserver(SleepTask willSleep, Task didWake) {
    return m_sleep.addObserver(std::move(willSleep), std::move(didWake));
}

void WaylandWorkspace::removeSleepWakeObserver(ObserverId id) {
    m_sleep.removeObserver(id);
}

bool WaylandWorkspace::openURL(const std::string& url) {
    return openWithDesktop(url);
}

std::optional<std::string> WaylandWorkspace::computerName() {
    return systemComputerName();
}

std::string WaylandWorkspace::fullUserName() {
    return systemFullUserName();
}

} // namespace tr::linux_platform
