// Event delivery figures:
//   1. the time to drain 10,000 buffered events to a loopback server, divided by the time of
//      10,000 bare POSTs of the same envelope bodies, one after another over one kept-alive
//      connection (one httplib::Client, the transport of the client's HTTP layer), to the same route of a
//      fresh server of the same kind: a real dunmere process (the default) or the in-process recording server
//      ("--recording"). Besides the wall-clock ratio it prints the CPU time this process and dunmere spent
//      per event in each half, a second view that a machine busy with other work disturbs less.
//   2. resident memory while 100,000 events (one in ten with a 200 KB screenshot) wait for a
//      server that is down, and the drain once it is back (to a real dunmere, or the recording
//      server with "--recording"), checked for order.
// The second scenario runs in a child process of its own ("bench_delivery outage") so that its
// memory figures start clean.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "BenchMode.h"
#include "DunmereProcess.h"
#include "RecordingServer.h"
#include "core/TRNotificationCenter.h"
#include "delivery/TRAPIClient.h"
#include "delivery/TRHTTPRequestBuilder.h"
#include "delivery/TRSensorController.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/fake/FakeWorkspace.h"
#include "platform/linux/base/MainLoop.h"
#include "platform/linux/base/SystemClock.h"
#include "platform/linux/base/ThreadSerialQueue.h"
#include "platform/linux/http/HttplibHttpClient.h"
#include "sensing/TRFocusEvent.h"
#include "settings/TRUserInfo.h"

namespace {

using namespace tr;
using Clock = std::chrono::steady_clock;

class QuietSensor : public TRSensor {
public:
    QuietSensor(TRSensorDelegateProtocol* delegate, std::string name) : TRSensor(delegate, name, name) {}
    ~QuietSensor() override { stopBeforeDestruction(); }

protected:
    bool registerForEvents() override { return true; }
    void unregisterForEvents(std::function<void(bool)> finished) override {
        if (finished) {
            finished(true);
        }
    }
};

std::shared_ptr<TRFocusEvent> numberedEvent(int i, std::size_t screenshotBytes) {
    auto event = std::make_shared<TRFocusEvent>();
    event->setType(TREventDidGetFocus);
    event->setSensorID("FocusSensor");
    event->setTimestamp(TimePoint(std::chrono::milliseconds(1700000000000LL + i)));
    event->setProcessID(std::to_string(1000 + i % 5000));
    event->setProcessName("app " + std::to_string(i));
    event->setFilePath("https://example.org/articles/" + std::to_string(i) + "?ref=feed");
    event->setWindowTitle("An article about the number " + std::to_string(i) + " - Mozilla Firefox");
    if (screenshotBytes > 0) {
        TRScreenshotData screenshot;
        screenshot.setWidthInPixel(1280);
        screenshot.setHeightInPixel(800);
        screenshot.setPixelDataBase64Encoded(std::string(screenshotBytes, 'A' + static_cast<char>(i % 26)));
        event->setScreenshot(std::move(screenshot));
    }
    return event;
}

// "VmRSS" or "VmHWM" of this process, in MB.
double memoryMB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
        }
    }
    return -1;
}

// Silences standard error while it exists (each failed attempt during an outage logs two lines).
class QuietStandardError {
public:
    QuietStandardError() : m_saved(::dup(STDERR_FILENO)) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietStandardError() {
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved;
};

// The client side: real main loop (on a thread of its own), serial queues, HTTP client, API
// client and the controller with its journal.
struct Client {
    Client(const std::string& serverURL, const std::string& journalFolder)
        : userInfo(defaults, workspace, notifications), http(loop),
          api(
              http, loop, clock, notifications, serverURL,
              [] { return std::optional<std::string>("device"); },
              [] { return std::optional<std::string>("user"); }) {
        TRPlatform platform;
        platform.clock = &clock;
        platform.mainQueue = &loop;
        platform.queues = &queues;
        platform.timers = &loop;
        platform.http = &http;
        platform.notifications = &notifications;
        TREventBuffer::Options journal;
        journal.directory = journalFolder;
        controller = std::make_unique<TRSensorController>(
            platform, userInfo, api,
            [](TRSensorController& c) { return std::make_unique<QuietSensor>(&c, "Focus Sensor"); },
            [](TRSensorController& c, double) { return std::make_unique<QuietSensor>(&c, "Idle Sensor"); },
            journal);
        loopThread = std::thread([this] { loop.run(); });
    }
    ~Client() {
        controller.reset();
        loop.quit();
        loopThread.join();
    }

