#pragma once
// Sleep and wake from logind: the PrepareForSleep(b) signal of org.freedesktop.login1.Manager on
// the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set). Only signals sent by the owner of the name
// org.freedesktop.login1 count. The bus is read on the main loop.
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Types.h"
#include "platform/linux/base/MainLoop.h"

struct sd_bus;
struct sd_bus_slot;

namespace tr::linux_platform {

class LogindSleepMonitor {
public:
    explicit LogindSleepMonitor(MainLoop& loop);
    ~LogindSleepMonitor();
    LogindSleepMonitor(const LogindSleepMonitor&) = delete;
    LogindSleepMonitor& operator=(const LogindSleepMonitor&) = delete;

    // False when the system bus could not be reached (sleep and wake then go unnoticed).
    bool isConnected() const { return m_bus != nullptr; }

    // Both callbacks run on the main loop.
    ObserverId addObserver(Task willSleep, Task didWake);
    void removeObserver(ObserverId id);

private:
    void process();
    void notify(bool sleeping);

    MainLoop& m_loop;
    sd_bus* m_bus = nullptr;
    sd_bus_slot* m_slot = nullptr;
    ObserverId m_watch = 0;
    std::mutex m_mutex;
    std::map<ObserverId, std::pair<std::shared_ptr<Task>, std::shared_ptr<Task>>> m_observers;
    ObserverId m_nextId = 1;
};

} // namespace tr::linux_platform
