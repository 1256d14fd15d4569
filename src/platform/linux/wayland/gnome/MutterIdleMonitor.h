#pragma once
// Idle time and user input on GNOME (Wayland or X11) from Mutter's idle monitor on the session
// bus: org.gnome.Mutter.IdleMonitor at /org/gnome/Mutter/IdleMonitor/Core.
//
// systemIdleTime() asks GetIdletime (milliseconds) and gives whole seconds. The global input
// monitor is a user-active watch (AddUserActiveWatch): Mutter fires it once, on the first input
// after it was added, with WatchFired; the monitor then calls every handler on the main queue and
// arms the next watch. Nothing polls. Only WatchFired signals sent by the current owner of
// org.gnome.Mutter.IdleMonitor count; when Mutter restarts, the watch is armed again.
//
// The bus is read on the main loop; systemIdleTime() may be called from any thread (it waits
// for Mutter's answer). Destroy the monitor on the main loop, or after the loop stopped.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/TRWeakPtr.h"
#include "platform/IdleMonitor.h"
#include "platform/posix/EventLoop.h"

struct sd_bus;
struct sd_bus_slot;

namespace tr::linux_platform {

class MutterIdleMonitor : public IdleMonitor {
public:
    // The monitor over the session bus ($DBUS_SESSION_BUS_ADDRESS), or null when the bus cannot
    // be reached or Mutter's idle monitor does not answer GetIdletime.
    static std::shared_ptr<MutterIdleMonitor> connect(EventLoop& loop);

    ~MutterIdleMonitor() override;
    MutterIdleMonitor(const MutterIdleMonitor&) = delete;
    MutterIdleMonitor& operator=(const MutterIdleMonitor&) = delete;

    std::int64_t systemIdleTime() override;
    // Safe from any thread; the watch is armed on the main loop.
    std::optional<ObserverId> addGlobalInputMonitor(Task handler) override;
    void removeMonitor(ObserverId id) override;

private:
    friend struct MutterIdleCallbacks;
    MutterIdleMonitor(EventLoop& loop, sd_bus* bus, std::string owner);

    bool start();
    void process();
    void disconnect();
    // Arms a user-active watch when a handler wants one and none is armed or asked for; removes
    // the armed one when no handler is left (main loop, m_busMutex held).
    void updateWatch();
    void watchFired(std::uint32_t watch);
    void ownerChanged(const std::string& owner);

    EventLoop& m_loop;

    // Guarded by m_busMutex (the bus is used on the main loop and by systemIdleTime()): the
    // connection, its matches, Mutter's unique name, the armed watch (0 when none) and the
    // pending AddUserActiveWatch call.
    std::mutex m_busMutex;
    sd_bus* m_bus = nullptr;
    sd_bus_slot* m_firedMatch = nullptr;
    sd_bus_slot* m_ownerMatch = nullptr;
    sd_bus_slot* m_armCall = nullptr;
    ObserverId m_watch = 0;
    std::string m_owner;
    std::uint32_t m_activeWatch = 0;

    // Guarded by m_mutex: the input handlers. Lock order: m_busMutex before m_mutex.
    std::mutex m_mutex;
    std::map<ObserverId, std::shared_ptr<Task>> m_handlers;
    ObserverId m_nextId = 1;
    // Work queued on the loop is dropped once the monitor is gone. Last member.
    TRWeakPtrFactory<MutterIdleMonitor> m_weakFactory{this, m_loop};
};

} // namespace tr::linux_platform
