#include "platform/linux/wayland/protocols/WaylandConnection.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/EventLoop.h"

namespace tr::linux_platform {

struct WaylandRegistryListener {
    static void global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
        static_cast<WaylandConnection*>(data)->m_globals.push_back({name, interface, version});
    }
    static void globalRemove(void* data, wl_registry*, uint32_t name) {
        auto& globals = static_cast<WaylandConnection*>(data)->m_globals;
        std::erase_if(globals, [name](const WaylandConnection::Global& g) { return g.name == name; });
    }
    static constexpr wl_registry_listener listener{global, globalRemove};
};

std::unique_ptr<WaylandConnection> WaylandConnection::connect(const char* displayName,
                                                              std::chrono::milliseconds timeout) {
    wl_display* display = wl_display_connect(displayName);
    if (!display) {
        return nullptr;
    }
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    connection->m_registry = wl_display_get_registry(display);
    wl_registry_add_listener(connection->m_registry, &WaylandRegistryListener::listener, connection.get());
    if (!connection->roundtrip(timeout)) {
        return nullptr;
    }
    return connection;
}

WaylandConnection::WaylandConnection(wl_display* display) : m_display(display) {}

WaylandConnection::~WaylandConnection() {
    if (m_watch) {
        m_loop->unwatch(m_watch);
    }
    if (m_registry) {
        wl_registry_destroy(m_registry);
    }
    wl_display_disconnect(m_display);
}

std::optional<WaylandConnection::Global> WaylandConnection::global(std::string_view interface) const {
    for (const auto& g : m_globals) {
        if (g.interface == interface) {
            return g;
        }
    }
    return std::nullopt;
}

std::vector<WaylandConnection::Global> WaylandConnection::globalsOf(std::string_view interface) const {
    std::vector<Global> found;
    std::copy_if(m_globals.begin(), m_globals.end(), std::back_inserter(found),
                 [&](const Global& g) { return g.interface == interface; });
    return found;
}

void* WaylandConnection::bind(const Global& global, const wl_interface* interface, std::uint32_t maxVersion) {
    return wl_registry_bind(m_registry, global.name, interface, std::min(global.version, maxVersion));
}

bool WaylandConnection::flush() {
    if (m_broken) {
        return false;
    }
    if (wl_display_flush(m_display) < 0 && errno != EAGAIN) {
        markBroken();
        return false;
    }
    return true;
}

bool WaylandConnection::roundtrip(std::chrono::milliseconds timeout) {
    bool done = false;
    static constexpr wl_callback_listener listener{
        [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback* callback = wl_display_sync(m_display);
    wl_callback_add_listener(callback, &listener, &done);
    bool answered = dispatchUntil([&] { return done; }, timeout);
    wl_callback_destroy(callback);
    return answered;
}

bool WaylandConnection::dispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (m_broken) {
            return false;
        }
        while (wl_display_prepare_read(m_display) != 0) {
            if (wl_display_dispatch_pending(m_display) < 0) {
                markBroken();
                return false;
            }
            if (done()) {
                return true;
            }
        }
        if (wl_display_flush(m_display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(m_display);
            markBroken();
            return false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            wl_display_cancel_read(m_display);
            return false;
        }
        pollfd fd{wl_display_get_fd(m_display), POLLIN, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready <= 0) {
            wl_display_cancel_read(m_display);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                markBroken();
            }
            return false;
        }
        if (wl_display_read_events(m_display) < 0 || wl_display_dispatch_pending(m_display) < 0) {
            markBroken();
            return false;
        }
    }
    return true;
}

void WaylandConnection::attach(EventLoop& loop, std::function<void()> onBroken) {
    m_loop = &loop;
    m_onBroken = std::move(onBroken);
    flush();
    m_watch = loop.watchReadable(wl_display_get_fd(m_display), [this] { readOnLoop(); });
}

bool WaylandConnection::isBroken() const {
    return m_broken;
}

void WaylandConnection::readOnLoop() {
    if (m_broken) {
        return;
    }
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0) {
            markBroken();
            return;
        }
    }
    if (wl_display_read_events(m_display) < 0 || wl_display_dispatch_pending(m_display) < 0) {
        markBroken();
        return;
    }
    flush();
}

void WaylandConnection::markBroken() {
    if (m_broken.exchange(true)) {
        return;
    }
    if (m_watch) {
        m_loop->unwatch(m_watch);
        m_watch = 0;
    }
    if (m_onBroken) {
        m_onBroken();
    }
}

} // namespace tr::linux_platform
