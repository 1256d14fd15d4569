// Power cuts under the whole way of an event, from the sensor controller to Dunmere's database: the
// client's journal over a file layer and the database over a SQLite VFS, both losing every write not
// yet synced when one power, shared by both, goes off at a chosen operation. The client is the real
// sensor controller and API client on the fake platform; its requests reach Dunmere's own routes in
// the same process, without a socket. After the cut both start again from what their disks kept and
// the client sends what its journal holds. Whatever the cut, every event the sensor recorded is then
// stored once and in order; only a tail that was never flushed into the journal may be missing.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "delivery/TRAPIClient.h"
#include "delivery/TRSensorController.h"
#include "http/Errors.h"
#include "platform/fake/FakePlatform.h"
#include "routes/Routes.h"
#include "settings/TRUserInfo.h"
#include "store/Store.h"
#include "store/sqlite/CrashVfs.h"
#include "store/sqlite/SqliteStore.h"

#include "DeliveryFakes.h"
#include "PowerCutFiles.h"

namespace tr {
namespace {

using dunmere::sqlite::CrashVfs;
using test::FakeSensor;
using test::PowerCutFiles;

constexpr const char* kServer = "http://127.0.0.1:8182";
// The sensor's first event: 2026-01-01 00:00 UTC; one a second after it.
constexpr std::int64_t kFirstEventSeconds = 1'767'225'600;

const char* methodName(dunmere::http::Method method) {
    switch (method) {
    case dunmere::http::Method::Get:
        return "GET";
    case dunmere::http::Method::Post:
        return "POST";
    case dunmere::http::Method::Put:
        return "PUT";
    case dunmere::http::Method::Delete:
        return "DELETE";
    }
    return "";
}

// Dunmere's client routes answering the fake HTTP client's requests in this process: what a
// request's route handler writes into its answer, an error answer for what it throws. Without
// `tellsMark`, as a Dunmere from before the durable mark: its answers lack the mark's header.
class InProcessDunmere {
public:
    InProcessDunmere(dunmere::Store& store, bool tellsMark) : m_store(store), m_tellsMark(tellsMark) {
        for (const dunmere::http::Route& route : dunmere::routes::clientRoutes()) {
            m_routes.push_back({methodName(route.method), std::regex(route.pattern), route.handler});
        }
    }

    fake::FakeHttpAnswer answer(const HttpRequest& request) {
        httplib::Request in;
        in.method = request.method;
        in.path = request.url.substr(std::string(kServer).size());
        in.body = request.body;
        for (const auto& [name, value] : request.headers) {
            in.headers.emplace(name, value);
        }
        for (const Route& route : m_routes) {
            if (route.method != in.method || !std::regex_match(in.path, in.matches, route.pattern)) {
                continue;
            }
            httplib::Response out;
            try {
                route.handler(m_store, in, out);
            } catch (...) {
                dunmere::http::answerFailure(out);
            }
            fake::FakeHttpAnswer answer = fake::FakeHttpAnswer::withStatus(out.status < 0 ? 200 : out.status, out.body);
            for (const auto& [name, value] : out.headers) {
                if (m_tellsMark || name != "Dunmere-Durable-Through") {
                    answer.headers.emplace_back(name, value);
                }
            }
            return answer;
        }
        return fake::FakeHttpAnswer::withStatus(404, "{\"error\": \"no such route\"}");
    }

private:
    struct Route {
        std::string method;
        std::regex pattern;
        dunmere::http::RouteHandler handler;
    };
    dunmere::Store& m_store;
    const bool m_tellsMark;
    std::vector<Route> m_routes;
};

// One start of the machine: Dunmere's store over the crash VFS, and the client (its platform in
// virtual time, the API client, the sensor controller with its journal over the power-cut files).
class Machine {
public:
    Machine(CrashVfs& vfs, const std::filesystem::path& folder, PowerCutFiles& files, bool tellsMark = true) {
        dunmere::SqliteStore::LogLimits limits;
        limits.quietFold = 4; // short, so that folds and restarts of the log fall among the cuts
        limits.commitFold = 24;
        limits.syncInterval = std::chrono::milliseconds::zero(); // the run says when a second passed
        store = std::make_unique<dunmere::SqliteStore>((folder / "dunmere").string(),
                                                       dunmere::SqliteStore::Access::Exclusive, limits, vfs.name());
        dunmere = std::make_unique<InProcessDunmere>(*store, tellsMark);
        fakes.http().setResponder([this](const HttpRequest& request) {
            return std::optional<fake::FakeHttpAnswer>(dunmere->answer(request));
        });
        client = std::make_unique<TRAPIClient>(
            fakes.http(), scheduler.mainQueue(), scheduler, fakes.notifications(), std::string(kServer),
            [] { return std::optional<std::string>("device"); }, [] { return std::optional<std::string>("user"); },
            TRHTTPRequestBuilder::DefaultHeaders{"en;q=1", "Tavrin X/0.1 (Linux)"});
        TREventBuffer::Options journal;
        journal.directory = (folder / "client").string();
        journal.fileSystem = &files;
        journal.truncateBytes = 2048; // emptied often, so that cuts fall among the truncations
        controller = std::make_unique<TRSensorController>(
            fakes.platform(), userInfo, *client,
            [this](TRSensorController& c) -> std::unique_ptr<TRSensor> {
                return std::make_unique<FakeSensor>(&c, "Focus", sensorCalls);
            },
            [this](TRSensorController& c, double) -> std::unique_ptr<TRSensor> {
                return std::make_unique<FakeSensor>(&c, "Idle", sensorCalls);
            },
            std::move(journal));
        client->startCheckingForServerReachability();
        scheduler.runUntilIdle();
    }

