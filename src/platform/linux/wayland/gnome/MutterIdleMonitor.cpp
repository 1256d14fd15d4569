#include "platform/linux/wayland/gnome/MutterIdleMonitor.h"

#include <systemd/sd-bus.h>

#include <utility>
#include <vector>

#include "core/TRLog.h"
#include "core/TRQueueChecker.h"
#include "platform/linux/system/BusNames.h"

namespace tr::linux_platform {

namespace {
constexpr const char* kLogDomain = "Idle Sensor";
constexpr const char* kName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kPath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kInterface = "org.gnome.Mutter.IdleMonitor";

// GetIdletime on `bus`: milliseconds, or -1.
std::int64_t idleMilliseconds(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, kName, kPath, kInterface, "GetIdletime", &error, &reply, "");
    sd_bus_error_free(&error);
    std::uint64_t ms = 0;
    if (r >= 0) {
        r = sd_bus_message_read(reply, "t", &ms);
    }
    sd_bus_message_unref(reply);
    return r > 0 ? static_cast<std::int64_t>(ms) : -1;
}
} // namespace

struct MutterIdleCallbacks {
    static int onWatchFired(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<MutterIdleMonitor*>(userdata);
        const char* sender = sd_bus_message_get_sender(message);
        std::uint32_t watch = 0;
        if (sender && self->m_owner == sender && sd_bus_message_read(message, "u", &watch) > 0) {
            self->watchFired(watch);
        }
        return 0;
    }
    static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        if (auto owner = newNameOwner(message, kName)) {
            static_cast<MutterIdleMonitor*>(userdata)->ownerChanged(*owner);
        }
        return 0;
    }
    static int onArmed(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* self = static_cast<MutterIdleMonitor*>(userdata);
        self->m_armCall = sd_bus_slot_unref(self->m_armCall);
        std::uint32_t watch = 0;
        if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "u", &watch) <= 0) {
            const sd_bus_error* error = sd_bus_message_get_error(reply);
            TRLog(kLogDomain, kTRLogError,
                  "Mutter did not add a user-active watch (%@): input goes unnoticed.",
                  error && error->message ? error->message : "no answer");
            return 0;
        }
        self->m_activeWatch = watch;
        // The last handler may have gone while the watch was on its way.
        self->updateWatch();
        return 0;
    }
};

std::shared_ptr<MutterIdleMonitor> MutterIdleMonitor::connect(EventLoop& loop) {
    auto mutter = openUserBusFor(kName);
    if (!mutter) {
        return nullptr;
    }
    sd_bus_set_method_call_timeout(mutter->bus, 2'000'000);
    if (idleMilliseconds(mutter->bus) < 0) {
        sd_bus_flush_close_unref(mutter->bus);
        return nullptr;
    }
    std::shared_ptr<MutterIdleMonitor> monitor(
        new MutterIdleMonitor(loop, mutter->bus, std::move(mutter->owner)));
    return monitor->start() ? monitor : nullptr;
}

MutterIdleMonitor::MutterIdleMonitor(EventLoop& loop, sd_bus* bus, std::string owner)
    : m_loop(loop), m_bus(bus), m_owner(std::move(owner)) {}

bool MutterIdleMonitor::start() {
    int r = sd_bus_match_signal(m_bus, &m_firedMatch, nullptr, kPath, kInterface, "WatchFired",
                                &MutterIdleCallbacks::onWatchFired, this);
    if (r >= 0) {
        r = matchNameOwnerChanged(m_bus, &m_ownerMatch, kName, &MutterIdleCallbacks::onOwnerChanged, this);
    }
    if (r < 0) {
        TRLog(kLogDomain, kTRLogError, "Cannot watch Mutter's idle monitor on the session bus (error %i).",
              -r);
        disconnect();
        return false;
    }
    m_watch = m_loop.watchReadable(sd_bus_get_fd(m_bus), [this] { process(); });
    return true;
}

MutterIdleMonitor::~MutterIdleMonitor() {
    m_weakFactory.invalidateWeakPtrs();
    std::lock_guard lock(m_busMutex);
    disconnect();
}

