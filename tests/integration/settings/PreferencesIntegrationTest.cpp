// The real tavrin-x on a private X display with openbox, reporting to a loopback server that
// records every event. Its preferences window is driven with the keyboard, as a user would: the
// application chosen in the special applications pane's chooser goes on the black list, and from
// then on the server gets no focus events of that application, while another one's still arrive.
// The program runs in a private session (its own folders and session bus) and sees only the
// desktop entries the test gives it, whatever else the machine has installed.
// With TR_SCREENSHOT_DIR set, a picture of the screen with the pane is left there.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Wait.h"

#include "PrivateSession.h"
#include "RealClient.h"
#include "RecordingServer.h"
#include "TestProcess.h"
#include "XSession.h"
#include "platform/linux/system/PlistUserDefaults.h"
#include "platform/linux/x11/DesktopApplicationCatalog.h"
#include "platform/linux/x11/DesktopEntryIndex.h"

namespace tr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RecordingServer;
using test::XSession;
using test::XtermWindow;

using test::kGetFocus;
using test::kLoseFocus;
using test::readFile;
using test::trimmed;

using tr::test::waitUntil;

// Now in the events' timestamp form, "yyyy-MM-ddTHH:mm:ss.SSSZ", which sorts as text.
std::string timestampNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    const std::string fraction = std::to_string(1000 + millis).substr(1);
    return std::string(text) + "." + fraction + "Z";
}

class PreferencesIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        privateSession = std::make_unique<test::PrivateSession>(test::PrivateSession::Options{.bus = false, .exportToProcess = false});
        root = privateSession->root();
        fs::create_directories(root / "config" / "tavrin-x");
        // The applications the program may know: Debian's entries for xterm, and nothing else; the
        // icons and types stay the machine's.
        fs::create_directories(root / "share" / "applications");
        for (const char* entry : {"debian-xterm.desktop", "debian-uxterm.desktop"}) {
            fs::copy_file(fs::path("/usr/share/applications") / entry, root / "share" / "applications" / entry);
        }
        for (const char* shared : {"icons", "mime"}) {
            fs::create_directory_symlink(fs::path("/usr/share") / shared, root / "share" / shared);
        }
        server = std::make_unique<RecordingServer>(test::unusedLoopbackPort());
        server->start();
        // A day after the first start, reporting to the recording server, the list a black list
        // that is still empty: everything is recorded.
        std::ofstream(defaultsPath())
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>ServerAddress</key><string>"
            << server->url()
            << "</string><key>firstStart</key><true/><key>isBlacklist</key><true/>"
               "<key>shouldRecordScreenshots</key><false/></dict></plist>\n";
        session = std::make_unique<XSession>();
    }

    void TearDown() override {
        app.reset();
        session.reset();
        server.reset();
        privateSession.reset();
    }

    fs::path defaultsPath() const { return root / "config" / "tavrin-x" / "defaults.plist"; }

    std::map<std::string, std::string> environment() const {
        return privateSession->environment({{"XDG_DATA_DIRS", (root / "share").string()}});
    }

    std::shared_ptr<test::TestProcess> launch(const fs::path& out) {
        return session->start({"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", TR_TAVRIN_X, out.string()},
                              environment());
    }

    std::string output() const { return readFile(root / "out.txt"); }

    // Whether an event of `application` on `path` arrived after the first `from` uploads.
    bool arrived(const std::string& path, const std::string& application, std::size_t from = 0) const {
        const auto uploads = server->uploads();
        return std::any_of(uploads.begin() + static_cast<std::ptrdiff_t>(std::min(from, uploads.size())),
                           uploads.end(), [&](const RecordingServer::Upload& upload) {
                               return upload.path == path && upload.application == application;
                           });
    }

    std::size_t countOf(const std::string& path, const std::string& application, std::size_t from) const {
        const auto uploads = server->uploads();
        return static_cast<std::size_t>(
            std::count_if(uploads.begin() + static_cast<std::ptrdiff_t>(std::min(from, uploads.size())),
                          uploads.end(), [&](const RecordingServer::Upload& upload) {
                              return upload.path == path && upload.application == application;
                          }));
    }

    // The id of a visible window whose title matches the regular expression `title`, or empty.
    std::string visibleWindow(const std::string& title) {
        const auto result =
            test::runCommand({"xdotool", "search", "--onlyvisible", "--name", title}, session->environment());
        return trimmed(result.output.substr(0, result.output.find('\n')));
    }
    std::string activeWindow() {
        return trimmed(test::runCommand({"xdotool", "getactivewindow"}, session->environment()).output);
    }
    // Waits for a visible window whose title matches `title` and makes sure it has the keyboard.
    std::string waitForActiveWindow(const std::string& title) {
        std::string id;
        EXPECT_TRUE(waitUntil([&] { return !(id = visibleWindow(title)).empty(); }))
            << "no window \"" << title << "\"\n"
            << output();
        if (id.empty()) {
            return id;
        }
        if (activeWindow() != id) {
            session->xdotool({"windowactivate", "--sync", id});
        }
        EXPECT_TRUE(waitUntil([&] { return activeWindow() == id; })) << title;
        return id;
    }

    std::unique_ptr<test::PrivateSession> privateSession;
    fs::path root;
    std::unique_ptr<RecordingServer> server;
    std::unique_ptr<XSession> session;
    std::shared_ptr<test::TestProcess> app;
};

