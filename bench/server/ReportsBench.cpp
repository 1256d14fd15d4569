// Dunmere's reports on a generated year: 250 working days of 2,000 focus events each (a tenth with
// screenshot metadata), a lunch break, five project rules. Prints the time of what each view asks
// for (the day view's events; the month and year views' report, unassigned time and timesheet) the
// first time and again, after the background build of the daily aggregates that follows the load
// (timed too), a rule preview and a search over the year, then the process's resident memory.
//
//   bench_server_reports [--days N] [--keep FOLDER] [--database postgresql://…]
//
// With --database the store is that PostgreSQL database (it must be empty), which keeps no aggregates:
// every view computes its days from the rows.
// With --keep the data stays in FOLDER/orvella/dunmere, so that a real dunmere can serve it
// (XDG_DATA_HOME=FOLDER). Runs the server in-process on a free loopback port, in UTC.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "BenchMode.h"
#include "DunmereAggregator.h"
#include "http/DunmereServer.h"
#include "store/postgres/PostgresStore.h"
#include "store/postgres/Connection.h"
#include "store/sqlite/SqliteStore.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using dunmere::Millis;

constexpr Millis kMinute = 60'000, kHour = 60 * kMinute, kDay = 24 * kHour;
constexpr Millis kJan2_2023 = 1'672'617'600'000; // a Monday, 00:00 UTC
constexpr int kEventsPerDay = 2000;

const char* const kApps[] = {"Firefox", "Code",   "Terminal", "Thunderbird", "LibreOffice Writer",
                             "Slack",   "Evince", "Inkscape"};
const char* const kHosts[] = {
    "github.com",        "docs.rs",          "acme.atlassian.net",   "mail.example.org",
    "stackoverflow.com", "en.wikipedia.org", "news.ycombinator.com", "globex.example.com",
    "youtube.com",       "cppreference.com"};
const char* const kClients[] = {"Acme", "Globex", "Initech", "Umbrella"};

unsigned next(unsigned& seed) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xffffff;
}

dunmere::EventRecord focusEvent(Millis at, unsigned& seed, int serial) {
    dunmere::EventRecord e;
    e.type = "applicationDidGetFocus";
    e.sensor = "FocusSensor";
    e.device = "bench";
    e.user = "bench";
    const unsigned r = next(seed);
    e.application = kApps[r % 8];
    const std::string client = kClients[(r / 8) % 4];
    const int item = static_cast<int>((r / 32) % 400);
    if (e.application == std::string("Firefox")) {
        e.path =
            std::string("https://") + kHosts[(r / 16) % 10] + "/" + client + "/item/" + std::to_string(item);
        e.title = "[" + client + "] Item " + std::to_string(item) + " — Mozilla Firefox";
    } else if (e.application == std::string("Code") || e.application == std::string("LibreOffice Writer")) {
        e.path = "/home/ana/work/" + client + "/src/file" + std::to_string(item % 60) + ".cpp";
        e.title = "file" + std::to_string(item % 60) + ".cpp — " + client + " — Visual Studio Code";
    } else {
        e.title = e.application + " — " + client + " thread " + std::to_string(item % 40);
    }
    e.timestamp = at;
    e.timestampText = std::to_string(at);
    json payload = {{"path", e.path}, {"windowtitle", e.title}, {"processname", e.application}};
    if (serial % 10 == 0) {
        payload["screenshot"] = {{"heightInPixel", 1080.0}, {"widthInPixel", 1920.0}, {"imageFormat", "jpg"}};
    }
    e.payloadJson = payload.dump();
    e.dedupKey = "bench-" + std::to_string(serial);
    return e;
}

dunmere::EventRecord idleEvent(const char* type, Millis at, int serial) {
    dunmere::EventRecord e;
    e.type = type;
    e.sensor = "IdleSensor";
    e.device = e.user = "bench";
    e.timestamp = at;
    e.timestampText = std::to_string(at);
    e.payloadJson = R"({"idlesinceseconds": 0})";
    e.dedupKey = std::string("bench-") + type + "-" + std::to_string(serial);
    return e;
}

