#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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

// The file holds each line as soon as it is logged (a killed process loses nothing, a second
// process's lines land after the first's), says the level in a word, and leaves details out
// unless they were asked for.
TEST(LogTest, TheFileGetsEachLineAtOnceInWordsAndDetailsOnlyWhenAsked) {
    using namespace tr;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("tr-log-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(TRLogSetup::initialize(folder.string()));
    const auto file = [&] {
        std::ifstream in(folder / "tavrin-x.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const int before = TRLogSetup::maxLevel();

    TRLog("Other", kTRLogInfo, "Tavrin X started.");
    TRLog("Other", kTRLogServerLifecycle, "Dunmere started.");
    TRLog("Focus Sensor", kTRLogDetail, "front window titled %@", "Secret plans");
    // No flush: the lines are there already.
    std::string text = file();
    EXPECT_NE(text.find("[Other] [info] Tavrin X started.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Other] [info] Dunmere started.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Secret plans"), std::string::npos) << "details stay out by default";

    TRLogSetup::setMaxLevel(kTRLogDetail);
    TRLog("Focus Sensor", kTRLogDetail, "front window titled %@", "Asked for");
    TRLogSetup::setMaxLevel(before);
    EXPECT_NE(file().find("[Focus Sensor] [detail] front window titled Asked for\n"), std::string::npos);
    std::filesystem::remove_all(folder);
}
