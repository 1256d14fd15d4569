#pragma once
// One connection to the X server with the atoms and extensions the sensing code uses.
//
// libxcb serialises requests and replies itself, and everything this class holds is fixed after
// open(), so one instance may be used from several threads at once. Events are another matter:
// whoever selects events on a connection must also be the only one to read them, so the input
// monitor opens a connection of its own.
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tr::linux_platform {

class X11Connection {
public:
    struct Atoms {
        xcb_atom_t netActiveWindow = XCB_ATOM_NONE;
        xcb_atom_t netWmPid = XCB_ATOM_NONE;
        xcb_atom_t netWmName = XCB_ATOM_NONE;
        xcb_atom_t netClientListStacking = XCB_ATOM_NONE;
        xcb_atom_t netWmState = XCB_ATOM_NONE;
        xcb_atom_t netWmStateHidden = XCB_ATOM_NONE;
        xcb_atom_t netWmCmS0 = XCB_ATOM_NONE; // _NET_WM_CM_S<screen>: owned by a compositing manager
        xcb_atom_t utf8String = XCB_ATOM_NONE;
        xcb_atom_t compoundText = XCB_ATOM_NONE;
        xcb_atom_t gtkApplicationId = XCB_ATOM_NONE;
        xcb_atom_t kdeNetWmDesktopFile = XCB_ATOM_NONE;
    };

    // Connects to `displayName` (nullptr: $DISPLAY); nullptr without a display. A Wayland desktop
    // may still show the windows: the X11 workspace says when nothing does (logNoX11DisplayOnce).
    static std::shared_ptr<X11Connection> open(const char* displayName = nullptr);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    const xcb_screen_t& screen() const { return *m_screen; }
    const Atoms& atoms() const { return m_atoms; }
    int screenNumber() const { return m_screenNumber; }
    // The display this connection was opened to ("$DISPLAY" when none was named), so that another
    // connection can be opened to the same one.
    const std::string& displayName() const { return m_displayName; }
    // False once the server closed the connection.
    bool isUsable() const { return xcb_connection_has_error(m_connection) == 0; }

    // Reads a property in full; nothing when it is absent or has another type (XCB_ATOM_ANY
    // accepts any type).
    static std::optional<std::string> propertyBytes(xcb_get_property_reply_t* reply);
    // The text of a string property (STRING or UTF8_STRING), nothing when it is absent.
    static std::optional<std::string> propertyText(xcb_get_property_reply_t* reply);
    // A request for a whole property (up to 64 KiB), for the batching callers.
    xcb_get_property_cookie_t requestProperty(xcb_window_t window, xcb_atom_t property,
                                              xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY) const;

private:
    X11Connection(xcb_connection_t* connection, int screenNumber, std::string displayName);
    xcb_connection_t* m_connection;
    int m_screenNumber;
    std::string m_displayName;
    xcb_screen_t* m_screen = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    Atoms m_atoms;
};

// Logs, once per process, that there is no X11 display to read the front window from (nullptr:
// $DISPLAY).
void logNoX11DisplayOnce(const char* displayName);

} // namespace tr::linux_platform
