#include "platform/fake/FakeScheduler.h"

#include <stdexcept>

namespace tr::fake {

void FakeSerialQueue::async(Task task) { m_scheduler.enqueue(this, Duration::zero(), std::move(task)); }

void FakeSerialQueue::asyncAfter(Duration delay, Task task) {
    m_scheduler.enqueue(this, delay < Duration::zero() ? Duration::zero() : delay, std::move(task));
}

void FakeSerialQueue::sync(Task task) {
    if (isCurrent()) {
        throw std::logic_error("sync on the current queue '" + m_label + "' would deadlock");
    }
    m_scheduler.drainDue(this);
    m_scheduler.runAs(this, task);
}

bool FakeSerialQueue::isCurrent() const { return m_scheduler.isRunning(this); }

bool FakeSerialQueue::isMainThread() const { return isCurrent() || m_scheduler.isIdleMainThread(); }

TimePoint FakeScheduler::defaultStart() {
    // 2013-04-05T14:00:00Z
    return TimePoint(std::chrono::seconds(1365170400));
}

FakeScheduler::FakeScheduler(TimePoint start)
    : m_now(start), m_main(std::make_unique<FakeSerialQueue>(*this, "Main Queue")) {}

FakeScheduler::~FakeScheduler() {
    std::lock_guard lock(m_mutex);
    m_items.clear();
}

TimePoint FakeScheduler::now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

std::shared_ptr<SerialQueue> FakeScheduler::createSerialQueue(const std::string& label) {
    return std::make_shared<FakeSerialQueue>(*this, label);
}

std::shared_ptr<Timer> FakeScheduler::scheduleTimer(Duration interval, bool repeats, Duration tolerance, Task fire) {
    auto timer = std::make_shared<FlagTimer>();
    {
        std::lock_guard lock(m_mutex);
        m_timers.push_back(timer);
        m_tolerances.push_back(tolerance);
    }
    if (interval < Duration::zero()) {
        interval = Duration::zero();
    }
    // Each firing schedules the next one; the chain ends once the timer is invalid.
    auto shot = std::make_shared<Task>();
    *shot = [this, t = timer, interval, repeats, fire = std::move(fire), shot = std::weak_ptr<Task>(shot)]() {
        if (!t->isValid()) {
            return;
        }
        if (!repeats) {
            t->invalidate();
        }
        fire();
        if (repeats && t->isValid()) {
            if (auto next = shot.lock()) {
                enqueue(m_main.get(), interval, [next] { (*next)(); });
            }
        }
    };
    // A timer whose handle was dropped keeps firing until invalidated, as a run-loop timer
    // does, so the scheduler holds the firing chain.
    {
        std::lock_guard lock(m_mutex);
        m_timerChains.push_back(shot);
    }
    enqueue(m_main.get(), interval, [shot] { (*shot)(); });
    return timer;
}

void FakeScheduler::enqueue(const void* queue, Duration delay, Task task) {
    std::lock_guard lock(m_mutex);
    TimePoint due = m_now + delay;
    std::uint64_t seq = m_sequence++;
    m_items.emplace(std::make_pair(due, seq), Item{due, seq, queue, std::move(task)});
}

bool FakeScheduler::isRunning(const void* queue) const {
    std::lock_guard lock(m_mutex);
    return !m_running.empty() && m_running.back() == queue;
}

bool FakeScheduler::isIdleMainThread() const {
    std::lock_guard lock(m_mutex);
    return m_running.empty() && std::this_thread::get_id() == m_thread;
}

void FakeScheduler::runAs(const void* queue, const Task& task) {
    {
        std::lock_guard lock(m_mutex);
        m_running.push_back(queue);
    }
    struct Pop {
        FakeScheduler* s;
        ~Pop() {
            std::lock_guard lock(s->m_mutex);
            s->m_running.pop_back();
        }
    } pop{this};
    task();
}

void FakeScheduler::drainDue(const void* queue) {
    for (;;) {
        Item item;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_items.begin();
            for (; it != m_items.end() && it->first.first <= m_now; ++it) {
                if (it->second.queue == queue) {
                    break;
                }
            }
            if (it == m_items.end() || it->first.first > m_now) {
                return;
            }
            item = std::move(it->second);
            m_items.erase(it);
        }
        runAs(item.queue, item.task);
    }
}

bool FakeScheduler::runOne(TimePoint limit) {
    Item item;
    {
        std::lock_guard lock(m_mutex);
        if (m_items.empty() || m_items.begin()->first.first > limit) {
            return false;
        }
        auto it = m_items.begin();
        item = std::move(it->second);
        m_items.erase(it);
        if (item.due > m_now) {
            m_now = item.due;
        }
    }
    runAs(item.queue, item.task);
    return true;
}

void FakeScheduler::advance(Duration d) {
    TimePoint target;
    {
        std::lock_guard lock(m_mutex);
        target = m_now + d;
    }
    while (runOne(target)) {
    }
    std::lock_guard lock(m_mutex);
    if (m_now < target) {
        m_now = target;
    }
}

std::size_t FakeScheduler::runUntilIdle() {
    std::size_t count = 0;
    while (runOne(now())) {
        ++count;
    }
    return count;
}

std::size_t FakeScheduler::runAll(std::size_t maxTasks) {
    std::size_t count = 0;
    while (count < maxTasks && runOne(TimePoint::max())) {
        ++count;
    }
    return count;
}

std::size_t FakeScheduler::pendingTaskCount() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

std::optional<Duration> FakeScheduler::nextDueIn() const {
    std::lock_guard lock(m_mutex);
    if (m_items.empty()) {
        return std::nullopt;
    }
    return m_items.begin()->first.first - m_now;
}

void FakeScheduler::jumpClock(Duration d) {
    std::lock_guard lock(m_mutex);
    m_now += d;
}

std::size_t FakeScheduler::activeTimerCount() const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& weak : m_timers) {
        if (auto t = weak.lock(); t && t->isValid()) {
            ++n;
        }
    }
    return n;
}

std::optional<Duration> FakeScheduler::lastTimerTolerance() const {
    std::lock_guard lock(m_mutex);
    if (m_tolerances.empty()) {
        return std::nullopt;
    }
    return m_tolerances.back();
}

} // namespace tr::fake
