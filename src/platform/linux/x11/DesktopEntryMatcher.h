#pragma once
// Which desktop entry a window belongs to, found the way desktop shells find it (GNOME Shell's
// window tracker, KDE's task manager). The rules, in this order; the first that names an entry
// decides:
//
//   rule                  the window's clue                 the entry's key (case ignored)
//   GTK application id    _GTK_APPLICATION_ID               file name without ".desktop"
//   KDE desktop file      _KDE_NET_WM_DESKTOP_FILE          file name without ".desktop"
//   app id                the Wayland app id                file name without ".desktop"
//   StartupWMClass        WM_CLASS instance or class        StartupWMClass=
//   file name             WM_CLASS instance or class        file name without ".desktop"
//   file name, no prefix  WM_CLASS instance or class        the file name's last part after a
//                                                           reverse-DNS prefix ("org.xfce.")
//   program               the program the process runs      the program of Exec= or TryExec=
//
// A native Wayland window passes its app id as WM_CLASS too. When one rule names several entries
// (Emacs and "Emacs (Client)" both claim StartupWMClass=Emacs) the program decides, then an entry
// the menus show, then the one with fewer options on its command line, then the first found.
// Without any entry the window is its program's, named by its WM_CLASS.
//
// Programs are compared as keys: the resolved path of an executable, of the script an interpreter
// runs ("/usr/bin/python3 /usr/bin/tool" and "env A=1 tool" both run the tool), "flatpak:<app id>"
// for a Flatpak sandbox and "snap:<name>" for a snap.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tr::linux_platform {

struct DesktopEntry {
    std::string id;            // the file name without ".desktop": "org.xfce.mousepad"
    std::string name;          // Name=
    std::string fileURL;       // "file:///usr/share/applications/org.xfce.mousepad.desktop"
    std::string icon;          // Icon=: a theme icon name or an absolute path; may be empty
    std::string startupWMClass;
    std::vector<std::string> programs; // the program keys of Exec= and TryExec=
    std::size_t options = 0;           // Exec= arguments besides field codes such as %U
    bool noDisplay = false;            // NoDisplay=true: not listed in the desktop's menus
};

// What a window tells about its application. Empty texts are no clue.
struct WindowClues {
    std::string gtkApplicationId;
    std::string kdeDesktopFile;
    std::string appId;
    std::string wmInstance;
    std::string wmClass;
    std::vector<std::string> programs; // the program keys of the window's process
};

// The entry the first rule that matches names, with that rule's name (for tests and logs), or
// nothing. `entries` are in order of precedence.
struct DesktopEntryMatch {
    const DesktopEntry* entry = nullptr;
    const char* rule = nullptr;
};
DesktopEntryMatch matchDesktopEntry(const std::vector<DesktopEntry>& entries, const WindowClues& clues);

// The entry that runs `program` (a key as above), chosen among several as the matcher does; for a
// program the user picks by its file.
const DesktopEntry* desktopEntryForProgram(const std::vector<DesktopEntry>& entries, const std::string& program);

// Resolves a command's first word as the shell would find it (PATH) and follows links: the path
// of the file run, or nothing.
using ProgramResolver = std::function<std::optional<std::string>(const std::string& word)>;

// The words of an Exec= value, unquoted as desktop entries quote.
std::vector<std::string> execWords(const std::string& exec);

// The program keys of an entry's Exec= and TryExec= values (either may be empty), and how many
// options Exec= passes.
struct EntryPrograms {
    std::vector<std::string> programs;
    std::size_t options = 0;
};
EntryPrograms entryPrograms(const std::string& exec, const std::string& tryExec, const ProgramResolver& resolve);

// What /proc tells about a process.
struct ProcessFacts {
    std::optional<std::string> executable; // /proc/PID/exe, resolved
    std::vector<std::string> arguments;    // /proc/PID/cmdline
    std::string workingDirectory;          // /proc/PID/cwd, resolved
    std::optional<std::string> flatpakApplication; // [Application] name= of /.flatpak-info
};
// The program keys of a process: its script when an interpreter runs one, else its executable.
// `resolvePath` resolves a path (links followed), nothing when it names no file.
std::vector<std::string> processPrograms(const ProcessFacts& process,
                                         const std::function<std::optional<std::string>(const std::string&)>& resolvePath);

// Reads a running process's facts from /proc; empty facts when it is gone or not ours to read.
ProcessFacts readProcessFacts(pid_t pid);
// PATH of the environment (or the usual folders), links followed.
std::optional<std::string> resolveOnPath(const std::string& word);
// The path with links followed, when it names an existing file.
std::optional<std::string> resolvedFile(const std::string& path);

} // namespace tr::linux_platform
