// Prints the CPU time this process spends, on a headless sway, on:
//   - one look as the focus tick makes it: the active window from sway's window source and the
//     idle time from the idle notification (both answered from state the compositor pushed);
//   - nothing: the main loop running for three seconds while no window changes (it shows that
//     nothing polls);
//   - one focus switch: reading sway's window event and telling the watcher;
//   - one screenshot of a 1920 x 1080 window at quality 1: screen copy, scale by 0.5, JPEG.
// sway, foot and swaymsg work in their own processes and are not counted. The X11 figures are
// sensing_bench's.
#include <time.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "BenchClock.h"
#include "HeadlessSway.h"
#include "LoopThread.h"
#include "platform/linux/image/ImageWork.h"
#include "platform/linux/wayland/protocols/WaylandIdleMonitor.h"
#include "platform/linux/wayland/protocols/WlrScreencopyCapture.h"
#include "platform/linux/wayland/sway/SwayWindowSource.h"

using namespace tr;
using namespace tr::linux_platform;

using namespace tr::bench;

namespace {

void report(const char* name, double cpuMs, double wallMs, int rounds) {
    std::printf("%-44s %10.5f ms CPU  %10.4f ms wall  (%d rounds)\n", name, cpuMs, wallMs, rounds);
    std::fflush(stdout);
}

void measure(const char* name, int rounds, const std::function<void()>& work) {
    const auto timed = timeRounds(rounds, work);
    report(name, timed.cpuMs, timed.wallMs, timed.rounds);
}

bool waitFor(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace

int main() {
    std::string why;
    auto sway = test::HeadlessSway::start(why);
    if (!sway) {
        std::printf("No headless sway, nothing measured: %s\n", why.c_str());
        return 0;
    }
    if (!sway->command("output HEADLESS-1 resolution 1920x1080")) {
        std::fprintf(stderr, "sway did not take a 1920 x 1080 mode\n");
        return 1;
    }
    pid_t one =
        sway->openTerminal("One", "203040", {"sh", "-c", "ls -lR /usr/share/doc | head -200; sleep 100000"});
    pid_t two = sway->openTerminal("Two", "402010");
    if (one <= 0 || two <= 0) {
        std::fprintf(stderr, "foot windows did not open\n");
        return 1;
    }
    test::LoopThread loop;
    auto source = SwayWindowSource::connect(loop.loop(), sway->ipcSocket());
    auto idle = WaylandIdleMonitor::connect(loop.loop(), sway->waylandSocket().c_str());
    if (!source || !idle) {
        std::fprintf(stderr, "no sway IPC or no idle notification\n");
        return 1;
    }
    std::atomic<int> changes{0};
    source->setChangeHandler([&] { ++changes; });

    measure("look, sway: active window + idle time", 200000, [&] {
        auto window = source->activeWindow();
        auto seconds = idle->systemIdleTime();
        if (!window || seconds < 0) {
            std::fprintf(stderr, "nothing in front\n");
            std::exit(1);
        }
    });

    {
        double cpu0 = cpuSeconds(), wall0 = wallSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        report("3 s with no change (whole process)", (cpuSeconds() - cpu0) * 1000,
               (wallSeconds() - wall0) * 1000, 1);
    }

    {
        // swaymsg runs in a process of its own; what counts is our reading of the events.
        const int switches = counted(40);
        double cpu = 0, wall0 = wallSeconds();
        for (int i = 0; i < switches; ++i) {
            int before = changes;
            const char* target = i % 2 ? "[title=\"^Two$\"] focus" : "[title=\"^One$\"] focus";
            double cpu0 = cpuSeconds();
            sway->command(target);
            if (!waitFor([&] { return changes > before; })) {
                std::fprintf(stderr, "no change seen\n");
                return 1;
            }
            cpu += cpuSeconds() - cpu0;
        }
        report("focus switch, sway event to watcher", cpu / switches * 1000,
               (wallSeconds() - wall0) / switches * 1000, switches);
    }

    // One window alone fills the 1920 x 1080 output.
    sway->command("[title=\"^Two$\"] kill");
    auto capture = WlrScreencopyCapture::connect(
        source, [](const NativeWindow& w) { return w.title; }, sway->waylandSocket().c_str());
    if (!capture || !waitFor([&] {
            auto list = capture->onScreenWindows();
            return list.size() == 1 && list[0].width == 1920;
        })) {
        std::fprintf(stderr, "no screen copy, or the window does not fill the output\n");
        return 1;
    }
    const auto number = capture->onScreenWindows().front().windowNumber;
    double stage[3] = {0, 0, 0};
    const int shots = counted(30);
    double wall0 = wallSeconds();
    for (int i = 0; i < shots; ++i) {
        double t0 = cpuSeconds();
        auto image = capture->captureWindow(number);
        double t1 = cpuSeconds();
        auto scaled = image ? capture->scaleImage(*image, image->width / 2, image->height / 2) : std::nullopt;
        double t2 = cpuSeconds();
        auto jpeg = scaled ? capture->encodeJPEG(*scaled, 0.5) : std::nullopt;
        double t3 = cpuSeconds();
        if (!jpeg) {
            std::fprintf(stderr, "screenshot failed\n");
            return 1;
        }
        stage[0] += t1 - t0;
        stage[1] += t2 - t1;
        stage[2] += t3 - t2;
    }
    report("screenshot 1920x1080 window, quality 1", (stage[0] + stage[1] + stage[2]) / shots * 1000,
           (wallSeconds() - wall0) / shots * 1000, shots);
    std::printf("  of which: screen copy %.3f ms, scale %.3f ms, JPEG %.3f ms CPU\n", stage[0] / shots * 1000,
                stage[1] / shots * 1000, stage[2] / shots * 1000);
    return 0;
}
