// Applications from Debian on a private X display, and small programs of our own where Debian
// has none that shows a rule, each found in the desktop entries by another rule (its GTK
// application id, KDE's desktop file property, StartupWMClass, the entry's file name with and
// without its reverse-DNS prefix, two entries claiming one class, the script an interpreter runs
// directly or through env, and, without any entry, the program named by its WM_CLASS). Each is
// put on the special applications list of the real tavrin-x under the identity the pane stores
// for it (the chooser's entry, or the program file it was picked by). As a black list, none of
// their turns in front reaches the server while an application no entry runs still does; as a
// white list, only theirs do, under the names the sensor gives them.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RealClient.h"
#include "RecordingServer.h"
#include "TestProcess.h"
#include "Wait.h"
#include "XSession.h"
#include "platform/linux/x11/DesktopApplicationCatalog.h"
#include "platform/linux/x11/DesktopEntryIndex.h"
#include "platform/linux/x11/DesktopEntryMatcher.h"

namespace tr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RecordingServer;
using test::XSession;

using test::kGetFocus;
using test::kLoseFocus;
using test::readFile;
using test::trimmed;

// One application and how to find its window.
struct Application {
    const char* what;                 // why this one
    const char* rule;                 // the matcher's rule that must name it; "WM_CLASS": none does
    const char* entry;                // the desktop entry's file that must name it; empty: none
    std::vector<std::string> command; // started in the session; empty: an xterm of no entry
    std::string search;               // xdotool search arguments that find its main window
    bool sessionBus = false;          // GTK applications set their id only once registered on a bus
    std::string window;               // found at set-up
    std::string name;                 // the name the sensor gives it
    std::string identity;             // what the pane stores for it
    std::shared_ptr<test::TestProcess> process{};
};

// The strings of an xprop line "NAME = "a", "b"" or its number ("NAME = 42").
std::vector<std::string> propertyValues(const std::string& xprop, const std::string& name) {
    std::vector<std::string> values;
    std::istringstream lines(xprop);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + " = ", 0) != 0) {
            continue;
        }
        const std::string value = line.substr(name.size() + 3);
        static const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
        for (auto it = std::sregex_iterator(value.begin(), value.end(), quoted); it != std::sregex_iterator(); ++it) {
            values.push_back((*it)[1]);
        }
        if (values.empty()) {
            values.push_back(value);
        }
    }
    return values;
}

class SpecialApplicationsRealAppsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = fs::temp_directory_path() / ("tavrin-real-" + std::to_string(::getpid()));
        fs::remove_all(s_root);
        for (const char* folder : {"home", "runtime", "data/applications"}) {
            fs::create_directories(s_root / folder);
        }
        fs::permissions(s_root / "runtime", fs::perms::owner_all);
        // Small Tk tools with entries of their own: a note taker that only its script tells (Python
        // runs it, directly or through env); a sketch pad whose window class is its entry's whole
        // reverse-DNS name, and a pin board that names its entry in KDE's property (as KDE's
        // platform theme does for Qt programs), both started by launcher scripts that keep the
        // program out of sight, so that only their window names them.
        const auto tool = [](const std::string& file, const std::string& title, const std::string& className,
                             const std::string& more = "") {
            std::ofstream(s_root / file) << "import subprocess, tkinter\nroot = tkinter.Tk(" << className
                                         << ")\nroot.title('" << title << "')\nroot.geometry('300x200')\n"
                                         << more << "root.mainloop()\n";
            return (s_root / file).string();
        };
        const auto launcher = [](const std::string& file, const std::string& script) {
            std::ofstream(s_root / file) << "#!/bin/sh\nexec /usr/bin/python3 " << script << " \"$@\"\n";
            fs::permissions(s_root / file, fs::perms::owner_all);
            return (s_root / file).string();
        };
        const auto entry = [](const std::string& file, const std::string& name, const std::string& exec) {
            std::ofstream(s_root / "data/applications" / file)
                << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec << "\n";
        };
        const std::string note = tool("tavrin-note.py", "Note", "");
        entry("org.example.NoteTaker.desktop", "Note Taker", "/usr/bin/python3 " + note);
        const std::string journal = tool("tavrin-journal.py", "Journal", "");
        entry("org.example.Journal.desktop", "Day Journal", "env JOURNAL_THEME=light python3 " + journal + " %F");
        const std::string sketch =
            launcher("sketch-pad", tool("tavrin-sketch.py", "Sketch", "className='org.example.SketchPad'"));
        entry("org.example.SketchPad.desktop", "Sketch Pad", sketch + " %F");
        const std::string board =
            launcher("pin-board", tool("tavrin-board.py", "Board", "",
                                       "root.update()\n"
                                       "subprocess.run(['xprop', '-name', 'Board', '-f', "
                                       "'_KDE_NET_WM_DESKTOP_FILE', '8u', '-set', '_KDE_NET_WM_DESKTOP_FILE', "
                                       "'org.example.PinBoard'], check=True)\n"));
        entry("org.example.PinBoard.desktop", "Pin Board", board);
        s_session = new XSession();
        s_bus = std::make_unique<test::TestProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=unix:path=" +
                                                                             (s_root / "runtime/bus").string()});
        ASSERT_TRUE(test::waitUntil([] { return fs::exists(s_root / "runtime/bus"); }));
        s_applications = {
            {"its GTK application id", "GTK application id", "org.gnome.TextEditor.desktop", {"gnome-text-editor"},
             "--class gnome-text-editor", true},
            {"KDE's desktop file property", "KDE desktop file", "org.example.PinBoard.desktop", {board},
             "--name ^Board$"},
            {"its entry's StartupWMClass", "StartupWMClass", "libreoffice-writer.desktop",
             {"libreoffice", "--writer", "--norestore", "--nologo"}, "--class libreoffice-writer"},
            {"the entry's file name", "file name", "geany.desktop", {"geany", "--new-instance"}, "--class Geany"},
            {"the entry's file name with its reverse-DNS prefix", "file name", "org.example.SketchPad.desktop",
             {sketch}, "--name ^Sketch$"},
            {"the entry's file name without its prefix", "file name without prefix", "org.xfce.mousepad.desktop",
             {"mousepad"}, "--class Mousepad"},
            {"two entries claim its class: the program decides", "StartupWMClass", "emacs.desktop", {"emacs", "-Q"},
             "--class Emacs"},
            {"the script an interpreter runs", "program", "org.example.NoteTaker.desktop", {"/usr/bin/python3", note},
             "--name ^Note$"},
            {"the script run through env", "program", "org.example.Journal.desktop",
             {"/usr/bin/env", "JOURNAL_THEME=light", "/usr/bin/python3", journal}, "--name ^Journal$"},
            {"no entry: its WM_CLASS", "WM_CLASS", "", {}, ""},
        };
        linux_platform::DesktopApplicationCatalog catalog(index());
        const auto installed = catalog.installedApplications();
        for (Application& application : s_applications) {
            if (application.command.empty()) {
                auto xterm = s_session->openUnlistedXterm("TavrinLoose", "tavrin-loose", "Loose");
                application.process = xterm.process;
                application.window = xterm.windowId;
                application.name = xterm.className;
                // Picked in the chooser by its file, which no entry runs.
                application.identity =
                    catalog.identityForExecutable(fs::read_symlink("/proc/" + std::to_string(xterm.process->pid()) +
                                                                   "/exe"))
                        .value_or("");
                ASSERT_FALSE(application.identity.empty()) << "the unlisted xterm has no identity";
                continue;
            }
            const std::string file = application.entry;
            auto offered = std::find_if(installed.begin(), installed.end(), [&](const InstalledApplication& a) {
                return a.identity.size() > file.size() && a.identity.substr(a.identity.size() - file.size()) == file;
            });
            ASSERT_NE(offered, installed.end()) << application.entry << " is not offered";
            application.name = offered->name;
            application.identity = offered->identity;
            application.process = s_session->start(application.command, appEnvironment(application.sessionBus));
        }
        for (Application& application : s_applications) {
            ASSERT_TRUE(test::waitUntil(
                [&] { return !application.window.empty() || !(application.window = findWindow(application.search)).empty(); },
                90s))
                << application.what << ": no window";
        }
        s_control = s_session->openUnlistedXterm("TavrinNoEntry", "tavrin-no-entry", "Control");
    }
    static void TearDownTestSuite() {
        delete s_session;
        s_session = nullptr;
        s_bus.reset();
        fs::remove_all(s_root);
    }

    // The entries the client finds with the data folders startClient gives it.
    static std::shared_ptr<linux_platform::DesktopEntryIndex> index() {
        return std::make_shared<linux_platform::DesktopEntryIndex>(
            std::vector<std::string>{(s_root / "data").string(), "/usr/local/share", "/usr/share"});
    }

    static std::map<std::string, std::string> appEnvironment(bool sessionBus) {
        return {{"HOME", (s_root / "home").string()},
                {"XDG_RUNTIME_DIR", (s_root / "runtime").string()},
                {"DBUS_SESSION_BUS_ADDRESS",
                 sessionBus ? "unix:path=" + (s_root / "runtime/bus").string() : "disabled:"},
                {"GSK_RENDERER", "cairo"},
                {"NO_AT_BRIDGE", "1"}};
    }
    static std::string findWindow(const std::string& search) {
        std::vector<std::string> argv{"xdotool", "search", "--onlyvisible"};
        std::istringstream words(search);
        for (std::string word; words >> word;) {
            argv.push_back(word);
        }
        auto result = test::runCommand(argv, s_session->environment());
        return result.status == 0 ? trimmed(result.output.substr(0, result.output.find('\n'))) : "";
    }
    static void activate(const std::string& window) {
        const auto env = s_session->environment();
        ASSERT_TRUE(test::waitUntil(
            [&] {
                test::runCommand({"xdotool", "windowactivate", "--sync", window}, env);
                return trimmed(test::runCommand({"xdotool", "getactivewindow"}, env).output) == window;
            },
            15s))
            << "cannot activate " << window;
    }

    void SetUp() override {
        server = std::make_unique<RecordingServer>(test::unusedLoopbackPort());
        server->start();
        fs::remove_all(s_root / "client");
        fs::create_directories(s_root / "client/config/tavrin-x");
    }
    void TearDown() override {
        if (client) {
            client->stop();
        }
        server.reset();
    }

    // Starts the real tavrin-x with these identities (by default the rule applications') as its
    // list, a black or a white list.
    void startClient(bool blacklist, std::vector<std::string> identities = {}) {
        if (identities.empty()) {
            for (const Application& application : s_applications) {
                identities.push_back(application.identity);
            }
        }
        std::ofstream defaults(s_root / "client/config/tavrin-x/defaults.plist");
        defaults << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>ServerAddress</key><string>"
                 << server->url()
                 << "</string><key>firstStart</key><true/><key>shouldRecordScreenshots</key><false/>"
                    "<key>isBlacklist</key>"
                 << (blacklist ? "<true/>" : "<false/>") << "<key>SpecialApplications</key><array>";
        for (const std::string& identity : identities) {
            defaults << "<string>" << identity << "</string>";
        }
        defaults << "</array></dict></plist>\n";
        defaults.close();
        auto env = appEnvironment(false);
        env["XDG_CONFIG_HOME"] = (s_root / "client/config").string();
        env["XDG_STATE_HOME"] = (s_root / "client/state").string();
        env["XDG_DATA_HOME"] = (s_root / "client/data").string();
        env["XDG_DATA_DIRS"] = (s_root / "data").string() + ":/usr/local/share:/usr/share";
        client = s_session->start({"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", TR_TAVRIN_X,
                                   (s_root / "client/out.txt").string()},
                                  env);
        ASSERT_TRUE(test::waitUntil([&] { return output().find("Tavrin X started.") != std::string::npos; }, 30s))
            << output();
    }
    std::string output() const { return readFile(s_root / "client/out.txt"); }
    std::size_t countOf(const std::string& path, const std::string& application) const {
        const auto uploads = server->uploads();
        return static_cast<std::size_t>(std::count_if(uploads.begin(), uploads.end(), [&](const auto& upload) {
            return upload.path == path && upload.application == application;
        }));
    }
    bool waitForCount(const std::string& path, const std::string& application, std::size_t count) const {
        return test::waitUntil([&] { return countOf(path, application) >= count; }, 20s);
    }
    std::string uploadsText() const {
        std::string text;
        for (const auto& upload : server->uploads()) {
            text += upload.path + " " + upload.application + "\n";
        }
        return text + output();
    }

    static inline fs::path s_root;
    static inline XSession* s_session = nullptr;
    static inline std::unique_ptr<test::TestProcess> s_bus;
    static inline std::vector<Application> s_applications;
    static inline test::XtermWindow s_control;
    const std::string controlName = "TavrinNoEntry"; // no entry runs its program: WM_CLASS names it
    std::unique_ptr<RecordingServer> server;
    std::shared_ptr<test::TestProcess> client;
};

