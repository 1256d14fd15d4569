#pragma once
// Serial queues as worker threads: each queue has one thread that runs its tasks in order,
// delayed tasks in due-time order.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/SerialQueue.h"

namespace tr::linux_platform {

class ThreadSerialQueue : public SerialQueue {
public:
    explicit ThreadSerialQueue(std::string label);
    // Runs the tasks already due, then stops the thread; tasks still delayed are dropped.
    ~ThreadSerialQueue() override;

    void async(Task task) override;
    void asyncAfter(Duration delay, Task task) override;
    void sync(Task task) override;
    bool isCurrent() const override;
    const std::string& label() const override { return m_label; }

private:
    // Shared with the worker thread, which keeps it alive: the queue may be destroyed by one of
    // its own tasks, and the thread then finishes on its own.
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::multimap<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>, Task> tasks;
        std::uint64_t sequence = 0;
        bool stopping = false;
    };
    static void loop(std::shared_ptr<State> state);
    std::string m_label;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

class ThreadSerialQueueFactory : public SerialQueueFactory {
public:
    std::shared_ptr<SerialQueue> createSerialQueue(const std::string& label) override;
};

} // namespace tr::linux_platform
