#pragma once
// The windows of a Wayland desktop as the workspace and the scripts see them: each window the
// desktop's source reports, named through the desktop entries as on X11 (the app id stands for
// WM_CLASS). An XWayland window in front keeps its X11 facts (WM_CLASS, _NET_WM_PID), read from
// the X11 display when there is one.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "platform/linux/base/WindowDirectory.h"
#include "platform/linux/wayland/NativeWindows.h"
#include "platform/linux/x11/DesktopEntryIndex.h"
#include "platform/linux/x11/X11Windows.h"

namespace tr::linux_platform {

class NativeWindowDirectory : public WindowDirectory {
public:
    // `x11` may be null or without a connection: XWayland windows are then named from what the
    // source reports about them.
    NativeWindowDirectory(std::shared_ptr<NativeWindowSource> source,
                          std::shared_ptr<DesktopEntryIndex> index,
                          std::shared_ptr<X11Windows> x11 = nullptr);

    std::optional<WindowFacts> activeWindow() override;
    std::optional<WindowFacts> frontWindowOfApplication(const std::string& displayName) override;

    const std::shared_ptr<NativeWindowSource>& source() const { return m_source; }
    // A window's facts with its application's name and identity, as the workspace names it (a
    // window list names its owners so). Safe from any thread.
    WindowFacts factsOf(const NativeWindow& window);

private:
    // The X11 facts of an XWayland window (same process and title), as activeWindow() gives them
    // when it is in front; nothing without an X11 connection or when X11 does not list it.
    std::optional<WindowFacts> x11FactsOf(const NativeWindow& window);

    std::shared_ptr<NativeWindowSource> m_source;
    std::shared_ptr<DesktopEntryIndex> m_index;
    std::shared_ptr<X11Windows> m_x11;

    // The last identity worked out, by app id, class, instance and process: the same window in front tick
    // after tick costs no look-up (and no read of /proc).
    std::mutex m_mutex;
    std::optional<std::tuple<std::string, std::string, std::string, pid_t>> m_lastKey;
    ApplicationIdentity m_lastIdentity;
};

} // namespace tr::linux_platform
