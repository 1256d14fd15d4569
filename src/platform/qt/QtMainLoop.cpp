#include "platform/qt/QtMainLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <vector>

#include "platform/linux/base/CurrentQueue.h"

namespace tr::qt_platform {

namespace {

class LoopTimer : public Timer {
public:
    void invalidate() override { m_valid.store(false); }
    bool isValid() const override { return m_valid.load(); }
    std::atomic<bool> m_valid{true};
};

} // namespace

QtMainLoop::QtMainLoop() : m_thread(std::this_thread::get_id()), m_context(std::make_unique<QObject>()) {
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_wakeNotifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, m_context.get());
    QObject::connect(m_wakeNotifier, &QSocketNotifier::activated, m_context.get(), [this] { wakeUp(); });
    m_timer = new QTimer(m_context.get());
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer, &QTimer::timeout, m_context.get(), [this] {
        runDue();
        armTimer();
    });
}

QtMainLoop::~QtMainLoop() {
    // Deletes the notifiers and the timer with it, and any of their events still pending.
    m_context.reset();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

bool QtMainLoop::isCurrent() const {
    return std::this_thread::get_id() == m_thread;
}

void QtMainLoop::wake() {
    if (isCurrent()) {
        syncNotifiers();
        armTimer();
        return;
    }
    std::uint64_t one = 1;
    // A full counter still wakes the loop; nothing to do on EAGAIN.
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void QtMainLoop::wakeUp() {
    std::uint64_t count;
    while (::read(m_wakeFd, &count, sizeof count) > 0) {
    }
    syncNotifiers();
    runDue();
    armTimer();
}

void QtMainLoop::enqueueAt(TimePoint due, Task task) {
    {
        std::lock_guard lock(m_mutex);
        m_delayed.emplace(std::make_pair(due, m_sequence++), std::move(task));
    }
    wake();
}

void QtMainLoop::async(Task task) {
    enqueueAt(std::chrono::steady_clock::now(), std::move(task));
}

void QtMainLoop::asyncAfter(Duration delay, Task task) {
    enqueueAt(std::chrono::steady_clock::now() + (delay > Duration::zero() ? delay : Duration::zero()),
              std::move(task));
}

void QtMainLoop::sync(Task task) {
    linux_platform::runAndWait(*this, std::move(task));
}

QtMainLoop::TimePoint QtMainLoop::nextFiring(TimePoint due, Duration interval, TimePoint now) {
    TimePoint next = due + interval;
    return next < now ? now + interval : next;
}

std::shared_ptr<Timer> QtMainLoop::scheduleTimer(Duration interval, bool repeats, Duration /*tolerance*/,
                                                 Task fire) {
    auto timer = std::make_shared<LoopTimer>();
    if (interval < Duration::zero()) {
        interval = Duration::zero();
    }
    auto shot = std::make_shared<std::function<void(TimePoint)>>();
    std::weak_ptr<std::function<void(TimePoint)>> weakShot = shot;
    *shot = [this, timer, interval, repeats, fire = std::move(fire), weakShot](TimePoint due) {
        if (!timer->isValid()) {
            return;
        }
        if (!repeats) {
            timer->m_valid.store(false);
        }
        fire();
        if (repeats && timer->isValid()) {
            TimePoint next = nextFiring(due, interval, std::chrono::steady_clock::now());
            if (auto self = weakShot.lock()) {
                enqueueAt(next, [self, next] { (*self)(next); });
            }
        }
    };
    TimePoint due = std::chrono::steady_clock::now() + interval;
    enqueueAt(due, [shot, due] { (*shot)(due); });
    return timer;
}

namespace {

// A modal dialog or an open menu runs an event loop of its own inside the run, which could not end
// before the user closed it: a quit (Ctrl-C, the session ending) would wait for a click. Closes
// them, a dialog as if cancelled, so the run ends once control is back in it.
void closeNestedLoops() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return;
    }
    // Bounded: a widget that refuses to close must not keep the quit here.
    for (int i = 0; i < 64; ++i) {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        } else if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            } else {
                modal->close();
            }
        } else {
            return;
        }
    }
}

} // namespace

