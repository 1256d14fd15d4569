#include "platform/linux/base/MainLoop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/posix/CurrentQueue.h"

namespace tr::linux_platform {

bool MainLoop::isCurrent() const {
    return currentQueueSlot() == this;
}

bool MainLoop::isMainThread() const {
    return isCurrent() || (currentQueueSlot() == nullptr && std::this_thread::get_id() == m_thread.load());
}

void MainLoop::quit(int code) {
    setQuit(code);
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
            drainWakeFd();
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
