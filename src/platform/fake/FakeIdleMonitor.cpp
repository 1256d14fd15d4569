#include "platform/fake/FakeIdleMonitor.h"

#include <algorithm>
#include <chrono>

namespace tr::fake {

FakeIdleMonitor::FakeIdleMonitor(const Clock& clock) : m_clock(clock), m_lastInput(clock.now()) {}

std::int64_t FakeIdleMonitor::systemIdleTime() {
    TimePoint now = m_clock.now();
    std::lock_guard lock(m_mutex);
    ++m_idleTimeCalls;
    if (!m_readable) {
        return -1;
    }
    return std::chrono::floor<std::chrono::seconds>(now - m_lastInput).count();
}

std::optional<ObserverId> FakeIdleMonitor::addGlobalInputMonitor(Task handler) {
    std::lock_guard lock(m_mutex);
    if (!m_monitorsAvailable) {
        return std::nullopt;
    }
    ObserverId id = m_nextId++;
    m_monitors.push_back({id, std::move(handler)});
    return id;
}

void FakeIdleMonitor::removeMonitor(ObserverId id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_monitors, [id](const Monitor& m) { return m.id == id; });
}

void FakeIdleMonitor::triggerInput() {
    TimePoint now = m_clock.now();
    std::vector<Monitor> monitors;
    {
        std::lock_guard lock(m_mutex);
        m_lastInput = now;
        monitors = m_monitors;
    }
    for (auto& m : monitors) {
        // A handler may remove its own monitor or others; removed ones are not called.
        bool installed;
        {
            std::lock_guard lock(m_mutex);
            installed = std::any_of(m_monitors.begin(), m_monitors.end(),
                                    [&](const Monitor& other) { return other.id == m.id; });
        }
        if (installed) {
            m.handler();
        }
    }
}

void FakeIdleMonitor::setIdleSeconds(double seconds) {
    TimePoint now = m_clock.now();
    std::lock_guard lock(m_mutex);
    m_lastInput =
        now - std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds));
}

void FakeIdleMonitor::setIdleTimeReadable(bool readable) {
    std::lock_guard lock(m_mutex);
    m_readable = readable;
}

void FakeIdleMonitor::setMonitorsAvailable(bool available) {
    std::lock_guard lock(m_mutex);
    m_monitorsAvailable = available;
}

std::size_t FakeIdleMonitor::installedMonitorCount() const {
    std::lock_guard lock(m_mutex);
    return m_monitors.size();
}

int FakeIdleMonitor::systemIdleTimeCallCount() const {
    std::lock_guard lock(m_mutex);
    return m_idleTimeCalls;
}

} // namespace tr::fake
