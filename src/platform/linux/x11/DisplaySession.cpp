#include "platform/linux/x11/DisplaySession.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/TRUtils.h"

namespace tr::linux_platform {

DisplaySession detectDisplaySession(const std::function<std::optional<std::string>(const char*)>& variable) {
    auto nonEmpty = [&](const char* name) {
        auto value = variable(name);
        return value && !value->empty();
    };
    const std::string type = TRUtils::asciiLowercase(variable("XDG_SESSION_TYPE").value_or(""));
    const bool wayland = type == "wayland" || (type != "x11" && nonEmpty("WAYLAND_DISPLAY"));
    const bool display = nonEmpty("DISPLAY");

    DisplaySession session;
    if (wayland && display) {
        session.kind = DisplaySessionKind::XWayland;
        session.summary =
            "Wayland session: only X11 applications (running through XWayland) can be seen. Time in "
            "native Wayland windows is recorded for no application, their titles and screenshots are "
            "not taken, and typing in them may count as idle time.";
    } else if (wayland) {
        session.kind = DisplaySessionKind::Wayland;
        session.summary = "Wayland session without XWayland: no window can be seen, so focus changes, window "
                          "titles, screenshots and idle time are not recorded.";
    } else if (display) {
        session.kind = DisplaySessionKind::X11;
        session.summary = "X11 session: the front application, window titles, idle time and screenshots "
                          "are all recorded.";
    } else {
        session.kind = DisplaySessionKind::None;
        session.summary = "No graphical session: focus changes, window titles, screenshots and idle time "
                          "are not recorded.";
    }
    return session;
}

DisplaySession detectDisplaySession() {
    return detectDisplaySession([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) {
            return std::nullopt;
        }
        return std::string(value);
    });
}

} // namespace tr::linux_platform
