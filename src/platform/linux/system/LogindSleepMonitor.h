#pragma once
// Sleep and wake from logind: the PrepareForSleep(b) signal of org.freedesktop.login1.Manager on
// the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set). Only signals sent by the owner of the name
// org.freedesktop.login1 count. The bus is read on the main loop.
//
// While awake it holds a sleep delay lock (Inhibit with what "sleep" and mode "delay"), so that
// logind waits for it before suspending: PrepareForSleep(true) calls every sleep observer and the
// lock is released once all of them reported done, or after a bound at the latest (logind itself
// gives up on a delay lock after InhibitDelayMaxSec, 5 seconds by default). PrepareForSleep(false)
// calls the wake observers and takes the lock again.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/TRWeakPtr.h"
#include "platform/Types.h"
#include "platform/Workspace.h"
#include "platform/linux/system/LoopBus.h"
#include "platform/posix/EventLoop.h"

namespace tr::linux_platform {

class LogindSleepMonitor {
public:
    // The longest wait for the sleep observers' reports before the lock is released anyway.
    static constexpr std::chrono::milliseconds kDefaultSleepDelayBound{3000};

    // `loop` must outlive every `done` handed to a sleep observer.
    explicit LogindSleepMonitor(EventLoop& loop,
                                std::chrono::milliseconds sleepDelayBound = kDefaultSleepDelayBound);
    ~LogindSleepMonitor();
    LogindSleepMonitor(const LogindSleepMonitor&) = delete;
    LogindSleepMonitor& operator=(const LogindSleepMonitor&) = delete;

    // False when the system bus could not be reached (sleep and wake then go unnoticed).
    bool isConnected() const { return bool(m_bus); }

    // Whether the delay lock is held now (main loop only).
    bool holdsSleepLock() const { return m_lockFd >= 0; }

    // Both callbacks run on the main loop; `done` may be called from any thread.
    ObserverId addObserver(SleepTask willSleep, Task didWake);
    void removeObserver(ObserverId id);

private:
    // The bus callbacks (defined with the sd-bus types in the source).
    friend struct LogindCallbacks;

    void willSleep();
    void didWake();
    // Asks logind for the delay lock unless it is held or asked for (main loop).
    void takeLock();
    void releaseLock();
    // A sleep observer's report for sleep number `sleep` (main loop).
    void sleepReported(std::uint64_t sleep);
    void endSleepWait();

    EventLoop& m_loop;
    std::chrono::milliseconds m_sleepDelayBound;
    sd_bus_slot* m_slot = nullptr;
    LoopBus m_bus;

    // Main loop only: the lock's descriptor (-1 when none is held), the pending Inhibit call, and
    // the running sleep: its number, whether the system is between the two signals, and how many
    // reports are still missing while the lock waits for them.
    int m_lockFd = -1;
    sd_bus_slot* m_inhibitCall = nullptr;
    bool m_inhibitPending = false;
    std::uint64_t m_sleep = 0;
    bool m_sleeping = false;
    bool m_waitingForReports = false;
    std::size_t m_missingReports = 0;
    std::mutex m_mutex;
    std::map<ObserverId, std::pair<std::shared_ptr<SleepTask>, std::shared_ptr<Task>>> m_observers;
    ObserverId m_nextId = 1;
    // Delayed work, and reports from other threads once they have hopped to the loop, are dropped
    // once the monitor is gone. Last member.
    TRWeakPtrFactory<LogindSleepMonitor> m_weakFactory{this, m_loop};
};

} // namespace tr::linux_platform
