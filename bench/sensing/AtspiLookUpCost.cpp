// The CPU one address look-up costs a browser, where the browser's own work (timers, the page)
// hides it in a per-second figure: asks the application running as PID for its web document
// COUNT times in a row (no title, so the remembered answer never serves), and prints the
// application's CPU per look-up, less what it spent as long right before without being asked.
//   atspi_lookup_cost PID [COUNT]   (default 200; the accessibility bus of the session's)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/linux/scripts/AtspiClient.h"

namespace {

// CPU nanoseconds of every thread of the process.
long long processCpuNs(pid_t pid) {
    long long sum = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long ns = 0;
        schedstat >> ns;
        sum += ns;
    }
    return sum;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PID [COUNT]\n", argv[0]);
        return 2;
    }
    const pid_t pid = std::atoi(argv[1]);
    const int count = argc > 2 ? std::atoi(argv[2]) : 200;
    if (pid <= 0 || count <= 0) {
        std::fprintf(stderr, "atspi_lookup_cost: PID and COUNT are positive numbers\n");
        return 2;
    }
    tr::linux_platform::AtspiClient client;
    const auto first = client.documentAttributes(pid);
    const char* address = "none";
    if (first) {
        for (const char* key : {"DocURL", "URI"}) {
            if (auto it = first->find(key); it != first->end()) {
                address = it->second.c_str();
            }
        }
    }
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const long long c0 = processCpuNs(pid);
    int found = 0;
    for (int i = 0; i < count; ++i) {
        found += client.documentAttributes(pid) ? 1 : 0;
    }
    const auto t1 = Clock::now();
    const long long c1 = processCpuNs(pid);
    // As long again without questions: the application's own work in that time.
    std::this_thread::sleep_for(t1 - t0);
    const long long c2 = processCpuNs(pid);
    const double wall = std::chrono::duration<double, std::milli>(t1 - t0).count();
    std::printf("%d look-ups (%d found, address %s): %.3f ms of the application's CPU each "
                "(%.3f ms less its own work), %.3f ms each for us to wait\n",
                count, found, address, (c1 - c0) / 1e6 / count, ((c1 - c0) - (c2 - c1)) / 1e6 / count, wall / count);
    return 0;
}
