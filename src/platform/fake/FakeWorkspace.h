#pragma once
// A desktop session for tests: the test sets the frontmost application and triggers sleep and
// wake; everything else is recorded or answered from settable values.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Workspace.h"

namespace tr::fake {

class FakeWorkspace : public Workspace {
public:
    // Workspace
    std::optional<RunningApplication> frontmostApplication() override;
    bool frontmostMayBeUnseen() override;
    ObserverId addSleepWakeObserver(SleepTask willSleep, Task didWake) override;
    void removeSleepWakeObserver(ObserverId id) override;
    ObserverId addFrontmostChangeObserver(Task changed) override;
    void removeFrontmostChangeObserver(ObserverId id) override;
    bool openURL(const std::string& url) override;
    std::optional<std::string> computerName() override;
    std::string fullUserName() override;

    // Control surface.
    void setFrontmostApplication(std::optional<RunningApplication> application);
    void setFrontmostMayBeUnseen(bool unseen);
    // How often frontmostApplication() was asked.
    int frontmostApplicationCallCount() const;
    // Calls every sleep (wake) observer on the calling thread, which tests treat as the main
    // queue. Each sleep observer gets a `done` that counts its report for this sleep.
    // Calls every frontmost-change observer on the calling thread (the main queue in tests), as a
    // desktop telling of a change does.
    void triggerFrontmostChange();
    std::size_t frontmostChangeObserverCount() const;
    void triggerSleep();
    void triggerWake();
    // How many observers called by the last triggerSleep() have not reported done yet (0 before
    // any sleep). A report from an earlier sleep, or a second one, does not count.
    std::size_t pendingSleepReports() const;
    std::size_t sleepWakeObserverCount() const;
    void setOpenURLSucceeds(bool succeeds);
    std::vector<std::string> openedURLs() const;
    void setComputerName(std::optional<std::string> name);
    void setFullUserName(std::string name);

private:
    struct Observer {
        ObserverId id;
        SleepTask willSleep;
        Task didWake;
    };
    void reportSleepDone(std::uint64_t sleep);
    mutable std::mutex m_mutex;
    std::optional<RunningApplication> m_frontmost;
    int m_frontmostCalls = 0;
    bool m_frontmostMayBeUnseen = false;
    std::vector<Observer> m_observers;
    std::vector<std::pair<ObserverId, Task>> m_changeObservers;
    ObserverId m_nextId = 1;
    std::uint64_t m_sleeps = 0;
    std::size_t m_pendingSleepReports = 0;
    bool m_openURLSucceeds = true;
    std::vector<std::string> m_openedURLs;
    std::optional<std::string> m_computerName = std::string("Test Computer");
    std::string m_fullUserName = "Test User";
};

} // namespace tr::fake
