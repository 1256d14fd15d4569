// How far the integration tests' waits stretch: the build's factor times the machine's
// TR_TEST_TIMEOUT_SCALE, which must be a positive number to count.
#include <gtest/gtest.h>

#include "Wait.h"

namespace {

TEST(TimeoutScaleTest, TheBuildsFactorTimesTheMachinesAndABadValueIsSaidAndLeftOut) {
    struct Case {
        double build;
        const char* environment;
        double scale;
        bool refused;
    };
    const Case cases[] = {
        {1, nullptr, 1, false}, {3, nullptr, 3, false}, {1, "", 1, false},      {1, "2", 2, false},
        {3, "2.5", 7.5, false}, {1, "0.5", 0.5, false}, {1, "0", 1, true},      {5, "-2", 5, true},
        {1, "abc", 1, true},    {1, "2x", 1, true},     {1, "inf", 1, true},    {1, "nan", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment ? c.environment : "(unset)");
        std::string error;
        EXPECT_DOUBLE_EQ(tr::test::timeoutScale(c.build, c.environment, error), c.scale);
        EXPECT_EQ(!error.empty(), c.refused) << error;
        if (c.refused) {
            EXPECT_NE(error.find("TR_TEST_TIMEOUT_SCALE"), std::string::npos) << error;
        }
    }
}

} // namespace
