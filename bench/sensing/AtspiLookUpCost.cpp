// The CPU one address look-up costs a browser, where the browser's own work (timers, the page)
// hides it in a per-second figure: asks the application running as PID for its web document
// COUNT times in a row (no title, so the remembered answer never serves), and prints the CPU per
// look-up of the application and its child processes, and the same less what they spent as long
// right after without being asked.
//   atspi_lookup_cost PID [COUNT]   (default 200; the accessibility bus of the session's)
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/scripts/AtspiClient.h"

namespace {

// The process and its descendants (a browser answers from its main process, and its page
// processes may work for the answer too).
std::vector<pid_t> processTree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto end = text.rfind(')');
        if (end == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(end + 1));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        children[parent].push_back(std::stoi(name));
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (pid_t child : children[tree[i]]) {
            tree.push_back(child);
        }
    }
    return tree;
}

// CPU nanoseconds of the processes, by each one's process CPU clock (threads that ended included).
long long processCpuNs(const std::vector<pid_t>& processes) {
    long long sum = 0;
    for (pid_t pid : processes) {
        clockid_t clock;
        timespec time{};
        if (::clock_getcpuclockid(pid, &clock) == 0 && ::clock_gettime(clock, &time) == 0) {
            sum += time.tv_sec * 1000000000LL + time.tv_nsec;
        }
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
    const std::vector<pid_t> tree = processTree(pid);
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const long long c0 = processCpuNs(tree);
    int found = 0;
    for (int i = 0; i < count; ++i) {
        found += client.documentAttributes(pid) ? 1 : 0;
    }
    const auto t1 = Clock::now();
    const long long c1 = processCpuNs(tree);
    // As long again without questions: the application's own work in that time.
    std::this_thread::sleep_for(t1 - t0);
    const long long c2 = processCpuNs(tree);
    const double wall = std::chrono::duration<double, std::milli>(t1 - t0).count();
    std::printf("%d look-ups (%d found, address %s): %.3f ms of the application's CPU each "
                "(%.3f ms less its own work), %.3f ms each for us to wait\n",
                count, found, address, (c1 - c0) / 1e6 / count, ((c1 - c0) - (c2 - c1)) / 1e6 / count, wall / count);
    return 0;
}
