#include "platform/linux/wayland/sway/SwayWindowSource.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/TRLog.h"
#include "platform/linux/wayland/sway/SwayTree.h"

namespace tr::linux_platform {

namespace {
constexpr std::chrono::seconds kAnswerTimeout{2};
constexpr const char* kDomain = "Focus Sensor";

// The sockets of other sway instances beside `path` (sway names them sway-ipc.UID.PID.sock),
// newest first: a restarted sway listens on a new one.
std::vector<std::string> socketsBeside(const std::string& path) {
    namespace fs = std::filesystem;
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    std::error_code error;
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) {
        return {};
    }
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("sway-ipc.", 0) == 0 && name.ends_with(".sock") && entry.path() != path &&
            entry.is_socket(error)) {
            found.emplace_back(entry.last_write_time(error), entry.path().string());
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> paths;
    for (auto& [time, p] : found) {
        paths.push_back(std::move(p));
    }
    return paths;
}
} // namespace

std::shared_ptr<SwayWindowSource> SwayWindowSource::connect(EventLoop& loop, std::string socketPath) {
    if (socketPath.empty()) {
        for (const char* name : {"SWAYSOCK", "I3SOCK"}) {
            if (const char* value = std::getenv(name); value && *value) {
                socketPath = value;
                break;
            }
        }
    }
    if (socketPath.empty()) {
        return nullptr;
    }
    std::shared_ptr<SwayWindowSource> source(new SwayWindowSource(loop, std::move(socketPath)));
    std::string why;
    if (!source->open(why, true)) {
        return nullptr;
    }
    return source;
}

SwayWindowSource::SwayWindowSource(EventLoop& loop, std::string socketPath)
    : PushedWindowSource(false), m_loop(loop), m_socketPath(std::move(socketPath)) {}

SwayWindowSource::~SwayWindowSource() {
    if (m_reconnectTimer) {
        m_reconnectTimer->invalidate();
    }
    close();
}

bool SwayWindowSource::open(std::string& why, bool waitForTree) {
    int fd = sway_ipc::connectSocket(m_socketPath);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // Subscribe right behind the tree request, so that no change falls between them; events
    // that overlap the tree only repeat what it says.
    // Output events (sway 1.8 and later) come in a subscription of their own: sway refuses a
    // whole subscription that names an event it does not know, and 1.7 knows none for outputs.
    const std::string requests = sway_ipc::encode(sway_ipc::kGetTree, {}) +
                                 sway_ipc::encode(sway_ipc::kSubscribe, R"(["window","workspace"])") +
                                 sway_ipc::encode(sway_ipc::kSubscribe, R"(["output"])");
    if (!sway_ipc::writeAll(fd, requests, kAnswerTimeout)) {
        why = "sway does not take requests";
        ::close(fd);
        return false;
    }
    sway_ipc::Reader reader;
    std::optional<sway_ipc::Message> tree;
    if (waitForTree) {
        tree = sway_ipc::readMessage(fd, reader, sway_ipc::kGetTree, kAnswerTimeout, why);
        if (!tree) {
            ::close(fd);
            return false;
        }
    }
    m_fd = fd;
    m_reader = std::move(reader);
    m_treeRequested = !waitForTree;
    m_subscribeAnswers = 0;
    if (tree) {
        applyTree(tree->payload);
    }
    std::weak_ptr<SwayWindowSource> weak = weak_from_this();
    m_watch = m_loop.watchReadable(m_fd, [weak] {
        if (auto self = weak.lock()) {
            self->readOnLoop();
        }
    });
    if (m_reader.buffered()) {
        // Events that came with the tree wait in the reader, not in the socket.
        m_loop.async([weak] {
            if (auto self = weak.lock()) {
                self->drain();
            }
        });
    }
    return true;
}

