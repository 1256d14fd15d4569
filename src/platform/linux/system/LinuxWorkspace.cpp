#include "platform/linux/system/LinuxWorkspace.h"

#include "platform/linux/system/OpenWithDesktop.h"
#include "platform/linux/system/SystemNames.h"

namespace tr::linux_platform {

LinuxWorkspace::LinuxWorkspace(EventLoop& loop, std::shared_ptr<WindowDirectory> windows)
    : m_directory(std::move(windows)), m_sleep(loop) {}

std::optional<RunningApplication> LinuxWorkspace::frontmostApplication() {
    auto facts = m_directory ? m_directory->activeWindow() : std::nullopt;
    if (!facts) {
        return std::nullopt;
    }
    RunningApplication app;
    app.processIdentifier = facts->processIdentifier;
    app.localizedName = facts->displayName;
    app.bundleURL = facts->bundleURL;
    app.executableURL = facts->executableURL;
    return app;
}

ObserverId LinuxWorkspace::addSleepWakeObserver(SleepTask willSleep, Task didWake) {
    return m_sleep.addObserver(std::move(willSleep), std::move(didWake));
}

void LinuxWorkspace::removeSleepWakeObserver(ObserverId id) {
    m_sleep.removeObserver(id);
}

ObserverId LinuxWorkspace::addFrontmostChangeObserver(Task changed) {
    std::lock_guard lock(m_changeMutex);
    if (!m_watchTried) {
        m_watchTried = true;
        m_watching = watchFrontmostChanges();
    }
    if (!m_watching) {
        return 0;
    }
    ObserverId id = m_nextChangeObserver++;
    m_changeObservers.emplace_back(id, std::move(changed));
    return id;
}

void LinuxWorkspace::removeFrontmostChangeObserver(ObserverId id) {
    std::lock_guard lock(m_changeMutex);
    std::erase_if(m_changeObservers, [id](const auto& observer) { return observer.first == id; });
}

void LinuxWorkspace::frontmostChanged() {
    std::vector<std::pair<ObserverId, Task>> observers;
    {
        std::lock_guard lock(m_changeMutex);
        observers = m_changeObservers;
    }
    for (auto& [id, changed] : observers) {
        changed();
    }
}

bool LinuxWorkspace::openURL(const std::string& url) {
    return openWithDesktop(url);
}

std::optional<std::string> LinuxWorkspace::computerName() {
    return systemComputerName();
}

std::string LinuxWorkspace::fullUserName() {
    return systemFullUserName();
}

} // namespace tr::linux_platform
