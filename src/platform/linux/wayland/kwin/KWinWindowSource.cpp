#include "platform/linux/wayland/kwin/KWinWindowSource.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/TRLog.h"
#include "core/TRQueueChecker.h"
#include "platform/linux/system/BusNames.h"

namespace tr::linux_platform {

namespace {
constexpr const char* kLogDomain = "Focus Sensor";
constexpr const char* kKWinName = "org.kde.KWin";
constexpr const char* kScriptingPath = "/Scripting";
constexpr const char* kScriptingInterface = "org.kde.kwin.Scripting";
// Longer texts than this in a report are not window facts.
constexpr std::size_t kMaxText = 64 * 1024;

std::string errorText(const sd_bus_error* error) {
    if (error && error->message) {
        return error->message;
    }
    if (error && error->name) {
        return error->name;
    }
    return "no reason given";
}

// The text at `key`, or "" when absent; false when present but not a short text.
bool readText(const nlohmann::json& object, const char* key, std::string& out, std::string& error) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.clear();
        return true;
    }
    if (!it->is_string() || it->get_ref<const std::string&>().size() > kMaxText) {
        error = std::string("\"") + key + "\" is not a text";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

bool readInt(const nlohmann::json& object, const char* key, long long min, long long max, long long& out,
             std::string& error) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out = 0;
        return true;
    }
    if (!it->is_number()) {
        error = std::string("\"") + key + "\" is not a number";
        return false;
    }
    double value = it->get<double>();
    if (!(value >= static_cast<double>(min) && value <= static_cast<double>(max))) {
        error = std::string("\"") + key + "\" is out of range";
        return false;
    }
    out = static_cast<long long>(value);
    return true;
}
} // namespace

