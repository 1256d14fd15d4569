#include "sensing/TRIdleSensor.h"

#include <algorithm>
#include <chrono>

#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "core/TRNotificationNames.h"
#include "core/TRQueueChecker.h"
#include "sensing/TRIdleEvent.h"

namespace tr {

namespace {
constexpr const char* kLogDomain = "Idle Sensor";
constexpr double kPollInterval = 10.0;
} // namespace

TRIdleSensor::TRIdleSensor(TRSensorDelegateProtocol* delegate, const TRPlatform& platform)
    : TRSensor(delegate, "IdleSensor", "Idle Sensor"), m_clock(*platform.clock),
      m_mainQueue(*platform.mainQueue), m_timers(*platform.timers), m_workspace(*platform.workspace),
      m_idleMonitor(*platform.idleMonitor), m_notifications(*platform.notifications) {
    m_idleTimeChangedObserver = m_notifications.addObserver(
        kIdleTimeChangedNotification, m_weakFactory.guard(&TRIdleSensor::idleTimeChanged));
}

TRIdleSensor::~TRIdleSensor() {
    m_notifications.removeObserver(m_idleTimeChangedObserver);
    stopBeforeDestruction();
    std::lock_guard lock(m_lock);
    removeMonitorLocked();
    stopTimerLocked();
}

double TRIdleSensor::minimumIdleTime() const {
    std::lock_guard lock(m_lock);
    return m_minimumIdleTime;
}

void TRIdleSensor::setMinimumIdleTime(double seconds) {
    std::lock_guard lock(m_lock);
    m_minimumIdleTime = seconds;
}

bool TRIdleSensor::userIsIdling() const {
    std::lock_guard lock(m_lock);
    return m_userIsIdling;
}

bool TRIdleSensor::registerForEvents() {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    createTimerWithTimeInterval(0);
    m_sleepWakeObserver = m_workspace.addSleepWakeObserver(
        [weak = m_weakFactory.weakPtr()](Task done) {
            TRIdleSensor* self = weak.get();
            if (!self) {
                done();
                return;
            }
            // The idle start (when the user was not idling already) goes to the delegate before
            // the suspend may begin.
            self->handleUserIdleStart(true);
            self->delegate()->sensorWhenEventsAreKept(*self, std::move(done));
        },
        m_weakFactory.guard(&TRIdleSensor::handleIdleEnd));
    return true;
}

void TRIdleSensor::unregisterForEvents(std::function<void(bool)> finished) {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    if (m_sleepWakeObserver) {
        m_workspace.removeSleepWakeObserver(*m_sleepWakeObserver);
        m_sleepWakeObserver.reset();
    }
    bool wasIdling = false;
    {
        std::lock_guard lock(m_lock);
        removeMonitorLocked();
        stopTimerLocked();
        wasIdling = m_userIsIdling;
        m_userIsIdling = false;
    }
    if (!wasIdling) {
        if (finished) {
            finished(true);
        }
        return;
    }
    double seconds = m_idleStartDate ? toSeconds(m_clock.now() - *m_idleStartDate) : 0;
    auto event = createIdleEventWithType(TREventIdleEnd, seconds);
    delegate()->sensorDidRecordEvent(*this, event, [finished = std::move(finished)](bool delivered) {
        if (finished) {
            finished(delivered);
        }
    });
}

void TRIdleSensor::idleTimeChanged(const TRNotification& notification) {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    const nlohmann::json& info = notification.userInfo;
    if (!info.is_object() || !info.contains(kNewIdleTimeKey) || !info[kNewIdleTimeKey].is_number()) {
        return;
    }
    // The threshold is kept at single precision, as the settings store hands it over.
    double newIdleTime = static_cast<double>(info[kNewIdleTimeKey].get<float>());
    {
        std::lock_guard lock(m_lock);
        m_minimumIdleTime = newIdleTime;
        stopTimerLocked();
    }
    // A stopped sensor, or one whose stop waits for its idle end to be delivered, stays stopped:
    // it picks the new threshold up when it starts again.
    if (isRecording()) {
        createTimerWithTimeInterval(0);
    }
}

void TRIdleSensor::createTimerWithTimeInterval(double seconds) {
    std::lock_guard lock(m_lock);
    if (seconds == 0) {
        seconds = m_minimumIdleTime;
    }
    m_userIsIdling = false;
    // One check at a time: a second chain of checks would later clear the idling flag behind
    // the monitor's back and lose the idle end.
    stopTimerLocked();
    m_idleTimer = m_timers.scheduleTimer(tr::seconds(seconds), false, tr::seconds(1),
                                         m_weakFactory.guard(&TRIdleSensor::checkUserIdleTime));
}

void TRIdleSensor::checkUserIdleTime() {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    double idle = static_cast<double>(m_idleMonitor.systemIdleTime());
    bool idling = true;
    double nextInterval = 0;
    {
        std::lock_guard lock(m_lock);
        double total = idle + m_idleTimeSoFar;
        if (total < m_minimumIdleTime) {
            idling = false;
            // Alternates between the last reading and 0; the readings are not summed up.
            m_idleTimeSoFar = m_idleTimeSoFar == 0 ? idle : 0;
            nextInterval = m_minimumIdleTime - total;
        }
    }
    if (idling) {
        handleUserIdleStart(false);
    } else {
        createTimerWithTimeInterval(nextInterval);
    }
}

void TRIdleSensor::handleUserIdleStart(bool sleeping) {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    {
        std::lock_guard lock(m_lock);
        if (m_userIsIdling) {
            return;
        }
        m_userIsIdling = true;
        m_idleTimeSoFar = 0;
        stopTimerLocked();
    }
    // Going to sleep ends the work of a user who may have been typing a moment ago: the event
    // says how long the input had really been idle then, not the threshold. An idle time that
    // cannot be read counts as none, so that no work before the sleep is taken for idle time.
    double idleSince = minimumIdleTime();
    if (sleeping) {
        idleSince = std::max(0.0, static_cast<double>(m_idleMonitor.systemIdleTime()));
    }
    sendUserIdleStartEvent(idleSince);
    if (!sleeping) {
        registerForIdleEndEvents();
    }
}

void TRIdleSensor::sendUserIdleStartEvent(double idleSinceSeconds) {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    auto event = createIdleEventWithType(TREventIdleStart, idleSinceSeconds);
    m_idleStartDate = event->timestamp();
    delegate()->sensorDidRecordEvent(*this, event, nullptr);
    m_notifications.post(kUserIdleStartNotification);
}

void TRIdleSensor::registerForIdleEndEvents() {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    TRLog(kLogDomain, kTRLogInfo, "Will try to register event handler for Key/Mouse events.");
    std::optional<ObserverId> handler =
        m_idleMonitor.addGlobalInputMonitor(m_weakFactory.guard(&TRIdleSensor::handleUserInput));
    {
        std::lock_guard lock(m_lock);
        m_eventHandler = handler;
    }
    pollIdleEnd();
    bool endedByPoll = !userIsIdling();
    if (!handler || endedByPoll) {
        TRLog(
            kLogDomain, kTRLogError,
            "COULD NOT REGISTER FOR IDLE END EVENTS!!! WILL NOT RECOGNIZE IDLE TO PREVENT GOING INTO LIMBO.");
    }
    // Without a monitor the polls alone end the idle period (within 10 seconds); giving up on
    // it here would leave the idle start without its end and the focus sensor paused.
    if (endedByPoll) {
        createTimerWithTimeInterval(0);
    }
}

void TRIdleSensor::pollIdleEnd() {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    if (!userIsIdling()) {
        return;
    }
    double idle = static_cast<double>(m_idleMonitor.systemIdleTime());
    bool back = false;
    {
        std::lock_guard lock(m_lock);
        back = m_minimumIdleTime > idle && m_userIsIdling;
    }
    if (back) {
        handleIdleEnd();
        return;
    }
    m_mainQueue.asyncAfter(tr::seconds(kPollInterval), m_weakFactory.guard(&TRIdleSensor::pollIdleEnd));
}

void TRIdleSensor::handleUserInput() {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    {
        std::lock_guard lock(m_lock);
        if (!m_userIsIdling) {
            removeMonitorLocked();
            return;
        }
    }
    handleIdleEnd();
}

void TRIdleSensor::handleIdleEnd() {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    {
        std::lock_guard lock(m_lock);
        // Only a running idle period ends: a wake without a preceding idle start, or after the
        // monitor already ended the period, must not send a second idle end.
        if (!m_userIsIdling) {
            return;
        }
        removeMonitorLocked();
        m_userIsIdling = false;
    }
    double seconds = m_idleStartDate ? toSeconds(m_clock.now() - *m_idleStartDate) : 0;
    auto event = createIdleEventWithType(TREventIdleEnd, seconds);
    delegate()->sensorDidRecordEvent(*this, event, m_weakFactory.guard([this](bool) {
        // Sensing that was paused meanwhile, or is being paused, stays paused.
        if (isRecording()) {
            createTimerWithTimeInterval(minimumIdleTime());
        }
        m_notifications.post(kUserIdleEndNotification);
    }));
}

void TRIdleSensor::removeMonitorLocked() {
    if (m_eventHandler) {
        m_idleMonitor.removeMonitor(*m_eventHandler);
        m_eventHandler.reset();
    }
}

void TRIdleSensor::stopTimerLocked() {
    if (m_idleTimer) {
        m_idleTimer->invalidate();
        m_idleTimer.reset();
    }
}

std::shared_ptr<TRIdleEvent> TRIdleSensor::createIdleEventWithType(TREventType type,
                                                                   double idleSinceSeconds) const {
    if (type != TREventIdleStart && type != TREventIdleEnd) {
        TRLog(kLogDomain, kTRLogError,
              "ERROR: Can only create Idle event with type TREventIdleStart or TREventIdleEnd, not %i", type);
        return nullptr;
    }
    auto event = std::make_shared<TRIdleEvent>();
    event->setType(type);
    event->setTimestamp(m_clock.now());
    event->setTimeOfRecording(m_clock.now());
    event->setIdleSinceSeconds(idleSinceSeconds);
    if (type == TREventIdleEnd) {
        event->setIdleSinceTimestamp(m_clock.now() - tr::seconds(idleSinceSeconds));
    }
    event->setSensorID(sensorID());
    return event;
}

} // namespace tr
