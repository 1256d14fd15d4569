#pragma once
// What a window source keeps of the state the compositor pushed to it: its windows, the most
// recently active first, the active one's id, whether the compositor is there, and the change
// handler. The source writes it on its event loop and answers the NativeWindowSource questions
// from it, on any thread, under m_mutex.
#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/wayland/NativeWindows.h"

namespace tr::linux_platform {

class PushedWindowSource : public NativeWindowSource {
public:
    std::optional<NativeWindow> activeWindow() override {
        std::lock_guard lock(m_mutex);
        const NativeWindow* active = activeLocked();
        return active ? std::optional<NativeWindow>(*active) : std::nullopt;
    }
    std::vector<NativeWindow> windows() override {
        std::lock_guard lock(m_mutex);
        return m_windows;
    }
    void setChangeHandler(std::function<void()> changed) override {
        std::lock_guard lock(m_mutex);
        m_changed = std::move(changed);
    }
    bool isConnected() const {
        std::lock_guard lock(m_mutex);
        return m_connected;
    }

protected:
    explicit PushedWindowSource(bool connected) : m_connected(connected) {}

    // The listed window with the active id (m_mutex held).
    const NativeWindow* activeLocked() const {
        if (!m_activeId) {
            return nullptr;
        }
        auto it = std::find_if(m_windows.begin(), m_windows.end(),
                               [&](const NativeWindow& window) { return window.id == *m_activeId; });
        return it == m_windows.end() ? nullptr : &*it;
    }
    // The active window's id and title, which a change handler hears about (m_mutex held). The
    // title is empty while the id names no listed window.
    std::optional<std::pair<std::string, std::string>> activeKeyLocked() const {
        if (!m_activeId) {
            return std::nullopt;
        }
        const NativeWindow* active = activeLocked();
        return std::make_pair(*m_activeId, active ? active->title : std::string());
    }

    mutable std::mutex m_mutex;
    bool m_connected;
    std::vector<NativeWindow> m_windows;
    std::optional<std::string> m_activeId;
    std::function<void()> m_changed;
};

} // namespace tr::linux_platform
