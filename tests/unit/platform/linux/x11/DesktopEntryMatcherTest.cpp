// Which desktop entry a window belongs to, over Debian's own entries: each rule on its own, the
// order of the rules where two would disagree, the program through wrappers and interpreters,
// and the name and identity of a window no entry claims.
#include "platform/linux/x11/DesktopEntryIndex.h"

#include <map>

#include <gtest/gtest.h>

namespace tr::linux_platform {
namespace {

const std::string kDebian = std::string(TR_DESKTOP_ENTRY_FIXTURES) + "/debian";
const std::string kWrapped = std::string(TR_DESKTOP_ENTRY_FIXTURES) + "/wrapped";

// What PATH and the links of a Debian 12 system with these packages give.
std::optional<std::string> debianProgram(const std::string& word) {
    static const std::map<std::string, std::string> programs = {
        {"mousepad", "/usr/bin/mousepad"},
        {"gedit", "/usr/bin/gedit"},
        {"gnome-text-editor", "/usr/bin/gnome-text-editor"},
        {"evince", "/usr/bin/evince"},
        {"evince-previewer", "/usr/bin/evince-previewer"},
        {"geany", "/usr/bin/geany"},
        {"libreoffice", "/usr/lib/libreoffice/program/soffice"},
        {"emacs", "/usr/bin/emacs-gtk"},
        {"/usr/bin/emacs", "/usr/bin/emacs-gtk"},
        {"sh", "/usr/bin/dash"},
        {"gimp-2.10", "/usr/bin/gimp-2.10"},
        {"inkscape", "/usr/bin/inkscape"},
        {"/usr/bin/thunderbird", "/usr/bin/thunderbird"},
        {"okular", "/usr/bin/okular"},
        {"kwrite", "/usr/bin/kwrite"},
        {"xterm", "/usr/bin/xterm"},
        {"uxterm", "/usr/bin/uxterm"},
        {"/usr/bin/python3.11", "/usr/bin/python3.11"},
        {"/usr/bin/python3", "/usr/bin/python3.11"},
        {"/usr/bin/flatpak", "/usr/bin/flatpak"},
        {"env", "/usr/bin/env"},
        {"backup-tool", "/usr/local/bin/backup-tool"},
        {"/opt/tool/tool.py", "/opt/tool/tool.py"},
        {"/home/ann/tool.py", "/opt/tool/tool.py"}, // a link to the installed script
    };
    auto it = programs.find(word);
    return it == programs.end() ? std::nullopt : std::optional(it->second);
}

struct Case {
    const char* what;
    WindowClues clues;
    ProcessFacts process;
    const char* entry; // the entry's file in the fixture, or nullptr: none
    const char* name;
    const char* identity; // without an entry: the program's URL
};

std::string entryURL(const char* file) {
    for (const auto& folder : {kDebian, kWrapped}) {
        for (const auto& entry : DesktopEntryIndex({folder}, debianProgram).entries()) {
            if (entry.id + ".desktop" == file) {
                return entry.fileURL;
            }
        }
    }
    return std::string("no fixture entry ") + file;
}

ProcessFacts runs(const char* executable, std::vector<std::string> arguments = {}) {
    ProcessFacts facts;
    facts.executable = executable;
    facts.arguments = arguments.empty() ? std::vector<std::string>{executable} : std::move(arguments);
    facts.workingDirectory = "/home/ann";
    return facts;
}

TEST(DesktopEntryMatcherTest, WindowsAreNamedByTheEntryTheFirstMatchingRuleFinds) {
    ProcessFacts flatpak;
    flatpak.executable = "/app/bin/gnome-calculator";
    flatpak.flatpakApplication = "org.gnome.Calculator";
    const Case cases[] = {
        // One rule each.
        {"GTK application id (GTK 4 names its X11 window after the program)",
         {.gtkApplicationId = "org.gnome.TextEditor", .wmInstance = "gnome-text-editor", .wmClass = "Gnome-text-editor"},
         runs("/usr/bin/gnome-text-editor"), "org.gnome.TextEditor.desktop", "Text Editor", nullptr},
        {"KDE desktop file",
         {.kdeDesktopFile = "org.kde.kwrite", .wmInstance = "kwrite", .wmClass = "kwrite"},
         runs("/usr/bin/kwrite"), "org.kde.kwrite.desktop", "KWrite", nullptr},
        {"Wayland app id that names the entry",
         {.appId = "org.gnome.Evince", .wmInstance = "org.gnome.Evince", .wmClass = "org.gnome.Evince"},
         runs("/usr/bin/evince"), "org.gnome.Evince.desktop", "Document Viewer", nullptr},
        {"StartupWMClass: LibreOffice's class names the module, the process is soffice.bin",
         {.wmInstance = "libreoffice", .wmClass = "libreoffice-writer"},
         runs("/usr/lib/libreoffice/program/soffice.bin"), "libreoffice-writer.desktop", "LibreOffice Writer", nullptr},
        {"StartupWMClass without case",
         {.wmInstance = "xterm", .wmClass = "xterm"}, runs("/usr/bin/xterm"), "debian-xterm.desktop", "XTerm", nullptr},
        {"file name", {.wmInstance = "geany", .wmClass = "Geany"}, runs("/usr/bin/geany"), "geany.desktop", "Geany",
         nullptr},
        {"file name without its reverse-DNS prefix (Mousepad on X11)",
         {.wmInstance = "mousepad", .wmClass = "Mousepad"}, runs("/usr/bin/mousepad"), "org.xfce.mousepad.desktop",
         "Mousepad", nullptr},
        {"the same for Mousepad's native Wayland app id",
         {.appId = "mousepad", .wmInstance = "mousepad", .wmClass = "mousepad"}, runs("/usr/bin/mousepad"),
         "org.xfce.mousepad.desktop", "Mousepad", nullptr},
        {"program: GIMP's class names its version, Exec= runs it",
         {.wmInstance = "gimp-2.10", .wmClass = "Gimp-2.10"}, runs("/usr/bin/gimp-2.10"), "gimp.desktop",
         "GNU Image Manipulation Program", nullptr},
        {"program: a window of any class is its program's entry",
         {.wmInstance = "tavrin-no-entry", .wmClass = "TavrinNoEntry"}, runs("/usr/bin/xterm"),
         "debian-xterm.desktop", "XTerm", nullptr},
        // The order of the rules, where a later one would find another entry.
        {"the GTK id wins over the file name",
         {.gtkApplicationId = "org.gnome.Evince-previewer", .wmInstance = "evince", .wmClass = "Evince"},
         runs("/usr/bin/evince-previewer"), "org.gnome.Evince-previewer.desktop", "Print Preview", nullptr},
        {"a GTK id without an entry is no answer: the next rule decides",
         {.gtkApplicationId = "org.libreoffice.LibreOffice", .wmInstance = "libreoffice", .wmClass = "libreoffice-calc"},
         runs("/usr/lib/libreoffice/program/soffice.bin"), "libreoffice-calc.desktop", "LibreOffice Calc", nullptr},
        // Several entries for one rule: the program decides, then the menus, then fewer options.
        {"two entries claim StartupWMClass=Emacs: the program's is Emacs (GUI)",
         {.wmInstance = "emacs", .wmClass = "Emacs"}, runs("/usr/bin/emacs-gtk"), "emacs.desktop", "Emacs (GUI)",
         nullptr},
        {"Okular's per-format entries are hidden from the menus",
         {.wmInstance = "unknown", .wmClass = "Unknown"}, runs("/usr/bin/okular"), "org.kde.okular.desktop", "Okular",
         nullptr},
        {"Mousepad's settings entry runs it with an option",
         {.wmInstance = "unknown", .wmClass = "Unknown"}, runs("/usr/bin/mousepad"), "org.xfce.mousepad.desktop",
         "Mousepad", nullptr},
        // Programs through wrappers and interpreters.
        {"an interpreter runs the entry's script",
         {.wmInstance = "tool.py", .wmClass = "Tool.py"},
         runs("/usr/bin/python3.11", {"/usr/bin/python3", "-u", "/opt/tool/tool.py", "notes.txt"}), "tool.desktop",
         "Python Tool", nullptr},
        {"a script started from the working folder, through a link",
         {.wmInstance = "tool", .wmClass = "Tool"}, runs("/usr/bin/python3.11", {"python3", "tool.py"}), "tool.desktop",
         "Python Tool", nullptr},
        {"an interpreter running another script is not the interpreter's entry",
         {.wmInstance = "other", .wmClass = "Other"},
         runs("/usr/bin/python3.11", {"python3", "/usr/local/bin/other"}), nullptr, "Other",
         "file:///usr/local/bin/other"},
        {"env before the program", {.wmInstance = "backup", .wmClass = "Unknown"},
         runs("/usr/local/bin/backup-tool"), "backup.desktop", "Backup", nullptr},
        {"a Flatpak sandbox", {.wmInstance = "gnome-calculator", .wmClass = "Gnome-calculator"}, flatpak,
         "org.gnome.Calculator.desktop", "Calculator", nullptr},
        {"a snap", {.wmInstance = "Navigator", .wmClass = "firefox"},
         runs("/snap/firefox/3836/usr/lib/firefox/firefox"), "firefox_firefox.desktop", "Firefox Web Browser", nullptr},
        // No entry at all: WM_CLASS names it, the program is its identity.
        {"no entry: the class names the program", {.wmInstance = "tavrin-no-entry", .wmClass = "TavrinNoEntry"},
         runs("/tmp/copy of xterm"), nullptr, "TavrinNoEntry", "file:///tmp/copy%20of%20xterm"},
        {"no entry and no class: the instance", {.wmInstance = "solo"}, runs("/opt/solo"), nullptr, "solo",
         "file:///opt/solo"},
        {"a process gone: a name and no identity", {.wmClass = "Gone"}, ProcessFacts{}, nullptr, "Gone", nullptr},
    };
    ProcessFacts current;
    DesktopEntryIndex index({kDebian, kWrapped}, debianProgram, [&](pid_t) { return current; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        current = c.process;
        ApplicationIdentity identity = index.identify(c.clues, 4242);
        EXPECT_EQ(identity.displayName, c.name);
        if (c.entry) {
            EXPECT_EQ(identity.bundleURL, entryURL(c.entry));
        } else if (c.identity) {
            EXPECT_EQ(identity.bundleURL, c.identity);
        } else {
            EXPECT_FALSE(identity.bundleURL);
        }
        // The executable is told beside the identity, for lists that name the program itself.
        auto executable =
            c.process.executable ? std::optional(fileURLForPath(*c.process.executable)) : std::nullopt;
        EXPECT_EQ(identity.executableURL, executable);
    }
}

TEST(DesktopEntryMatcherTest, ExecIsSplitAsDesktopEntriesQuote) {
    // Emacs (Client) as Debian writes it: string escapes first, then the command line's quotes.
    const std::string emacsclient = R"(sh -c "if [ -n \\"\\$*\\" ]; then exec emacsclient; fi" sh %F)";
    EXPECT_EQ(execWords(emacsclient),
              (std::vector<std::string>{"sh", "-c", R"(if [ -n "$*" ]; then exec emacsclient; fi)", "sh", "%F"}));
    EXPECT_EQ(execWords(R"("/opt/My App/run"\sfile  %U)"),
              (std::vector<std::string>{"/opt/My App/run", "file", "%U"}));
    // A shell command tells no program; TryExec= still does.
    EXPECT_TRUE(entryPrograms(emacsclient, "", debianProgram).programs.empty());
    EXPECT_EQ(entryPrograms(emacsclient, "xterm", debianProgram).programs, std::vector<std::string>{"/usr/bin/xterm"});
    // A program that is not installed is no key.
    EXPECT_TRUE(entryPrograms("not-installed %U", "", debianProgram).programs.empty());
}

} // namespace
} // namespace tr::linux_platform
