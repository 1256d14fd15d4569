#pragma once
// What both main loops (MainLoop over poll(2), QtMainLoop over Qt's event loop) keep under one
// mutex: the tasks in due-time order, and the descriptor watches with the one whose callback runs
// now. Any thread may add tasks and add or remove watches; the loop's thread takes the due tasks,
// lists the watches and calls their callbacks. The loops add waking and their way of waiting.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/TimerFactory.h"
#include "platform/Types.h"

namespace tr::linux_platform {

class LoopTables {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Adds `task`, due at `due`; tasks due at the same time run in the order added.
    void enqueueAt(TimePoint due, Task task);
    // The first task due by `now`, taken off the table; an empty task when none is due.
    Task takeDue(TimePoint now);
    // How long until the first task is due, rounded up to whole milliseconds (so that no loop
    // wakes a moment before it), zero when it is due already; nothing when no task waits.
    std::optional<std::chrono::milliseconds> waitForNextTask() const;

    ObserverId addWatch(int fd, std::function<void()> callback);
    // Removes the watch; its callback is not called again. With `waitForCallback` (a caller on
    // another thread than the loop's), first waits until a call of that callback running now has
    // returned: the caller may free what the callback uses as soon as this returns.
    void removeWatch(ObserverId id, bool waitForCallback);
    // Every watch: its id and descriptor.
    std::vector<std::pair<ObserverId, int>> watches() const;
    // Calls the watch's callback unless it was removed meanwhile (loop thread). A callback may
    // run a nested loop that calls another watch.
    void callWatch(ObserverId id);

    // When a repeating timer that was due at `due` fires next: one interval after that due time
    // (no drift from late firings), or one interval after `now` when it is already past (after a
    // stall, such as suspend, it does not fire a burst to catch up).
    static TimePoint nextFiring(TimePoint due, Duration interval, TimePoint now);

    // A timer whose firings are tasks given to `enqueueAt` (the loop's own, which wakes it).
    static std::shared_ptr<Timer> scheduleTimer(Duration interval, bool repeats, Task fire,
                                                std::function<void(TimePoint, Task)> enqueueAt);

private:
    struct Watch {
        int fd = -1;
        std::shared_ptr<std::function<void()>> callback;
    };

    mutable std::mutex m_mutex;
    std::multimap<std::pair<TimePoint, std::uint64_t>, Task> m_delayed;
    std::uint64_t m_sequence = 0;
    std::map<ObserverId, Watch> m_watches;
    ObserverId m_nextWatch = 1;
    // The watch whose callback runs now (0: none), so that a removal from another thread can wait
    // for it to return.
    ObserverId m_runningWatch = 0;
    std::condition_variable m_watchDone;
};

} // namespace tr::linux_platform
