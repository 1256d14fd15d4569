#pragma once
// The desktop entries (.desktop files) of the installed applications, and the entry a window
// belongs to: the name the desktop lists its application under and a stable identity (the
// entry's file URL, else the file URL of the program).
//
// The index is read once, on first use, from the applications/ folders of $XDG_DATA_HOME and
// $XDG_DATA_DIRS (earlier folders win, as the desktop's menus do). Safe from any thread.
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11/DesktopEntryMatcher.h"

namespace tr::linux_platform {

// The name the desktop lists an application under, and its identity.
struct ApplicationIdentity {
    std::string displayName;              // empty when nothing names it
    std::optional<std::string> bundleURL; // absent when neither entry nor program is known
    std::optional<std::string> executableURL; // /proc/PID/exe as a file URL; absent when unknown
};

class DesktopEntryIndex {
public:
    using Entry = DesktopEntry;
    using ProcessReader = std::function<ProcessFacts(pid_t)>;

    // `dataDirectories` empty: the XDG folders of the environment. `resolve` finds the programs of
    // Exec= (default: PATH), `readProcess` what /proc says about a window's process; both for tests.
    explicit DesktopEntryIndex(std::vector<std::string> dataDirectories = {}, ProgramResolver resolve = {},
                               ProcessReader readProcess = {});

    // The application of a window with these clues, run by that process: the entry's name and
    // file URL, else the window's class (or instance, or app id) and its program's file URL.
    // Wayland desktops pass their app id, and for a native window the app id as class and
    // instance too. The focus sensor and the preferences' application list must agree on it.
    ApplicationIdentity identify(WindowClues clues, pid_t processIdentifier);

    // The identity of the program at `path` as the user picks it by its file: the entry that runs
    // it, else its own file URL; nothing when it is no file.
    std::optional<std::string> identityForProgramFile(const std::string& path);

    // Every entry once per file name (the one the desktop would use), in order of precedence.
    std::vector<Entry> entries();

    // The XDG data folders in order of precedence.
    static std::vector<std::string> xdgDataDirectories();

private:
    void buildLocked();
    std::vector<std::string> m_directories;
    ProgramResolver m_resolve;
    ProcessReader m_readProcess;
    std::mutex m_mutex;
    bool m_built = false;
    std::vector<Entry> m_entries;
};

// "file://" followed by the absolute path, percent-escaping what a URL may not hold.
std::string fileURLForPath(const std::string& absolutePath);

} // namespace tr::linux_platform
