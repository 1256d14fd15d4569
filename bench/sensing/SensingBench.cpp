// Prints the CPU time this process spends on:
//   - one unchanged focus tick with a terminal in front: the frontmost application, then the
//     "ActiveFile" and "WindowTitle" scripts;
//   - the same with Chromium in front, "UrlFromBrowser" instead of "ActiveFile";
//   - one screenshot of a 1920 x 1080 window at quality 1 (and 0): capture, scale by 0.5 (0.25),
//     JPEG, Base64, with the time of each step.
// The X server, the bus daemons and Chromium work in their own processes and are not counted.
//
// Options: --screenshot-only skips the two ticks; --jpeg=FILE writes the screenshot's JPEG there,
// to look at.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "BenchClock.h"
#include "LoopThread.h"
#include "PrivateSession.h"
#include "XSession.h"
#include "core/TRUtils.h"
#include "platform/linux/scripts/LuaScriptRunner.h"
#include "platform/linux/x11/X11WindowCapture.h"
#include "platform/linux/x11/X11Workspace.h"

using namespace tr;
using namespace tr::linux_platform;
using namespace tr::test;
using namespace tr::bench;

namespace {

// `warmedUp`, when given, runs between the warm-up rounds and the measured ones.
void measure(const char* name, int rounds, double targetMs, const std::function<void()>& work,
             const std::function<void()>& warmedUp = {}) {
    const auto timed = timeRounds(rounds, work, warmedUp);
    std::printf("%-44s %9.4f ms CPU  %9.4f ms wall  (target %.2f ms CPU, %d rounds)\n", name, timed.cpuMs,
                timed.wallMs, targetMs, timed.rounds);
    std::fflush(stdout);
}

std::string script(const char* name) {
    return std::string(TR_SCRIPTS_DIR) + "/" + name + ".lua";
}

// One tick as the focus sensor runs it; fails loudly when a script does.
std::function<void()> tick(Workspace& workspace, ScriptRunner& runner, const char* fileScript,
                           const char* fileHandler) {
    return [&workspace, &runner, fileScript, fileHandler] {
        auto app = workspace.frontmostApplication();
        if (!app) {
            std::fprintf(stderr, "no frontmost application\n");
            std::exit(1);
        }
        TRError error;
        auto file = runner.runHandler(script(fileScript), fileHandler, {app->localizedName}, error);
        auto title = runner.runHandler(script("WindowTitle"), "getwindowtitle", {app->localizedName}, error);
        if (!file || !title) {
            std::fprintf(stderr, "script failed: %s\n", error.localizedDescription.c_str());
            std::exit(1);
        }
    };
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    bool screenshotOnly = false;
    std::string jpegPath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot-only") == 0) {
            screenshotOnly = true;
        } else if (std::strncmp(argv[i], "--jpeg=", 7) == 0) {
            jpegPath = argv[i] + 7;
        } else {
            std::fprintf(stderr, "usage: %s [--screenshot-only] [--jpeg=FILE]\n", argv[0]);
            return 2;
        }
    }
    auto dir = fs::temp_directory_path() / ("tavrin-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "site");
    std::ofstream(dir / "site" / "index.html")
        << "<html><head><title>Bench Page</title></head><body><h1>Hi</h1>"
           "<p>Some text.</p></body></html>";
    {
        // The buses outlive the X session, whose children (Chromium) need them until they end.
        std::unique_ptr<PrivateSession> desktop;
        XSession session(2560, 1440);
        LoopThread loop;
        auto windows = std::make_shared<X11Windows>(X11Connection::open(session.display().c_str()), nullptr);
        X11Workspace workspace(loop.loop(), windows);

        if (!screenshotOnly) {
            // A private session bus with the accessibility bus, as a desktop with accessibility on.
            desktop = std::make_unique<PrivateSession>(PrivateSession::Options{.accessibility = true});
            auto env = desktop->environment(session.environment());
            LuaScriptRunner runner(windows, std::make_shared<AtspiClient>());

            auto xterm = session.openXterm("BenchTerm", "bench-term", "bench terminal");
            session.activate(xterm);
            measure("tick, terminal in front", 3000, 0.15,
                    tick(workspace, runner, "ActiveFile", "getactivefile"));

            int httpFd = -1;
            TestProcess http({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                              (dir / "site").string()},
                             {}, &httpFd, 1);
            auto line = readLine(httpFd, std::chrono::seconds(10)).value_or("");
            ::close(httpFd);
            std::string url = "http://127.0.0.1:" + line.substr(line.find(" port ") + 6, 5);
            url = url.substr(0, url.find_first_not_of("0123456789", 17)) + "/";
            auto chromeEnv = env;
            chromeEnv["ACCESSIBILITY_ENABLED"] = "1";
            session.start({"chromium", "--no-sandbox", "--user-data-dir=" + (dir / "profile").string(),
                           "--force-renderer-accessibility", "--no-first-run", "--no-default-browser-check",
                           "--disable-gpu", "--password-store=basic", url},
                          chromeEnv);
            waitUntil(
                [&] {
                    auto found = runCommand({"xdotool", "search", "--onlyvisible", "--class", "chromium"},
                                            session.environment());
                    auto id = found.output.substr(0, found.output.find('\n'));
                    return found.status == 0 && !id.empty() &&
                           runCommand({"xdotool", "windowactivate", "--sync", id}, session.environment())
                                   .status == 0;
                },
                std::chrono::seconds(30));
            bool readable = waitUntil(
                [&] {
                    auto app = workspace.frontmostApplication();
                    TRError error;
                    return app && runner.runHandler(script("UrlFromBrowser"), "getactiveurl",
                                                    {app->localizedName}, error) == url;
                },
                std::chrono::seconds(40));
            if (!readable) {
                std::printf("Chromium's address could not be read; the browser figure is left out\n");
            } else {
                measure("tick, Chromium in front", 300, 3.0,
                        tick(workspace, runner, "UrlFromBrowser", "getactiveurl"));
            }
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }

        // A 1920 x 1080 window (frame included), with some text on it.
        auto big = session.openXterm("BenchBig", "bench-big", "big", {"-geometry", "+0+0"},
                                     {"sh", "-c", "ls -lR /usr/share/doc | head -200; sleep 100000"});
        const auto bigId = static_cast<std::uint32_t>(std::stoul(big.windowId));
        session.xdotool({"windowsize", "--sync", big.windowId, "1920", "1080"});
        session.activate(big);
        X11WindowCapture capture(windows);
        // Quality 1 is what the settings give by default; quality 0 shrinks to a quarter.
        struct Quality {
            const char* name;
            double factor;
        } qualities[] = {{"screenshot 1920x1080 client, quality 1", 0.5},
                         {"screenshot 1920x1080 client, quality 0", 0.25}};
        for (const auto& quality : qualities) {
            double stage[5] = {0, 0, 0, 0, 0};
            int shots = 0;
            bool printed = false;
            auto shot = [&] {
                std::uint32_t id = 0;
                double t0 = cpuSeconds();
                auto list = capture.onScreenWindows();
                double t1 = cpuSeconds();
                for (const auto& w : list) {
                    if (w.windowNumber == bigId) {
                        id = w.windowNumber;
                        break;
                    }
                }
                auto image = capture.captureWindow(id);
                double t2 = cpuSeconds();
                if (!image) {
                    std::fprintf(stderr, "capture failed\n");
                    std::exit(1);
                }
                int width = static_cast<int>(image->width * quality.factor);
                int height = static_cast<int>(image->height * quality.factor);
                auto scaled = capture.scaleImage(*image, width, height);
                double t3 = cpuSeconds();
                auto jpeg = capture.encodeJPEG(*scaled, 0.5);
                double t4 = cpuSeconds();
                auto base64 = TRUtils::base64Encode(*jpeg);
                double t5 = cpuSeconds();
                stage[0] += t1 - t0, stage[1] += t2 - t1, stage[2] += t3 - t2, stage[3] += t4 - t3,
                    stage[4] += t5 - t4;
                ++shots;
                if (!printed) {
                    printed = true;
                    if (!jpegPath.empty() && quality.factor == 0.5) {
                        std::ofstream(jpegPath, std::ios::binary) << *jpeg;
                    }
                    std::printf("  (captured %dx%d, JPEG %dx%d, %zu bytes, Base64 %zu bytes)\n", image->width,
                                image->height, width, height, jpeg->size(), base64.size());
                }
            };
            measure(quality.name, 30, 30.0, shot, [&] {
                std::fill(std::begin(stage), std::end(stage), 0.0);
                shots = 0;
            });
            std::printf(
                "  per step, ms CPU: window list %.3f, capture %.3f, scale %.3f, JPEG %.3f, Base64 %.3f\n",
                stage[0] / shots * 1000, stage[1] / shots * 1000, stage[2] / shots * 1000,
                stage[3] / shots * 1000, stage[4] / shots * 1000);
        }
    }
    fs::remove_all(dir);
    return 0;
}
