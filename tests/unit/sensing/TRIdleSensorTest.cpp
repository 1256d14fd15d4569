#include <gtest/gtest.h>

#include "SensingTestSupport.h"
#include "core/TRLog.h"
#include "core/TRNotificationNames.h"
#include "sensing/TRIdleSensor.h"

namespace tr {
namespace {

using test::RecordingDelegate;

class TRIdleSensorTest : public ::testing::Test {
protected:
    void SetUp() override { sensor = std::make_unique<TRIdleSensor>(&delegate, env.platform()); }

    void advance(double s) { env.scheduler.advance(seconds(s)); }
    TimePoint at(double s) const { return start + seconds(s); }
    void changeThreshold(double s) {
        env.notifications.post(kIdleTimeChangedNotification, {{kNewIdleTimeKey, s}});
    }
    // Starts the sensor and lets it idle from `s` seconds on (no input after the start).
    void startAndIdleUntil(double s) {
        ASSERT_TRUE(sensor->startRecordingEvents());
        advance(s);
        ASSERT_TRUE(sensor->userIsIdling());
    }

    test::SensingPlatform env;
    TimePoint start = env.scheduler.now();
    RecordingDelegate delegate;
    std::unique_ptr<TRIdleSensor> sensor;
    test::NoticeCounter idleStarts{env.notifications, kUserIdleStartNotification};
    test::NoticeCounter idleEnds{env.notifications, kUserIdleEndNotification};
    TRLogCapture log;
};

TEST_F(TRIdleSensorTest, NoInputStartsIdlingAtTheFirstCheckWithTheThreshold) {
    ASSERT_TRUE(sensor->startRecordingEvents());
    EXPECT_EQ(sensor->minimumIdleTime(), 600);
    advance(599);
    EXPECT_EQ(delegate.size(), 0u);

    advance(1);
    ASSERT_EQ(delegate.size(), 1u);
    const TRIdleEvent& idleStart = delegate.idle(0);
    EXPECT_EQ(idleStart.type(), TREventIdleStart);
    EXPECT_EQ(idleStart.sensorID(), "IdleSensor");
    EXPECT_EQ(idleStart.idleSinceSeconds(), 600);
    EXPECT_FALSE(idleStart.idleSinceTimestamp());
    EXPECT_EQ(idleStart.timestamp(), at(600));
    EXPECT_EQ(idleStart.timeOfRecording(), at(600));
    EXPECT_FALSE(delegate.hasFinished(0));
    EXPECT_EQ(idleStarts.count, 1);
    EXPECT_EQ(env.idleMonitor.installedMonitorCount(), 1u);
    EXPECT_TRUE(
        log.contains("Idle Sensor", kTRLogInfo, "Will try to register event handler for Key/Mouse events."));

    // The poll that follows at once, and the later ones, leave the period running.
    advance(120);
    EXPECT_TRUE(sensor->userIsIdling());
    EXPECT_EQ(delegate.size(), 1u);
    EXPECT_EQ(idleEnds.count, 0);
}

TEST_F(TRIdleSensorTest, InputJustAfterTheStartGivesAnIdleStartAtACheckOneSecondLater) {
    ASSERT_TRUE(sensor->startRecordingEvents());
    advance(1);
    env.idleMonitor.triggerInput();
    advance(600); // the check at 600 reads 599 and comes back after 1 second
    ASSERT_EQ(delegate.size(), 1u);
    EXPECT_EQ(delegate.event(0).timestamp(), at(601));
}

TEST_F(TRIdleSensorTest, ChecksAlternateTheIdleTimeSoFarRatherThanSummingIt) {
    // Readings: 420 at 600 (next check after 180), 100 at 780 (total 520: back to 0, next after
    // 80), 180 at 860 (next after 420), 600 at 1280: idling starts. Summed readings would have
    // started it at 860.
    ASSERT_TRUE(sensor->startRecordingEvents());
    advance(180);
    env.idleMonitor.triggerInput();
    advance(500);
    env.idleMonitor.triggerInput(); // at 680
    advance(1279 - 680);
    EXPECT_EQ(delegate.size(), 0u);
    advance(1);
    ASSERT_EQ(delegate.size(), 1u);
    EXPECT_EQ(delegate.event(0).timestamp(), at(1280));
}

TEST_F(TRIdleSensorTest, KeyPressEndsIdlingAtOnceAndTheNextCheckWaitsForDelivery) {
    startAndIdleUntil(600);
    advance(30);
    env.idleMonitor.triggerInput();

    ASSERT_EQ(delegate.size(), 2u);
    const TRIdleEvent& idleEnd = delegate.idle(1);
    EXPECT_EQ(idleEnd.type(), TREventIdleEnd);
    EXPECT_DOUBLE_EQ(idleEnd.idleSinceSeconds(), 30);
    EXPECT_EQ(idleEnd.idleSinceTimestamp(), delegate.event(0).timestamp());
    EXPECT_EQ(idleEnd.timestamp(), at(630));
    EXPECT_TRUE(delegate.hasFinished(1));
    EXPECT_FALSE(sensor->userIsIdling());
    EXPECT_EQ(env.idleMonitor.installedMonitorCount(), 0u);

    // Undelivered: no "UserIdleEnd" and no check, however long the user stays away.
    advance(3600);
    EXPECT_EQ(delegate.size(), 2u);
    EXPECT_EQ(idleEnds.count, 0);

    delegate.deliver(1);
    EXPECT_EQ(idleEnds.count, 1);
    EXPECT_EQ(env.scheduler.activeTimerCount(), 1u);
    advance(600);
    ASSERT_EQ(delegate.size(), 3u);
    EXPECT_EQ(delegate.event(2).type(), TREventIdleStart);
}

TEST_F(TRIdleSensorTest, WithoutAMonitorThePollEndsIdlingWithinTenSeconds) {
    env.idleMonitor.setMonitorsAvailable(false);
    startAndIdleUntil(600);
    EXPECT_TRUE(log.contains(
        "Idle Sensor", kTRLogError,
        "COULD NOT REGISTER FOR IDLE END EVENTS!!! WILL NOT RECOGNIZE IDLE TO PREVENT GOING INTO LIMBO."));
    advance(25);
    env.idleMonitor.triggerInput();
    EXPECT_EQ(delegate.size(), 1u);
    advance(5); // the poll at 630
    ASSERT_EQ(delegate.size(), 2u);
    EXPECT_EQ(delegate.event(1).type(), TREventIdleEnd);
    EXPECT_EQ(delegate.event(1).timestamp(), at(630));
    delegate.deliver(1);
    EXPECT_EQ(idleEnds.count, 1);
}

TEST_F(TRIdleSensorTest, AnUnreadableIdleTimeNeverStartsIdlingAndEndsAPeriodAtTheNextPoll) {
    env.idleMonitor.setIdleTimeReadable(false);
    ASSERT_TRUE(sensor->startRecordingEvents());
    advance(10 * 3600);
    EXPECT_EQ(delegate.size(), 0u);

    env.idleMonitor.setIdleTimeReadable(true);
    advance(1300);
    ASSERT_EQ(delegate.size(), 1u);
    env.idleMonitor.setIdleTimeReadable(false);
    advance(10);
    ASSERT_EQ(delegate.size(), 2u);
    EXPECT_EQ(delegate.event(1).type(), TREventIdleEnd);
}

TEST_F(TRIdleSensorTest, SleepStartsAndWakeEndsAnIdlePeriod) {
    ASSERT_TRUE(sensor->startRecordingEvents());
    advance(100);
    env.workspace.triggerSleep();
    ASSERT_EQ(delegate.size(), 1u);
    EXPECT_EQ(delegate.event(0).type(), TREventIdleStart);
    // No input since the start: idle for 100 s when the sleep came, not for the threshold.
    EXPECT_EQ(delegate.idle(0).idleSinceSeconds(), 100);
    EXPECT_EQ(idleStarts.count, 1);
    // Done is reported once the delegate keeps the idle start.
    EXPECT_EQ(delegate.keptRequests, std::vector<std::size_t>{1});
    EXPECT_EQ(env.workspace.pendingSleepReports(), 0u);
    EXPECT_EQ(env.idleMonitor.installedMonitorCount(), 0u);
    EXPECT_EQ(env.scheduler.activeTimerCount(), 0u);

    // No check and no polls: only the wake ends this period.
    advance(3600);
    EXPECT_EQ(delegate.size(), 1u);
    EXPECT_EQ(env.scheduler.pendingTaskCount(), 0u);
    env.workspace.triggerWake();
    ASSERT_EQ(delegate.size(), 2u);
    EXPECT_EQ(delegate.event(1).type(), TREventIdleEnd);
    EXPECT_DOUBLE_EQ(delegate.idle(1).idleSinceSeconds(), 3600);
    EXPECT_EQ(delegate.idle(1).idleSinceTimestamp(), at(100));
    EXPECT_EQ(idleEnds.count, 0);
    delegate.deliver(1);
    EXPECT_EQ(idleEnds.count, 1);
}

// The idle start on sleep says how long the user had really been away: the input idle time read
// when the sleep notice came. Reporting the threshold would put up to ten minutes of work before
// the lid closed into the idle period.
TEST_F(TRIdleSensorTest, TheIdleStartOnSleepCarriesTheInputIdleTimeAtTheNotice) {
    struct Case {
        const char* what;
        double idleSeconds;
        bool readable;
        double expected;
    };
    for (const Case& c : {Case{"typing until a moment before", 2, true, 2},
                          Case{"away for a while, below the threshold", 420, true, 420},
                          Case{"idle time unreadable: no work is taken for idle", 300, false, 0}}) {
        SCOPED_TRACE(c.what);
        RecordingDelegate recorder;
        TRIdleSensor idle(&recorder, env.platform());
        ASSERT_TRUE(idle.startRecordingEvents());
        advance(500);
        env.idleMonitor.setIdleSeconds(c.idleSeconds);
        env.idleMonitor.setIdleTimeReadable(c.readable);
        TimePoint sleptAt = env.scheduler.now();
        env.workspace.triggerSleep();
        ASSERT_EQ(recorder.size(), 1u);
        EXPECT_EQ(recorder.idle(0).type(), TREventIdleStart);
        EXPECT_EQ(recorder.idle(0).idleSinceSeconds(), c.expected);
        EXPECT_EQ(recorder.idle(0).timestamp(), sleptAt);
        env.idleMonitor.setIdleTimeReadable(true);
        env.workspace.triggerWake();
        idle.stopRecordingEvents(nullptr);
        recorder.deliverAll();
        env.scheduler.runUntilIdle();
    }
}

TEST_F(TRIdleSensorTest, WakeEndsOnlyAPeriodThatIsRunning) {
    ASSERT_TRUE(sensor->startRecordingEvents());
    env.workspace.triggerWake();
    EXPECT_EQ(delegate.size(), 0u);

    // Idle with the monitor; a sleep changes nothing; the key press that wakes the computer ends
    // the period before the wake notice arrives, which must not end it a second time.
    advance(600);
    env.workspace.triggerSleep();
    env.idleMonitor.triggerInput();
    env.workspace.triggerWake();
    EXPECT_EQ(delegate.types(), (std::vector<TREventType>{TREventIdleStart, TREventIdleEnd}));
    delegate.deliverAll();
    EXPECT_EQ(idleEnds.count, 1);
    EXPECT_EQ(env.scheduler.activeTimerCount(), 1u);
}

TEST_F(TRIdleSensorTest, ThresholdChangeRestartsTheCheckOfARunningSensor) {
    ASSERT_TRUE(sensor->startRecordingEvents());
    advance(100);
    changeThreshold(60);
    EXPECT_EQ(sensor->minimumIdleTime(), 60);
    advance(59);
    EXPECT_EQ(delegate.size(), 0u);
    advance(1);
    ASSERT_EQ(delegate.size(), 1u);
    EXPECT_EQ(delegate.event(0).timestamp(), at(160));
    EXPECT_EQ(delegate.idle(0).idleSinceSeconds(), 60);
    EXPECT_EQ(env.scheduler.activeTimerCount(), 0u);
}

TEST_F(TRIdleSensorTest, ThresholdChangeWhileAnIdleEndWaitsLeavesOneCheckRunning) {
    startAndIdleUntil(600);
    env.idleMonitor.triggerInput();
    changeThreshold(300);
    delegate.deliver(1);
    EXPECT_EQ(env.scheduler.activeTimerCount(), 1u);
    advance(300);
    EXPECT_EQ(delegate.types(),
              (std::vector<TREventType>{TREventIdleStart, TREventIdleEnd, TREventIdleStart}));
    EXPECT_EQ(env.scheduler.activeTimerCount(), 0u);
}

TEST_F(TRIdleSensorTest, ThresholdIsTakenAtSinglePrecision) {
    changeThreshold(0.1);
    EXPECT_EQ(sensor->minimumIdleTime(), static_cast<double>(0.1f));
}

TEST_F(TRIdleSensorTest, ThresholdChangeLeavesAStoppedSensorStopped) {
    changeThreshold(60);
    advance(3600);
    EXPECT_EQ(delegate.size(), 0u);
    EXPECT_EQ(env.scheduler.pendingTaskCount(), 0u);

    // Started later, it uses the new threshold.
    ASSERT_TRUE(sensor->startRecordingEvents());
    advance(60);
    EXPECT_EQ(delegate.size(), 1u);
}

TEST_F(TRIdleSensorTest, StoppingWhileIdlingSendsOneIdleEndAndCompletesAfterItsDelivery) {
    startAndIdleUntil(600);
    advance(40);
    std::vector<bool> completions;
    sensor->stopRecordingEvents([&](bool ok) { completions.push_back(ok); });
    ASSERT_EQ(delegate.size(), 2u);
    EXPECT_EQ(delegate.event(1).type(), TREventIdleEnd);
    EXPECT_DOUBLE_EQ(delegate.idle(1).idleSinceSeconds(), 40);
    EXPECT_TRUE(completions.empty());
    EXPECT_TRUE(sensor->isActive());
    EXPECT_EQ(env.idleMonitor.installedMonitorCount(), 0u);

    delegate.deliver(1);
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_FALSE(sensor->isActive());
    // Neither "UserIdleEnd" nor a new check; pending polls end by themselves.
    EXPECT_EQ(idleEnds.count, 0);
    advance(3600);
    EXPECT_EQ(delegate.size(), 2u);
    EXPECT_EQ(env.scheduler.pendingTaskCount(), 0u);
    EXPECT_EQ(env.workspace.sleepWakeObserverCount(), 0u);
}

TEST_F(TRIdleSensorTest, AThresholdChangeWhileTheStopWaitsForItsIdleEndLeavesTheSensorStopped) {
    startAndIdleUntil(600);
    std::vector<bool> completions;
    sensor->stopRecordingEvents([&](bool ok) { completions.push_back(ok); });
    ASSERT_EQ(delegate.size(), 2u); // the idle end, not yet accepted by the server

    changeThreshold(60);
    advance(3600);
    EXPECT_EQ(delegate.size(), 2u);
    EXPECT_EQ(env.scheduler.activeTimerCount(), 0u);

    delegate.deliver(1);
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_FALSE(sensor->isActive());
    advance(3600);
    EXPECT_EQ(delegate.size(), 2u);
    EXPECT_EQ(env.scheduler.activeTimerCount(), 0u);
    // The new threshold is kept for the next start.
    EXPECT_EQ(sensor->minimumIdleTime(), 60);
}

TEST_F(TRIdleSensorTest, StoppingWhileNotIdlingCompletesAtOnceAndLeavesNothingRunning) {
    ASSERT_TRUE(sensor->startRecordingEvents());
    advance(100);
    std::vector<bool> completions;
    sensor->stopRecordingEvents([&](bool ok) { completions.push_back(ok); });
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_FALSE(sensor->isActive());
    EXPECT_EQ(env.scheduler.activeTimerCount(), 0u);
    env.workspace.triggerSleep();
    advance(3600);
    EXPECT_EQ(delegate.size(), 0u);
}

TEST_F(TRIdleSensorTest, AnIdleEndDeliveredAfterTheSensorStoppedDoesNotRestartTheCheck) {
    startAndIdleUntil(600);
    env.idleMonitor.triggerInput();
    std::vector<bool> completions;
    sensor->stopRecordingEvents([&](bool ok) { completions.push_back(ok); });
    EXPECT_EQ(completions, std::vector<bool>{true});

    delegate.deliver(1);
    EXPECT_EQ(idleEnds.count, 1);
    advance(3600);
    EXPECT_EQ(delegate.size(), 2u);
    EXPECT_EQ(env.scheduler.pendingTaskCount(), 0u);
}

TEST_F(TRIdleSensorTest, RestartedAfterAStopItWatchesAgain) {
    ASSERT_TRUE(sensor->startRecordingEvents());
    sensor->stopRecordingEvents([](bool) {});
    ASSERT_TRUE(sensor->startRecordingEvents());
    advance(600);
    EXPECT_EQ(delegate.types(), std::vector<TREventType>{TREventIdleStart});
}

TEST_F(TRIdleSensorTest, EventBuilderRefusesOtherTypes) {
    EXPECT_EQ(sensor->createIdleEventWithType(TREventDidGetFocus, 5), nullptr);
    EXPECT_TRUE(log.contains(
        "Idle Sensor", kTRLogError,
        "ERROR: Can only create Idle event with type TREventIdleStart or TREventIdleEnd, not 0"));
    EXPECT_EQ(sensor->createIdleEventWithType(7, 5), nullptr);

    auto idleEnd = sensor->createIdleEventWithType(TREventIdleEnd, 90);
    ASSERT_NE(idleEnd, nullptr);
    EXPECT_EQ(idleEnd->idleSinceTimestamp(), start - seconds(90));
}

TEST_F(TRIdleSensorTest, DestroyingAnIdlingSensorHandsOverItsIdleEndAndCancelsItsWork) {
    startAndIdleUntil(600);
    sensor.reset();
    ASSERT_EQ(delegate.size(), 2u);
    EXPECT_EQ(delegate.event(1).type(), TREventIdleEnd);
    EXPECT_EQ(env.idleMonitor.installedMonitorCount(), 0u);
    delegate.deliver(1);
    advance(3600); // pending polls find the sensor gone
    changeThreshold(30);
    EXPECT_EQ(delegate.size(), 2u);
}

} // namespace
} // namespace tr
