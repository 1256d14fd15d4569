#pragma once
// User input for tests, in virtual time: the idle time grows with the clock from the last input
// the test triggered.
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Clock.h"
#include "platform/IdleMonitor.h"

namespace tr::fake {

class FakeIdleMonitor : public IdleMonitor {
public:
    // The last input happened at the clock's current time.
    explicit FakeIdleMonitor(const Clock& clock);

    // IdleMonitor: whole seconds since the last input, -1 while unreadable.
    std::int64_t systemIdleTime() override;
    std::optional<ObserverId> addGlobalInputMonitor(Task handler) override;
    void removeMonitor(ObserverId id) override;

    // Control surface.
    // A key press or mouse move now: resets the idle time and calls every installed monitor's
    // handler on the calling thread (tests treat it as the main queue).
    void triggerInput();
    // Makes the last input `seconds` ago without calling any monitor.
    void setIdleSeconds(double seconds);
    // While unreadable, systemIdleTime() answers -1.
    void setIdleTimeReadable(bool readable);
    // While false, addGlobalInputMonitor() installs nothing.
    void setMonitorsAvailable(bool available);
    std::size_t installedMonitorCount() const;
    int systemIdleTimeCallCount() const;

private:
    struct Monitor {
        ObserverId id;
        Task handler;
    };
    const Clock& m_clock;
    mutable std::mutex m_mutex;
    TimePoint m_lastInput;
    bool m_readable = true;
    bool m_monitorsAvailable = true;
    std::vector<Monitor> m_monitors;
    ObserverId m_nextId = 1;
    int m_idleTimeCalls = 0;
};

} // namespace tr::fake