    // The client first, as a power cut leaves nothing to either; neither writes with the power off.
    ~Machine() {
        controller.reset();
        client.reset();
        store.reset();
    }

    void record(int number) {
        auto event = test::makeFocusEvent("event " + std::to_string(number),
                                          TimePoint(std::chrono::seconds(kFirstEventSeconds + number)));
        controller->addEventBufferObject(std::move(event), nullptr);
    }

    // The event numbers Dunmere holds, in the order of their ids.
    std::vector<int> storedNumbers() {
        std::vector<int> numbers;
        for (const dunmere::EventRow& row : store->eventRowsBetween(0, (kFirstEventSeconds + 100'000) * 1000)) {
            numbers.push_back(std::stoi(row.title.substr(6)));
        }
        return numbers;
    }

    fake::FakePlatform fakes;
    fake::FakeScheduler& scheduler = fakes.scheduler();
    TRUserInfo userInfo{fakes.defaults(), fakes.workspace(), fakes.notifications()};
    std::vector<std::string> sensorCalls;
    std::unique_ptr<dunmere::SqliteStore> store;
    std::unique_ptr<InProcessDunmere> dunmere;
    std::unique_ptr<TRAPIClient> client;
    std::unique_ptr<TRSensorController> controller;
};

class SensorToStorePowerCutTest : public ::testing::TestWithParam<int> {
protected:
    static constexpr int kEvents = 48;

    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("tr-machine-cut-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam()));
        std::filesystem::remove_all(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // What the run knew when the power went off.
    struct Known {
        int recorded = 0; // events 0 .. recorded-1 were handed to the sensor controller
        int kept = 0;     // events 0 .. kept-1 were in the journal when a flush of it succeeded
    };

    // Records the events with time passing (the client's flushes, resends and probes), Dunmere's
    // syncs and quiet moments and flushes of the journal in between, drawn from `seed`, until the
    // power goes off or every event was recorded.
    Known run(std::uint64_t seed) {
        std::mt19937_64 random(seed);
        std::uniform_int_distribution<int> step(0, 9);
        Known known;
        std::unique_ptr<Machine> machine;
        try {
            machine = std::make_unique<Machine>(vfs, folder, files);
        } catch (const dunmere::StoreError&) {
            EXPECT_TRUE(vfs.powerIsOff()) << "Dunmere failed to start with the power on";
            return known;
        }
        while (known.recorded < kEvents && !vfs.powerIsOff()) {
            const int what = step(random);
            try {
                if (what < 4) {
                    machine->record(known.recorded++);
                } else if (what < 6) {
                    machine->scheduler.advance(std::chrono::milliseconds(
                        std::uniform_int_distribution<int>(1, 3000)(random)));
                } else if (what == 6) {
                    machine->store->syncLog();
                } else if (what == 7) {
                    machine->store->whenQuiet();
                } else if (what == 8) {
                    const int recorded = known.recorded;
                    machine->scheduler.runUntilIdle();
                    machine->controller->synchronizeJournal();
                    if (!vfs.powerIsOff()) {
                        known.kept = recorded;
                    }
                } else {
                    machine->scheduler.runUntilIdle();
                }
            } catch (const dunmere::StoreError&) {
                EXPECT_TRUE(vfs.powerIsOff()) << "Dunmere failed with the power on";
            }
        }
        if (!vfs.powerIsOff()) {
            machine->scheduler.runUntilIdle();
        }
        return known;
    }

    void cutAndCheck(std::uint64_t seed, std::uint64_t cut, double keepUnsynced) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", cut at operation " + std::to_string(cut) +
                     ", unsynced database writes kept " + std::to_string(keepUnsynced));
        vfs.forgetAll();
        files.forgetAll();
        std::filesystem::remove_all(folder);
        vfs.cutAt(cut);
        const Known known = run(seed);
        std::mt19937_64 random(seed * 7919 + cut);
        vfs.restore(random, keepUnsynced);
        files.restore();

        std::unique_ptr<Machine> restarted;
        ASSERT_NO_THROW(restarted = std::make_unique<Machine>(vfs, folder, files))
            << "Dunmere does not start again after the cut";
        restarted->scheduler.runUntilIdle();
        EXPECT_EQ(restarted->controller->bufferedEventCount(), 0u) << "events the client could not send again";
        const std::vector<int> stored = restarted->storedNumbers();
        std::vector<int> expected(stored.size());
        for (std::size_t n = 0; n < expected.size(); ++n) {
            expected[n] = static_cast<int>(n);
        }
        EXPECT_EQ(stored, expected) << "events stored twice, out of order, or lost before others";
        EXPECT_GE(static_cast<int>(stored.size()), known.kept) << "events the journal had on its disk are lost";
        EXPECT_LE(static_cast<int>(stored.size()), known.recorded);
    }

    std::filesystem::path folder;
    CrashVfs vfs{"tr-machine-cut"};
    PowerCutFiles files{[this] { return vfs.countOperation(); }};
    TRLogCapture log;
};

TEST_P(SensorToStorePowerCutTest, EveryRecordedEventIsStoredOnceInOrderAfterAPowerCutAndARestart) {
    const auto seed = static_cast<std::uint64_t>(GetParam());
    // A run without a cut says how many operations there are to cut at.
    vfs.forgetAll();
    const Known whole = run(seed);
    ASSERT_EQ(whole.recorded, kEvents);
    const std::uint64_t operations = vfs.operations();
    ASSERT_GT(operations, 100u);
    const std::vector<std::uint64_t> cuts = dunmere::sqlite::cutPoints(operations, 40, seed);
    for (std::size_t i = 0; i < cuts.size() && !HasFatalFailure(); ++i) {
        cutAndCheck(seed, cuts[i], i % 4 == 0 ? 0.5 : 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SensorToStorePowerCutTest, ::testing::Range(1, 11));

// A Dunmere that tells a durable mark has the journal keep each accepted event until the mark passes
// it (its log synced, then the next probe); one from before the mark has every event on its disk
// when it answers, and the journal lets each go at once.
class DurableMarkTest : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("tr-durable-mark-" + std::to_string(::getpid()));
    CrashVfs vfs{"tr-durable-mark"};
    PowerCutFiles files;
    TRLogCapture log;
};

TEST_P(DurableMarkTest, TheJournalKeepsAcceptedEventsUntilTheMarkPassesThemWhenDunmereTellsOne) {
    const bool tellsMark = GetParam();
    Machine machine(vfs, folder, files, tellsMark);
    for (int n = 0; n < 3; ++n) {
        machine.record(n);
    }
    machine.scheduler.runUntilIdle();
    EXPECT_EQ(machine.controller->bufferedEventCount(), 0u) << "all three accepted";
    EXPECT_EQ(machine.controller->journaledEventCount(), tellsMark ? 3u : 0u);
    machine.store->syncLog();
    machine.scheduler.advance(std::chrono::seconds(11)); // the next probe
    EXPECT_EQ(machine.controller->journaledEventCount(), 0u) << "the probe's mark passed them";
    EXPECT_EQ(machine.storedNumbers(), (std::vector<int>{0, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Dunmere, DurableMarkTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "TellsTheMark" : "FromBeforeTheMark";
                         });

} // namespace
} // namespace tr
