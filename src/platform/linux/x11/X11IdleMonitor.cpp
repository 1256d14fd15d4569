#include "platform/linux/x11/X11IdleMonitor.h"

#include <xcb/screensaver.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <vector>

namespace tr::linux_platform {

namespace {
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
} // namespace

X11IdleMonitor::X11IdleMonitor(EventLoop& loop, const char* displayName) : m_loop(loop) {
    m_x11 = X11Connection::open(displayName);
    if (!m_x11) {
        return;
    }
    xcb_connection_t* c = m_x11->connection();
    const auto* saver = xcb_get_extension_data(c, &xcb_screensaver_id);
    m_hasScreenSaver = saver && saver->present;
    const auto* xinput = xcb_get_extension_data(c, &xcb_input_id);
    if (xinput && xinput->present) {
        std::unique_ptr<xcb_input_xi_query_version_reply_t, FreeDeleter> version(
            xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
        m_hasXInput2 = version && version->major_version >= 2;
        m_xinputOpcode = xinput->major_opcode;
    }
    m_watch = m_loop.watchReadable(xcb_get_file_descriptor(c), [this] { readEvents(); });
}

X11IdleMonitor::~X11IdleMonitor() {
    if (m_watch) {
        m_loop.unwatch(m_watch);
    }
}

std::int64_t X11IdleMonitor::systemIdleTime() {
    if (!m_x11 || !m_hasScreenSaver || !m_x11->isUsable()) {
        return -1;
    }
    xcb_connection_t* c = m_x11->connection();
    std::unique_ptr<xcb_screensaver_query_info_reply_t, FreeDeleter> info(
        xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, m_x11->root()), nullptr));
    if (!info) {
        return -1;
    }
    return static_cast<std::int64_t>(info->ms_since_user_input / 1000);
}

void X11IdleMonitor::selectRawEvents(bool on) {
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } select{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
             on ? uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_MOTION) : 0u};
    xcb_input_xi_select_events(m_x11->connection(), m_x11->root(), 1, &select.head);
    xcb_flush(m_x11->connection());
}

std::optional<ObserverId> X11IdleMonitor::addGlobalInputMonitor(Task handler) {
    if (!m_x11 || !m_hasXInput2 || !m_x11->isUsable()) {
        return std::nullopt;
    }
    std::lock_guard lock(m_mutex);
    if (m_monitors.empty()) {
        selectRawEvents(true);
    }
    ObserverId id = m_nextId++;
    m_monitors.emplace(id, std::make_shared<Task>(std::move(handler)));
    return id;
}

void X11IdleMonitor::removeMonitor(ObserverId id) {
    std::lock_guard lock(m_mutex);
    if (m_monitors.erase(id) && m_monitors.empty() && m_x11) {
        selectRawEvents(false);
    }
}

void X11IdleMonitor::readEvents() {
    xcb_connection_t* c = m_x11->connection();
    int inputs = 0;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        if ((event->response_type & 0x7F) == XCB_GE_GENERIC) {
            auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            if (ge->extension == m_xinputOpcode &&
                (ge->event_type == XCB_INPUT_RAW_KEY_PRESS || ge->event_type == XCB_INPUT_RAW_MOTION)) {
                ++inputs;
            }
        }
        std::free(event);
    }
    if (xcb_connection_has_error(c) && m_watch) {
        m_loop.unwatch(m_watch);
        m_watch = 0;
        return;
    }
    // One call per burst of input read together: a handler wants to know that the user is back,
    // not how many events came.
    if (inputs == 0) {
        return;
    }
    std::vector<std::pair<ObserverId, std::shared_ptr<Task>>> handlers;
    {
        std::lock_guard lock(m_mutex);
        handlers.assign(m_monitors.begin(), m_monitors.end());
    }
    callHandlers(m_mutex, m_monitors, handlers);
}

} // namespace tr::linux_platform
