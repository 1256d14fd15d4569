#pragma once
// Start at login as the XDG autostart rules have it: the program starts with the session while
// "<config home>/autostart/tavrin-x.desktop" exists. The entry is a copy of the installed desktop
// entry whose Exec= names the launcher by its absolute path, so the session finds the program
// also when its bin/ folder is not on the PATH.
//
// Threads: main thread only.
#include <optional>
#include <string>

#include "platform/LoginItem.h"
#include "platform/linux/paths/UserPaths.h"

namespace tr::linux_platform {

class XdgAutostart : public LoginItem {
public:
    static constexpr const char* kEntryFileName = "tavrin-x.desktop";

    // `installedEntry`: the desktop entry the install put into share/applications. `launcher`:
    // the program to start, when known.
    XdgAutostart(const UserPaths& paths, std::string installedEntry, std::optional<std::string> launcher);

    // For the bundle at `bundlePath` ("<prefix>/lib/orvella/Tavrin X"): the entry
    // "<prefix>/share/applications/tavrin-x.desktop" and the launcher "<prefix>/bin/tavrin-x".
    static XdgAutostart forBundle(const UserPaths& paths, const std::string& bundlePath);

    // "<config home>/autostart/tavrin-x.desktop", or nothing without a config home.
    const std::optional<std::string>& entryPath() const { return m_entryPath; }

    bool isEnabled() const override;
    bool setEnabled(bool enabled, std::string* error = nullptr) override;

    // The installed entry's text with Exec= naming `launcher` (quoted as desktop entries quote).
    static std::string autostartEntry(const std::string& installedEntry,
                                      const std::optional<std::string>& launcher);

private:
    std::optional<std::string> m_entryPath;
    std::string m_installedEntry;
    std::optional<std::string> m_launcher;
};

} // namespace tr::linux_platform
