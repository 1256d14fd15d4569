#include "platform/linux/base/ThreadSerialQueue.h"

#include <pthread.h>

#include "platform/posix/CurrentQueue.h"

namespace tr::linux_platform {

ThreadSerialQueue::ThreadSerialQueue(std::string label)
    : m_label(std::move(label)), m_state(std::make_shared<State>()) {
    m_thread = std::thread(&ThreadSerialQueue::loop, m_state);
    // The queue's label names its thread (as far as the 15 characters allowed go), for top -H,
    // debuggers and the measuring scripts.
    pthread_setname_np(m_thread.native_handle(), m_label.substr(0, 15).c_str());
}

ThreadSerialQueue::~ThreadSerialQueue() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->cv.notify_all();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // The last reference went away inside one of our own tasks: the thread holds the state
        // and ends by itself once that task returns.
        m_thread.detach();
    } else if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ThreadSerialQueue::async(Task task) {
    asyncAfter(Duration::zero(), std::move(task));
}

void ThreadSerialQueue::asyncAfter(Duration delay, Task task) {
    auto due = std::chrono::steady_clock::now() + (delay > Duration::zero() ? delay : Duration::zero());
    // Hold the state locally: once the task is queued it may run and destroy this queue.
    std::shared_ptr<State> state = m_state;
    {
        std::lock_guard lock(state->mutex);
        state->tasks.emplace(std::make_pair(due, state->sequence++), std::move(task));
    }
    state->cv.notify_one();
}

void ThreadSerialQueue::sync(Task task) {
    runAndWait(*this, std::move(task));
}

bool ThreadSerialQueue::isCurrent() const {
    return currentQueueSlot() == m_state.get();
}

void ThreadSerialQueue::loop(std::shared_ptr<State> state) {
    currentQueueSlot() = state.get();
    std::unique_lock lock(state->mutex);
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (!state->tasks.empty() && state->tasks.begin()->first.first <= now) {
            auto node = state->tasks.extract(state->tasks.begin());
            lock.unlock();
            node.mapped()();
            node.mapped() = nullptr; // release captures outside the lock
            lock.lock();
            continue;
        }
        if (state->stopping) {
            break;
        }
        if (state->tasks.empty()) {
            state->cv.wait(lock);
        } else {
            state->cv.wait_until(lock, state->tasks.begin()->first.first);
        }
    }
    state->tasks.clear();
}

std::shared_ptr<SerialQueue> ThreadSerialQueueFactory::createSerialQueue(const std::string& label) {
    return std::make_shared<ThreadSerialQueue>(label);
}

} // namespace tr::linux_platform
