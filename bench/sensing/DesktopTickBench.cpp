// Prints the CPU time this process spends on one unchanged focus tick on sway or on KDE Plasma
// (KWin), both Wayland and headless: the frontmost application, then the "ActiveFile" and
// "WindowTitle" scripts, over the workspace and window directory the program chooses there (sway's
// IPC events, our KWin script's reports). Also one screenshot of the front window at quality 1:
// capture (sway: screen copy cropped to the window; KWin: its screenshot interface), scale by 0.5,
// JPEG. The same figures as gnome_tick_bench and sensing_bench (X11) print for their desktops.
//
//   desktop_tick_bench sway|kwin
//
// The compositor, the bus daemons and the windows' programs work in their own processes and are
// not counted; nothing is asked of the compositor in a tick (it pushes its changes). Prints a line
// saying why when the compositor is not installed.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "BenchClock.h"
#include "HeadlessSway.h"
#include "KWinSession.h"
#include "LoopThread.h"
#include "PrivateSession.h"
#include "app/DesktopBackend.h"
#include "platform/linux/scripts/AtspiClient.h"
#include "platform/linux/scripts/LuaScriptRunner.h"
#include "platform/linux/system/LinuxAppBundle.h"

using namespace tr;
using namespace tr::linux_platform;
using namespace tr::test;
using namespace tr::bench;
using namespace std::chrono_literals;

namespace {

void measure(const std::string& name, int rounds, const std::function<void()>& work) {
    const auto timed = timeRounds(rounds, work);
    std::printf("%-44s %9.4f ms CPU  %9.4f ms wall  (%d rounds)\n", name.c_str(), timed.cpuMs, timed.wallMs,
                timed.rounds);
    std::fflush(stdout);
}

std::string script(const char* name) {
    return std::string(TR_SCRIPTS_DIR) + "/" + name + ".lua";
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "desktop_tick_bench: %s\n", message.c_str());
    std::exit(1);
}

// The tick and a screenshot over the backend chosen in the session set up in the environment,
// with the window of `pid` in front.
void measureDesktop(const std::string& desktop, const std::string& front, pid_t pid) {
    LoopThread loop;
    auto entries = std::make_shared<DesktopEntryIndex>(DesktopEntryIndex::xdgDataDirectories());
    auto x11 = std::make_shared<X11Windows>(nullptr, entries);
    // A bundle at the top of the source tree: its resources/kwin holds our KWin script.
    LinuxAppBundle bundle(std::string(TR_SOURCE_DIR) + "/tavrin-x", "0");
    DesktopBackend backend;
    loop.loop().sync([&] { backend = chooseDesktopBackend(loop.loop(), bundle, entries, x11); });
    if (backend.description.rfind(desktop, 0) != 0) {
        fail("the " + desktop + " backend was not chosen: " + backend.description);
    }
    if (!waitUntil(
            [&] {
                auto app = backend.workspace->frontmostApplication();
                return app && app->processIdentifier == pid;
            },
            30s)) {
        fail("the bench window did not come to the front");
    }
    auto scripts = std::make_unique<LuaScriptRunner>(backend.windows, std::make_shared<AtspiClient>());
    LuaScriptRunner& runner = *scripts;
    Workspace& workspace = *backend.workspace;
    measure(desktop + " tick, " + front + " in front", 3000, [&] {
        auto app = workspace.frontmostApplication();
        if (!app) {
            fail("no frontmost application");
        }
        TRError error;
        auto file = runner.runHandler(script("ActiveFile"), "getactivefile", {app->localizedName}, error);
        auto title = runner.runHandler(script("WindowTitle"), "getwindowtitle", {app->localizedName}, error);
        if (!file || !title) {
            fail("script failed: " + error.localizedDescription);
        }
    });

    WindowCapture& capture = *backend.windowCapture;
    auto windows = capture.onScreenWindows();
    if (windows.empty()) {
        fail("no windows listed");
    }
    std::uint32_t number = windows.front().windowNumber;
    measure(desktop + " screenshot of the front window, q 1", 30, [&] {
        auto image = capture.captureWindow(number);
        if (!image) {
            fail("no capture");
        }
        auto scaled = capture.scaleImage(*image, image->width / 2, image->height / 2);
        if (!scaled || !capture.encodeJPEG(*scaled, 0.5)) {
            fail("scaling or JPEG failed");
        }
    });
    // The window source goes on the loop's thread; the scripts share it.
    loop.loop().sync([&] {
        scripts.reset();
        backend = {};
    });
}

} // namespace

int main(int argc, char** argv) {
    std::string which = argc > 1 ? argv[1] : "";
    ::unsetenv("DISPLAY");
    if (which == "sway") {
        std::string why;
        auto sway = HeadlessSway::start(why);
        if (!sway) {
            std::printf("sway figures left out: %s\n", why.c_str());
            return 0;
        }
        pid_t pid = sway->openTerminal("bench terminal", "203040",
                                       {"sh", "-c", "ls -lR /usr/share/doc | head -200; exec sleep 100000"});
        if (pid <= 0) {
            fail("foot did not open");
        }
        ::setenv("WAYLAND_DISPLAY", sway->waylandSocket().c_str(), 1);
        ::setenv("SWAYSOCK", sway->ipcSocket().c_str(), 1);
        // A private session bus (sway has none of its own here) with the accessibility bus, as on a
        // desktop with accessibility on (as the X11 bench has it).
        PrivateSession desktop(PrivateSession::Options{.accessibility = true});
        measureDesktop("sway", "terminal", pid);
        return 0;
    }
    if (which == "kwin") {
        if (kwinBinary().empty() || !qtWaylandInstalled()) {
            std::printf("KWin figures left out: kwin_wayland or Qt's Wayland plugin is not installed\n");
            return 0;
        }
        ::unsetenv("SWAYSOCK");
        KWinSession session;
        ::setenv("WAYLAND_DISPLAY", session.waylandSocket().c_str(), 1);
        pid_t native = session.openNative("bench window", "org.example.BenchWindow", "#203040");
        session.session().startAccessibility();
        measureDesktop("KWin", "native window", native);
        ::unsetenv("WAYLAND_DISPLAY");
        return 0;
    }
    std::fprintf(stderr, "usage: desktop_tick_bench sway|kwin\n");
    return 2;
}
