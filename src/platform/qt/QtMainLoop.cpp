#include "platform/qt/QtMainLoop.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <climits>
#include <optional>
#include <set>
#include <vector>

namespace tr::qt_platform {

QtMainLoop::QtMainLoop() : m_thread(std::this_thread::get_id()), m_context(std::make_unique<QObject>()) {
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
    signalWakeFd();
}

void QtMainLoop::wakeUp() {
    drainWakeFd();
    syncNotifiers();
    runDue();
    armTimer();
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
        // Tasks added while these run are due after `now`: they wait for the next turn, so the
        // widgets' events are not starved by a task that keeps adding tasks.
        Task task = m_tables.takeDue(now);
        if (!task) {
            return;
        }
        task();
    }
}

void QtMainLoop::armTimer() {
    std::optional<std::chrono::milliseconds> wait = m_tables.waitForNextTask();
    if (!wait) {
        m_timer->stop();
        return;
    }
    m_timer->start(static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait->count(), INT32_MAX)));
}

void QtMainLoop::syncNotifiers() {
    std::vector<std::pair<ObserverId, int>> added;
    std::vector<ObserverId> removed;
    std::set<ObserverId> watched;
    for (auto [id, fd] : m_tables.watches()) {
        watched.insert(id);
        if (!m_notifiers.contains(id)) {
            added.emplace_back(id, fd);
        }
    }
    for (const auto& [id, notifier] : m_notifiers) {
        if (!watched.contains(id)) {
            removed.push_back(id);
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
                         [this, id] { m_tables.callWatch(id); });
        m_notifiers.emplace(id, notifier);
    }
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
    setQuit(code);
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
