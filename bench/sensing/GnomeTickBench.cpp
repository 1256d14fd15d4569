// Prints the CPU time this process spends on one unchanged focus tick on GNOME Shell (Wayland),
// with a terminal (foot) in front: the frontmost application, then the "ActiveFile" and
// "WindowTitle" scripts, over the workspace and window directory the program chooses there (our
// Shell extension's reports). Also one screenshot of the front window through the Shell at quality
// 1: capture, scale by 0.5, JPEG.
// The Shell, the bus daemons and foot work in their own processes and are not counted; nothing is
// asked of the Shell in a tick (the extension pushes its changes).
//
// Runs the real gnome-shell headless on private buses; skips when it or foot is not installed.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "BenchClock.h"
#include "HeadlessShell.h"
#include "LoopThread.h"
#include "app/DesktopBackend.h"
#include "core/TRUtils.h"
#include "platform/linux/scripts/AtspiClient.h"
#include "platform/linux/scripts/LuaScriptRunner.h"
#include "platform/linux/system/LinuxAppBundle.h"

using namespace tr;
using namespace tr::linux_platform;
using namespace tr::test;
using namespace tr::bench;

namespace {

void measure(const char* name, int rounds, const std::function<void()>& work) {
    const auto timed = timeRounds(rounds, work);
    std::printf("%-44s %9.4f ms CPU  %9.4f ms wall  (%d rounds)\n", name, timed.cpuMs, timed.wallMs, timed.rounds);
    std::fflush(stdout);
}

std::string script(const char* name) {
    return std::string(TR_SCRIPTS_DIR) + "/" + name + ".lua";
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "gnome_tick_bench: %s\n", message.c_str());
    std::exit(1);
}

} // namespace

int main() {
    using namespace std::chrono_literals;
    HeadlessShell shell;
    if (!shell.skipReason().empty()) {
        std::printf("GNOME figures left out: %s\n", shell.skipReason().c_str());
        return 0;
    }
    if (!shell.failure().empty()) {
        fail(shell.failure());
    }
    ::setenv("WAYLAND_DISPLAY", HeadlessShell::kWaylandDisplay, 1);
    ::unsetenv("DISPLAY");
    // The accessibility bus, as on a desktop with accessibility on (as the X11 bench has it).
    shell.session().startAccessibility();

    auto foot = HeadlessShell::openFoot("org.example.BenchTerm", "bench terminal",
                                        "ls -lR /usr/share/doc | head -200; exec sleep 100000");
    {
        LoopThread loop;
        auto entries = std::make_shared<DesktopEntryIndex>(DesktopEntryIndex::xdgDataDirectories());
        auto x11 = std::make_shared<X11Windows>(nullptr, entries);
        DesktopBackend backend;
        loop.loop().sync(
            [&] { backend = chooseDesktopBackend(loop.loop(), LinuxAppBundle("0"), entries, x11); });
        if (backend.description.rfind("GNOME Shell", 0) != 0) {
            fail("the GNOME backend was not chosen: " + backend.description);
        }
        if (!waitUntil(
                [&] {
                    auto app = backend.workspace->frontmostApplication();
                    return app && app->processIdentifier == foot->pid();
                },
                30s)) {
            fail("foot did not come to the front");
        }
        auto scripts = std::make_unique<LuaScriptRunner>(backend.windows, std::make_shared<AtspiClient>());
        LuaScriptRunner& runner = *scripts;
        Workspace& workspace = *backend.workspace;
        measure("GNOME tick, terminal in front", 3000, [&] {
            auto app = workspace.frontmostApplication();
            if (!app) {
                fail("no frontmost application");
            }
            TRError error;
            auto file = runner.runHandler(script("ActiveFile"), "getactivefile", {app->localizedName}, error);
            auto title =
                runner.runHandler(script("WindowTitle"), "getwindowtitle", {app->localizedName}, error);
            if (!file || !title) {
                fail("script failed: " + error.localizedDescription);
            }
        });

        WindowCapture& capture = *backend.windowCapture;
        auto windows = capture.onScreenWindows();
        if (windows.empty()) {
            fail("no windows listed");
        }
        std::uint32_t front = windows.front().windowNumber;
        measure("GNOME screenshot of the front window, q 1", 30, [&] {
            auto image = capture.captureWindow(front);
            if (!image) {
                fail("the Shell gave no capture");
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
    return 0;
}
