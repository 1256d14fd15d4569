#include "platform/linux/base/ThreadSerialQueue.h"

#include <future>

#include "platform/linux/base/CurrentQueue.h"

namespace tr::linux_platform {

const void*& currentQueueSlot() {
    thread_local const void* current = nullptr;
    return current;
}

ThreadSerialQueue::ThreadSerialQueue(std::string label) : m_label(std::move(label)) {
    m_thread = std::thread([this] { loop(); });
}

ThreadSerialQueue::~ThreadSerialQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // The last reference went away inside one of our own tasks.
        m_thread.detach();
    } else if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ThreadSerialQueue::async(Task task) { asyncAfter(Duration::zero(), std::move(task)); }

void ThreadSerialQueue::asyncAfter(Duration delay, Task task) {
    auto due = std::chrono::steady_clock::now() + (delay > Duration::zero() ? delay : Duration::zero());
    {
        std::lock_guard lock(m_mutex);
        m_tasks.emplace(std::make_pair(due, m_sequence++), std::move(task));
    }
    m_cv.notify_one();
}

void ThreadSerialQueue::sync(Task task) {
    if (isCurrent()) {
        // A plain serial queue would deadlock here; run it in place instead.
        task();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    async([&] {
        task();
        done.set_value();
    });
    finished.wait();
}

bool ThreadSerialQueue::isCurrent() const { return currentQueueSlot() == this; }

void ThreadSerialQueue::loop() {
    currentQueueSlot() = this;
    std::unique_lock lock(m_mutex);
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (!m_tasks.empty() && m_tasks.begin()->first.first <= now) {
            auto node = m_tasks.extract(m_tasks.begin());
            lock.unlock();
            node.mapped()();
            node.mapped() = nullptr;  // release captures outside the lock
            lock.lock();
            continue;
        }
        if (m_stopping) {
            break;
        }
        if (m_tasks.empty()) {
            m_cv.wait(lock);
        } else {
            m_cv.wait_until(lock, m_tasks.begin()->first.first);
        }
    }
    m_tasks.clear();
}

std::shared_ptr<SerialQueue> ThreadSerialQueueFactory::createSerialQueue(const std::string& label) {
    return std::make_shared<ThreadSerialQueue>(label);
}

} // namespace tr::linux_platform
