// Dunmere's throughput, measured on the real program (the staged dunmere, started as the client
// starts it, with its own temporary data folder and port), over one kept-alive loopback connection:
//   - bare round trips: the probe image, which stores nothing;
//   - focus events without a screenshot, each stored and committed before its answer;
//   - focus events with a 40 KB screenshot.
// Probes and events take turns in rounds, so that both see the same load of a shared machine; the
// figures are the medians over the rounds, and the ratio is the median of the rounds' ratios.
//
//   bench_server [--rounds R] [--count N] [--shots N] [--rss-events N] [--callgrind]
//                [--callgrind-dumps FOLDER] [--under COMMAND] [--dunmere PATH]
//
// --rss-events N: afterwards stores events until the database holds N and prints the server's RSS.
// --callgrind: runs dunmere under valgrind's callgrind and prints instructions per request instead
// of rates (counters zeroed before and dumped after each phase; valgrind must be installed).
// --callgrind-dumps FOLDER: the same, and keeps each phase's profile there for callgrind_annotate.
// --dunmere PATH: measures another dunmere executable (e.g. one built from an earlier commit).
// --under COMMAND: runs dunmere under COMMAND (words split at spaces), e.g. "strace -f -c -o FILE".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "BenchMode.h"
#include "DunmereProcess.h"
#include "core/TRUtils.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kProbe = "/Resources/Images/btn_first_highlighted.png";

// The envelope the client sends: the payload pretty-printed and Base64-encoded in "data".
std::string envelopeFor(long i, const std::string& screenshot) {
    const std::string at =
        tr::TRUtils::dateAsString(tr::TimePoint(std::chrono::milliseconds(1714550400000LL + i * 250LL)));
    json payload = {{"timestamp", at},
                    {"path", "https://example.org/articles/" + std::to_string(i % 50)},
                    {"processid", "4242"},
                    {"processname", "Firefox"},
                    {"windowtitle", "An article about things, part " + std::to_string(i % 50)},
                    {"screenshot", nullptr},
                    {"runtimeid", ""},
                    {"windowhandle", ""}};
    if (!screenshot.empty()) {
        payload["screenshot"] = {{"heightInPixel", 600.0},
                                 {"widthInPixel", 800.0},
                                 {"imageFormat", "jpg"},
                                 {"pixelDataBase64Encoded", tr::TRUtils::base64Encode(screenshot)}};
    }
    json envelope = {{"data", tr::TRUtils::base64Encode(payload.dump(2))},
                     {"deviceid", "bench-device"},
                     {"userid", "bench-user"},
                     {"sensorid", "FocusSensor"},
                     {"timestamp", at},
                     {"type", "applicationDidGetFocus"},
                     {"application", "Firefox"}};
    return envelope.dump(2);
}

void check(const httplib::Result& result, int status) {
    if (!result || result->status != status) {
        throw std::runtime_error("unexpected answer " + (result ? std::to_string(result->status) : "none"));
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long statusKiB(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) {
            return std::stol(line.substr(std::string(field).size()));
        }
    }
    return -1;
}

// CPU time so far of all threads of a process, from the scheduler's per-thread figures.
double threadsCpuNs(pid_t pid) {
    double total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        double ns = 0;
        if (stat >> ns) {
            total += ns;
        }
    }
    return total;
}

// User and system CPU time so far of a process, in clock ticks (coarse: for long phases only).
std::pair<long, long> userAndSystemTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            user = std::stol(field);
        } else if (i == 15) {
            system = std::stol(field);
        }
    }
    return {user, system};
}

double ownCpuNs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Zeroes callgrind's counters in the server, runs `work`, dumps them and answers the instructions
// counted in between.
class CallgrindPhases {
public:
    CallgrindPhases(pid_t pid, fs::path folder, fs::path keep)
        : m_pid(pid), m_folder(std::move(folder)), m_keep(std::move(keep)) {}
    double instructions(const char* phase, const std::function<void()>& work) {
        // The aggregates are built once it has been quiet for 2 s: let that pass first, so that each
        // phase counts its own requests only.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        control("-z");
        work();
        control("-d");
        // Each dump is a new file; its "totals:" line (or "summary:") holds the event counts.
        fs::path newest;
        for (const auto& entry : fs::directory_iterator(m_folder)) {
            if (entry.path().filename().string().starts_with("callgrind.out") &&
                (newest.empty() || fs::last_write_time(entry) > fs::last_write_time(newest))) {
                newest = entry.path();
            }
        }
        std::ifstream dump(newest);
        for (std::string line; std::getline(dump, line);) {
            if (line.starts_with("totals:") || line.starts_with("summary:")) {
                if (!m_keep.empty()) {
                    fs::copy_file(newest, m_keep / (std::string("callgrind.") + phase),
                                  fs::copy_options::overwrite_existing);
                }
                fs::remove(newest);
                return std::stod(line.substr(line.find(':') + 1));
            }
        }
        throw std::runtime_error("no totals in " + newest.string());
    }

private:
    void control(const char* option) {
        const std::string command =
            "callgrind_control " + std::string(option) + " " + std::to_string(m_pid) + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("failed: " + command);
        }
        // callgrind acts on the next scheduling point of the server's threads; give it that.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    pid_t m_pid;
    fs::path m_folder;
    fs::path m_keep;
};

} // namespace

