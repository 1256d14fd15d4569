#pragma once
// One virtual-time scheduler for unit tests: the main queue, every serial queue and every timer
// run on the test thread under one virtual clock. Nothing sleeps.
//
//   FakeScheduler s;                      // virtual now = 2013-04-05T14:00:00Z
//   s.mainQueue().async(...);             // queued, not run
//   s.runUntilIdle();                     // runs everything due now, also what that work queues
//   s.advance(std::chrono::seconds(600)); // runs everything falling due in the next 600 s, in
//                                         // due-time order (FIFO on ties), moving the clock to
//                                         // each task's due time as it runs; ends at now+600 s
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/TimerFactory.h"

namespace tr::fake {

class FakeScheduler;

class FakeSerialQueue : public MainQueue {
public:
    FakeSerialQueue(FakeScheduler& scheduler, std::string label) : m_scheduler(scheduler), m_label(std::move(label)) {}
    void async(Task task) override;
    void asyncAfter(Duration delay, Task task) override;
    // Runs the queue's work that is already due, then `task`, on the calling thread. Calling it
    // from inside the same queue is a deadlock on a real queue: here it throws std::logic_error.
    void sync(Task task) override;
    bool isCurrent() const override;
    // The scheduler's thread (the test's) counts as the main thread while no queue's work runs.
    bool isMainThread() const override;
    const std::string& label() const override { return m_label; }

private:
    FakeScheduler& m_scheduler;
    std::string m_label;
};

class FakeScheduler : public Clock, public SerialQueueFactory, public TimerFactory {
public:
    explicit FakeScheduler(TimePoint start = defaultStart());
    ~FakeScheduler() override;
    static TimePoint defaultStart();  // 2013-04-05T14:00:00Z

    // Clock
    TimePoint now() const override;
    // SerialQueueFactory
    std::shared_ptr<SerialQueue> createSerialQueue(const std::string& label) override;
    // TimerFactory: tolerance is recorded but firing is exact.
    std::shared_ptr<Timer> scheduleTimer(Duration interval, bool repeats, Duration tolerance, Task fire) override;

    MainQueue& mainQueue() { return *m_main; }

    // Runs every task due up to now + d; the clock ends at now + d.
    void advance(Duration d);
    // Runs every task due now, including work queued meanwhile for now. Returns how many ran.
    std::size_t runUntilIdle();
    // Runs until no task is pending at all, moving the clock forward to each; stops after
    // `maxTasks` (a guard against repeating timers) and returns how many ran.
    std::size_t runAll(std::size_t maxTasks = 100000);
    // Tasks waiting (due or not), timers included.
    std::size_t pendingTaskCount() const;
    // Time until the next pending task is due, or nothing.
    std::optional<Duration> nextDueIn() const;
    // Moves the clock without running anything (a jump of the wall clock, e.g. after sleep).
    void jumpClock(Duration d);
    // How many timers are scheduled and valid right now (handles dropped by their owner count as
    // long as the timer stays valid).
    std::size_t activeTimerCount() const;
    // The tolerance the last timer was scheduled with.
    std::optional<Duration> lastTimerTolerance() const;

    // Internal: used by the fake queues and timers.
    struct Item {
        TimePoint due;
        std::uint64_t sequence;
        const void* queue;  // the queue the task runs as; nullptr for the main queue's
        Task task;
    };
    void enqueue(const void* queue, Duration delay, Task task);
    bool isRunning(const void* queue) const;
    // On the thread that made the scheduler, outside every queue's work.
    bool isIdleMainThread() const;
    void drainDue(const void* queue);
    void runAs(const void* queue, const Task& task);

private:
    bool runOne(TimePoint limit);
    mutable std::recursive_mutex m_mutex;
    TimePoint m_now;
    std::uint64_t m_sequence = 0;
    std::multimap<std::pair<TimePoint, std::uint64_t>, Item> m_items;
    std::vector<const void*> m_running;  // stack of queues whose work is running
    std::thread::id m_thread = std::this_thread::get_id();
    std::unique_ptr<FakeSerialQueue> m_main;
    std::vector<std::weak_ptr<Timer>> m_timers;
    std::vector<std::shared_ptr<Task>> m_timerChains;
    std::vector<Duration> m_tolerances;
};

} // namespace tr::fake
