#include <gtest/gtest.h>

#include "core/TRLog.h"

using tr::TRLogArg;

namespace {

struct Described {
    std::string description() const { return "<TRFocusEvent: 0x1>"; }
};

struct FormatCase {
    const char* format;
    std::vector<TRLogArg> args;
    const char* expected;
};

TEST(LogTest, FillsPlaceholdersTheWayTheMessagesUseThem) {
    const std::vector<FormatCase> cases = {
        {"KILLED BY SIGNAL: %i", {6}, "KILLED BY SIGNAL: 6"},
        {"Dunmere Base URL: %@", {std::string("/opt/orvella/Orvella/Dunmere/")},
         "Dunmere Base URL: /opt/orvella/Orvella/Dunmere/"},
        {"idle %f s", {600.0}, "idle 600.000000 s"},
        {"idle %f s", {0.1f}, "idle 0.100000 s"},
        {"as text %@", {90.1}, "as text 90.1"},
        {"as text %@", {10.0}, "as text 10"},
        {"as text %@", {90.1f}, "as text 90.1"},
        {"Unknown event type %i (Event = %@).", {7, Described{}}, "Unknown event type 7 (Event = <TRFocusEvent: 0x1>)."},
        {"100%% sure", {}, "100% sure"},
        {"missing %@", {}, "missing (null)"},
        {"trailing %", {}, "trailing %"},
        {"text for %i", {std::string("x")}, "text for x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tr::TRLogFormat(c.format, c.args), c.expected) << c.format;
    }
}

TEST(LogTest, CaptureRecordsDomainLevelAndTheExactMessage) {
    tr::TRLogCapture capture;
    tr::TRLog("Other", tr::kTRLogInfo, "Tavrin X started.");
    tr::TRLog("Sensor Controller", tr::kTRLogError, "Could not send event %@.", Described{});
    EXPECT_TRUE(capture.contains("Other", tr::kTRLogInfo, "Tavrin X started."));
    EXPECT_EQ(capture.messages("Sensor Controller"),
              (std::vector<std::string>{"Could not send event <TRFocusEvent: 0x1>."}));
    EXPECT_FALSE(capture.contains("Other", tr::kTRLogError, "Tavrin X started."));
}

} // namespace
