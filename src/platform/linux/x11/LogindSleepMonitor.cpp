#include "platform/linux/x11/LogindSleepMonitor.h"

#include <systemd/sd-bus.h>

#include <vector>

#include "core/TRLog.h"

namespace tr::linux_platform {

LogindSleepMonitor::LogindSleepMonitor(MainLoop& loop) : m_loop(loop) {
    if (sd_bus_open_system(&m_bus) < 0) {
        m_bus = nullptr;
        TRLog("Idle Sensor", 0, "Cannot reach the system bus: sleep and wake will not be noticed.");
        return;
    }
    int r = sd_bus_match_signal(
        m_bus, &m_slot, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "PrepareForSleep",
        [](sd_bus_message* message, void* userdata, sd_bus_error*) -> int {
            int sleeping = 0;
            if (sd_bus_message_read(message, "b", &sleeping) >= 0) {
                static_cast<LogindSleepMonitor*>(userdata)->notify(sleeping != 0);
            }
            return 0;
        },
        this);
    if (r < 0) {
        TRLog("Idle Sensor", 0, "Cannot watch logind's PrepareForSleep: sleep and wake will not be noticed.");
        sd_bus_flush_close_unref(m_bus);
        m_bus = nullptr;
        return;
    }
    m_watch = m_loop.watchReadable(sd_bus_get_fd(m_bus), [this] { process(); });
    // Messages read while the match was set up wait in the bus's queue.
    m_loop.async([this] { process(); });
}

LogindSleepMonitor::~LogindSleepMonitor() {
    if (m_watch) {
        m_loop.unwatch(m_watch);
    }
    if (m_slot) {
        sd_bus_slot_unref(m_slot);
    }
    if (m_bus) {
        sd_bus_flush_close_unref(m_bus);
    }
}

void LogindSleepMonitor::process() {
    if (!m_bus) {
        return;
    }
    for (;;) {
        int r = sd_bus_process(m_bus, nullptr);
        if (r <= 0) {
            if (r < 0) {
                // The bus went away; stop watching a dead descriptor.
                m_loop.unwatch(m_watch);
                m_watch = 0;
                sd_bus_slot_unref(m_slot);
                m_slot = nullptr;
                sd_bus_flush_close_unref(m_bus);
                m_bus = nullptr;
            }
            return;
        }
    }
}

void LogindSleepMonitor::notify(bool sleeping) {
    std::vector<std::shared_ptr<Task>> callbacks;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, pair] : m_observers) {
            callbacks.push_back(sleeping ? pair.first : pair.second);
        }
    }
    for (auto& callback : callbacks) {
        if (*callback) {
            (*callback)();
        }
    }
}

ObserverId LogindSleepMonitor::addObserver(Task willSleep, Task didWake) {
    std::lock_guard lock(m_mutex);
    ObserverId id = m_nextId++;
    m_observers.emplace(id, std::make_pair(std::make_shared<Task>(std::move(willSleep)),
                                           std::make_shared<Task>(std::move(didWake))));
    return id;
}

void LogindSleepMonitor::removeObserver(ObserverId id) {
    std::lock_guard lock(m_mutex);
    m_observers.erase(id);
}

} // namespace tr::linux_platform
