#include "platform/linux/wayland/NativeWindowDirectory.h"

#include <utility>

namespace tr::linux_platform {

NativeWindowDirectory::NativeWindowDirectory(std::shared_ptr<NativeWindowSource> source,
                                             std::shared_ptr<DesktopEntryIndex> index,
                                             std::shared_ptr<X11Windows> x11)
    : m_source(std::move(source)), m_index(std::move(index)), m_x11(std::move(x11)) {
    if (!m_index) {
        m_index = std::make_shared<DesktopEntryIndex>();
    }
}

WindowFacts NativeWindowDirectory::factsOf(const NativeWindow& window) {
    // KWin reports an XWayland window's WM_CLASS in lower case; the workspace names the window in
    // front from X11, and a window list must name it the same (screenshots find the front
    // application's window by that name).
    if (auto x11 = x11FactsOf(window)) {
        return *x11;
    }
    WindowFacts facts;
    facts.processIdentifier = window.processIdentifier;
    // A native window's app id plays WM_CLASS; an XWayland window has the real one.
    facts.className = !window.windowClass.empty() ? window.windowClass : window.appId;
    facts.instanceName = !window.windowInstance.empty() ? window.windowInstance : window.appId;
    facts.title = window.title;
    auto key = std::make_tuple(window.appId, facts.className, facts.instanceName, facts.processIdentifier);
    std::lock_guard lock(m_mutex);
    if (m_lastKey != key) {
        // The app id goes through the rules of a desktop-entry hint and, for a native window, of
        // WM_CLASS: an XWayland window and a native one of the same program are one application.
        WindowClues clues;
        clues.appId = window.appId;
        clues.wmInstance = facts.instanceName;
        clues.wmClass = facts.className;
        m_lastIdentity = m_index->identify(std::move(clues), facts.processIdentifier);
        m_lastKey = std::move(key);
    }
    facts.displayName = m_lastIdentity.displayName;
    facts.bundleURL = m_lastIdentity.bundleURL;
    facts.executableURL = m_lastIdentity.executableURL;
    return facts;
}

std::optional<WindowFacts> NativeWindowDirectory::x11FactsOf(const NativeWindow& window) {
    if (!window.xwayland || !m_x11 || !m_x11->connection()) {
        return std::nullopt;
    }
    auto matches = [&](const WindowFacts& facts) {
        return facts.title == window.title &&
               (window.processIdentifier == 0 || facts.processIdentifier == window.processIdentifier);
    };
    if (auto active = m_x11->activeWindow(); active && matches(*active)) {
        return active;
    }
    for (WindowFacts& facts : m_x11->factsOf(m_x11->clientsFrontToBack())) {
        if (matches(facts)) {
            return std::move(facts);
        }
    }
    return std::nullopt;
}

std::optional<WindowFacts> NativeWindowDirectory::activeWindow() {
    auto window = m_source->activeWindow();
    if (!window) {
        return std::nullopt;
    }
    if (window->xwayland && m_x11 && m_x11->connection()) {
        // XWayland's window manager marks the same window active on the X11 side.
        auto x11 = m_x11->activeWindow();
        if (x11 && (window->processIdentifier == 0 || x11->processIdentifier == window->processIdentifier)) {
            return x11;
        }
    }
    return factsOf(*window);
}

std::optional<WindowFacts> NativeWindowDirectory::frontWindowOfApplication(const std::string& displayName) {
    if (auto active = activeWindow(); active && active->displayName == displayName) {
        return active;
    }
    for (const NativeWindow& window : m_source->windows()) {
        WindowFacts facts = factsOf(window);
        if (facts.displayName == displayName) {
            return facts;
        }
    }
    return std::nullopt;
}

} // namespace tr::linux_platform
