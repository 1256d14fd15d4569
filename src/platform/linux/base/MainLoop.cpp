#include "platform/linux/base/MainLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/posix/CurrentQueue.h"

namespace tr::linux_platform {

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
    m_tables.enqueueAt(due, std::move(task));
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
    return LoopTables::scheduleTimer(
        interval, repeats, std::move(fire),
        [this](LoopTables::TimePoint due, Task task) { enqueueAt(due, std::move(task)); });
}

ObserverId MainLoop::watchReadable(int fd, std::function<void()> onReadable) {
    ObserverId id = m_tables.addWatch(fd, std::move(onReadable));
    wake();
    return id;
}

void MainLoop::unwatch(ObserverId id) {
    // From another thread the callback may be running; from inside it there is nothing to wait for.
    m_tables.removeWatch(id, !isCurrent());
    wake();
}

void MainLoop::quit(int code) {
    m_exitCode.store(code);
    m_quit.store(true);
    wake();
}

void MainLoop::runDue() {
    auto now = std::chrono::steady_clock::now();
    while (!m_quit.load()) {
        Task task = m_tables.takeDue(now);
        if (!task) {
            return;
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
        for (auto [id, fd] : m_tables.watches()) {
            fds.push_back({fd, POLLIN, 0});
            watched.push_back(id);
        }
        std::optional<std::chrono::milliseconds> wait = m_tables.waitForNextTask();
        const int timeoutMs =
            wait ? static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait->count(), INT32_MAX)) : -1;
        int ready = ::poll(fds.data(), fds.size(), timeoutMs);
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
                m_tables.callWatch(watched[i - 1]);
            }
        }
    }
    currentQueueSlot() = previous;
    // A quit() that came before run() ends the run at once; the next run() starts afresh.
    m_quit.store(false);
    return m_exitCode.load();
}

} // namespace tr::linux_platform
