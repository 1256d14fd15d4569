// Power cuts under the store: the database lives in a VFS that loses every write not yet synced when
// the power goes off at a chosen operation. A client's view is played alongside: it sends events in
// order, keeps each until the store's durable mark passes its id, and after the cut sends again every
// event it still keeps. Whatever the cut, the store starts again, has every event the mark had passed,
// and after the resends holds every event once, in the order sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "store/Store.h"
#include "store/sqlite/CrashVfs.h"
#include "store/sqlite/SqliteStore.h"

namespace dunmere {
namespace {

namespace fs = std::filesystem;
using sqlite::CrashVfs;

constexpr Millis kStart = 1'700'000'000'000;

EventRecord eventNumber(int n, std::size_t titleLength) {
    EventRecord e;
    e.type = n % 2 == 0 ? "applicationDidGetFocus" : "applicationDidLoseFocus";
    e.sensor = e.device = e.user = "s";
    e.application = "app";
    e.timestamp = kStart + n * 1000;
    e.timestampText = std::to_string(e.timestamp);
    e.title = "event " + std::to_string(n) + " " + std::string(titleLength, 'x');
    e.payloadJson = "{}";
    e.dedupKey = "key" + std::to_string(n);
    return e;
}

int numberOf(const std::string& title) {
    return std::atoi(title.c_str() + 6);
}

// The events the store holds, by number, in the order of their ids; each with its id.
std::vector<std::pair<int, std::int64_t>> storedEvents(Store& store) {
    std::vector<std::pair<int, std::int64_t>> events;
    for (const EventRow& row : store.eventRowsBetween(0, kStart * 2)) {
        events.emplace_back(numberOf(row.title), row.id);
    }
    return events;
}

class StoreCrashTest : public ::testing::TestWithParam<int> {
protected:
    static constexpr int kEvents = 60;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "dunmere-crash-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override {
        m_store.reset();
        fs::remove_all(m_folder);
    }

    std::unique_ptr<SqliteStore> openStore() {
        // Short log limits, so that folds and restarts of the log fall among the cut points; no
        // syncing thread: the run says when a second has passed.
        SqliteStore::LogLimits limits;
        limits.quietFold = 4;
        limits.commitFold = 24;
        limits.syncInterval = std::chrono::milliseconds::zero();
        return std::make_unique<SqliteStore>(m_folder.string(), SqliteStore::Access::Exclusive, limits,
                                             m_vfs.name());
    }

    // What the client knows when the power goes off.
    struct Client {
        std::map<int, std::int64_t> answered; // event number -> the id the store answered with
        std::int64_t mark = 0;                // the highest durable mark heard
        bool keeps(int n) const {
            auto it = answered.find(n);
            return it == answered.end() || it->second > mark;
        }
    };

    // Sends the events in order, with seconds passing (syncs), quiet moments (folds) and resent
    // copies of answered events in between, drawn from `seed`, until the power goes off or all are
    // sent. Returns the client's knowledge.
    Client run(std::uint64_t seed) {
        std::mt19937_64 random(seed);
        std::uniform_int_distribution<int> step(0, 9);
        std::uniform_int_distribution<std::size_t> length(0, 3000);
        Client client;
        try {
            m_store = openStore();
        } catch (const StoreError&) {
            EXPECT_TRUE(m_vfs.powerIsOff()) << "the store failed to open with the power on";
            return client;
        }
        auto hear = [&] { client.mark = std::max(client.mark, m_store->durableEventsThrough().value_or(0)); };
        for (int n = 0; n < kEvents && !m_vfs.powerIsOff(); ++n) {
            const int what = step(random);
            try {
                if (what == 0) {
                    m_store->syncLog();
                } else if (what == 1) {
                    m_store->whenQuiet();
                } else if (what == 2 && !client.answered.empty()) {
                    // A copy the client sends again: answered with the first one's id.
                    const int again = std::uniform_int_distribution<int>(0, n - 1)(random);
                    const StoredEvent stored = m_store->addEvent(eventNumber(again, 0));
                    if (!m_vfs.powerIsOff()) {
                        EXPECT_TRUE(stored.duplicate);
                        EXPECT_EQ(stored.id, client.answered.at(again));
                    }
                }
                hear();
                const StoredEvent stored = m_store->addEvent(eventNumber(n, length(random)));
                client.answered[n] = stored.id;
                hear();
            } catch (const StoreError&) {
                EXPECT_TRUE(m_vfs.powerIsOff()) << "the store failed with the power on";
            }
        }
        return client;
    }

