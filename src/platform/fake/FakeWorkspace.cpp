#include "platform/fake/FakeWorkspace.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace tr::fake {

std::optional<RunningApplication> FakeWorkspace::frontmostApplication() {
    std::lock_guard lock(m_mutex);
    ++m_frontmostCalls;
    return m_frontmost;
}

ObserverId FakeWorkspace::addSleepWakeObserver(SleepTask willSleep, Task didWake) {
    std::lock_guard lock(m_mutex);
    ObserverId id = m_nextId++;
    m_observers.push_back({id, std::move(willSleep), std::move(didWake)});
    return id;
}

void FakeWorkspace::removeSleepWakeObserver(ObserverId id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [id](const Observer& o) { return o.id == id; });
}

ObserverId FakeWorkspace::addFrontmostChangeObserver(Task changed) {
    std::lock_guard lock(m_mutex);
    ObserverId id = m_nextId++;
    m_changeObservers.emplace_back(id, std::move(changed));
    return id;
}

void FakeWorkspace::removeFrontmostChangeObserver(ObserverId id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_changeObservers, [id](const auto& o) { return o.first == id; });
}

void FakeWorkspace::triggerFrontmostChange() {
    std::vector<std::pair<ObserverId, Task>> observers;
    {
        std::lock_guard lock(m_mutex);
        observers = m_changeObservers;
    }
    for (auto& [id, changed] : observers) {
        changed();
    }
}

std::size_t FakeWorkspace::frontmostChangeObserverCount() const {
    std::lock_guard lock(m_mutex);
    return m_changeObservers.size();
}

bool FakeWorkspace::openURL(const std::string& url) {
    std::lock_guard lock(m_mutex);
    m_openedURLs.push_back(url);
    return m_openURLSucceeds;
}

std::optional<std::string> FakeWorkspace::computerName() {
    std::lock_guard lock(m_mutex);
    return m_computerName;
}

std::string FakeWorkspace::fullUserName() {
    std::lock_guard lock(m_mutex);
    return m_fullUserName;
}

void FakeWorkspace::setFrontmostApplication(std::optional<RunningApplication> application) {
    std::lock_guard lock(m_mutex);
    m_frontmost = std::move(application);
}

bool FakeWorkspace::frontmostMayBeUnseen() {
    std::lock_guard lock(m_mutex);
    return m_frontmostMayBeUnseen;
}

void FakeWorkspace::setFrontmostMayBeUnseen(bool unseen) {
    std::lock_guard lock(m_mutex);
    m_frontmostMayBeUnseen = unseen;
}

int FakeWorkspace::frontmostApplicationCallCount() const {
    std::lock_guard lock(m_mutex);
    return m_frontmostCalls;
}

void FakeWorkspace::triggerSleep() {
    std::vector<Observer> observers;
    std::uint64_t sleep = 0;
    {
        std::lock_guard lock(m_mutex);
        observers = m_observers;
        sleep = ++m_sleeps;
        m_pendingSleepReports = observers.size();
    }
    for (auto& o : observers) {
        auto reported = std::make_shared<std::atomic<bool>>(false);
        Task done = [this, sleep, reported] {
            if (!reported->exchange(true)) {
                reportSleepDone(sleep);
            }
        };
        if (o.willSleep) {
            o.willSleep(std::move(done));
        } else {
            done();
        }
    }
}

void FakeWorkspace::reportSleepDone(std::uint64_t sleep) {
    std::lock_guard lock(m_mutex);
    if (sleep == m_sleeps && m_pendingSleepReports > 0) {
        --m_pendingSleepReports;
    }
}

std::size_t FakeWorkspace::pendingSleepReports() const {
    std::lock_guard lock(m_mutex);
    return m_pendingSleepReports;
}

void FakeWorkspace::triggerWake() {
    std::vector<Observer> observers;
    {
        std::lock_guard lock(m_mutex);
        observers = m_observers;
    }
    for (auto& o : observers) {
        if (o.didWake) {
            o.didWake();
        }
    }
}

std::size_t FakeWorkspace::sleepWakeObserverCount() const {
    std::lock_guard lock(m_mutex);
    return m_observers.size();
}

void FakeWorkspace::setOpenURLSucceeds(bool succeeds) {
    std::lock_guard lock(m_mutex);
    m_openURLSucceeds = succeeds;
}

std::vector<std::string> FakeWorkspace::openedURLs() const {
    std::lock_guard lock(m_mutex);
    return m_openedURLs;
}

void FakeWorkspace::setComputerName(std::optional<std::string> name) {
    std::lock_guard lock(m_mutex);
    m_computerName = std::move(name);
}

void FakeWorkspace::setFullUserName(std::string name) {
    std::lock_guard lock(m_mutex);
    m_fullUserName = std::move(name);
}

} // namespace tr::fake
