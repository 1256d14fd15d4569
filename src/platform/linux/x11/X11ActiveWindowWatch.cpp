#include "platform/linux/x11/X11ActiveWindowWatch.h"

#include <cstdlib>

namespace tr::linux_platform {

X11ActiveWindowWatch::X11ActiveWindowWatch(EventLoop& loop, const std::string& displayName,
                                           std::function<void()> changed, std::function<void()> eventsRead,
                                           bool noneIsAChange)
    : m_loop(loop), m_changed(std::move(changed)), m_eventsRead(std::move(eventsRead)),
      m_noneIsAChange(noneIsAChange),
      m_connection(X11Connection::open(displayName.c_str())) {
    if (!m_connection) {
        return;
    }
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection->connection(), m_connection->root(), XCB_CW_EVENT_MASK, &mask);
    followActiveWindow();
    m_watch =
        m_loop.watchReadable(xcb_get_file_descriptor(m_connection->connection()), [this] { readEvents(); });
}

X11ActiveWindowWatch::~X11ActiveWindowWatch() {
    if (m_watch) {
        m_loop.unwatch(m_watch);
    }
}

void X11ActiveWindowWatch::followActiveWindow() {
    xcb_connection_t* c = m_connection->connection();
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c,
        m_connection->requestProperty(m_connection->root(), m_connection->atoms().netActiveWindow,
                                      XCB_ATOM_WINDOW),
        nullptr);
    xcb_window_t window = XCB_WINDOW_NONE;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        window = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    if (window == m_active) {
        return;
    }
    // The window left behind stops sending its property events to this connection. It may be gone
    // already: the error that brings comes as an event and is dropped.
    uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    uint32_t properties = XCB_EVENT_MASK_PROPERTY_CHANGE;
    if (m_active != XCB_WINDOW_NONE) {
        xcb_change_window_attributes(c, m_active, XCB_CW_EVENT_MASK, &none);
    }
    if (window != XCB_WINDOW_NONE) {
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &properties);
    }
    xcb_flush(c);
    m_active = window;
}

void X11ActiveWindowWatch::readEvents() {
    xcb_connection_t* c = m_connection->connection();
    const auto& a = m_connection->atoms();
    bool told = false;
    for (;;) {
        bool activeChanged = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (notify->window == m_connection->root()) {
                    activeChanged = activeChanged || notify->atom == a.netActiveWindow;
                } else if (notify->window == m_active &&
                           (notify->atom == a.netWmName || notify->atom == XCB_ATOM_WM_NAME ||
                            // A GTK application names its entry once it is on the bus, maybe
                            // after its window came to the front.
                            notify->atom == a.gtkApplicationId || notify->atom == a.kdeNetWmDesktopFile)) {
                    told = true;
                }
            }
            std::free(event);
        }
        if (!activeChanged || !m_connection->isUsable()) {
            break;
        }
        // Events that come in while this waits for its reply stay in the connection's queue, not
        // in the socket: the next pass reads them.
        const xcb_window_t before = m_active;
        followActiveWindow();
        if (m_active != XCB_WINDOW_NONE || m_noneIsAChange) {
            told = true;
        } else if (before != XCB_WINDOW_NONE) {
            // A look now would find nothing in front and leave everything as it is; the title
            // events of the window left behind, read in this batch, are stale too.
            told = false;
        }
    }
    if (!m_connection->isUsable()) {
        m_loop.unwatch(m_watch);
        m_watch = 0;
        return;
    }
    if (m_eventsRead) {
        m_eventsRead();
    }
    if (told) {
        m_changed();
    }
}

} // namespace tr::linux_platform