    void cutAndCheck(std::uint64_t seed, std::uint64_t cut, double keepUnsynced) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", cut at operation " + std::to_string(cut) +
                     ", unsynced writes kept " + std::to_string(keepUnsynced));
        m_store.reset();
        m_vfs.forgetAll();
        fs::remove_all(m_folder);
        m_vfs.cutAt(cut);
        const Client client = run(seed);
        try {
            m_store.reset(); // closing with the power off writes nothing
        } catch (...) {
        }
        std::mt19937_64 random(seed * 7919 + cut);
        m_vfs.restore(random, keepUnsynced);

        ASSERT_NO_THROW(m_store = openStore()) << "the store does not start again after the cut";
        std::map<int, std::int64_t> ids;
        int last = -1;
        for (const auto& [n, id] : storedEvents(*m_store)) {
            EXPECT_TRUE(ids.emplace(n, id).second) << "event " << n << " stored twice";
            EXPECT_GT(n, last) << "event " << n << " stored out of order";
            last = n;
        }
        for (const auto& [n, id] : client.answered) {
            if (id <= client.mark) {
                EXPECT_EQ(ids.count(n) ? ids.at(n) : 0, id) << "event " << n << " was durable and is lost";
            }
        }
        // The client sends what it still keeps, in order.
        for (int n = 0; n < kEvents; ++n) {
            if (client.keeps(n)) {
                ASSERT_NO_THROW(m_store->addEvent(eventNumber(n, 0)));
            }
        }
        std::vector<int> numbers;
        for (const auto& [n, id] : storedEvents(*m_store)) {
            numbers.push_back(n);
        }
        std::vector<int> expected(kEvents);
        for (int n = 0; n < kEvents; ++n) {
            expected[static_cast<std::size_t>(n)] = n;
        }
        EXPECT_EQ(numbers, expected);
    }

    fs::path m_folder;
    CrashVfs m_vfs{"dunmere-crash-test"};
    std::unique_ptr<SqliteStore> m_store;
};

TEST_P(StoreCrashTest, EveryEventPassedByTheDurableMarkSurvivesAPowerCut) {
    const auto seed = static_cast<std::uint64_t>(GetParam());
    // A run without a cut says how many operations there are to cut at.
    m_vfs.forgetAll();
    run(seed);
    const std::uint64_t operations = m_vfs.operations();
    m_store.reset();
    ASSERT_GT(operations, 100u);
    const std::vector<std::uint64_t> cuts = sqlite::cutPoints(operations, 30, seed);
    for (std::size_t i = 0; i < cuts.size() && !HasFatalFailure(); ++i) {
        cutAndCheck(seed, cuts[i], i % 3 == 0 ? 0.5 : 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, StoreCrashTest, ::testing::Range(1, 13));

TEST_F(StoreCrashTest, TheMarkPassesAnEventOnlyOnceItIsOnTheDisk) {
    m_store = openStore();
    const std::int64_t before = m_store->durableEventsThrough().value_or(-1);
    const StoredEvent first = m_store->addEvent(eventNumber(0, 10));
    EXPECT_LT(m_store->durableEventsThrough().value_or(-1), first.id) << "marked durable before any sync";
    EXPECT_EQ(before, m_store->durableEventsThrough().value_or(-1));
    EXPECT_EQ(m_store->syncLog(), first.id);
    const StoredEvent second = m_store->addEvent(eventNumber(1, 10));
    // The power goes off before the next sync: the first event stays, the second is gone.
    m_vfs.cutAt(1);
    m_store->syncLog();
    EXPECT_EQ(m_store->durableEventsThrough(), first.id) << "a failed sync moved the mark";
    m_store.reset();
    std::mt19937_64 random(1);
    m_vfs.restore(random);
    m_store = openStore();
    const auto stored = storedEvents(*m_store);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].second, first.id);
    EXPECT_GE(m_store->durableEventsThrough().value_or(0), first.id);
    (void)second;
}

} // namespace
} // namespace dunmere
