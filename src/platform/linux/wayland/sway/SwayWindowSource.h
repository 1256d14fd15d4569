#pragma once
// The windows of sway (and i3-compatible compositors) from its IPC socket.
//
// At connect one GET_TREE gives the start state; then a SUBSCRIBE to "window" and "workspace"
// events (and "output" ones where sway has them, 1.8 and later) keeps it: focus and title events
// update the window they carry at once; events that move windows about (new, close, move,
// floating, fullscreen), workspace and output changes also ask for a fresh tree, whose answer
// replaces the geometry and visibility of every window. Nothing polls. sway 1.7 says nothing
// when an output changes its scale or mode, so window places stay as they were until the next
// window or workspace event there.
//
// When sway goes away the source logs it once (level 0), reports no active window, and tries to
// connect again every few seconds, to the same socket path or a newer sway socket beside it; the
// first answer restores the state. A message that is not JSON is logged and ignored; a corrupt
// stream counts as a lost connection.
//
// Threads: the socket is read and the state written on the event loop; the state is read from
// any thread under m_mutex. The change handler runs on the loop.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/TimerFactory.h"
#include "platform/linux/wayland/PushedWindowSource.h"
#include "platform/linux/wayland/sway/SwayIpc.h"
#include "platform/posix/EventLoop.h"

namespace tr::linux_platform {

class SwayWindowSource : public PushedWindowSource, public std::enable_shared_from_this<SwayWindowSource> {
public:
    // How long to wait between tries while sway is away.
    static constexpr std::chrono::seconds kReconnectInterval{2};

    // Connects to `socketPath`, or when empty to $SWAYSOCK, else $I3SOCK. Nothing when no socket
    // is named or none answers GET_TREE within a second or two.
    static std::shared_ptr<SwayWindowSource> connect(EventLoop& loop, std::string socketPath = {});
    ~SwayWindowSource() override;

    std::string desktopName() const override { return "sway"; }

    const std::string& socketPath() const { return m_socketPath; }

private:
    SwayWindowSource(EventLoop& loop, std::string socketPath);
    // Opens the socket, asks for the tree and subscribes; with `waitForTree` it also waits for the
    // tree (a second or two at most). False (and nothing kept) on failure.
    bool open(std::string& why, bool waitForTree);
    void close();
    void readOnLoop();
    // Handles every whole message the reader holds.
    void drain();
    void handle(const sway_ipc::Message& message);
    void applyTree(const std::string& payload);
    void applyWindowEvent(const std::string& payload);
    void requestTree();
    void lost(const std::string& why);
    void tryReconnect();
    // Calls the change handler when the active window or its title differ from `before`.
    void notifyIfChanged(const std::optional<std::pair<std::string, std::string>>& before);

    EventLoop& m_loop;
    std::string m_socketPath;

    // Loop only.
    int m_fd = -1;
    ObserverId m_watch = 0;
    sway_ipc::Reader m_reader;
    std::shared_ptr<Timer> m_reconnectTimer;
    bool m_treeRequested = false;
    int m_subscribeAnswers = 0;
};

} // namespace tr::linux_platform
