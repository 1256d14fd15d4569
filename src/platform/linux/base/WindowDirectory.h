#pragma once
// Facts about the windows in front, whichever window system shows them (X11, a Wayland
// compositor): the workspace and the scripts' host module read them through this interface.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tr::linux_platform {

struct WindowFacts {
    std::uint32_t window = 0;             // the X11 window; 0 for a native Wayland window
    pid_t processIdentifier = 0;          // the client's process; 0 when unknown
    std::string instanceName;             // WM_CLASS instance (Wayland: the app id); UTF-8
    std::string className;                // WM_CLASS class (Wayland: the app id); UTF-8
    std::string gtkApplicationId;         // _GTK_APPLICATION_ID; empty when none
    std::string kdeDesktopFile;           // _KDE_NET_WM_DESKTOP_FILE; empty when none
    std::string title;                    // UTF-8
    std::string displayName;              // the desktop entry's Name=, else the class name; empty when none
    std::optional<std::string> bundleURL; // the desktop entry's file URL, else the executable's
    std::optional<std::string> executableURL; // the file URL of the process's executable
};

class WindowDirectory {
public:
    virtual ~WindowDirectory() = default;
    // The active window and its facts; nothing when there is none. Safe from any thread.
    virtual std::optional<WindowFacts> activeWindow() = 0;
    // The frontmost window of the application listed as `displayName`: the active window when it
    // is that application's, else its most recently used or highest one. Safe from any thread.
    virtual std::optional<WindowFacts> frontWindowOfApplication(const std::string& displayName) = 0;
};

} // namespace tr::linux_platform