// Fills the store with `days` working days from 2 January 2023 on; returns the events stored.
int generate(dunmere::Store& store, int days) {
    unsigned seed = 42;
    int serial = 0, stored = 0;
    for (int d = 0, working = 0; working < days; ++d) {
        const Millis day = kJan2_2023 + d * kDay;
        if (d % 7 >= 5 || (d % 26 == 3)) {
            continue; // weekends and one day off in every few weeks
        }
        ++working;
        // 2,000 focus changes from 08:00 to 17:30, an hour's lunch break at 12:00.
        const Millis step = (9 * kHour + 30 * kMinute - kHour) / kEventsPerDay;
        Millis at = day + 8 * kHour;
        store.addEvent(idleEvent("userIdleEnd", at - kMinute, serial++)); // back at the desk
        ++stored;
        for (int i = 0; i < kEventsPerDay; ++i, at += step) {
            if (i == kEventsPerDay / 2) {
                store.addEvent(idleEvent("userIdleStart", at, serial));
                store.addEvent(idleEvent("userIdleEnd", at + kHour, serial));
                at += kHour;
                stored += 2;
            }
            store.addEvent(focusEvent(at, seed, serial++));
            ++stored;
        }
        store.addEvent(idleEvent("userIdleStart", at, serial++));
        ++stored;
    }
    const char* const rules[] = {
        R"({"project": "Client: $1", "conditions": [{"field": "title", "match": "regex", "value": "^\\[(\\w+)\\]"}, {"field": "host", "match": "contains", "value": "youtube", "not": true}]})",
        R"({"project": "Client: $1", "conditions": [{"field": "document", "match": "regex", "value": "^/home/ana/work/(\\w+)/"}]})",
        R"({"project": "Mail", "conditions": [{"field": "application", "value": "thunderbird"}]})",
        R"({"project": "Chat", "conditions": [{"field": "application", "value": "slack"}]})",
        R"({"project": "Reading", "conditions": [{"field": "host", "value": "wikipedia"}]})",
    };
    for (const char* rule : rules) {
        store.addRule(dunmere::ruleFromJson(json::parse(rule)));
    }
    return stored;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("TZ", "UTC", 1);
    int days = tr::bench::counted(250);
    std::filesystem::path keep;
    std::string database;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--days") {
            days = std::atoi(argv[i + 1]);
        } else if (std::string(argv[i]) == "--keep") {
            keep = argv[i + 1];
        } else if (std::string(argv[i]) == "--database") {
            database = argv[i + 1];
        }
    }
    const auto home = keep.empty() ? std::filesystem::temp_directory_path() /
                                         ("dunmere-reports-" + std::to_string(::getpid()))
                                   : keep;
    const auto folder = home / "orvella" / "dunmere";
    std::filesystem::remove_all(folder);
    {
        std::unique_ptr<dunmere::Store> owned;
        std::unique_ptr<dunmere::DunmereAggregator> aggregator;
        if (database.empty()) {
            owned = std::make_unique<dunmere::SqliteStore>(folder);
            // As dunmere runs it: the aggregates are built once the load has been quiet for 2 s.
            aggregator = std::make_unique<dunmere::DunmereAggregator>(*owned, std::chrono::seconds(2));
            owned->setChangeObserver([&aggregator](std::optional<Millis> from) { aggregator->poke(from); });
        } else {
            dunmere::postgres::Connection check;
            check.open(database);
            if (check.run("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'")
                    .integer(0, 0) != 0) {
                throw std::runtime_error("--database must name an empty database");
            }
            owned = std::make_unique<dunmere::PostgresStore>(database, folder.string());
        }
        dunmere::Store& store = *owned;
        const auto started = Clock::now();
        const int events = generate(store, days);
        const auto loaded = Clock::now();
        std::printf("generated %d days, %d events in %.1f s\n", days, events,
                    std::chrono::duration<double>(loaded - started).count());
        if (aggregator && !aggregator->waitUntilBuilt(std::chrono::minutes(30))) {
            throw std::runtime_error("the aggregates were not built within 30 minutes");
        }
        const double built = std::chrono::duration<double>(Clock::now() - loaded).count();

        dunmere::DunmereServer server(store, folder / "web");
        int port = 0;
        for (port = 28382; port < 28482 && !server.bind(port); ++port) {
        }
        std::thread listener([&server] { server.listen(); });
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_read_timeout(std::chrono::seconds(120));
        // The time of all `paths` one after the other; each one's own on stderr.
        auto timed = [&](const std::vector<std::string>& paths) {
            const auto start = Clock::now();
            for (const auto& path : paths) {
                const auto one = Clock::now();
                auto res = client.Get(path);
                if (!res || res->status != 200) {
                    throw std::runtime_error("no good answer for " + path + ": " +
                                             (res ? std::to_string(res->status) + " " + res->body.substr(0, 200)
                                                  : httplib::to_string(res.error())));
                }
                std::fprintf(stderr, "  %8.1f ms  %s\n",
                             std::chrono::duration<double, std::milli>(Clock::now() - one).count(),
                             path.c_str());
            }
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        auto view = [](const std::string& from, const std::string& to) {
            return std::vector<std::string>{
                "/api/report?from=" + from + "&to=" + to, "/api/unassigned?from=" + from + "&to=" + to,
                "/api/rules", "/api/timesheet?from=" + from + "&to=" + to + "&step=15&format=json"};
        };
        const std::string dayView = "/api/day?from=" + std::to_string(kJan2_2023 + 7 * kDay) +
                                    "&to=" + std::to_string(kJan2_2023 + 8 * kDay);
        const double day = timed({dayView});
        std::printf("%-44s %9.1f s   (2 s of them waiting for quiet)\n", "aggregates built in the background",
                    built);
        const double monthCold = timed(view("2023-03-01", "2023-03-31"));
        const double monthWarm = timed(view("2023-03-01", "2023-03-31"));
        const double yearCold = timed(view("2023-01-01", "2023-12-31"));
        const double yearWarm = timed(view("2023-01-01", "2023-12-31"));
        const auto previewStart = Clock::now();
        auto preview = client.Post(
            "/api/rules/preview",
            R"({"project": "Docs", "conditions": [{"field": "host", "value": "docs.rs"}, {"field": "title", "match": "regex", "value": "Item \\d+"}]})",
            "application/json");
        const double previewMs =
            std::chrono::duration<double, std::milli>(Clock::now() - previewStart).count();
        if (!preview || preview->status != 200) {
            throw std::runtime_error("preview failed");
        }
        std::printf("%-44s %9.1f ms\n", "day view (one day's events)", day);
        std::printf("%-44s %9.1f ms  (target 300)\n", "month view, first open", monthCold);
        std::printf("%-44s %9.1f ms  (target 300)\n", "month view, again", monthWarm);
        std::printf("%-44s %9.1f ms  (target 1000)\n", "year view, first open", yearCold);
        std::printf("%-44s %9.1f ms  (target 1000)\n", "year view, again", yearWarm);
        std::printf("%-44s %9.1f ms  (target 1000)  %s\n", "rule preview over the year", previewMs,
                    json::parse(preview->body).dump().substr(0, 60).c_str());
        const double search = timed({"/api/search?q=Item%20123&from=2023-01-01&to=2023-12-31"});
        const double focusWeek = timed({"/api/focus?from=2023-03-06&to=2023-03-12"});
        std::printf("%-44s %9.1f ms  (target 500)\n", "search across the year", search);
        std::printf("%-44s %9.1f ms\n", "focus figures of a week (from the events)", focusWeek);
        std::printf("%-44s %9ld KiB (generator and server in one process)\n",
                    "resident memory after the year", residentKiB());
        server.stop(std::chrono::milliseconds(500));
        listener.join();
        store.setChangeObserver({});
        aggregator.reset();
    }
    if (keep.empty()) {
        std::filesystem::remove_all(home);
    }
    return 0;
}