    // Buffers `count` events, `screenshotEvery`-th one with a screenshot, in batches that wait for
    // the buffer queue (as sensors do, a few events at a time). Returns a future of the moment the
    // last one is accepted.
    std::future<Clock::time_point> record(int count, int screenshotEvery, std::size_t screenshotBytes) {
        auto accepted = std::make_shared<std::promise<Clock::time_point>>();
        auto result = accepted->get_future();
        for (int i = 0; i < count; ++i) {
            const bool withScreenshot = screenshotEvery > 0 && i % screenshotEvery == screenshotEvery - 1;
            std::function<void(bool)> finished;
            if (i == count - 1) {
                finished = [accepted](bool) { accepted->set_value(Clock::now()); };
            }
            controller->addEventBufferObject(numberedEvent(i, withScreenshot ? screenshotBytes : 0),
                                             std::move(finished));
            if (i % 100 == 99) {
                controller->bufferedEventCount();
            }
        }
        controller->bufferedEventCount();
        return result;
    }

    linux_platform::MainLoop loop;
    linux_platform::ThreadSerialQueueFactory queues;
    linux_platform::SystemClock clock;
    TRNotificationCenter notifications;
    fake::FakeUserDefaults defaults;
    fake::FakeWorkspace workspace;
    TRUserInfo userInfo;
    linux_platform::HttplibHttpClient http;
    TRAPIClient api;
    std::unique_ptr<TRSensorController> controller;
    std::thread loopThread;
};

bool inOrder(const std::vector<test::RecordingServer::Upload>& uploads, int count) {
    if (uploads.size() != static_cast<std::size_t>(count)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (uploads[i].application != "app " + std::to_string(i)) {
            return false;
        }
    }
    return true;
}

// CPU seconds (user + system) of this process so far.
double ownCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds (user + system) of another process so far; 0 when it cannot be read.
double processCPUSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One server for one half of a run: a dunmere process of its own (fresh data folder) or the
// recording server, down until start().
class BenchServer {
public:
    explicit BenchServer(bool dunmere) : m_dunmere(dunmere), m_port(test::unusedLoopbackPort()) {}

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    void start() {
        if (m_dunmere) {
            dunmere::test::DunmereProcess::Options options;
            options.port = m_port;
            options.shareDatabase = true; // holdsInOrder reads the file while the server runs
            m_process = std::make_unique<dunmere::test::DunmereProcess>(options);
        } else {
            m_recording = std::make_unique<test::RecordingServer>(m_port);
            m_recording->start();
        }
    }
    // CPU seconds the server process spent so far (0 for the in-process recording server).
    double cpuSeconds() const { return m_process ? processCPUSeconds(m_process->pid()) : 0; }
    // Whether the server holds exactly `count` events, stored in recording order.
    bool holdsInOrder(int count) const {
        if (m_recording) {
            return inOrder(m_recording->uploads(), count);
        }
        const auto file = m_process->databaseFile();
        return dunmere::test::queryDatabase(file, "SELECT COUNT(*) FROM events") == std::to_string(count) &&
               dunmere::test::queryDatabase(file, "SELECT COUNT(*) FROM (SELECT ts_ms, LAG(ts_ms) OVER "
                                                  "(ORDER BY id) AS previous FROM events) WHERE previous "
                                                  ">= ts_ms") == "0";
    }

private:
    bool m_dunmere;
    int m_port;
    std::unique_ptr<dunmere::test::DunmereProcess> m_process;
    std::unique_ptr<test::RecordingServer> m_recording;
};

// What one half of a run took: wall-clock seconds, CPU seconds of this process and of the server.
struct Half {
    double seconds = 0;
    double ownCPU = 0;
    double serverCPU = 0;
    bool ordered = false;
};

// The bodies and routes the client sends for `events`, with the headers it sends them with.
struct Upload {
    std::string url;
    std::string body;
};

// POSTs every upload in order, each once the one before was answered, with one httplib::Client
// (one kept-alive connection) and the client's headers.
Half barePosts(BenchServer& server, const std::vector<Upload>& uploads, const httplib::Headers& headers) {
    server.start();
    Half half;
    const double serverBefore = server.cpuSeconds();
    const double ownBefore = ownCPUSeconds();
    const auto start = Clock::now();
    long failures = 0;
    std::unique_ptr<httplib::Client> client;
    std::string origin;
    for (const auto& upload : uploads) {
        // "http://127.0.0.1:port/route": the origin is the part before the third "/".
        const auto pathStart = upload.url.find('/', upload.url.find("//") + 2);
        if (!client || upload.url.compare(0, pathStart, origin) != 0) {
            origin = upload.url.substr(0, pathStart);
            client = std::make_unique<httplib::Client>(origin);
            client->set_keep_alive(true);
            client->set_tcp_nodelay(true);
            client->set_decompress(false);
            client->set_url_encode(false);
        }
        httplib::Request request;
        request.method = "POST";
        request.path = upload.url.substr(pathStart);
        request.headers = headers;
        request.body = upload.body;
        auto result = client->send(request);
        if (!result || result->status < 200 || result->status > 299) {
            ++failures;
        }
    }
    half.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    half.ownCPU = ownCPUSeconds() - ownBefore;
    half.serverCPU = server.cpuSeconds() - serverBefore;
    client.reset();
    if (failures > 0) {
        std::fprintf(stderr, "%ld bare POSTs failed\n", failures);
    }
    half.ordered = server.holdsInOrder(static_cast<int>(uploads.size()));
    return half;
}

// Buffers `count` events with the server down, then starts it and drains the buffer.
Half drain(BenchServer& server, int count, const std::string& journalFolder, std::vector<Upload>& uploads,
           httplib::Headers& headers) {
    Client client(server.url(), journalFolder);
    std::future<Clock::time_point> accepted;
    {
        QuietStandardError quiet;
        accepted = client.record(count, 0, 0);
    }
    // The same bodies, routes and headers, for the bare half.
    uploads.clear();
    for (int i = 0; i < count; ++i) {
        std::optional<TRError> error;
        auto envelope = client.api.dictionaryFromEvent(*numberedEvent(i, 0), error);
        uploads.push_back({server.url() + "/events/applicationDidGetFocus",
                           TRAPIClient::serialize(*envelope, error, nlohmann::json::error_handler_t::replace)
                               .value_or("{}")});
    }
    const auto defaults = TRHTTPRequestBuilder::defaultHeadersFromEnvironment();
    headers = {{"Accept-Language", defaults.acceptLanguage},
               {"User-Agent", defaults.userAgent},
               {"Content-Type", "application/json"},
               {"charset", "UTF-8"}};
    server.start();
    Half half;
    const double serverBefore = server.cpuSeconds();
    const double ownBefore = ownCPUSeconds();
    const auto start = Clock::now();
    client.controller->serverReachable();
    half.seconds = std::chrono::duration<double>(accepted.get() - start).count();
    half.ownCPU = ownCPUSeconds() - ownBefore;
    half.serverCPU = server.cpuSeconds() - serverBefore;
    half.ordered = server.holdsInOrder(count);
    return half;
}

// `journaled` false runs the same drain with the buffer in memory only, to show the journal's share.
void drainRatio(bool journaled, bool dunmere, int runs) {
    const int kEvents = tr::bench::counted(10000);
    const char* mode = journaled ? "journaled" : "in-memory";
    const auto folder =
        std::filesystem::temp_directory_path() / ("tr-bench-drain-" + std::to_string(::getpid()));
    std::vector<double> ratios;
    std::vector<double> cpuRatios;
    for (int run = 0; run < runs; ++run) {
        std::filesystem::remove_all(folder);
        BenchServer drainServer(dunmere);
        BenchServer bareServer(dunmere);
        std::vector<Upload> uploads;
        httplib::Headers headers;
        Half drained =
            drain(drainServer, kEvents, journaled ? folder.string() : std::string(), uploads, headers);
        for (auto& upload : uploads) {
            upload.url.replace(0, drainServer.url().size(), bareServer.url());
        }
        Half bare = barePosts(bareServer, uploads, headers);
        const double ratio = drained.seconds / bare.seconds;
        ratios.push_back(ratio);
        cpuRatios.push_back(drained.ownCPU / bare.ownCPU);
        std::printf("%s drain run %d: %d events in %.3f s (%.1f us/event, in order: %s; CPU per event: "
                    "client %.1f us, server %.1f us); bare POSTs of the same bodies: %.3f s (%.1f us/POST, "
                    "stored in order: %s; CPU per POST: client %.1f us, server %.1f us); ratio %.3f\n",
                    mode, run + 1, kEvents, drained.seconds, drained.seconds * 1e6 / kEvents,
                    drained.ordered ? "yes" : "NO", drained.ownCPU * 1e6 / kEvents,
                    drained.serverCPU * 1e6 / kEvents, bare.seconds, bare.seconds * 1e6 / kEvents,
                    bare.ordered ? "yes" : "NO", bare.ownCPU * 1e6 / kEvents, bare.serverCPU * 1e6 / kEvents,
                    ratio);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(folder);
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s drain / bare POSTs (%s), median of %d runs: %.3f (min %.3f, max %.3f; target at most "
                "1.15)\n",
                mode, dunmere ? "real dunmere" : "recording server", runs, ratios[ratios.size() / 2],
                ratios.front(), ratios.back());
}

int outage(bool dunmere) {
    const int kEvents = tr::bench::counted(100000);
    constexpr int kScreenshotEvery = 10;
    constexpr std::size_t kScreenshotBytes = 200 * 1024;
    const auto folder =
        std::filesystem::temp_directory_path() / ("tr-bench-outage-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    BenchServer server(dunmere);
    {
        Client client(server.url(), folder.string());
        std::printf("outage: before recording VmRSS %.1f MB\n", memoryMB("VmRSS"));
        const auto recordStart = Clock::now();
        std::future<Clock::time_point> accepted;
        {
            QuietStandardError quiet;
            accepted = client.record(kEvents, kScreenshotEvery, kScreenshotBytes);
        }
        const double recordSeconds = std::chrono::duration<double>(Clock::now() - recordStart).count();
        std::printf(
            "outage: %d events (%d with a %zu KB screenshot) buffered in %.1f s with the server down; "
            "journal %.0f MB; VmRSS %.1f MB, VmHWM %.1f MB (target under 64 MB)\n",
            kEvents, kEvents / kScreenshotEvery, kScreenshotBytes / 1024, recordSeconds,
            static_cast<double>(std::filesystem::file_size(folder / "events.journal")) / (1024 * 1024),
            memoryMB("VmRSS"), memoryMB("VmHWM"));
        std::fflush(stdout);
        server.start();
        const auto start = Clock::now();
        client.controller->serverReachable();
        const double drainSeconds = std::chrono::duration<double>(accepted.get() - start).count();
        std::printf(
            "outage: server back, %d events drained in %.1f s, all in recording order: %s; VmRSS %.1f MB, "
            "VmHWM %.1f MB (%s)\n",
            kEvents, drainSeconds, server.holdsInOrder(kEvents) ? "yes" : "NO", memoryMB("VmRSS"),
            memoryMB("VmHWM"),
            dunmere ? "a real dunmere process took them"
                    : "the recording server runs in this process during the drain");
    }
    std::filesystem::remove_all(folder);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // bench_delivery [drain|outage] [--recording] [--runs N] [--journaled-only]
    std::string only;
    bool dunmere = true;
    bool journaledOnly = false;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--recording") {
            dunmere = false;
        } else if (argument == "--journaled-only") {
            journaledOnly = true;
        } else if (argument == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            only = argument;
        }
    }
    if (only == "outage") {
        return outage(dunmere);
    }
    drainRatio(true, dunmere, runs);
    if (!journaledOnly) {
        drainRatio(false, dunmere, runs);
    }
    if (only == "drain") {
        return 0;
    }
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/proc/self/exe", argv[0], "outage", dunmere ? nullptr : "--recording",
                static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