struct KWinCallbacks {
    static int onMethod(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onUnloaded(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int onLoaded(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int onStarted(sd_bus_message* reply, void* userdata, sd_bus_error* error);
};

namespace {
const sd_bus_vtable kVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("WindowActivated", "s", "", &KWinCallbacks::onMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("WindowChanged", "s", "", &KWinCallbacks::onMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("WindowClosed", "s", "", &KWinCallbacks::onMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};
} // namespace

std::optional<NativeWindow> KWinWindowSource::parseReport(const std::string& json, std::string& error) {
    nlohmann::json report = nlohmann::json::parse(json, nullptr, false);
    if (report.is_discarded() || !report.is_object()) {
        error = "not a JSON object";
        return std::nullopt;
    }
    NativeWindow window;
    long long pid = 0;
    if (!readText(report, "internalId", window.id, error) ||
        !readText(report, "caption", window.title, error) ||
        !readText(report, "resourceClass", window.windowClass, error) ||
        !readText(report, "resourceName", window.windowInstance, error) ||
        !readText(report, "desktopFileName", window.appId, error) ||
        !readInt(report, "pid", 0, INT_MAX, pid, error)) {
        return std::nullopt;
    }
    if (window.id.empty()) {
        error = "no \"internalId\"";
        return std::nullopt;
    }
    window.processIdentifier = static_cast<pid_t>(pid);
    if (auto it = report.find("xwayland"); it != report.end() && !it->is_null()) {
        if (!it->is_boolean()) {
            error = "\"xwayland\" is not a boolean";
            return std::nullopt;
        }
        window.xwayland = it->get<bool>();
    }
    if (auto it = report.find("geometry"); it != report.end() && !it->is_null()) {
        if (!it->is_object()) {
            error = "\"geometry\" is not an object";
            return std::nullopt;
        }
        long long x = 0, y = 0, width = 0, height = 0;
        if (!readInt(*it, "x", INT_MIN / 2, INT_MAX / 2, x, error) ||
            !readInt(*it, "y", INT_MIN / 2, INT_MAX / 2, y, error) ||
            !readInt(*it, "width", 0, INT_MAX / 2, width, error) ||
            !readInt(*it, "height", 0, INT_MAX / 2, height, error)) {
            return std::nullopt;
        }
        window.geometry = WindowGeometry{static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                                         static_cast<int>(height)};
    }
    return window;
}

std::shared_ptr<KWinWindowSource> KWinWindowSource::connect(EventLoop& loop, const std::string& scriptPath) {
    std::shared_ptr<KWinWindowSource> source(new KWinWindowSource(loop, scriptPath));
    if (!source->open()) {
        return nullptr;
    }
    return source;
}

KWinWindowSource::KWinWindowSource(EventLoop& loop, std::string scriptPath)
    : m_loop(loop), m_scriptPath(std::move(scriptPath)) {}

bool KWinWindowSource::open() {
    sd_bus* bus = nullptr;
    // Until the bus is served, a failure releases what was set up so far.
    auto giveUp = [&] {
        m_ownerMatch = sd_bus_slot_unref(m_ownerMatch);
        m_object = sd_bus_slot_unref(m_object);
        sd_bus_flush_close_unref(bus);
    };
    if (sd_bus_open_user(&bus) < 0) {
        TRLog(kLogDomain, kTRLogError, "Cannot reach the session bus: KWin's windows will not be seen.");
        return false;
    }
    m_kwinOwner = busNameOwner(bus, kKWinName);
    if (m_kwinOwner.empty()) {
        // Not KDE Plasma (or KWin is not running): nothing to say here, the caller tries the next
        // desktop.
        giveUp();
        return false;
    }
    m_kwinGeneration = 1;

    int r = sd_bus_add_object_vtable(bus, &m_object, kObjectPath, kInterface, kVTable, this);
    if (r >= 0) {
        r = sd_bus_request_name(bus, kBusName, 0);
    }
    if (r < 0) {
        TRLog(kLogDomain, kTRLogError,
              "Cannot own %@ on the session bus (error %i; is another Tavrin X running?): KWin's windows "
              "will not "
              "be seen.",
              kBusName, -r);
        giveUp();
        return false;
    }
    r = matchNameOwnerChanged(bus, &m_ownerMatch, kKWinName, &KWinCallbacks::onOwnerChanged, this);
    if (r < 0) {
        TRLog(kLogDomain, kTRLogError, "Cannot follow KWin on the session bus (error %i).", -r);
        giveUp();
        return false;
    }
    // From here on the bus is used on the main loop only.
    m_bus.serve(
        bus, [this] { loadScript(); },
        [this](int error) {
            TRLog(kLogDomain, kTRLogError,
                  "Lost the session bus (error %i): KWin's windows are no longer seen.", error);
            {
                std::lock_guard lock(m_mutex);
                m_windows.clear();
                m_activeId.clear();
            }
            notifyChange();
        },
        {&m_pendingCall, &m_ownerMatch, &m_object});
    return true;
}

KWinWindowSource::~KWinWindowSource() {
    m_weakFactory.invalidateWeakPtrs();
    if (m_bus && !m_kwinOwner.empty()) {
        // Leave no reporter behind that calls a name nobody owns.
        sd_bus_call_method_async(m_bus.get(), nullptr, kKWinName, kScriptingPath, kScriptingInterface,
                                 "unloadScript", nullptr, nullptr, "s", kPluginName);
    }
    m_bus.close();
}

bool KWinWindowSource::retryWhenStarting(sd_bus_message* reply) {
    TR_DCHECK_ON_QUEUE(m_loop);
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (!error || !error->name) {
        return false;
    }
    // KWin takes its bus name before it serves /Scripting: while it starts, the object or the
    // whole name may not answer yet.
    std::string name = error->name;
    bool starting = name == SD_BUS_ERROR_UNKNOWN_OBJECT || name == SD_BUS_ERROR_UNKNOWN_METHOD ||
                    name == SD_BUS_ERROR_UNKNOWN_INTERFACE || name == SD_BUS_ERROR_SERVICE_UNKNOWN ||
                    name == SD_BUS_ERROR_NO_REPLY;
    if (!starting || m_loadAttempts >= kMaxLoadAttempts) {
        return false;
    }
    ++m_loadAttempts;
    auto delay = std::chrono::milliseconds(100) * std::min(m_loadAttempts, 10);
    m_loop.asyncAfter(delay, m_weakFactory.guard([this, generation = m_kwinGeneration] {
        if (generation == m_kwinGeneration) {
            loadScript();
            m_bus.process();
        }
    }));
    return true;
}

void KWinWindowSource::loadScript() {
    TR_DCHECK_ON_QUEUE(m_loop);
    if (!m_bus || m_kwinOwner.empty()) {
        return;
    }
    if (m_pendingCall) {
        m_pendingCall = sd_bus_slot_unref(m_pendingCall);
    }
    int r =
        sd_bus_call_method_async(m_bus.get(), &m_pendingCall, kKWinName, kScriptingPath, kScriptingInterface,
                                 "unloadScript", &KWinCallbacks::onUnloaded, this, "s", kPluginName);
    if (r < 0) {
        m_pendingCall = nullptr;
        TRLog(kLogDomain, kTRLogError, "Cannot ask KWin to load our window script (error %i).", -r);
    }
}

int KWinCallbacks::onUnloaded(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    // Whether an old copy was there or not, load ours now.
    auto* self = static_cast<KWinWindowSource*>(userdata);
    sd_bus_slot* done = self->m_pendingCall;
    self->m_pendingCall = nullptr;
    if (self->retryWhenStarting(reply)) {
        sd_bus_slot_unref(done);
        return 0;
    }
    int r = sd_bus_call_method_async(self->m_bus.get(), &self->m_pendingCall, kKWinName, kScriptingPath,
                                     kScriptingInterface, "loadScript", &KWinCallbacks::onLoaded, self, "ss",
                                     self->m_scriptPath.c_str(), KWinWindowSource::kPluginName);
    if (r < 0) {
        self->m_pendingCall = nullptr;
        TRLog(kLogDomain, kTRLogError, "Cannot ask KWin to load our window script (error %i).", -r);
    }
    sd_bus_slot_unref(done);
    return 0;
}

int KWinCallbacks::onLoaded(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<KWinWindowSource*>(userdata);
    sd_bus_slot* done = self->m_pendingCall;
    self->m_pendingCall = nullptr;
    int id = -1;
    if (self->retryWhenStarting(reply)) {
        // Not ready yet: tried again shortly.
    } else if (sd_bus_message_is_method_error(reply, nullptr)) {
        TRLog(kLogDomain, kTRLogError, "KWin did not load our window script %@: %@",
              self->m_scriptPath.c_str(), errorText(sd_bus_message_get_error(reply)).c_str());
    } else if (sd_bus_message_read(reply, "i", &id) < 0 || id < 0) {
        TRLog(kLogDomain, kTRLogError, "KWin did not load our window script %@.", self->m_scriptPath.c_str());
    } else {
        // start() runs every script loaded but not yet running: ours.
        int r = sd_bus_call_method_async(self->m_bus.get(), &self->m_pendingCall, kKWinName, kScriptingPath,
                                         kScriptingInterface, "start", &KWinCallbacks::onStarted, self, "");
        if (r < 0) {
            self->m_pendingCall = nullptr;
            TRLog(kLogDomain, kTRLogError, "Cannot ask KWin to start our window script (error %i).", -r);
        }
    }
    sd_bus_slot_unref(done);
    return 0;
}

int KWinCallbacks::onStarted(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<KWinWindowSource*>(userdata);
    sd_bus_slot* done = self->m_pendingCall;
    self->m_pendingCall = nullptr;
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        TRLog(kLogDomain, kTRLogError, "KWin did not start our window script: %@",
              errorText(sd_bus_message_get_error(reply)).c_str());
    } else {
        self->m_loadAttempts = 0;
        std::lock_guard lock(self->m_mutex);
        ++self->m_scriptLoads;
    }
    sd_bus_slot_unref(done);
    return 0;
}

int KWinCallbacks::onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    if (auto owner = newNameOwner(message, kKWinName)) {
        static_cast<KWinWindowSource*>(userdata)->kwinChanged(*owner);
    }
    return 0;
}

void KWinWindowSource::kwinChanged(const std::string& newOwner) {
    TR_DCHECK_ON_QUEUE(m_loop);
    if (newOwner == m_kwinOwner) {
        return;
    }
    m_kwinOwner = newOwner;
    ++m_kwinGeneration;
    m_loadAttempts = 0;
    if (m_pendingCall) {
        m_pendingCall = sd_bus_slot_unref(m_pendingCall);
    }
    // The windows belonged to the KWin that left.
    bool hadWindows = false;
    {
        std::lock_guard lock(m_mutex);
        hadWindows = !m_windows.empty() || !m_activeId.empty();
        m_windows.clear();
        m_activeId.clear();
    }
    if (newOwner.empty()) {
        TRLog(kLogDomain, kTRLogError, "KWin left the session bus; waiting for it to come back.");
    } else {
        TRLog(kLogDomain, kTRLogInfo, "KWin (re)started; loading our window script into it.");
        loadScript();
    }
    if (hadWindows) {
        notifyChange();
    }
}

int KWinCallbacks::onMethod(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<KWinWindowSource*>(userdata);
    const char* sender = sd_bus_message_get_sender(message);
    const char* member = sd_bus_message_get_member(message);
    if (!sender || self->m_kwinOwner.empty() || self->m_kwinOwner != sender) {
        TRLog(kLogDomain, kTRLogError, "Refused a window report from %@, which is not KWin.",
              sender ? sender : "an unknown sender");
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Only KWin reports windows here.");
    }
    const char* argument = nullptr;
    if (sd_bus_message_read(message, "s", &argument) < 0 || !argument) {
        TRLog(kLogDomain, kTRLogError, "Refused an unreadable window report from KWin.");
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Unreadable report.");
    }
    std::string what = member ? member : "";
    bool accepted = false;
    if (what == "WindowActivated") {
        accepted = self->windowActivated(argument);
    } else if (what == "WindowChanged") {
        accepted = self->windowChanged(argument);
    } else if (what == "WindowClosed") {
        accepted = self->windowClosed(argument);
    }
    if (!accepted) {
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Malformed report.");
    }
    return sd_bus_reply_method_return(message, "");
}

bool KWinWindowSource::windowActivated(const std::string& json) {
    if (json.empty()) {
        bool changed = false;
        {
            std::lock_guard lock(m_mutex);
            changed = !m_activeId.empty();
            m_activeId.clear();
        }
        if (changed) {
            notifyChange();
        }
        return true;
    }
    std::string error;
    std::optional<NativeWindow> window = parseReport(json, error);
    if (!window) {
        TRLog(kLogDomain, kTRLogError, "Refused KWin's report of the active window (%@).", error.c_str());
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_windows.begin(), m_windows.end(),
                               [&](const NativeWindow& known) { return known.id == window->id; });
        if (it != m_windows.end()) {
            m_windows.erase(it);
        }
        m_windows.insert(m_windows.begin(), *window);
        m_activeId = window->id;
    }
    notifyChange();
    return true;
}

bool KWinWindowSource::windowChanged(const std::string& json) {
    std::string error;
    std::optional<NativeWindow> window = parseReport(json, error);
    if (!window) {
        TRLog(kLogDomain, kTRLogError, "Refused KWin's report of a changed window (%@).", error.c_str());
        return false;
    }
    bool activeChanged = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_windows.begin(), m_windows.end(),
                               [&](const NativeWindow& known) { return known.id == window->id; });
        if (it != m_windows.end()) {
            *it = *window;
        } else {
            m_windows.push_back(*window);
        }
        activeChanged = window->id == m_activeId;
    }
    if (activeChanged) {
        notifyChange();
    }
    return true;
}

