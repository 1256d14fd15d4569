// Both sensors before the system sleeps: the sleep notice is reported done only once the idle
// start and the focus sensor's closing event are kept by the delegate.
#include <gtest/gtest.h>

#include "SensingTestSupport.h"
#include "sensing/TRFocusSensor.h"
#include "sensing/TRIdleSensor.h"

namespace tr {
namespace {

using test::RecordingDelegate;

enum class Before { Working, AlreadyIdle, SensingStopped, IdleSensorStopped };

struct SleepCase {
    const char* name;
    // Which sensor hears the sleep notice first (the workspace calls its observers in the order
    // they were added).
    bool focusHearsFirst;
    Before before;
    // The events the sleep adds, and how many reports are missing once the queues ran.
    std::vector<TREventType> sleepEvents;
    std::size_t reportsMissing;
};

void PrintTo(const SleepCase& c, std::ostream* os) { *os << c.name; }

class TRSensorsSleepTest : public ::testing::TestWithParam<SleepCase> {
protected:
    void SetUp() override {
        RunningApplication gedit;
        gedit.processIdentifier = 101;
        gedit.localizedName = "gedit";
        env.workspace.setFrontmostApplication(gedit);
        env.scripts.setResult("ActiveFile", "getactivefile", "/home/me/X.txt");
        env.scripts.setResult("WindowTitle", "getwindowtitle", "X.txt - gedit");
        // The focus sensor observes sleep for its whole life, the idle sensor while it runs.
        if (GetParam().focusHearsFirst) {
            makeFocusSensor();
            makeIdleSensor();
        } else {
            makeIdleSensor();
            makeFocusSensor();
        }
        ASSERT_TRUE(focus->startRecordingEvents());
        env.scheduler.advance(seconds(1));
        ASSERT_EQ(delegate.types(), std::vector<TREventType>{TREventDidGetFocus});
    }
    void makeFocusSensor() {
        focus = std::make_unique<TRFocusSensor>(&delegate, env.platform());
        focus->setFocusDelegate(&focusDelegate);
    }
    void makeIdleSensor() {
        idle = std::make_unique<TRIdleSensor>(&delegate, env.platform());
        ASSERT_TRUE(idle->startRecordingEvents());
    }

    test::SensingPlatform env;
    RecordingDelegate delegate;
    test::TestFocusDelegate focusDelegate;
    std::unique_ptr<TRFocusSensor> focus;
    std::unique_ptr<TRIdleSensor> idle;
};

TEST_P(TRSensorsSleepTest, SleepIsReportedDoneOnceTheIdleStartAndTheClosingEventWereHandedOver) {
    const SleepCase& c = GetParam();
    switch (c.before) {
    case Before::Working:
        break;
    case Before::AlreadyIdle:
        env.scheduler.advance(seconds(600));
        ASSERT_TRUE(idle->userIsIdling());
        break;
    case Before::SensingStopped:
        focus->stopRecordingEvents(nullptr);
        idle->stopRecordingEvents(nullptr);
        env.scheduler.runUntilIdle();
        delegate.deliverAll();
        ASSERT_FALSE(focus->isActive());
        break;
    case Before::IdleSensorStopped:
        idle->stopRecordingEvents(nullptr);
        break;
    }
    std::size_t before = delegate.size();
    std::size_t requestsBefore = delegate.keptRequests.size();

    env.workspace.triggerSleep();
    // The focus sensor's report follows the work of its own queue, which has not run yet.
    EXPECT_GE(env.workspace.pendingSleepReports(), 1u);
    env.scheduler.runUntilIdle();
    EXPECT_EQ(env.workspace.pendingSleepReports(), c.reportsMissing);

    std::vector<TREventType> types = delegate.types();
    EXPECT_EQ(std::vector<TREventType>(types.begin() + static_cast<std::ptrdiff_t>(before), types.end()),
              c.sleepEvents);
    // Every report asked the delegate to keep what it had been handed, after the last event.
    for (std::size_t i = requestsBefore; i < delegate.keptRequests.size(); ++i) {
        EXPECT_LE(delegate.keptRequests[i], delegate.size());
    }
    if (c.reportsMissing == 0 && !delegate.keptRequests.empty()) {
        EXPECT_EQ(delegate.keptRequests.back(), delegate.size());
    }
    // Nothing ticks while the system sleeps.
    env.scheduler.advance(seconds(3600));
    EXPECT_EQ(delegate.size(), before + c.sleepEvents.size());

    // A wake ends the wait of a report that never came.
    env.workspace.triggerWake();
    env.scheduler.runUntilIdle();
    EXPECT_EQ(env.workspace.pendingSleepReports(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TRSensorsSleepTest,
    ::testing::Values(
        SleepCase{"FocusFirst", true, Before::Working, {TREventIdleStart, TREventDidLoseFocus}, 0},
        SleepCase{"IdleFirst", false, Before::Working, {TREventIdleStart, TREventDidLoseFocus}, 0},
        SleepCase{"AlreadyIdle", true, Before::AlreadyIdle, {}, 0},
        SleepCase{"SensingStopped", true, Before::SensingStopped, {}, 0},
        // Nothing pauses the focus sensor: its report waits for the bound of the sleep monitor.
        SleepCase{"IdleSensorStopped", true, Before::IdleSensorStopped, {}, 1}),
    [](const ::testing::TestParamInfo<SleepCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tr