TEST_F(SpecialApplicationsRealAppsTest, EachApplicationIsNamedByTheRuleItStandsFor) {
    // What each window tells, matched as the sensor's index matches it.
    auto entries = index()->entries();
    for (Application& application : s_applications) {
        SCOPED_TRACE(application.what);
        const auto xprop = test::runCommand({"xprop", "-id", application.window, "-notype", "WM_CLASS",
                                             "_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE", "_NET_WM_PID"},
                                            s_session->environment())
                               .output;
        const auto first = [&](const char* name, std::size_t at = 0) {
            auto values = propertyValues(xprop, name);
            return values.size() > at ? values[at] : std::string();
        };
        linux_platform::WindowClues clues;
        clues.gtkApplicationId = first("_GTK_APPLICATION_ID");
        clues.kdeDesktopFile = first("_KDE_NET_WM_DESKTOP_FILE");
        clues.wmInstance = first("WM_CLASS");
        clues.wmClass = first("WM_CLASS", 1);
        const std::string pid = first("_NET_WM_PID"); // Tk sets none: then it is the started program
        clues.programs = linux_platform::processPrograms(
            linux_platform::readProcessFacts(pid.empty() ? application.process->pid() : std::stoi(pid)),
            linux_platform::resolvedFile);
        const auto match = linux_platform::matchDesktopEntry(entries, clues);
        EXPECT_STREQ(match.rule ? match.rule : "WM_CLASS", application.rule) << xprop;
        EXPECT_EQ(match.entry ? match.entry->fileURL : "", *application.entry ? application.identity : "")
            << xprop;
    }
}

