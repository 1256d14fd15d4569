#include "platform/linux/system/LogindSleepMonitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <vector>

#include "core/TRLog.h"
#include "core/TRQueueChecker.h"

namespace tr::linux_platform {

namespace {
constexpr const char* kLogDomain = "Idle Sensor";
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
} // namespace

struct LogindCallbacks {
    static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onInhibitReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
};

LogindSleepMonitor::LogindSleepMonitor(EventLoop& loop, std::chrono::milliseconds sleepDelayBound)
    : m_loop(loop), m_sleepDelayBound(sleepDelayBound), m_bus(loop) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        TRLog(kLogDomain, kTRLogError, "Cannot reach the system bus: sleep and wake will not be noticed.");
        return;
    }
    int r = sd_bus_match_signal(bus, &m_slot, kLogindName, kLogindPath, kManagerInterface, "PrepareForSleep",
                                &LogindCallbacks::onPrepareForSleep, this);
    if (r < 0) {
        TRLog(kLogDomain, kTRLogError,
              "Cannot watch logind's PrepareForSleep: sleep and wake will not be noticed.");
        sd_bus_flush_close_unref(bus);
        return;
    }
    // When the bus goes away, no lock is held that no PrepareForSleep could release any more.
    m_bus.serve(
        bus, [this] { takeLock(); }, [this](int) { releaseLock(); }, {&m_slot, &m_inhibitCall});
}

LogindSleepMonitor::~LogindSleepMonitor() {
    m_weakFactory.invalidateWeakPtrs();
    // Closing waits for a dispatch under way; the lock is the loop's until then.
    m_bus.close();
    releaseLock();
}

int LogindCallbacks::onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) >= 0) {
        auto* self = static_cast<LogindSleepMonitor*>(userdata);
        if (sleeping) {
            self->willSleep();
        } else {
            self->didWake();
        }
    }
    return 0;
}

void LogindSleepMonitor::takeLock() {
    TR_DCHECK_ON_QUEUE(m_loop);
    if (!m_bus || m_lockFd >= 0 || m_inhibitPending) {
        return;
    }
    if (m_inhibitCall) {
        m_inhibitCall = sd_bus_slot_unref(m_inhibitCall);
    }
    m_inhibitPending = true;
    int r = sd_bus_call_method_async(m_bus.get(), &m_inhibitCall, kLogindName, kLogindPath, kManagerInterface,
                                     "Inhibit", &LogindCallbacks::onInhibitReply, this, "ssss", "sleep",
                                     "Tavrin X", "Record the start of idle time before sleeping", "delay");
    if (r < 0) {
        m_inhibitCall = nullptr;
        m_inhibitPending = false;
        TRLog(kLogDomain, kTRLogError,
              "Cannot ask logind for a sleep delay lock (error %i): the computer may sleep before the "
              "start of idle time is recorded.",
              -r);
    }
}

int LogindCallbacks::onInhibitReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<LogindSleepMonitor*>(userdata);
    // The call is over; its slot goes with the next call or the monitor.
    self->m_inhibitPending = false;
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        TRLog(kLogDomain, kTRLogError,
              "No sleep delay lock from logind (%@): the computer may sleep before the start of idle time is "
              "recorded.",
              error && error->message ? error->message : "no reason given");
        return 0;
    }
    int fd = -1;
    int r = sd_bus_message_read(reply, "h", &fd);
    // The descriptor belongs to the message: keep a copy of our own.
    int lockFd = r >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
    if (lockFd < 0) {
        TRLog(kLogDomain, kTRLogError, "logind's answer to the sleep delay lock holds no descriptor.");
        return 0;
    }
    if (self->m_sleeping && !self->m_waitingForReports) {
        // The answer came after the suspend was announced and everything was recorded: holding
        // it now would only delay the suspend.
        ::close(lockFd);
        return 0;
    }
    self->m_lockFd = lockFd;
    return 0;
}

void LogindSleepMonitor::releaseLock() {
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

void LogindSleepMonitor::willSleep() {
    TR_DCHECK_ON_QUEUE(m_loop);
    std::vector<std::shared_ptr<SleepTask>> callbacks;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, pair] : m_observers) {
            callbacks.push_back(pair.first);
        }
    }
    std::uint64_t sleep = ++m_sleep;
    m_sleeping = true;
    m_waitingForReports = true;
    m_missingReports = callbacks.size();
    if (callbacks.empty()) {
        endSleepWait();
        return;
    }
    m_loop.asyncAfter(m_sleepDelayBound, m_weakFactory.guard([this, sleep] {
        if (sleep == m_sleep && m_waitingForReports) {
            TRLog(kLogDomain, kTRLogError,
                  "Not everything was recorded within %i ms before sleeping; sleep goes ahead.",
                  static_cast<long long>(m_sleepDelayBound.count()));
            endSleepWait();
        }
    }));
    for (auto& callback : callbacks) {
        auto reported = std::make_shared<std::atomic<bool>>(false);
        // Called on any thread: only hops to the loop, where the weak pointer is dereferenced.
        Task done = [reported, &loop = m_loop,
                     report = m_weakFactory.guard([this, sleep] { sleepReported(sleep); })] {
            if (reported->exchange(true)) {
                return;
            }
            loop.async(report);
        };
        if (*callback) {
            (*callback)(std::move(done));
        } else {
            done();
        }
    }
}

void LogindSleepMonitor::sleepReported(std::uint64_t sleep) {
    TR_DCHECK_ON_QUEUE(m_loop);
    if (sleep != m_sleep || !m_waitingForReports) {
        return;
    }
    if (m_missingReports > 0 && --m_missingReports == 0) {
        endSleepWait();
    }
}

void LogindSleepMonitor::endSleepWait() {
    TR_DCHECK_ON_QUEUE(m_loop);
    m_waitingForReports = false;
    releaseLock();
}

void LogindSleepMonitor::didWake() {
    TR_DCHECK_ON_QUEUE(m_loop);
    // A wake (or a suspend that failed) without the preceding sleep notice still ends any wait.
    m_sleeping = false;
    m_waitingForReports = false;
    std::vector<std::shared_ptr<Task>> callbacks;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, pair] : m_observers) {
            callbacks.push_back(pair.second);
        }
    }
    for (auto& callback : callbacks) {
        if (*callback) {
            (*callback)();
        }
    }
    takeLock();
}

ObserverId LogindSleepMonitor::addObserver(SleepTask willSleep, Task didWake) {
    std::lock_guard lock(m_mutex);
    ObserverId id = m_nextId++;
    m_observers.emplace(id, std::make_pair(std::make_shared<SleepTask>(std::move(willSleep)),
                                           std::make_shared<Task>(std::move(didWake))));
    return id;
}

void LogindSleepMonitor::removeObserver(ObserverId id) {
    std::lock_guard lock(m_mutex);
    m_observers.erase(id);
}

} // namespace tr::linux_platform
