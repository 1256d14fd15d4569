#include "platform/linux/x11/X11Connection.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/TRLog.h"

namespace tr::linux_platform {

void logNoX11DisplayOnce(const char* displayName) {
    static std::once_flag once;
    std::call_once(once, [&] {
        std::string name = displayName ? displayName : (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        TRLog("Focus Sensor", kTRLogError,
              "No X11 display (DISPLAY is \"%@\"), and no Wayland desktop that reports its windows: the "
              "front window cannot be seen, so focus changes are not recorded.",
              name);
    });
}

std::shared_ptr<X11Connection> X11Connection::open(const char* displayName) {
    int screenNumber = 0;
    const char* name = displayName;
    if (!name) {
        name = std::getenv("DISPLAY");
    }
    if (!name || !*name) {
        return nullptr;
    }
    xcb_connection_t* connection = xcb_connect(name, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::shared_ptr<X11Connection>(new X11Connection(connection, screenNumber, name));
}

X11Connection::X11Connection(xcb_connection_t* connection, int screenNumber, std::string displayName)
    : m_connection(connection), m_screenNumber(screenNumber), m_displayName(std::move(displayName)) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem; ++i) {
        xcb_screen_next(&it);
    }
    m_screen = it.data;
    m_root = m_screen->root;

    // All atoms in one round trip.
    const std::string cmName = "_NET_WM_CM_S" + std::to_string(screenNumber);
    struct Wanted {
        const char* name;
        xcb_atom_t* slot;
    } wanted[] = {
        {"_NET_ACTIVE_WINDOW", &m_atoms.netActiveWindow},
        {"_NET_WM_PID", &m_atoms.netWmPid},
        {"_NET_WM_NAME", &m_atoms.netWmName},
        {"_NET_CLIENT_LIST_STACKING", &m_atoms.netClientListStacking},
        {"_NET_WM_STATE", &m_atoms.netWmState},
        {"_NET_WM_STATE_HIDDEN", &m_atoms.netWmStateHidden},
        {cmName.c_str(), &m_atoms.netWmCmS0},
        {"UTF8_STRING", &m_atoms.utf8String},
        {"COMPOUND_TEXT", &m_atoms.compoundText},
        {"_GTK_APPLICATION_ID", &m_atoms.gtkApplicationId},
        {"_KDE_NET_WM_DESKTOP_FILE", &m_atoms.kdeNetWmDesktopFile},
    };
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const auto& w : wanted) {
        cookies.push_back(xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(w.name)), w.name));
    }
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        if (auto* reply = xcb_intern_atom_reply(connection, cookies[i], nullptr)) {
            *wanted[i].slot = reply->atom;
            std::free(reply);
        }
    }
}

X11Connection::~X11Connection() {
    xcb_disconnect(m_connection);
}

xcb_get_property_cookie_t X11Connection::requestProperty(xcb_window_t window, xcb_atom_t property,
                                                         xcb_atom_t type) const {
    return xcb_get_property(m_connection, 0, window, property, type, 0, 16384);
}

std::optional<std::string> X11Connection::propertyBytes(xcb_get_property_reply_t* reply) {
    if (!reply || reply->type == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
    return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

std::optional<std::string> X11Connection::propertyText(xcb_get_property_reply_t* reply) {
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) {
        return std::nullopt;
    }
    return propertyBytes(reply);
}

} // namespace tr::linux_platform
