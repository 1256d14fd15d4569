#include "platform/linux/wayland/protocols/WaylandIdleMonitor.h"

#include <wayland-client.h>
#include <wayland/ext-idle-notify-v1-client-protocol.h>
#include <wayland/kde-idle-client-protocol.h>

#include <vector>

#include "core/TRLog.h"
#include "platform/linux/wayland/protocols/WaylandConnection.h"

namespace tr::linux_platform {

namespace {
constexpr ext_idle_notification_v1_listener kExtListener{
    [](void* data, ext_idle_notification_v1*) { static_cast<WaylandIdleMonitor*>(data)->idled(); },
    [](void* data, ext_idle_notification_v1*) { static_cast<WaylandIdleMonitor*>(data)->resumed(); }};
constexpr org_kde_kwin_idle_timeout_listener kKdeListener{
    [](void* data, org_kde_kwin_idle_timeout*) { static_cast<WaylandIdleMonitor*>(data)->idled(); },
    [](void* data, org_kde_kwin_idle_timeout*) { static_cast<WaylandIdleMonitor*>(data)->resumed(); }};
} // namespace

std::shared_ptr<WaylandIdleMonitor> WaylandIdleMonitor::connect(EventLoop& loop, const char* displayName) {
    auto connection = WaylandConnection::connect(displayName);
    if (!connection) {
        return nullptr;
    }
    auto seat = connection->global(wl_seat_interface.name);
    auto ext = connection->global(ext_idle_notifier_v1_interface.name);
    auto kde = connection->global(org_kde_kwin_idle_interface.name);
    if (!seat || (!ext && !kde)) {
        return nullptr;
    }
    std::shared_ptr<WaylandIdleMonitor> monitor(new WaylandIdleMonitor(loop, std::move(connection)));
    WaylandConnection& c = *monitor->m_connection;
    monitor->m_seat = static_cast<wl_seat*>(c.bind(*seat, &wl_seat_interface, 1));
    const auto timeout = static_cast<uint32_t>(kNotificationTimeout.count());
    if (ext) {
        monitor->m_protocol = "ext-idle-notify-v1";
        monitor->m_notifier =
            static_cast<ext_idle_notifier_v1*>(c.bind(*ext, &ext_idle_notifier_v1_interface, 1));
        monitor->m_notification =
            ext_idle_notifier_v1_get_idle_notification(monitor->m_notifier, timeout, monitor->m_seat);
        ext_idle_notification_v1_add_listener(monitor->m_notification, &kExtListener, monitor.get());
    } else {
        monitor->m_protocol = "org_kde_kwin_idle";
        monitor->m_kdeIdle = static_cast<org_kde_kwin_idle*>(c.bind(*kde, &org_kde_kwin_idle_interface, 1));
        monitor->m_kdeTimeout =
            org_kde_kwin_idle_get_idle_timeout(monitor->m_kdeIdle, monitor->m_seat, timeout);
        org_kde_kwin_idle_timeout_add_listener(monitor->m_kdeTimeout, &kKdeListener, monitor.get());
    }
    monitor->m_lastInput = std::chrono::steady_clock::now();
    // The loop owns the reading from here on; `this` outlives the watch (the destructor ends it).
    c.attach(loop, [raw = monitor.get()] { raw->broken(); });
    return monitor;
}

WaylandIdleMonitor::WaylandIdleMonitor(EventLoop& loop, std::unique_ptr<WaylandConnection> connection)
    : m_loop(loop), m_connection(std::move(connection)) {}

WaylandIdleMonitor::~WaylandIdleMonitor() {
    if (m_notification) {
        ext_idle_notification_v1_destroy(m_notification);
    }
    if (m_notifier) {
        ext_idle_notifier_v1_destroy(m_notifier);
    }
    if (m_kdeTimeout) {
        org_kde_kwin_idle_timeout_release(m_kdeTimeout);
    }
    if (m_kdeIdle) {
        org_kde_kwin_idle_destroy(m_kdeIdle);
    }
    if (m_seat) {
        wl_seat_destroy(m_seat);
    }
    m_connection->flush();
    m_connection.reset();
}

std::int64_t WaylandIdleMonitor::systemIdleTime() {
    std::lock_guard lock(m_mutex);
    if (m_broken) {
        return -1;
    }
    if (!m_idle) {
        // The compositor says idle after a second without input, so input came within the last
        // second.
        return 0;
    }
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_lastInput)
        .count();
}

std::optional<ObserverId> WaylandIdleMonitor::addGlobalInputMonitor(Task handler) {
    std::lock_guard lock(m_mutex);
    if (m_broken) {
        return std::nullopt;
    }
    ObserverId id = m_nextId++;
    m_monitors.emplace(id, std::make_shared<Task>(std::move(handler)));
    return id;
}

void WaylandIdleMonitor::removeMonitor(ObserverId id) {
    std::lock_guard lock(m_mutex);
    m_monitors.erase(id);
}

void WaylandIdleMonitor::idled() {
    std::lock_guard lock(m_mutex);
    m_idle = true;
    m_lastInput = std::chrono::steady_clock::now() - kNotificationTimeout;
}

void WaylandIdleMonitor::resumed() {
    std::vector<std::pair<ObserverId, std::shared_ptr<Task>>> handlers;
    {
        std::lock_guard lock(m_mutex);
        m_idle = false;
        m_lastInput = std::chrono::steady_clock::now();
        handlers.assign(m_monitors.begin(), m_monitors.end());
    }
    callHandlers(m_mutex, m_monitors, handlers);
}

void WaylandIdleMonitor::broken() {
    {
        std::lock_guard lock(m_mutex);
        m_broken = true;
        m_monitors.clear();
    }
    TRLog("Idle Sensor", kTRLogError,
          "The Wayland compositor closed our connection: idle time cannot be read any more.");
}

} // namespace tr::linux_platform