TEST_F(SpecialApplicationsRealAppsTest, TheBlackListKeepsEveryRulesApplicationOut) {
    ASSERT_NO_FATAL_FAILURE(startClient(true));
    std::size_t turns = 0;
    for (const Application& application : s_applications) {
        SCOPED_TRACE(application.what);
        ASSERT_NO_FATAL_FAILURE(activate(s_control.windowId));
        ASSERT_TRUE(waitForCount(kGetFocus, controlName, ++turns)) << uploadsText();
        ASSERT_NO_FATAL_FAILURE(activate(application.window));
        // The control's end of focus shows that the sensor saw the listed application in front.
        ASSERT_TRUE(waitForCount(kLoseFocus, controlName, turns)) << uploadsText();
    }
    ASSERT_NO_FATAL_FAILURE(activate(s_control.windowId));
    ASSERT_TRUE(waitForCount(kGetFocus, controlName, ++turns)) << uploadsText();
    // Only the listed applications are kept out: the client's own notice, in front for a moment
    // at its start, is recorded like any other window. From the control's first turn on, nothing
    // but the control is, under whatever name.
    const auto uploads = server->uploads();
    auto upload = std::find_if(uploads.begin(), uploads.end(),
                               [&](const auto& u) { return u.path == kGetFocus && u.application == controlName; });
    for (; upload != uploads.end(); ++upload) {
        EXPECT_EQ(upload->application, controlName) << upload->path << "\n" << uploadsText();
    }
}

TEST_F(SpecialApplicationsRealAppsTest, TheWhiteListRecordsOnlyThemUnderTheirNames) {
    ASSERT_NO_FATAL_FAILURE(startClient(false));
    for (const Application& application : s_applications) {
        SCOPED_TRACE(application.what);
        ASSERT_NO_FATAL_FAILURE(activate(application.window));
        EXPECT_TRUE(waitForCount(kGetFocus, application.name, 1)) << uploadsText();
        ASSERT_NO_FATAL_FAILURE(activate(s_control.windowId));
        EXPECT_TRUE(waitForCount(kLoseFocus, application.name, 1)) << uploadsText();
    }
    EXPECT_EQ(countOf(kGetFocus, controlName), 0u) << uploadsText();
}

TEST_F(SpecialApplicationsRealAppsTest, AListSavedWithTheProgramsFileStillKeepsItsApplicationOut) {
    // Lists saved before Mousepad was named by its desktop entry hold its executable's URL.
    const auto mousepad =
        std::find_if(s_applications.begin(), s_applications.end(), [](const Application& a) {
            return std::string(a.entry) == "org.xfce.mousepad.desktop";
        });
    ASSERT_NE(mousepad, s_applications.end());
    ASSERT_NO_FATAL_FAILURE(startClient(true, {"file://" + fs::canonical("/usr/bin/mousepad").string()}));
    ASSERT_NO_FATAL_FAILURE(activate(s_control.windowId));
    ASSERT_TRUE(waitForCount(kGetFocus, controlName, 1)) << uploadsText();
    ASSERT_NO_FATAL_FAILURE(activate(mousepad->window));
    ASSERT_TRUE(waitForCount(kLoseFocus, controlName, 1)) << uploadsText();
    ASSERT_NO_FATAL_FAILURE(activate(s_control.windowId));
    ASSERT_TRUE(waitForCount(kGetFocus, controlName, 2)) << uploadsText();
    EXPECT_EQ(countOf(kGetFocus, mousepad->name), 0u) << uploadsText();
}

} // namespace
} // namespace tr
