#pragma once
// An sd-bus connection served by an event loop: the loop watches the bus's descriptor and
// dispatches every message that arrives, so the handlers and replies registered on the bus run on
// the loop's thread.
//
// The owner opens the bus and sets up its matches on any thread, hands the bus over with serve(),
// and from then on uses it on the loop's thread only. close() may come from another thread: it
// waits for a dispatch that is running at that moment (the loop's unwatch does), then releases
// the owner's slots and the bus.
#include <systemd/sd-bus.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/TRWeakPtr.h"
#include "platform/posix/EventLoop.h"

namespace tr::linux_platform {

class LoopBus {
public:
    explicit LoopBus(EventLoop& loop) : m_loop(loop) {}
    ~LoopBus() { close(); }
    LoopBus(const LoopBus&) = delete;
    LoopBus& operator=(const LoopBus&) = delete;

    sd_bus* get() const { return m_bus; }
    explicit operator bool() const { return m_bus != nullptr; }

    // Takes `bus` (opened, matches set up) and serves it on the loop. `first` runs on the loop
    // before the first dispatch (messages read during the set-up wait in the bus's queue until
    // then), unless the bus is closed before. `lost` runs on the loop when the bus fails: by then
    // the bus is closed, together with the slots named here.
    void serve(sd_bus* bus, std::function<void()> first, std::function<void(int error)> lost,
               std::initializer_list<sd_bus_slot**> slots = {});

    // Dispatches every message waiting; on a failure closes the bus and calls `lost` with the
    // error number.
    void process();

    // Stops watching, releases the slots given to serve() and those named here, and closes the
    // bus, sending what is queued. Nothing happens when it is not open.
    void close(std::initializer_list<sd_bus_slot**> slots = {});

private:
    EventLoop& m_loop;
    sd_bus* m_bus = nullptr;
    ObserverId m_watch = 0;
    std::function<void(int error)> m_lost;
    std::vector<sd_bus_slot**> m_slots;
    // The first dispatch of a serve() is dropped when the bus is closed before it runs. Last member.
    TRWeakPtrFactory<LoopBus> m_weakFactory{this, m_loop};
};

} // namespace tr::linux_platform