void MutterIdleMonitor::disconnect() {
    if (m_watch) {
        m_loop.unwatch(m_watch);
        m_watch = 0;
    }
    for (sd_bus_slot** slot : {&m_firedMatch, &m_ownerMatch, &m_armCall}) {
        *slot = sd_bus_slot_unref(*slot);
    }
    m_activeWatch = 0;
    if (m_bus) {
        m_bus = sd_bus_flush_close_unref(m_bus);
    }
}

void MutterIdleMonitor::process() {
    std::lock_guard lock(m_busMutex);
    if (!m_bus) {
        return;
    }
    for (;;) {
        int r = sd_bus_process(m_bus, nullptr);
        if (r <= 0) {
            if (r < 0) {
                TRLog(kLogDomain, kTRLogError,
                      "Lost the session bus: Mutter's idle time can no longer be read.");
                disconnect();
            }
            return;
        }
    }
}

std::int64_t MutterIdleMonitor::systemIdleTime() {
    std::int64_t ms = -1;
    {
        std::lock_guard lock(m_busMutex);
        if (!m_bus) {
            return -1;
        }
        ms = idleMilliseconds(m_bus);
    }
    // Signals read while waiting for the answer wait in the connection's queue, where the
    // descriptor's watch does not see them.
    m_loop.async(m_weakFactory.guard(&MutterIdleMonitor::process));
    return ms < 0 ? -1 : ms / 1000;
}

std::optional<ObserverId> MutterIdleMonitor::addGlobalInputMonitor(Task handler) {
    ObserverId id = 0;
    {
        std::lock_guard lock(m_busMutex);
        if (!m_bus) {
            return std::nullopt;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
        m_handlers.emplace(id, std::make_shared<Task>(std::move(handler)));
    }
    m_loop.async(m_weakFactory.guard([this] {
        std::lock_guard lock(m_busMutex);
        updateWatch();
    }));
    return id;
}

void MutterIdleMonitor::removeMonitor(ObserverId id) {
    {
        std::lock_guard lock(m_mutex);
        m_handlers.erase(id);
    }
    m_loop.async(m_weakFactory.guard([this] {
        std::lock_guard lock(m_busMutex);
        updateWatch();
    }));
}

void MutterIdleMonitor::updateWatch() {
    TR_DCHECK_ON_QUEUE(m_loop);
    if (!m_bus || m_owner.empty() || m_armCall) {
        return;
    }
    bool wanted = false;
    {
        std::lock_guard lock(m_mutex);
        wanted = !m_handlers.empty();
    }
    if (wanted && m_activeWatch == 0) {
        int r = sd_bus_call_method_async(m_bus, &m_armCall, kName, kPath, kInterface, "AddUserActiveWatch",
                                         &MutterIdleCallbacks::onArmed, this, "");
        if (r < 0) {
            m_armCall = nullptr;
            TRLog(kLogDomain, kTRLogError, "Cannot ask Mutter for a user-active watch (error %i).", -r);
        }
    } else if (!wanted && m_activeWatch != 0) {
        sd_bus_call_method_async(m_bus, nullptr, kName, kPath, kInterface, "RemoveWatch", nullptr, nullptr,
                                 "u", m_activeWatch);
        m_activeWatch = 0;
    }
}

void MutterIdleMonitor::watchFired(std::uint32_t watch) {
    TR_DCHECK_ON_QUEUE(m_loop);
    if (watch == 0 || watch != m_activeWatch) {
        return;
    }
    // Mutter drops a user-active watch once it fired: arm the next one before calling anyone.
    m_activeWatch = 0;
    updateWatch();
    std::vector<ObserverId> ids;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, handler] : m_handlers) {
            ids.push_back(id);
        }
    }
    for (ObserverId id : ids) {
        // A handler removed before its turn is not called any more.
        m_loop.async(m_weakFactory.guard([this, id] {
            std::shared_ptr<Task> handler;
            {
                std::lock_guard lock(m_mutex);
                auto it = m_handlers.find(id);
                if (it == m_handlers.end()) {
                    return;
                }
                handler = it->second;
            }
            if (*handler) {
                (*handler)();
            }
        }));
    }
}

void MutterIdleMonitor::ownerChanged(const std::string& owner) {
    TR_DCHECK_ON_QUEUE(m_loop);
    // A new Mutter knows none of our watches.
    m_owner = owner;
    m_activeWatch = 0;
    m_armCall = sd_bus_slot_unref(m_armCall);
    updateWatch();
}

} // namespace tr::linux_platform
