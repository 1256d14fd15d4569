#pragma once
// Finds the desktop entry (.desktop file) of an application from its window's WM_CLASS, to give
// the name the desktop lists it under and a stable identity (the entry's file URL).
//
// The index is read once, on first use, from the applications/ folders of $XDG_DATA_HOME and
// $XDG_DATA_DIRS (earlier folders win, as the desktop's menus do). Safe from any thread.
#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tr::linux_platform {

// The name the desktop lists an application under, and its identity.
struct ApplicationIdentity {
    std::string displayName;              // empty when nothing names it
    std::optional<std::string> bundleURL; // absent when neither entry nor executable is known
};

class DesktopEntryIndex {
public:
    struct Entry {
        std::string name;       // Name=
        std::string fileURL;    // "file:///usr/share/applications/chromium.desktop"
        std::string icon;       // Icon=: a theme icon name or an absolute path; may be empty
        bool noDisplay = false; // NoDisplay=true: not listed in the desktop's menus
    };

    // `dataDirectories` empty: the XDG folders of the environment.
    explicit DesktopEntryIndex(std::vector<std::string> dataDirectories = {});

    // The entry whose StartupWMClass= equals the window's class or instance name, else the entry
    // whose file name (without ".desktop", case-insensitive) is the class or instance name.
    std::optional<Entry> lookup(const std::string& wmClass, const std::string& wmInstance);

    // The application of a window of that class and instance, run by that process: the entry's
    // name and file URL, else the class (or instance) name and the executable's file URL. Wayland
    // desktops pass their app id as class and instance. The focus sensor and the preferences'
    // application list must agree on it.
    ApplicationIdentity identify(const std::string& wmClass, const std::string& wmInstance,
                                 pid_t processIdentifier);

    // Every entry once per file name (the one lookup() would find by that name), in file-name
    // order; for listing the installed applications.
    std::vector<Entry> entries();

    // The XDG data folders in order of precedence.
    static std::vector<std::string> xdgDataDirectories();

private:
    void buildLocked();
    std::vector<std::string> m_directories;
    std::mutex m_mutex;
    bool m_built = false;
    std::map<std::string, Entry> m_byStartupWMClass;
    std::map<std::string, Entry> m_byFileName; // lower-case base name without ".desktop"
};

// "file://" followed by the absolute path, percent-escaping what a URL may not hold.
std::string fileURLForPath(const std::string& absolutePath);

} // namespace tr::linux_platform
