#pragma once
// Serial queues as worker threads: each queue has one thread that runs its tasks in order,
// delayed tasks in due-time order.
#include <condition_variable>
#include <map>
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
    void loop();
    std::string m_label;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::multimap<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>, Task> m_tasks;
    std::uint64_t m_sequence = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

class ThreadSerialQueueFactory : public SerialQueueFactory {
public:
    std::shared_ptr<SerialQueue> createSerialQueue(const std::string& label) override;
};

} // namespace tr::linux_platform
