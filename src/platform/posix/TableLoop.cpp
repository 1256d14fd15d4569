#include "platform/posix/TableLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "platform/posix/CurrentQueue.h"

namespace tr::linux_platform {

TableLoop::TableLoop() : m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TableLoop::~TableLoop() {
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

void TableLoop::enqueueAt(LoopTables::TimePoint due, Task task) {
    m_tables.enqueueAt(due, std::move(task));
    wake();
}

void TableLoop::async(Task task) {
    enqueueAt(std::chrono::steady_clock::now(), std::move(task));
}

void TableLoop::asyncAfter(Duration delay, Task task) {
    enqueueAt(std::chrono::steady_clock::now() + (delay > Duration::zero() ? delay : Duration::zero()),
              std::move(task));
}

void TableLoop::sync(Task task) {
    runAndWait(*this, std::move(task));
}

std::shared_ptr<Timer> TableLoop::scheduleTimer(Duration interval, bool repeats, Duration /*tolerance*/,
                                                Task fire) {
    return LoopTables::scheduleTimer(
        interval, repeats, std::move(fire),
        [this](LoopTables::TimePoint due, Task task) { enqueueAt(due, std::move(task)); });
}

ObserverId TableLoop::watchReadable(int fd, std::function<void()> onReadable) {
    ObserverId id = m_tables.addWatch(fd, std::move(onReadable));
    wake();
    return id;
}

void TableLoop::unwatch(ObserverId id) {
    // From another thread the callback may be running; from inside it there is nothing to wait for.
    m_tables.removeWatch(id, !isCurrent());
    wake();
}

void TableLoop::signalWakeFd() {
    std::uint64_t one = 1;
    // A full counter still wakes the loop; nothing to do on EAGAIN.
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void TableLoop::drainWakeFd() {
    std::uint64_t count;
    while (::read(m_wakeFd, &count, sizeof count) > 0) {
    }
}

void TableLoop::setQuit(int code) {
    m_exitCode.store(code);
    m_quit.store(true);
}

} // namespace tr::linux_platform