bool KWinWindowSource::windowClosed(const std::string& id) {
    if (id.empty() || id.size() > kMaxText) {
        TRLog(kLogDomain, kTRLogError, "Refused KWin's report of a closed window without an id.");
        return false;
    }
    bool activeChanged = false;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_windows, [&](const NativeWindow& known) { return known.id == id; });
        if (m_activeId == id) {
            m_activeId.clear();
            activeChanged = true;
        }
    }
    if (activeChanged) {
        notifyChange();
    }
    return true;
}

void KWinWindowSource::notifyChange() {
    std::shared_ptr<std::function<void()>> changed;
    {
        std::lock_guard lock(m_mutex);
        changed = m_changed;
    }
    if (changed && *changed) {
        (*changed)();
    }
}

std::optional<NativeWindow> KWinWindowSource::activeWindow() {
    std::lock_guard lock(m_mutex);
    if (m_activeId.empty()) {
        return std::nullopt;
    }
    for (const NativeWindow& window : m_windows) {
        if (window.id == m_activeId) {
            return window;
        }
    }
    return std::nullopt;
}

std::vector<NativeWindow> KWinWindowSource::windows() {
    std::lock_guard lock(m_mutex);
    return m_windows;
}

void KWinWindowSource::setChangeHandler(std::function<void()> changed) {
    std::lock_guard lock(m_mutex);
    m_changed = changed ? std::make_shared<std::function<void()>>(std::move(changed)) : nullptr;
}

int KWinWindowSource::scriptLoads() const {
    std::lock_guard lock(m_mutex);
    return m_scriptLoads;
}

} // namespace tr::linux_platform
