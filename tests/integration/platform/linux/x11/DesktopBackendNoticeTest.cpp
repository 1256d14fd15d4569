// What the program tells the user about the session it finds: the backend chosen on a real X
// server (Xvfb with openbox) with no Wayland desktop answering, under the session types the
// environment gives; and on a headless sway without X11, where the log names only what it sees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "HeadlessSway.h"
#include "LoopThread.h"
#include "XSession.h"
#include "app/DesktopBackend.h"
#include "core/TRLog.h"
#include "platform/linux/system/LinuxAppBundle.h"
#include "platform/linux/x11/DisplaySession.h"

using namespace tr;
using namespace tr::linux_platform;
using namespace tr::test;

namespace {

TEST(DesktopBackendNotice, AWaylandSessionSeenThroughXWaylandAloneSaysWhatIsMissed) {
    XSession session;
    // No desktop to find: no sway socket, no session bus, a Wayland display whose socket is not there.
    const auto runtime = std::filesystem::temp_directory_path() / ("tr-notice-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (runtime / "no-bus").string()).c_str(), 1);
    ::unsetenv("SWAYSOCK");
    ::setenv("DISPLAY", session.display().c_str(), 1);

    struct Case {
        const char* sessionType;
        const char* waylandDisplay;
        bool noticed;
    };
    const Case cases[] = {
        {"wayland", "wayland-gone", true},
        {"x11", "", false},
        {"tty", "wayland-gone", true}, // a compositor started from the console
    };
    for (const auto& c : cases) {
        ::setenv("XDG_SESSION_TYPE", c.sessionType, 1);
        ::setenv("WAYLAND_DISPLAY", c.waylandDisplay, 1);
        LoopThread loop;
        auto entries = std::make_shared<DesktopEntryIndex>(std::vector<std::string>{"/nonexistent"});
        auto x11 = std::make_shared<X11Windows>(X11Connection::open(session.display().c_str()), entries);
        DesktopBackend backend;
        loop.loop().sync(
            [&] { backend = chooseDesktopBackend(loop.loop(), LinuxAppBundle("0"), entries, x11); });
        EXPECT_EQ(backend.description.rfind("X11,", 0), 0u) << c.sessionType << ": " << backend.description;
        EXPECT_EQ(backend.notice, c.noticed ? detectDisplaySession().summary : "") << c.sessionType;
        if (c.noticed) {
            EXPECT_NE(backend.notice.find("only X11 applications"), std::string::npos) << backend.notice;
        }
        loop.loop().sync([&] { backend = {}; });
    }
    std::filesystem::remove_all(runtime);
}

TEST(DesktopBackendNotice, SwayWithoutX11IsNamedWithoutAWordAboutTheMissingDisplay) {
    std::string why;
    auto sway = HeadlessSway::start(why);
    if (!sway) {
        GTEST_SKIP() << "No headless sway: " << why;
    }
    ::setenv("XDG_RUNTIME_DIR", sway->runtimeDir().c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", sway->waylandSocket().c_str(), 1);
    ::setenv("SWAYSOCK", sway->ipcSocket().c_str(), 1);
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sway->runtimeDir() + "/no-bus").c_str(), 1);
    ::unsetenv("DISPLAY");
    TRLogCapture capture;
    LoopThread loop;
    auto entries = std::make_shared<DesktopEntryIndex>(std::vector<std::string>{"/nonexistent"});
    auto x11 = std::make_shared<X11Windows>(X11Connection::open(), entries);
    DesktopBackend backend;
    loop.loop().sync([&] { backend = chooseDesktopBackend(loop.loop(), LinuxAppBundle("0"), entries, x11); });
    EXPECT_EQ(backend.description.rfind("sway,", 0), 0u) << backend.description;
    EXPECT_EQ(backend.notice, "");
    bool named = false;
    for (const TRLogLine& line : capture.lines()) {
        EXPECT_EQ(line.message.find("X11 display"), std::string::npos) << line.message;
        named = named || line.message.rfind("Windows seen through sway", 0) == 0;
    }
    EXPECT_TRUE(named);
    loop.loop().sync([&] { backend = {}; });
}

} // namespace
