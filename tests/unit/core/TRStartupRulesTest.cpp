#include <gtest/gtest.h>

#include "core/TRUtils.h"
#include "platform/fake/FakeUserDefaults.h"

namespace tr {
namespace {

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
