#pragma once
// Our GNOME Shell extension (installed with the program to share/gnome-shell/extensions/<uuid>),
// seen from the client: is it there, does it run, and turning it on.
//
// The Shell reads the extension folders when it starts. An extension the running Shell knows
// (listed by org.gnome.Shell.Extensions) can be turned on at once with EnableExtension; one
// installed after the Shell started is unknown to it until the next login on Wayland, so it is
// added to the org.gnome.shell enabled-extensions setting (through the gsettings tool) and loads
// then.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/paths/UserPaths.h"

namespace tr::linux_platform {

// The extension's uuid: its folder's name and metadata.json's "uuid".
inline constexpr const char* kGnomeExtensionUuid = "tavrin-x@example.org";

struct GnomeExtensionStatus {
    // org.gnome.Shell answers on the session bus.
    bool shellRunning = false;
    // The extension's metadata.json lies in one of the data folders, or the Shell knows it.
    bool installed = false;
    // The Shell runs the extension (now, or since this call turned it on).
    bool running = false;
    // This call turned the extension on (in the Shell or in the settings).
    bool enabledNow = false;
    // It is on in the settings but loads only when the user logs in again.
    bool needsLogin = false;
    // What the user should know, for the log and the preferences window; empty when all is well
    // or no Shell runs.
    std::string notice;
};

class GnomeShellExtension {
public:
    // Looks at the extension in the Shell on the session bus and turns it on where it is off.
    // Logs the notice (level 0) the first time in this process that there is one. Blocks on the
    // session bus and the gsettings tool for a moment: call it at start, before the sensors run.
    // `seesX11` tells whether an X11 display (XWayland) shows the session's X11 applications
    // meanwhile; the notice says what is seen until the extension runs.
    static GnomeExtensionStatus ensureEnabled(const UserPaths& paths = UserPaths::current(), bool seesX11 = true);

    // The data folders' extension folders that hold our metadata.json (data home first).
    static std::vector<std::string> installedFolders(const UserPaths& paths);

    // GVariant text of a string array ("['a', 'b']", "@as []") and back; nothing when `text` is
    // not such an array. Exposed for tests.
    static std::optional<std::vector<std::string>> parseStringArray(const std::string& text);
    static std::string formatStringArray(const std::vector<std::string>& strings);
};

} // namespace tr::linux_platform
