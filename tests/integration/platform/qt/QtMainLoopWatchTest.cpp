// The Qt main loop's descriptor watches against the checks every loop must pass.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/qt/QtMainLoop.h"
#include "support/loop/WatchChecks.h"

using tr::qt_platform::QtMainLoop;

namespace {

class QtMainLoopWatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "qt_main_loop_watch_tests";
        static char* argv[] = {name, nullptr};
        s_app = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete s_app;
        s_app = nullptr;
    }
    static QCoreApplication* s_app;
};
QCoreApplication* QtMainLoopWatchTest::s_app = nullptr;

TEST_F(QtMainLoopWatchTest, AWatchRemovedByAnEarlierCallbackOfTheSameRoundIsNotCalled) {
    QtMainLoop loop;
    tr::test::expectAWatchRemovedByAnEarlierCallbackIsNotCalled(loop);
}

TEST_F(QtMainLoopWatchTest, UnwatchFromAnotherThreadWaitsForTheRunningCallback) {
    QtMainLoop loop;
    tr::test::expectUnwatchFromAnotherThreadWaitsForTheRunningCallback(loop);
}

} // namespace
