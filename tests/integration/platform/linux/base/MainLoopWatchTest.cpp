// The poll(2) main loop's descriptor watches against the checks every loop must pass.
#include <gtest/gtest.h>

#include "platform/linux/base/MainLoop.h"
#include "support/loop/WatchChecks.h"

using tr::linux_platform::MainLoop;

namespace {

TEST(MainLoopWatchTest, AWatchRemovedByAnEarlierCallbackOfTheSameRoundIsNotCalled) {
    MainLoop loop;
    tr::test::expectAWatchRemovedByAnEarlierCallbackIsNotCalled(loop);
}

TEST(MainLoopWatchTest, UnwatchFromAnotherThreadWaitsForTheRunningCallback) {
    MainLoop loop;
    tr::test::expectUnwatchFromAnotherThreadWaitsForTheRunningCallback(loop);
}

} // namespace
