// Event delivery figures:
//   1. the time to drain 10,000 buffered events to a loopback server, divided by the time of
//      10,000 sequential bare POSTs over one kept-alive connection to the same server;
//   2. resident memory while 100,000 events (one in ten with a 200 KB screenshot) wait for a
//      server that is down, and the drain once it is back, checked for order.
// The second scenario runs in a child process of its own ("bench_delivery outage") so that its
// memory figures start clean.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "RecordingServer.h"
#include "core/TRNotificationCenter.h"
#include "delivery/TRAPIClient.h"
#include "delivery/TRSensorController.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/fake/FakeWorkspace.h"
#include "platform/linux/base/MainLoop.h"
#include "platform/linux/base/SystemClock.h"
#include "platform/linux/base/ThreadSerialQueue.h"
#include "platform/linux/http/CurlHttpClient.h"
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
    linux_platform::CurlHttpClient http;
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

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// `count` sequential POSTs of `body` with one reused curl handle (one kept-alive connection).
double barePostsSeconds(const std::string& url, const std::string& body, int count) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, (url + "/bare").c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (curl_easy_perform(curl) != CURLE_OK) {
            std::fprintf(stderr, "bare POST failed\n");
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return seconds;
}

// `journaled` false runs the same drain with the buffer in memory only, to show the journal's share.
int drainRatio(bool journaled) {
    constexpr int kEvents = 10000;
    constexpr int kRuns = 3;
    const auto folder =
        std::filesystem::temp_directory_path() / ("tr-bench-drain-" + std::to_string(::getpid()));
    std::vector<double> ratios;
    for (int run = 0; run < kRuns; ++run) {
        std::filesystem::remove_all(folder);
        test::RecordingServer server(test::unusedLoopbackPort());
        double drainSeconds = 0;
        bool ordered = false;
        std::string sampleBody;
        {
            Client client(server.url(), journaled ? folder.string() : std::string());
            std::future<Clock::time_point> accepted;
            {
                QuietStandardError quiet;
                accepted = client.record(kEvents, 0, 0);
            }
            server.start();
            const auto start = Clock::now();
            client.controller->serverReachable();
            drainSeconds = std::chrono::duration<double>(accepted.get() - start).count();
            ordered = inOrder(server.uploads(), kEvents);
            std::optional<TRError> error;
            sampleBody = TRAPIClient::serialize(
                             *client.api.dictionaryFromEvent(*numberedEvent(kEvents / 2, 0), error), error)
                             .value_or("{}");
        }
        barePostsSeconds(server.url(), sampleBody, 500); // warm-up
        const double bareSeconds = barePostsSeconds(server.url(), sampleBody, kEvents);
        ratios.push_back(drainSeconds / bareSeconds);
        std::printf("%s drain run %d: %d events drained in %.3f s (%.1f us/event, in order: %s); %d bare "
                    "POSTs of %zu "
                    "bytes in %.3f s (%.1f us/POST); ratio %.2f\n",
                    journaled ? "journaled" : "in-memory", run + 1, kEvents, drainSeconds,
                    drainSeconds * 1e6 / kEvents, ordered ? "yes" : "NO", kEvents, sampleBody.size(),
                    bareSeconds, bareSeconds * 1e6 / kEvents, drainSeconds / bareSeconds);
    }
    std::filesystem::remove_all(folder);
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s drain / bare POSTs, median of %d runs: %.2f (target at most 1.3)\n",
                journaled ? "journaled" : "in-memory", kRuns, ratios[kRuns / 2]);
    return 0;
}

int outage() {
    constexpr int kEvents = 100000;
    constexpr int kScreenshotEvery = 10;
    constexpr std::size_t kScreenshotBytes = 200 * 1024;
    const auto folder =
        std::filesystem::temp_directory_path() / ("tr-bench-outage-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    test::RecordingServer server(test::unusedLoopbackPort());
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
            "VmHWM %.1f MB (the loopback server runs in this process during the drain)\n",
            kEvents, drainSeconds, inOrder(server.uploads(), kEvents) ? "yes" : "NO", memoryMB("VmRSS"),
            memoryMB("VmHWM"));
    }
    std::filesystem::remove_all(folder);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (only == "outage") {
        return outage();
    }
    drainRatio(true);
    drainRatio(false);
    if (only == "drain") {
        return 0;
    }
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/proc/self/exe", argv[0], "outage", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
