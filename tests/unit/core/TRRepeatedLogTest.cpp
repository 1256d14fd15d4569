// The repeat-suppressing log line that the focus sensor's script errors use.
#include <gtest/gtest.h>

#include "core/TRLog.h"
#include "core/TRRepeatedLog.h"

namespace tr {
namespace {

TEST(TRRepeatedLogTest, LogsAFailureWhenItStartsAndItsCountWhenItEndsOrChanges) {
    struct Case {
        const char* name;
        // "A", "B": that failure happens; "-": the step succeeds (end()).
        std::vector<std::string> steps;
        std::vector<std::string> lines;
    } cases[] = {
        {"once", {"A", "-"}, {"A"}},
        {"repeated then ended", {"A", "A", "A", "-"}, {"A", "A (repeated 3 times)"}},
        {"changed", {"A", "A", "B", "B", "-"}, {"A", "A (repeated 2 times)", "B", "B (repeated 2 times)"}},
        {"back and forth", {"A", "B", "A"}, {"A", "B", "A"}},
        {"ended twice", {"A", "A", "-", "-", "A"}, {"A", "A (repeated 2 times)", "A"}},
        {"success only", {"-", "-"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRLogCapture capture;
        TRRepeatedLog log("Focus Sensor", kTRLogError);
        for (const std::string& step : c.steps) {
            if (step == "-") {
                log.end();
            } else {
                log.log(step);
            }
        }
        EXPECT_EQ(capture.messages("Focus Sensor"), c.lines);
        capture.clear();
    }
}

TEST(TRRepeatedLogTest, DestructionEndsARunningRepetitionAtTheSameDomainAndLevel) {
    TRLogCapture capture;
    {
        TRRepeatedLog log("API Client", kTRLogInfo);
        for (int i = 0; i < 4; ++i) {
            log.log("refused");
        }
        EXPECT_EQ(log.count(), 4u);
    }
    EXPECT_EQ(capture.lines(),
              (std::vector<TRLogLine>{{"API Client", kTRLogInfo, "refused"},
                                      {"API Client", kTRLogInfo, "refused (repeated 4 times)"}}));
}

} // namespace
} // namespace tr
