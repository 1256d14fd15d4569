#pragma once
// Reports when the user stops touching keyboard and mouse for at least the minimum idle time
// (idle start) and when they come back (idle end, with how long the idle period lasted). Sleep
// counts as an idle start, wake as its end: the sleep notice is reported done once the idle start
// is kept by the delegate. Posts "UserIdleStart" after an idle start and "UserIdleEnd" once an
// idle end has been delivered. Everything runs on the main queue.
#include <memory>
#include <mutex>
#include <optional>

#include "core/TRPlatform.h"
#include "core/TRWeakPtr.h"
#include "sensing/TREvent.h"
#include "sensing/TRSensor.h"

namespace tr {

class TRIdleEvent;
struct TRNotification;

class TRIdleSensor : public TRSensor {
public:
    // Uses the platform's clock, main queue, timers, workspace (sleep and wake), idle monitor and
    // notification centre. Observes "IdleTimeChanged" for its whole life.
    TRIdleSensor(TRSensorDelegateProtocol* delegate, const TRPlatform& platform);
    ~TRIdleSensor() override;

    // The threshold in seconds (600 until set).
    double minimumIdleTime() const;
    void setMinimumIdleTime(double seconds);

    bool userIsIdling() const;

    // Builds an idle-start or idle-end event; nothing (and an error line) for any other type.
    std::shared_ptr<TRIdleEvent> createIdleEventWithType(TREventType type, double idleSinceSeconds) const;

protected:
    bool registerForEvents() override;
    void unregisterForEvents(std::function<void(bool)> finished) override;

private:
    // The "IdleTimeChanged" notice: takes the new threshold and restarts the check of a running
    // sensor.
    void idleTimeChanged(const TRNotification& notification);
    // Schedules the next check after `seconds` (0: the threshold), replacing a pending one.
    void createTimerWithTimeInterval(double seconds);
    void checkUserIdleTime();
    // `sleeping`: the computer is about to sleep, so the wake notice ends the period.
    void handleUserIdleStart(bool sleeping);
    // The idle-start event, saying the input has been idle for `idleSinceSeconds`.
    void sendUserIdleStartEvent(double idleSinceSeconds);
    void registerForIdleEndEvents();
    void pollIdleEnd();
    void handleUserInput();
    // Ends a running idle period; does nothing when the user is not idling. Called without the
    // lock.
    void handleIdleEnd();
    // With m_lock held.
    void removeMonitorLocked();
    void stopTimerLocked();

    Clock& m_clock;
    MainQueue& m_mainQueue;
    TimerFactory& m_timers;
    Workspace& m_workspace;
    IdleMonitor& m_idleMonitor;
    TRNotificationCenter& m_notifications;

    // Guarded by m_lock: the idling flag, the running sum, the check timer, the monitor and the
    // threshold.
    mutable std::mutex m_lock;
    bool m_userIsIdling = false;
    double m_minimumIdleTime = 600;
    std::shared_ptr<Timer> m_idleTimer;
    double m_idleTimeSoFar = 0;
    std::optional<ObserverId> m_eventHandler;

    // Main queue only.
    std::optional<TimePoint> m_idleStartDate;
    std::optional<ObserverId> m_sleepWakeObserver;
    ObserverId m_idleTimeChangedObserver = 0;
    // Timers, delayed polls, notices and delivery callbacks may outlive the sensor. Last member.
    TRWeakPtrFactory<TRIdleSensor> m_weakFactory{this, m_mainQueue};
};

} // namespace tr
