#include "platform/linux/system/LoopBus.h"

#include <utility>

#include "core/TRQueueChecker.h"

namespace tr::linux_platform {

void LoopBus::serve(sd_bus* bus, std::function<void()> first, std::function<void(int error)> lost,
                    std::initializer_list<sd_bus_slot**> slots) {
    close();
    m_bus = bus;
    m_lost = std::move(lost);
    m_slots.assign(slots.begin(), slots.end());
    m_watch = m_loop.watchReadable(sd_bus_get_fd(m_bus), [this] { process(); });
    m_loop.async(m_weakFactory.guard([this, first = std::move(first)] {
        if (m_bus) {
            if (first) {
                first();
            }
            process();
        }
    }));
}

void LoopBus::process() {
    TR_DCHECK_ON_QUEUE(m_loop);
    while (m_bus) {
        int r = sd_bus_process(m_bus, nullptr);
        if (r == 0) {
            return;
        }
        if (r < 0) {
            // A dead descriptor is not watched any longer.
            auto lost = std::move(m_lost);
            close();
            if (lost) {
                lost(-r);
            }
            return;
        }
    }
}

void LoopBus::close(std::initializer_list<sd_bus_slot**> slots) {
    if (m_watch) {
        m_loop.unwatch(m_watch);
        m_watch = 0;
    }
    m_weakFactory.invalidateWeakPtrs();
    auto release = [](sd_bus_slot** slot) {
        if (slot && *slot) {
            *slot = sd_bus_slot_unref(*slot);
        }
    };
    for (sd_bus_slot** slot : m_slots) {
        release(slot);
    }
    for (sd_bus_slot** slot : slots) {
        release(slot);
    }
    m_slots.clear();
    if (m_bus) {
        m_bus = sd_bus_flush_close_unref(m_bus);
    }
}

} // namespace tr::linux_platform
