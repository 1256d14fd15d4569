// Power cuts under the event journal: a file layer that loses every write and cut not yet flushed
// when the power goes off at a chosen operation. Whatever the cut, the journal read again holds, in
// order, every event that was flushed and that the server's durable mark had not yet passed.
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "core/TRLog.h"
#include "delivery/TREventBuffer.h"

#include "DeliveryFakes.h"
#include "PowerCutFiles.h"

namespace tr {
namespace {

using test::makeFocusEvent;
using test::PowerCutFiles;
using test::titleOf;

class JournalPowerCutTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        directory = std::filesystem::temp_directory_path() /
                    ("tr-power-cut-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam()));
        std::filesystem::remove_all(directory);
        options.directory = (directory / "state").string();
        options.fileSystem = &files;
        options.truncateBytes = 512; // emptied often, so that cuts fall among the truncations
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // What the run knew when the power went off.
    struct Known {
        int appended = 0;  // events 0 .. appended-1 were handed to the journal
        int flushed = 0;   // events 0 .. flushed-1 were in it at its last successful flush
        int durable = 0;   // events 0 .. durable-1 are on the server's disk (its mark passed them)
    };

    // Events recorded, delivered (stored under id = number + 1), durable marks heard and flushes,
    // drawn from `seed`, until the power goes off or 80 events were recorded.
    Known run(std::uint64_t seed) {
        std::mt19937_64 random(seed);
        std::uniform_int_distribution<int> step(0, 19);
        Known known;
        int delivered = 0;
        TREventBuffer buffer(options);
        buffer.open();
        while (known.appended < 80 && !files.powerIsOff()) {
            const int what = step(random);
            if (what < 9) {
                buffer.append(makeFocusEvent(std::to_string(known.appended++)));
            } else if (what < 14 && !buffer.empty()) {
                buffer.deliverHead(delivered++ + 1);
            } else if (what < 17 && delivered > known.durable) {
                const int mark = std::uniform_int_distribution<int>(known.durable + 1, delivered)(random);
                buffer.serverDurableThrough(mark);
                known.durable = mark;
            } else if (buffer.synchronize()) {
                known.flushed = known.appended;
            }
        }
        return known;
    }

    std::filesystem::path directory;
    PowerCutFiles files;
    TREventBuffer::Options options;
    TRLogCapture log;
};

TEST_P(JournalPowerCutTest, EveryFlushedEventNotYetOnTheServersDiskSurvivesAPowerCut) {
    const auto seed = static_cast<std::uint64_t>(GetParam());
    run(seed);
    const std::uint64_t operations = files.operations();
    ASSERT_GT(operations, 50u);
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::uint64_t> at(1, operations);
    for (int i = 0; i < 40; ++i) {
        const std::uint64_t cut = at(random);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", cut at operation " + std::to_string(cut));
        std::filesystem::remove_all(directory);
        files.forgetAll();
        files.cutAt(cut);
        const Known known = run(seed);
        files.restore();
        TREventBuffer restarted(options);
        restarted.open();
        std::vector<int> recovered;
        while (!restarted.empty()) {
            recovered.push_back(std::stoi(titleOf(restarted.head())));
            restarted.acknowledgeHead();
        }
        for (std::size_t k = 1; k < recovered.size(); ++k) {
            EXPECT_LT(recovered[k - 1], recovered[k]) << "out of order or twice";
        }
        const std::set<int> kept(recovered.begin(), recovered.end());
        for (int n = known.durable; n < known.flushed; ++n) {
            EXPECT_TRUE(kept.count(n)) << "event " << n << " was flushed, not on the server's disk, and is lost";
        }
        EXPECT_TRUE(recovered.empty() || recovered.back() < known.appended);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, JournalPowerCutTest, ::testing::Range(1, 11));

} // namespace
} // namespace tr
