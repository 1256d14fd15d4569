// Applications from Debian on a private X display, each found in the desktop entries by another
// rule (its GTK application id, StartupWMClass, the entry's file name with and without its
// reverse-DNS prefix, two entries claiming one class, the script an interpreter runs), put on
// the special applications list of the real tavrin-x under the identity the pane's chooser
// offers. As a black list, none of their turns in front reaches the server while an application
// no entry runs still does; as a white list, only theirs do, under the names of their entries.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
    const char* rule;
    const char* entry;                // the desktop entry's file that must name it
    std::vector<std::string> command; // started in the session
    std::string search;               // xdotool search arguments that find its main window
    bool sessionBus;                  // GTK applications set their id only once registered on a bus
    std::string window;               // found at set-up
    std::string name;                 // the entry's Name=
    std::string identity;             // what the chooser offers for it
};

class SpecialApplicationsRealAppsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = fs::temp_directory_path() / ("tavrin-real-" + std::to_string(::getpid()));
        fs::remove_all(s_root);
        for (const char* folder : {"home", "runtime", "data/applications"}) {
            fs::create_directories(s_root / folder);
        }
        fs::permissions(s_root / "runtime", fs::perms::owner_all);
        // A note-taking tool that Python runs, with an entry of its own: only the script tells it.
        std::ofstream(s_root / "tavrin-note.py") << "import tkinter\nroot = tkinter.Tk()\nroot.title('Note')\n"
                                                    "root.geometry('300x200')\nroot.mainloop()\n";
        std::ofstream(s_root / "data/applications/org.example.NoteTaker.desktop")
            << "[Desktop Entry]\nType=Application\nName=Note Taker\nExec=/usr/bin/python3 "
            << (s_root / "tavrin-note.py").string() << "\n";
        s_session = new XSession();
        s_bus = std::make_unique<test::TestProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=unix:path=" +
                                                                             (s_root / "runtime/bus").string()});
        ASSERT_TRUE(test::waitUntil([] { return fs::exists(s_root / "runtime/bus"); }));
        s_applications = {
            {"GTK application id", "org.gnome.TextEditor.desktop", {"gnome-text-editor"},
             "--class gnome-text-editor", true},
            {"StartupWMClass", "libreoffice-writer.desktop", {"libreoffice", "--writer", "--norestore", "--nologo"},
             "--class libreoffice-writer", false},
            {"file name", "geany.desktop", {"geany", "--new-instance"}, "--class Geany", false},
            {"file name without its prefix", "org.xfce.mousepad.desktop", {"mousepad"},
             "--class Mousepad", false},
            {"two entries claim its class: the program decides", "emacs.desktop", {"emacs", "-Q"}, "--class Emacs",
             false},
            {"the script an interpreter runs", "org.example.NoteTaker.desktop",
             {"/usr/bin/python3", (s_root / "tavrin-note.py").string()}, "--name ^Note$", false},
        };
        linux_platform::DesktopApplicationCatalog catalog(std::make_shared<linux_platform::DesktopEntryIndex>(
            std::vector<std::string>{(s_root / "data").string(), "/usr/local/share", "/usr/share"}));
        const auto installed = catalog.installedApplications();
        for (Application& application : s_applications) {
            auto offered = std::find_if(installed.begin(), installed.end(), [&](const InstalledApplication& a) {
                return a.identity.size() > std::strlen(application.entry) &&
                       a.identity.substr(a.identity.size() - std::strlen(application.entry)) == application.entry;
            });
            ASSERT_NE(offered, installed.end()) << application.entry << " is not offered";
            application.name = offered->name;
            application.identity = offered->identity;
            auto env = appEnvironment(application.sessionBus);
            s_session->start(application.command, env);
        }
        for (Application& application : s_applications) {
            ASSERT_TRUE(test::waitUntil(
                [&] { return !(application.window = findWindow(application.search)).empty(); }, 90s))
                << application.rule << ": no window";
        }
        // The GTK application's window does carry its id, so that rule is the one that names it.
        const auto clue = test::runCommand({"xprop", "-id", s_applications[0].window, "_GTK_APPLICATION_ID"},
                                           s_session->environment());
        EXPECT_NE(clue.output.find("\"org.gnome.TextEditor\""), std::string::npos) << clue.output;
        s_control = s_session->openUnlistedXterm("TavrinNoEntry", "tavrin-no-entry", "Control");
    }
    static void TearDownTestSuite() {
        delete s_session;
        s_session = nullptr;
        s_bus.reset();
        fs::remove_all(s_root);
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

TEST_F(SpecialApplicationsRealAppsTest, TheBlackListKeepsEveryRulesApplicationOut) {
    ASSERT_NO_FATAL_FAILURE(startClient(true));
    std::size_t turns = 0;
    for (const Application& application : s_applications) {
        SCOPED_TRACE(application.rule);
        ASSERT_NO_FATAL_FAILURE(activate(s_control.windowId));
        ASSERT_TRUE(waitForCount(kGetFocus, controlName, ++turns)) << uploadsText();
        ASSERT_NO_FATAL_FAILURE(activate(application.window));
        // The control's end of focus shows that the sensor saw the listed application in front.
        ASSERT_TRUE(waitForCount(kLoseFocus, controlName, turns)) << uploadsText();
    }
    ASSERT_NO_FATAL_FAILURE(activate(s_control.windowId));
    ASSERT_TRUE(waitForCount(kGetFocus, controlName, ++turns)) << uploadsText();
    // Only the listed applications are kept out: the client's own notice, in front for a moment
    // at its start, is recorded like any other window.
    for (const auto& upload : server->uploads()) {
        for (const Application& application : s_applications) {
            EXPECT_NE(upload.application, application.name) << upload.path;
        }
    }
}

TEST_F(SpecialApplicationsRealAppsTest, TheWhiteListRecordsOnlyThemUnderTheirEntriesNames) {
    ASSERT_NO_FATAL_FAILURE(startClient(false));
    for (const Application& application : s_applications) {
        SCOPED_TRACE(application.rule);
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
