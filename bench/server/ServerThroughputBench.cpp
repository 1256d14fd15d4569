// Prints how many events Dunmere stores per second over one kept-alive loopback connection, the rate
// of bare round trips to the probe image (no storage) on the same connection, and their ratio: the
// share of the throughput that storage leaves. Runs the server in-process on a free port with a
// temporary data folder.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "DunmereServer.h"
#include "DunmereStore.h"
#include "core/TRUtils.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string envelopeFor(int i, const std::string& screenshot) {
    const std::string at = tr::TRUtils::dateAsString(tr::TimePoint(std::chrono::milliseconds(1714550400000LL + i * 250LL)));
    json payload = {{"timestamp", at},
                    {"path", "https://example.org/articles/" + std::to_string(i % 50)},
                    {"processid", "4242"},
                    {"processname", "Firefox"},
                    {"windowtitle", "An article about things, part " + std::to_string(i % 50)},
                    {"screenshot", nullptr},
                    {"runtimeid", ""},
                    {"windowhandle", ""}};
    if (!screenshot.empty()) {
        payload["screenshot"] = {{"heightInPixel", 600.0}, {"widthInPixel", 800.0}, {"imageFormat", "jpg"},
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

template <typename Request> double ratePerSecond(int count, Request request) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        request(i);
    }
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main() {
    const auto folder = std::filesystem::temp_directory_path() / ("dunmere-bench-" + std::to_string(::getpid()));
    double events = 0, roundTrips = 0, shots = 0;
    {
        dunmere::DunmereStore store(folder);
        dunmere::DunmereServer server(store, folder / "web");
        int port = 0;
        for (port = 28182; port < 28282 && !server.bind(port); ++port) {
        }
        std::thread listener([&server] { server.listen(); });

        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true); // as libcurl does
        const httplib::Headers headers = {{"charset", "UTF-8"}};
        auto check = [](const httplib::Result& result, int status) {
            if (!result || result->status != status) {
                throw std::runtime_error("unexpected answer " + (result ? std::to_string(result->status) : "none"));
            }
        };
        constexpr int kCount = 3000;
        std::vector<std::string> bodies;
        for (int i = 0; i < 2 * kCount; ++i) {
            bodies.push_back(envelopeFor(i, ""));
        }
        const std::string jpeg(40 * 1024, '\x5a');
        std::vector<std::string> shotBodies;
        for (int i = 0; i < 500; ++i) {
            shotBodies.push_back(envelopeFor(1000000 + i, jpeg));
        }
        // Warm up both paths and the connection.
        for (int i = 0; i < 200; ++i) {
            check(client.Get("/Resources/Images/btn_first_highlighted.png"), 200);
        }
        for (int i = kCount; i < kCount + 200; ++i) {
            check(client.Post("/events/applicationDidGetFocus", headers, bodies[i], "application/json"), 201);
        }
        roundTrips = ratePerSecond(kCount, [&](int) {
            check(client.Get("/Resources/Images/btn_first_highlighted.png", headers), 200);
        });
        events = ratePerSecond(kCount, [&](int i) {
            check(client.Post("/events/applicationDidGetFocus", headers, bodies[i], "application/json"), 201);
        });
        shots = ratePerSecond(static_cast<int>(shotBodies.size()), [&](int i) {
            check(client.Post("/events/applicationDidGetFocus", headers, shotBodies[i], "application/json"), 201);
        });
        server.stop(std::chrono::milliseconds(500));
        listener.join();
    }
    std::filesystem::remove_all(folder);

    std::printf("bare round trips (probe image)      %10.0f /s\n", roundTrips);
    std::printf("events stored (focus, no screenshot) %9.0f /s\n", events);
    std::printf("events stored (40 KB screenshot)     %9.0f /s\n", shots);
    std::printf("ratio events / round trips           %9.2f  (target 0.5 or more)\n", events / roundTrips);
    return 0;
}
