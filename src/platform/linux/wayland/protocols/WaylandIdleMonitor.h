#pragma once
// Idle time and the return from idle on Wayland compositors, through the compositor's idle
// notification: ext-idle-notify-v1 where it is offered (sway 1.8+, KWin 6, KWin 5.27 too), else
// KDE's older org_kde_kwin_idle (all that sway 1.7 in Debian 12 offers).
//
// Both protocols only say "no input for N ms" and "input again". We ask for N = 1 s on the first
// seat: when the compositor says idle at t, the last input was at t - 1 s; when it says resumed,
// the input is now. So the idle time is exact to the second once the user has been away for a
// second, and 0 while they are active. Until the first notification after we connected, the idle
// time counts from the moment we connected (the protocols do not say how long the user was away
// before).
//
// The compositor pushes both changes; nothing polls. The connection is read on the main loop,
// and every listener, monitor handler and state change runs there. systemIdleTime() may be called
// from any thread.
//
// When the compositor goes away the idle time reads -1 and no monitor can be installed.
//
// Destroy it on the loop's thread (or while the loop does not run): the connection it reads
// there goes with it.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/IdleMonitor.h"
#include "platform/linux/base/Handlers.h"
#include "platform/posix/EventLoop.h"

struct ext_idle_notifier_v1;
struct ext_idle_notification_v1;
struct org_kde_kwin_idle;
struct org_kde_kwin_idle_timeout;
struct wl_seat;

namespace tr::linux_platform {

class WaylandConnection;

class WaylandIdleMonitor : public IdleMonitor {
public:
    // The length of quiet the compositor is asked to report.
    static constexpr std::chrono::milliseconds kNotificationTimeout{1000};

    // Connects to the compositor (`displayName` as for WaylandConnection::connect) and asks for
    // idle notifications. Nothing when there is no compositor, no seat, or neither idle global.
    static std::shared_ptr<WaylandIdleMonitor> connect(EventLoop& loop, const char* displayName = nullptr);
    ~WaylandIdleMonitor() override;

    // "ext-idle-notify-v1" or "org_kde_kwin_idle": the protocol in use, for logs.
    const std::string& protocolName() const { return m_protocol; }

    std::int64_t systemIdleTime() override;
    // `handler` runs on the main loop each time the user comes back after at least a second
    // without input.
    std::optional<ObserverId> addGlobalInputMonitor(Task handler) override;
    void removeMonitor(ObserverId id) override;

    // Listener entry points (called by the protocol listeners on the loop).
    void idled();
    void resumed();

private:
    WaylandIdleMonitor(EventLoop& loop, std::unique_ptr<WaylandConnection> connection);
    void broken();

    EventLoop& m_loop;
    std::unique_ptr<WaylandConnection> m_connection;
    std::string m_protocol;
    wl_seat* m_seat = nullptr;
    ext_idle_notifier_v1* m_notifier = nullptr;
    ext_idle_notification_v1* m_notification = nullptr;
    org_kde_kwin_idle* m_kdeIdle = nullptr;
    org_kde_kwin_idle_timeout* m_kdeTimeout = nullptr;

    // Guards the state below (read from any thread, written on the loop).
    std::mutex m_mutex;
    bool m_broken = false;
    bool m_idle = false;
    // The last input we know of: the connect time, the last resume, or an idle notice - 1 s.
    std::chrono::steady_clock::time_point m_lastInput;
    Handlers m_monitors;
    ObserverId m_nextId = 1;
};

} // namespace tr::linux_platform
