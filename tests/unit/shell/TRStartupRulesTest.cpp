#include <gtest/gtest.h>

#include "core/TRUtils.h"
#include "platform/fake/FakeUserDefaults.h"

namespace tr {
namespace {

TEST(TRUtilsStartup, VersionNumberReadsTheLeadingDecimalNumber) {
    struct Case {
        std::optional<std::string> version;
        float number;
        bool popup;
    };
    const Case cases[] = {
        {"10.9", 10.9f, true},  {"10.8.4", 10.8f, false},   {"10.10", 10.1f, false},
        {"10.8", 10.8f, false}, {"11.2.3", 11.2f, true},    {std::nullopt, 0, false},
        {"", 0, false},         {"version 10.9", 0, false}, {" 10.9", 10.9f, true},
        {".", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.value_or("<unreadable>"));
        EXPECT_EQ(TRUtils::versionNumber(c.version), c.number);
        EXPECT_EQ(TRUtils::accessibilityPopupAvailable(c.version), c.popup);
    }
}

TEST(TRUtilsStartup, FirstStartIsDecidedOnceAndRecorded) {
    fake::FakeUserDefaults defaults;
    TRUtils::resetFirstStartForTesting();
    EXPECT_TRUE(TRUtils::isFirstStart(defaults));
    EXPECT_EQ(defaults.boolForKey("firstStart"), true);
    // The same answer for the rest of the run, although the key now reads true.
    EXPECT_TRUE(TRUtils::isFirstStart(defaults));

    // The next run.
    TRUtils::resetFirstStartForTesting();
    EXPECT_FALSE(TRUtils::isFirstStart(defaults));
    defaults.setObject("firstStart", false);
    EXPECT_FALSE(TRUtils::isFirstStart(defaults));

    // A stored false counts as never started.
    TRUtils::resetFirstStartForTesting();
    EXPECT_TRUE(TRUtils::isFirstStart(defaults));
}

} // namespace
} // namespace tr
