#pragma once
#include <memory>
#include <string>

#include "platform/Types.h"

namespace tr {

// A serial work queue: tasks run one at a time, in submission order (delayed tasks in due-time
// order, FIFO on ties), on a thread of the queue's own.
class SerialQueue {
public:
    virtual ~SerialQueue() = default;
    // Runs `task` later on the queue; returns at once. Safe from any thread.
    virtual void async(Task task) = 0;
    // Runs `task` on the queue once `delay` has passed; returns at once. Safe from any thread.
    virtual void asyncAfter(Duration delay, Task task) = 0;
    // Runs `task` on the queue and waits for it. Called from the queue itself, the real queues run
    // `task` in place rather than deadlock, and the fake one throws so tests catch the mistake;
    // code that can be called from inside the queue uses TR_dispatch_sync_reentrant.
    virtual void sync(Task task) = 0;
    // True only while the calling code runs as work of this queue.
    virtual bool isCurrent() const = 0;
    virtual const std::string& label() const = 0;
};

// The main thread's queue: timers, notifications, HTTP completions and UI run here.
class MainQueue : public SerialQueue {
public:
    // True inside this queue's work, and also on the main thread outside every queue's work (the
    // program's start before the loop runs, a test body driving the fake queues): code there owns
    // the main queue's state as well.
    virtual bool isMainThread() const { return isCurrent(); }
};

// Makes serial queues ("Event Buffer Queue", the focus sensor's queue, ...).
class SerialQueueFactory {
public:
    virtual ~SerialQueueFactory() = default;
    virtual std::shared_ptr<SerialQueue> createSerialQueue(const std::string& label) = 0;
};

} // namespace tr
