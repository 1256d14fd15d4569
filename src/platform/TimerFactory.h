#pragma once
#include <atomic>
#include <memory>

#include "platform/Types.h"

namespace tr {

// A scheduled timer; firing happens on the main queue.
class Timer {
public:
    virtual ~Timer() = default;
    // Stops the timer; it never fires again. Safe from any thread, also after it fired.
    virtual void invalidate() = 0;
    // False once invalidated, or once a one-shot timer has fired.
    virtual bool isValid() const = 0;
};

// A timer that is only its flag, for schedulers whose firings look at the flag themselves (and
// invalidate a one-shot timer as it fires).
class FlagTimer : public Timer {
public:
    void invalidate() override { m_valid.store(false); }
    bool isValid() const override { return m_valid.load(); }

private:
    std::atomic<bool> m_valid{true};
};

class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    // Schedules `fire` on the main queue after `interval`, and then every `interval` when `repeats`.
    // `tolerance` lets the platform group wake-ups: a firing may come up to that much late.
    // Destroying the returned handle does not stop the timer; invalidate() does.
    virtual std::shared_ptr<Timer> scheduleTimer(Duration interval, bool repeats, Duration tolerance,
                                                 Task fire) = 0;
};

} // namespace tr
