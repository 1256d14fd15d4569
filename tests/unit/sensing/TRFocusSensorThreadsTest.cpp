#include <gtest/gtest.h>

#include <mutex>

#include "SensingTestSupport.h"
#include "core/TRNotificationNames.h"
#include "platform/linux/base/ThreadSerialQueue.h"
#include "sensing/TRFocusSensor.h"

namespace tr {
namespace {

// Events arrive on the sensor's worker queue and are read on the test thread.
class LockedDelegate : public TRSensorDelegateProtocol {
public:
    void sensorDidRecordEvent(TRSensor&, std::shared_ptr<const TREvent> event,
                              std::function<void(bool)> finished) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::move(event), std::move(finished)});
    }
    std::vector<test::RecordingDelegate::Entry> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }

private:
    std::mutex m_mutex;
    std::vector<test::RecordingDelegate::Entry> m_events;
};

TEST(TRFocusSensorThreadsTest, PausesResumesSleepsAndStopsWhileTicksRunOnTheWorkerQueue) {
    test::SensingPlatform env;
    linux_platform::ThreadSerialQueueFactory queues;
    TRPlatform platform = env.platform();
    platform.queues = &queues;
    LockedDelegate delegate;
    test::TestFocusDelegate focusDelegate;
    TRFocusSensor sensor(&delegate, platform);
    sensor.setFocusDelegate(&focusDelegate);

    const std::vector<std::string> names{"gedit", "Evince", "Terminal"};
    auto bringToFront = [&](int i) {
        RunningApplication app;
        app.processIdentifier = 100 + i;
        app.localizedName = names[static_cast<std::size_t>(i)];
        env.workspace.setFrontmostApplication(app);
    };
    env.scripts.setResult("ActiveFile", "getactivefile", "");
    env.scripts.setResult("WindowTitle", "getwindowtitle", "title");
    bringToFront(0);
    ASSERT_TRUE(sensor.startRecordingEvents());

    for (int second = 1; second <= 60; ++second) {
        env.scheduler.advance(seconds(1));
        if (second % 7 == 0) {
            bringToFront(second % 3);
            // The desktop tells of it: a look is queued at once, beside the timer's, and the flag
            // that merges such looks is cleared on the worker queue.
            env.workspace.triggerFrontmostChange();
            env.workspace.triggerFrontmostChange();
        }
        if (second == 21) {
            // Ticking: the report waits for the pause that the idle start brings.
            env.workspace.triggerSleep();
            EXPECT_EQ(env.workspace.pendingSleepReports(), 1u);
        }
        if (second % 10 == 3) {
            env.notifications.post(kUserIdleStartNotification);
        }
        if (second == 23) {
            // Reported from the worker queue once the closing event was handed over.
            sensor.scriptQueue().sync([] {});
            EXPECT_EQ(env.workspace.pendingSleepReports(), 0u);
        }
        if (second % 10 == 5) {
            env.notifications.post(kUserIdleEndNotification);
        }
    }
    std::vector<bool> completions;
    sensor.stopRecordingEvents([&](bool ok) { completions.push_back(ok); });
    sensor.scriptQueue().sync([] {});
    env.scheduler.runUntilIdle();

    // Serialised on the worker queue, the events pair up: each get-focus is followed by the
    // lose-focus of the same application, and the stop closes the last one.
    auto events = delegate.take();
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.size() % 2, 0u);
    for (std::size_t i = 0; i < events.size(); i += 2) {
        auto& get = dynamic_cast<const TRFocusEvent&>(*events[i].event);
        auto& lose = dynamic_cast<const TRFocusEvent&>(*events[i + 1].event);
        EXPECT_EQ(get.type(), TREventDidGetFocus) << i;
        EXPECT_EQ(lose.type(), TREventDidLoseFocus) << i;
        EXPECT_EQ(get.processID(), lose.processID()) << i;
    }
    ASSERT_TRUE(events.back().finished);
    events.back().finished(true);
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_FALSE(sensor.isActive());
}

} // namespace
} // namespace tr