void SwayWindowSource::close() {
    if (m_watch) {
        m_loop.unwatch(m_watch);
        m_watch = 0;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_reader = sway_ipc::Reader();
}

void SwayWindowSource::readOnLoop() {
    if (m_fd < 0) {
        return;
    }
    char chunk[16384];
    for (;;) {
        ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n > 0) {
            m_reader.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // End of stream or an error: take what came whole, then give up the connection.
        while (auto message = m_reader.next()) {
            handle(*message);
        }
        lost(n == 0 ? "sway closed the connection" : std::strerror(errno));
        return;
    }
    drain();
}

void SwayWindowSource::drain() {
    while (auto message = m_reader.next()) {
        handle(*message);
        if (m_fd < 0) {
            return;
        }
    }
    if (m_reader.corrupt()) {
        std::string why = m_reader.error();
        lost(why);
    }
}

void SwayWindowSource::handle(const sway_ipc::Message& message) {
    switch (message.type) {
    case sway_ipc::kGetTree:
        m_treeRequested = false;
        applyTree(message.payload);
        break;
    case sway_ipc::kWindowEvent:
        applyWindowEvent(message.payload);
        break;
    case sway_ipc::kWorkspaceEvent:
    case sway_ipc::kOutputEvent:
        // Another workspace shows other windows (or none in front); an output changed its size
        // or scale, and the windows on it their places.
        requestTree();
        break;
    case sway_ipc::kSubscribe: {
        auto reply = nlohmann::json::parse(message.payload, nullptr, false);
        // Only the first subscription matters; the second (outputs) is refused by sway 1.7.
        if (m_subscribeAnswers++ == 0 &&
            (reply.is_discarded() || !reply.is_object() || !reply.value("success", false))) {
            TRLog(kDomain, kTRLogError, "sway refused our subscription to window events: %@",
                  message.payload);
        }
        break;
    }
    default:
        break;
    }
}

void SwayWindowSource::applyTree(const std::string& payload) {
    auto tree = nlohmann::json::parse(payload, nullptr, false);
    if (tree.is_discarded() || !tree.is_object()) {
        {
            std::lock_guard lock(m_mutex);
            m_connected = true;
        }
        TRLog(kDomain, kTRLogError,
              "sway sent a window tree that is not a JSON object (%i bytes); it is ignored.", payload.size());
        return;
    }
    auto windows = sway_tree::windowsFromTree(tree);
    std::optional<std::pair<std::string, std::string>> before;
    {
        std::lock_guard lock(m_mutex);
        before = activeKeyLocked();
        m_connected = true;
        m_windows = std::move(windows.windows);
        m_activeId = std::move(windows.focusedId);
    }
    notifyIfChanged(before);
}

void SwayWindowSource::applyWindowEvent(const std::string& payload) {
    auto event = nlohmann::json::parse(payload, nullptr, false);
    if (event.is_discarded() || !event.is_object() || !event.contains("container")) {
        TRLog(kDomain, kTRLogError,
              "sway sent a window event that is not understood (%i bytes); it is ignored.", payload.size());
        return;
    }
    const std::string change = event.value("change", "");
    auto window = sway_tree::windowFromContainer(event["container"]);
    if (!window) {
        return;
    }
    std::optional<std::pair<std::string, std::string>> before;
    {
        std::lock_guard lock(m_mutex);
        before = activeKeyLocked();
        auto it = std::find_if(m_windows.begin(), m_windows.end(),
                               [&](const NativeWindow& w) { return w.id == window->id; });
        if (change == "close") {
            if (it != m_windows.end()) {
                m_windows.erase(it);
            }
            if (m_activeId == window->id) {
                m_activeId.reset();
            }
        } else if (change == "focus") {
            if (it != m_windows.end()) {
                m_windows.erase(it);
            }
            m_windows.insert(m_windows.begin(), *window);
            m_activeId = window->id;
        } else if (it != m_windows.end()) {
            *it = *window;
        } else {
            m_windows.push_back(*window);
        }
    }
    notifyIfChanged(before);
    if (change == "new" || change == "close" || change == "move" || change == "floating" ||
        change == "fullscreen_mode") {
        // The other windows of the workspace got new places.
        requestTree();
    }
}

void SwayWindowSource::requestTree() {
    if (m_fd < 0 || m_treeRequested) {
        return;
    }
    if (!sway_ipc::writeAll(m_fd, sway_ipc::encode(sway_ipc::kGetTree, {}), kAnswerTimeout)) {
        lost("the tree could not be asked for");
        return;
    }
    m_treeRequested = true;
}

void SwayWindowSource::lost(const std::string& why) {
    close();
    std::optional<std::pair<std::string, std::string>> before;
    bool wasConnected = false;
    {
        std::lock_guard lock(m_mutex);
        before = activeKeyLocked();
        wasConnected = m_connected;
        m_connected = false;
        m_windows.clear();
        m_activeId.reset();
    }
    // Said once per loss: a try to reconnect that fails again is not news.
    if (wasConnected) {
        TRLog(kDomain, kTRLogError,
              "Lost the connection to sway (%@: %@): no front window is known until sway answers again.",
              m_socketPath, why);
    }
    notifyIfChanged(before);
    if (m_reconnectTimer) {
        return;
    }
    std::weak_ptr<SwayWindowSource> weak = weak_from_this();
    m_reconnectTimer = m_loop.scheduleTimer(kReconnectInterval, true, std::chrono::seconds(1), [weak] {
        if (auto self = weak.lock()) {
            self->tryReconnect();
        }
    });
}

void SwayWindowSource::tryReconnect() {
    std::vector<std::string> candidates{m_socketPath};
    for (auto& path : socketsBeside(m_socketPath)) {
        candidates.push_back(std::move(path));
    }
    for (const auto& path : candidates) {
        const std::string previous = m_socketPath;
        m_socketPath = path;
        std::string why;
        // The tree is read when it comes, like any answer: the loop never waits for sway.
        if (open(why, false)) {
            m_reconnectTimer->invalidate();
            m_reconnectTimer.reset();
            TRLog(kDomain, kTRLogInfo, "Connected to sway again (%@).", m_socketPath);
            return;
        }
        m_socketPath = previous;
    }
}

void SwayWindowSource::notifyIfChanged(const std::optional<std::pair<std::string, std::string>>& before) {
    std::function<void()> changed;
    {
        std::lock_guard lock(m_mutex);
        if (activeKeyLocked() == before || !m_changed) {
            return;
        }
        changed = m_changed;
    }
    changed();
}

} // namespace tr::linux_platform
