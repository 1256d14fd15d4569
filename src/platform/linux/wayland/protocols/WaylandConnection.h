#pragma once
// One connection to the user's Wayland compositor, with the globals its registry announced.
//
// It is used in one of two ways, never both:
// - attached to an EventLoop: its socket is watched on that loop and events are dispatched there
//   as they come (the idle monitor), so every listener runs on the loop's thread;
// - driven by one caller at a time through roundtrip()/dispatchUntil(), which wait on the socket
//   with a time limit (the screen copy, called from the focus sensor's queue).
//
// A compositor that goes away leaves the connection broken: isBroken() turns true, the loop
// watch ends, and every wait returns false at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace tr::linux_platform {

class EventLoop;

class WaylandConnection {
public:
    struct Global {
        std::uint32_t name = 0;
        std::string interface;
        std::uint32_t version = 0;
    };

    // Connects to `displayName` (nullptr: $WAYLAND_DISPLAY, else "wayland-0", in
    // $XDG_RUNTIME_DIR; an absolute path works too) and reads the registry's globals. Nothing
    // when no compositor answers within `timeout`.
    static std::unique_ptr<WaylandConnection>
    connect(const char* displayName = nullptr, std::chrono::milliseconds timeout = std::chrono::seconds(2));
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* display() const { return m_display; }
    const std::vector<Global>& globals() const { return m_globals; }
    // The first global of that interface, if announced.
    std::optional<Global> global(std::string_view interface) const;
    // Every global of that interface (outputs, seats).
    std::vector<Global> globalsOf(std::string_view interface) const;
    // Binds `global` at the lower of its version and `maxVersion`.
    void* bind(const Global& global, const wl_interface* interface, std::uint32_t maxVersion);

    // Waits until every request sent so far was answered; false on timeout or a broken connection.
    bool roundtrip(std::chrono::milliseconds timeout);
    // Dispatches events until `done()` holds; false on timeout or a broken connection.
    bool dispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Sends what is queued. False when the connection broke.
    bool flush();

    // Watches the socket on `loop` and dispatches there. `onBroken` runs (on the loop) once when
    // the compositor goes away.
    void attach(EventLoop& loop, std::function<void()> onBroken = {});
    bool isBroken() const;

private:
    explicit WaylandConnection(wl_display* display);
    void readOnLoop();
    void markBroken();

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    std::vector<Global> m_globals;
    EventLoop* m_loop = nullptr;
    ObserverId m_watch = 0;
    std::function<void()> m_onBroken;
    std::atomic<bool> m_broken{false};

    friend struct WaylandRegistryListener;
};

} // namespace tr::linux_platform
