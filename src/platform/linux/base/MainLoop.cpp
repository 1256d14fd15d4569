#include "platform/linux/base/MainLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include "platform/linux/base/CurrentQueue.h"

namespace tr::linux_platform {

namespace {

class LoopTimer : public Timer {
public:
    void invalidate() override { m_valid.store(false); }
    bool isValid() const override { return m_valid.load(); }
    std::atomic<bool> m_valid{true};
};

} // namespace

MainLoop::MainLoop() {
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

MainLoop::~MainLoop() {
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

void MainLoop::wake() {
    std::uint64_t one = 1;
    // A full counter still wakes the loop; nothing to do on EAGAIN.
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void MainLoop::enqueueAt(std::chrono::steady_clock::time_point due, Task task) {
    {
        std::lock_guard lock(m_mutex);
        m_delayed.emplace(std::make_pair(due, m_sequence++), std::move(task));
    }
    wake();
}

void MainLoop::async(Task task) {
    enqueueAt(std::chrono::steady_clock::now(), std::move(task));
}

void MainLoop::asyncAfter(Duration delay, Task task) {
    enqueueAt(std::chrono::steady_clock::now() + (delay > Duration::zero() ? delay : Duration::zero()),
              std::move(task));
}

void MainLoop::sync(Task task) {
    runAndWait(*this, std::move(task));
}

bool MainLoop::isCurrent() const {
    return currentQueueSlot() == this;
}

bool MainLoop::isMainThread() const {
    return isCurrent() || (currentQueueSlot() == nullptr && std::this_thread::get_id() == m_thread.load());
}

std::shared_ptr<Timer> MainLoop::scheduleTimer(Duration interval, bool repeats, Duration /*tolerance*/,
                                               Task fire) {
    auto timer = std::make_shared<LoopTimer>();
    if (interval < Duration::zero()) {
        interval = Duration::zero();
    }
    // Each firing schedules the next from its own due time, so a repeating timer does not drift;
    // after a stall (suspend) it resumes one interval from now instead of firing a burst.
    auto shot = std::make_shared<std::function<void(std::chrono::steady_clock::time_point)>>();
    std::weak_ptr<std::function<void(std::chrono::steady_clock::time_point)>> weakShot = shot;
    *shot = [this, timer, interval, repeats, fire = std::move(fire),
             weakShot](std::chrono::steady_clock::time_point due) {
        if (!timer->isValid()) {
            return;
        }
        if (!repeats) {
            timer->m_valid.store(false);
        }
        fire();
        if (repeats && timer->isValid()) {
            auto next = due + interval;
            auto now = std::chrono::steady_clock::now();
            if (next < now) {
                next = now + interval;
            }
            if (auto self = weakShot.lock()) {
                enqueueAt(next, [self, next] { (*self)(next); });
            }
        }
    };
    auto due = std::chrono::steady_clock::now() + interval;
    enqueueAt(due, [shot, due] { (*shot)(due); });
    return timer;
}

ObserverId MainLoop::watchReadable(int fd, std::function<void()> onReadable) {
    ObserverId id;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextWatch++;
        m_watches.emplace(id,
                          std::make_pair(fd, std::make_shared<std::function<void()>>(std::move(onReadable))));
    }
    wake();
    return id;
}

void MainLoop::unwatch(ObserverId id) {
    {
        std::unique_lock lock(m_mutex);
        m_watches.erase(id);
        // From another thread, the callback may be running: its owner may free what it uses as
        // soon as this returns. From inside the callback there is nothing to wait for.
        if (!isCurrent()) {
            m_watchDone.wait(lock, [&] { return m_runningWatch != id; });
        }
    }
    wake();
}

void MainLoop::callWatch(ObserverId id) {
    std::shared_ptr<std::function<void()>> callback;
    ObserverId outer = 0; // a watch whose callback runs a nested loop that called this one
    {
        std::lock_guard lock(m_mutex);
        auto it = m_watches.find(id);
        // Removed since the poll, perhaps by an earlier callback of this round.
        if (it == m_watches.end()) {
            return;
        }
        callback = it->second.second;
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

void MainLoop::quit(int code) {
    m_exitCode.store(code);
    m_quit.store(true);
    wake();
}

int MainLoop::pollTimeoutMs() {
    std::lock_guard lock(m_mutex);
    if (m_delayed.empty()) {
        return -1;
    }
    auto wait = m_delayed.begin()->first.first - std::chrono::steady_clock::now();
    if (wait <= Duration::zero()) {
        return 0;
    }
    // Round up so a timer is never woken for a moment before it is due.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

void MainLoop::runDue() {
    auto now = std::chrono::steady_clock::now();
    for (;;) {
        if (m_quit.load()) {
            return;
        }
        Task task;
        {
            std::lock_guard lock(m_mutex);
            if (m_delayed.empty() || m_delayed.begin()->first.first > now) {
                return;
            }
            auto node = m_delayed.extract(m_delayed.begin());
            task = std::move(node.mapped());
        }
        task();
    }
}

int MainLoop::run() {
    const void* previous = currentQueueSlot();
    currentQueueSlot() = this;
    m_thread.store(std::this_thread::get_id());
    std::vector<pollfd> fds;
    std::vector<ObserverId> watched;
    while (!m_quit.load()) {
        runDue();
        if (m_quit.load()) {
            break;
        }
        fds.clear();
        watched.clear();
        fds.push_back({m_wakeFd, POLLIN, 0});
        {
            std::lock_guard lock(m_mutex);
            for (auto& [id, watch] : m_watches) {
                fds.push_back({watch.first, POLLIN, 0});
                watched.push_back(id);
            }
        }
        int ready = ::poll(fds.data(), fds.size(), pollTimeoutMs());
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            while (::read(m_wakeFd, &count, sizeof count) > 0) {
            }
        }
        for (std::size_t i = 1; i < fds.size() && !m_quit.load(); ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                callWatch(watched[i - 1]);
            }
        }
    }
    currentQueueSlot() = previous;
    // A quit() that came before run() ends the run at once; the next run() starts afresh.
    m_quit.store(false);
    return m_exitCode.load();
}

} // namespace tr::linux_platform