void QtMainLoop::runDue() {
    const TimePoint now = std::chrono::steady_clock::now();
    for (;;) {
        if (m_quit.load()) {
            // A nested loop (a modal dialog in a task) may be what runs us: end it and the outer
            // run.
            if (m_running) {
                closeNestedLoops();
                m_running->exit(m_exitCode.load());
            }
            return;
        }
        Task task;
        {
            std::lock_guard lock(m_mutex);
            // Tasks added while these run are due after `now`: they wait for the next turn, so
            // the widgets' events are not starved by a task that keeps adding tasks.
            if (m_delayed.empty() || m_delayed.begin()->first.first > now) {
                return;
            }
            auto node = m_delayed.extract(m_delayed.begin());
            task = std::move(node.mapped());
        }
        task();
    }
}

void QtMainLoop::armTimer() {
    std::chrono::milliseconds wait;
    {
        std::lock_guard lock(m_mutex);
        if (m_delayed.empty()) {
            m_timer->stop();
            return;
        }
        auto until = m_delayed.begin()->first.first - std::chrono::steady_clock::now();
        // Round up so a task is never woken for a moment before it is due.
        wait = until > Duration::zero() ? std::chrono::ceil<std::chrono::milliseconds>(until)
                                        : std::chrono::milliseconds::zero();
    }
    m_timer->start(static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), INT32_MAX)));
}

ObserverId QtMainLoop::watchReadable(int fd, std::function<void()> onReadable) {
    ObserverId id;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextWatch++;
        m_watches.emplace(id, Watch{fd, std::make_shared<std::function<void()>>(std::move(onReadable))});
    }
    wake();
    return id;
}

void QtMainLoop::unwatch(ObserverId id) {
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

void QtMainLoop::syncNotifiers() {
    std::vector<std::pair<ObserverId, int>> added;
    std::vector<ObserverId> removed;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, watch] : m_watches) {
            if (!m_notifiers.contains(id)) {
                added.emplace_back(id, watch.fd);
            }
        }
        for (const auto& [id, notifier] : m_notifiers) {
            if (!m_watches.contains(id)) {
                removed.push_back(id);
            }
        }
    }
    for (ObserverId id : removed) {
        QSocketNotifier* notifier = m_notifiers[id];
        m_notifiers.erase(id);
        notifier->setEnabled(false);
        // The watch may be removed from inside its own callback, while its notifier is signalling.
        notifier->deleteLater();
    }
    for (auto [id, fd] : added) {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, m_context.get());
        QObject::connect(notifier, &QSocketNotifier::activated, m_context.get(),
                         [this, id] { watchFired(id); });
        m_notifiers.emplace(id, notifier);
    }
}

void QtMainLoop::watchFired(ObserverId id) {
    std::shared_ptr<std::function<void()>> callback;
    ObserverId outer = 0; // a watch whose callback runs a nested loop that called this one
    {
        std::lock_guard lock(m_mutex);
        auto it = m_watches.find(id);
        if (it == m_watches.end()) {
            return;
        }
        callback = it->second.callback;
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

int QtMainLoop::run() {
    if (!m_quit.exchange(false)) {
        QEventLoop loop;
        m_running = &loop;
        // Work added before run() (or while nothing ran the Qt loop) starts at once.
        syncNotifiers();
        armTimer();
        loop.exec();
        m_running = nullptr;
        m_quit.store(false);
    }
    return m_exitCode.load();
}

void QtMainLoop::quit(int code) {
    m_exitCode.store(code);
    m_quit.store(true);
    if (isCurrent()) {
        if (m_running) {
            closeNestedLoops();
            m_running->exit(code);
        }
        return;
    }
    wake();
}

} // namespace tr::qt_platform
