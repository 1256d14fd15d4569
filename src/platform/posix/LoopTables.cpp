#include "platform/posix/LoopTables.h"

namespace tr::linux_platform {

void LoopTables::enqueueAt(TimePoint due, Task task) {
    std::lock_guard lock(m_mutex);
    m_delayed.emplace(std::make_pair(due, m_sequence++), std::move(task));
}

Task LoopTables::takeDue(TimePoint now) {
    std::lock_guard lock(m_mutex);
    if (m_delayed.empty() || m_delayed.begin()->first.first > now) {
        return {};
    }
    auto node = m_delayed.extract(m_delayed.begin());
    return std::move(node.mapped());
}

std::optional<std::chrono::milliseconds> LoopTables::waitForNextTask() const {
    std::lock_guard lock(m_mutex);
    if (m_delayed.empty()) {
        return std::nullopt;
    }
    auto wait = m_delayed.begin()->first.first - std::chrono::steady_clock::now();
    if (wait <= Duration::zero()) {
        return std::chrono::milliseconds::zero();
    }
    return std::chrono::ceil<std::chrono::milliseconds>(wait);
}

ObserverId LoopTables::addWatch(int fd, std::function<void()> callback) {
    std::lock_guard lock(m_mutex);
    ObserverId id = m_nextWatch++;
    m_watches.emplace(id, Watch{fd, std::make_shared<std::function<void()>>(std::move(callback))});
    return id;
}

void LoopTables::removeWatch(ObserverId id, bool waitForCallback) {
    std::unique_lock lock(m_mutex);
    m_watches.erase(id);
    if (waitForCallback) {
        m_watchDone.wait(lock, [&] { return m_runningWatch != id; });
    }
}

std::vector<std::pair<ObserverId, int>> LoopTables::watches() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<ObserverId, int>> list;
    list.reserve(m_watches.size());
    for (const auto& [id, watch] : m_watches) {
        list.emplace_back(id, watch.fd);
    }
    return list;
}

void LoopTables::callWatch(ObserverId id) {
    std::shared_ptr<std::function<void()>> callback;
    ObserverId outer = 0; // a watch whose callback runs a nested loop that called this one
    {
        std::lock_guard lock(m_mutex);
        auto it = m_watches.find(id);
        // Removed since the loop looked, perhaps by an earlier callback of this round.
        if (it == m_watches.end()) {
            return;
        }
        callback = it->second.callback;
        outer = m_runningWatch;
        m_runningWatch = id;
    }
    (*callback)();
    {
        std::lock_guard lock(m_mutex);
        m_runningWatch = outer;
    }
    m_watchDone.notify_all();
}

LoopTables::TimePoint LoopTables::nextFiring(TimePoint due, Duration interval, TimePoint now) {
    TimePoint next = due + interval;
    return next < now ? now + interval : next;
}

std::shared_ptr<Timer> LoopTables::scheduleTimer(Duration interval, bool repeats, Task fire,
                                                 std::function<void(TimePoint, Task)> enqueueAt) {
    auto timer = std::make_shared<FlagTimer>();
    if (interval < Duration::zero()) {
        interval = Duration::zero();
    }
    // Each firing schedules the next from its own due time; the shot holds itself only through
    // the task queued for its next firing.
    auto shot = std::make_shared<std::function<void(TimePoint)>>();
    std::weak_ptr<std::function<void(TimePoint)>> weakShot = shot;
    *shot = [timer, interval, repeats, fire = std::move(fire), enqueueAt, weakShot](TimePoint due) {
        if (!timer->isValid()) {
            return;
        }
        if (!repeats) {
            timer->invalidate();
        }
        fire();
        if (repeats && timer->isValid()) {
            TimePoint next = nextFiring(due, interval, std::chrono::steady_clock::now());
            if (auto self = weakShot.lock()) {
                enqueueAt(next, [self, next] { (*self)(next); });
            }
        }
    };
    TimePoint due = std::chrono::steady_clock::now() + interval;
    enqueueAt(due, [shot, due] { (*shot)(due); });
    return timer;
}

} // namespace tr::linux_platform