int main(int argc, char** argv) {
    int rounds = tr::bench::counted(5);
    int count = tr::bench::counted(1000);
    int shots = tr::bench::counted(300);
    long rssEvents = 0;
    bool callgrind = false;
    fs::path keepDumps;
    std::vector<std::string> under;
    std::optional<fs::path> executable;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> long {
            if (i + 1 >= argc) {
                throw std::runtime_error(arg + " needs a number");
            }
            return std::stol(argv[++i]);
        };
        if (arg == "--rounds") {
            rounds = static_cast<int>(next());
        } else if (arg == "--count") {
            count = static_cast<int>(next());
        } else if (arg == "--shots") {
            shots = static_cast<int>(next());
        } else if (arg == "--rss-events") {
            rssEvents = next();
        } else if (arg == "--callgrind") {
            callgrind = true;
        } else if (arg == "--dunmere" && i + 1 < argc) {
            executable = fs::path(argv[++i]);
        } else if (arg == "--under" && i + 1 < argc) {
            std::istringstream words(argv[++i]);
            for (std::string word; words >> word;) {
                under.push_back(word);
            }
        } else if (arg == "--callgrind-dumps" && i + 1 < argc) {
            callgrind = true;
            keepDumps = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--rounds R] [--count N] [--shots N] [--rss-events N] [--callgrind]"
                         " [--callgrind-dumps FOLDER] [--under COMMAND] [--dunmere PATH]\n",
                         argv[0]);
            return 2;
        }
    }

    dunmere::test::TempDir callgrindFolder;
    dunmere::test::DunmereProcess::Options options;
    options.launcher = under;
    options.executable = executable;
    if (callgrind) {
        options.launcher = {"valgrind", "--tool=callgrind", "--quiet",
                            "--callgrind-out-file=" + (callgrindFolder.path() / "callgrind.out.%p").string()};
    }
    dunmere::test::DunmereProcess server(options);
    httplib::Client client("127.0.0.1", server.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true); // as the client does
    client.set_read_timeout(std::chrono::seconds(60));
    const httplib::Headers headers = {{"charset", "UTF-8"}};

    long next = 0; // the next event's number: every event is new to the server
    const std::string jpeg(40 * 1024, '\x5a');
    auto probe = [&] { check(client.Get(kProbe, headers), 200); };
    auto postAll = [&](const std::vector<std::string>& bodies) {
        for (const auto& body : bodies) {
            check(client.Post("/events/applicationDidGetFocus", headers, body, "application/json"), 201);
        }
    };
    auto makeBodies = [&](int n, const std::string& shot) {
        std::vector<std::string> bodies;
        for (int i = 0; i < n; ++i) {
            bodies.push_back(envelopeFor(next++, shot));
        }
        return bodies;
    };
    // A phase's wall-clock rate, and the CPU time per request of the server (all its threads) and of
    // this client: CPU time depends less on what else the shared machine runs than the rate does.
    struct Phase {
        double rate;
        double serverCpuUs;
        double clientCpuUs;
    };
    auto timed = [&](int n, const std::function<void()>& work) {
        const auto start = Clock::now();
        const double server0 = threadsCpuNs(server.pid()), client0 = ownCpuNs();
        work();
        const double server1 = threadsCpuNs(server.pid()), client1 = ownCpuNs();
        return Phase{n / std::chrono::duration<double>(Clock::now() - start).count(),
                     (server1 - server0) / n / 1000, (client1 - client0) / n / 1000};
    };

    // Warm up both paths and the connection.
    for (int i = 0; i < 200; ++i) {
        probe();
    }
    postAll(makeBodies(200, ""));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // the aggregates of the warm-up

    if (callgrind) {
        CallgrindPhases phases(server.pid(), callgrindFolder.path(), keepDumps);
        auto events = makeBodies(count, "");
        auto shotBodies = makeBodies(shots, jpeg);
        const double probeIr = phases.instructions("probe", [&] {
            for (int i = 0; i < count; ++i) {
                probe();
            }
        });
        const double eventIr = phases.instructions("events", [&] { postAll(events); });
        const double shotIr = phases.instructions("shots", [&] { postAll(shotBodies); });
        std::printf("server instructions per bare round trip    %12.0f\n", probeIr / count);
        std::printf("server instructions per event              %12.0f\n", eventIr / count);
        std::printf("server instructions per 40 KB screenshot event %8.0f\n", shotIr / shots);
        std::printf("round trip / event                         %12.2f\n", probeIr / eventIr);
    } else {
        std::vector<double> roundTrips, events, ratios, cpuRatios;
        std::vector<double> probeServer, probeClient, eventServer, eventClient;
        long eventUser = 0, eventSystem = 0, probeUser = 0, probeSystem = 0;
        for (int r = 0; r < rounds; ++r) {
            auto bodies = makeBodies(count, "");
            auto ticks0 = userAndSystemTicks(server.pid());
            const Phase trips = timed(count, [&] {
                for (int i = 0; i < count; ++i) {
                    probe();
                }
            });
            auto ticks1 = userAndSystemTicks(server.pid());
            const Phase stored = timed(count, [&] { postAll(bodies); });
            auto ticks2 = userAndSystemTicks(server.pid());
            probeUser += ticks1.first - ticks0.first;
            probeSystem += ticks1.second - ticks0.second;
            eventUser += ticks2.first - ticks1.first;
            eventSystem += ticks2.second - ticks1.second;
            roundTrips.push_back(trips.rate);
            events.push_back(stored.rate);
            ratios.push_back(stored.rate / trips.rate);
            probeServer.push_back(trips.serverCpuUs);
            probeClient.push_back(trips.clientCpuUs);
            eventServer.push_back(stored.serverCpuUs);
            eventClient.push_back(stored.clientCpuUs);
            const double cpuRatio =
                (trips.serverCpuUs + trips.clientCpuUs) / (stored.serverCpuUs + stored.clientCpuUs);
            cpuRatios.push_back(cpuRatio);
            std::printf("round %d: %7.0f round trips/s, %7.0f events/s, ratio %.2f; CPU us per request "
                        "(server+client): probe %.1f+%.1f, event %.1f+%.1f, ratio %.2f\n",
                        r + 1, trips.rate, stored.rate, stored.rate / trips.rate, trips.serverCpuUs,
                        trips.clientCpuUs, stored.serverCpuUs, stored.clientCpuUs, cpuRatio);
        }
        auto shotBodies = makeBodies(shots, jpeg);
        const Phase shot = timed(shots, [&] { postAll(shotBodies); });
        std::printf("bare round trips (probe image)        %9.0f /s (median of %d rounds of %d)\n",
                    median(roundTrips), rounds, count);
        std::printf("events stored (focus, no screenshot)  %9.0f /s\n", median(events));
        std::printf("events stored (40 KB screenshot)      %9.0f /s (%d events; server CPU %.0f us each)\n",
                    shot.rate, shots, shot.serverCpuUs);
        std::printf("ratio events / round trips            %9.2f  (median of the rounds' ratios)\n",
                    median(ratios));
        std::printf(
            "server CPU per request: probe %.1f us, event %.1f us; client: %.1f us, %.1f us (medians)\n",
            median(probeServer), median(eventServer), median(probeClient), median(eventClient));
        std::printf(
            "server CPU in user / system mode, all rounds: probes %ld / %ld ticks, events %ld / %ld ticks\n",
            probeUser, probeSystem, eventUser, eventSystem);
        std::printf(
            "CPU ratio (probe / event, server+client) %6.2f  (median; what the rate ratio tends to on "
            "an idle machine)\n",
            median(cpuRatios));
    }

    if (rssEvents > next) {
        std::printf("RSS after start and the runs above: %ld KiB\n", statusKiB(server.pid(), "VmRSS:"));
        const auto start = Clock::now();
        while (next < rssEvents) {
            postAll(makeBodies(static_cast<int>(std::min<long>(1000, rssEvents - next)), ""));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("stored up to %ld events in %.1f s; dunmere's RSS %ld KiB (peak %ld KiB)\n", next,
                    seconds, statusKiB(server.pid(), "VmRSS:"), statusKiB(server.pid(), "VmHWM:"));
    }
    server.writeStdin("close\n");
    if (!server.waitForExit(std::chrono::seconds(callgrind ? 120 : 20))) {
        std::fprintf(stderr, "dunmere did not stop after close\n");
        return 1;
    }
    return 0;
}