TEST_F(PreferencesIntegrationTest, TheApplicationAddedInThePaneToTheBlackListSendsNoMoreFocusEvents) {
    // What the pane's chooser offers for the desktop entry of xterm, from the same folders.
    linux_platform::DesktopApplicationCatalog catalog(std::make_shared<linux_platform::DesktopEntryIndex>(
        std::vector<std::string>{(root / "data").string(), (root / "share").string()}));
    const auto installed = catalog.installedApplications();
    const auto xtermEntry = std::find_if(installed.begin(), installed.end(),
                                         [](const InstalledApplication& a) { return a.name == "XTerm"; });
    ASSERT_NE(xtermEntry, installed.end()) << "the catalog does not offer Debian's xterm entry";

    XtermWindow listed = session->openXterm("XTerm", "xterm", "Listed");
    XtermWindow other = session->openUnlistedXterm("TavrinNoEntry", "tavrin-no-entry", "Other");
    const std::string listedName = xtermEntry->name; // the entry names the window's application
    const std::string otherName = "TavrinNoEntry";   // no entry runs its program: its WM_CLASS names it

    app = launch(root / "out.txt");
    ASSERT_TRUE(waitUntil([&] { return output().find("Tavrin X started.") != std::string::npos; })) << output();

    // Both applications are recorded while the list is empty.
    session->activate(listed);
    ASSERT_TRUE(waitUntil([&] { return arrived(kGetFocus, listedName); })) << output();
    session->activate(other);
    ASSERT_TRUE(waitUntil([&] { return arrived(kGetFocus, otherName) && arrived(kLoseFocus, listedName); }))
        << output();

    // A second start brings the preferences window to the front; Ctrl+2 shows the applications
    // pane, Alt+A opens its chooser, where the search narrows the list to xterm's entries and End
    // picks "XTerm" (sorted after "UXTerm"); Return adds it.
    session->activate(listed);
    auto second = test::runCommand({TR_TAVRIN_X}, [&] {
        auto env = session->environment();
        for (const auto& [key, value] : environment()) {
            env[key] = value;
        }
        return env;
    }());
    EXPECT_EQ(second.status, 0);
    ASSERT_FALSE(waitForActiveWindow("^Settings .+ Tavrin X$").empty());
    session->xdotool({"key", "ctrl+2"});
    ASSERT_FALSE(waitForActiveWindow("^Applications .+ Tavrin X$").empty());
    session->xdotool({"key", "alt+a"});
    ASSERT_FALSE(waitForActiveWindow("^Add Applications$").empty());
    session->xdotool({"type", "--delay", "30", "xterm"});
    session->xdotool({"key", "Tab", "End", "Return"});

    // The pane stored the chooser's identity of the entry, and the defaults on disk hold it at once.
    std::vector<std::string> stored;
    ASSERT_TRUE(waitUntil([&] {
        linux_platform::PlistUserDefaults defaults(defaultsPath().string());
        auto value = defaults.objectForKey("SpecialApplications");
        stored = value ? std::get<std::vector<std::string>>(*value) : std::vector<std::string>{};
        return !stored.empty();
    })) << output();
    EXPECT_EQ(stored, std::vector<std::string>{xtermEntry->identity});
    EXPECT_EQ(catalog.applicationForIdentity(stored[0])->name, listedName);
    if (const char* pictures = std::getenv("TR_SCREENSHOT_DIR")) {
        // The whole screen with the pane as the program shows it, for looking at.
        test::runCommand(
            {"import", "-window", "root", std::string(pictures) + "/ApplicationsOnTheDesktop.png"},
            session->environment());
    }

    // The whole round through the pane can take less than a tick: the sensor may never have seen
    // xterm or the window in front. Once it has seen the preferences window, the other
    // application's next turn is a change it reports.
    ASSERT_TRUE(test::waitUntil([&] { return arrived(kGetFocus, "Tavrin X"); })) << output();

    // From now on: the other application comes and goes; xterm's turns in front are not sent.
    const std::string addedAt = timestampNow();
    const std::size_t cut = server->uploadCount();
    session->activate(other);
    ASSERT_TRUE(waitUntil([&] { return arrived(kGetFocus, otherName, cut); })) << output();
    session->activate(listed);
    // The other application's lose-focus event shows that the sensor saw xterm come to the front.
    ASSERT_TRUE(waitUntil([&] { return arrived(kLoseFocus, otherName, cut); })) << output();
    session->activate(other);
    ASSERT_TRUE(waitUntil([&] { return countOf(kGetFocus, otherName, cut) == 2; })) << output();
    // Events arrive in the order they were recorded: any of xterm's would be here by now.
    for (const auto& upload : server->uploads()) {
        if (upload.timestamp >= addedAt) {
            EXPECT_NE(upload.application, listedName) << upload.path << " at " << upload.timestamp;
        }
    }
}

} // namespace
} // namespace tr
