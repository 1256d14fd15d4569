#pragma once
// A headless sway for integration tests: WLR_BACKENDS=headless with the pixman renderer and no
// input devices, one 800 x 600 output, no borders, focus that does not follow the pointer, and
// XWayland only when asked for.
//
// sway will not run as root, and CI runs as root: then the compositor and its clients run under
// an unprivileged account made for the tests ("trwaylandtest", created once), in a private
// session (PrivateSession, without a session bus) whose folders the account owns and whose
// runtime folder the test process (root) can reach. Each HeadlessSway has a session of its own, so
// several run at once. Run by an ordinary user, everything runs as that user.
//
//   std::string why;
//   auto sway = HeadlessSway::start(why);
//   if (!sway) GTEST_SKIP() << why;
//   pid_t pid = sway->openTerminal("Alpha", "ff0000");
//   sway->command("[title=\"^Alpha$\"] focus");
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PrivateSession.h"

namespace tr::test {

class HeadlessSway {
public:
    // The compositor started and answering; nothing (with the reason in `whyNot`) when sway,
    // foot or the test account is not available. With `xwayland`, sway runs XWayland (Debian
    // package xwayland) and X11 clients can be started with command("exec ...").
    static std::unique_ptr<HeadlessSway> start(std::string& whyNot, bool xwayland = false);
    ~HeadlessSway();
    HeadlessSway(const HeadlessSway&) = delete;
    HeadlessSway& operator=(const HeadlessSway&) = delete;

    const std::string& runtimeDir() const { return m_runtimeDir; }
    // The absolute path of the Wayland socket (usable as a display name).
    const std::string& waylandSocket() const { return m_waylandSocket; }
    // The absolute path of sway's IPC socket.
    const std::string& ipcSocket() const { return m_ipcSocket; }

    // Starts a program in the session (as the session's account); returns its pid.
    pid_t launch(const std::vector<std::string>& argv);
    // A foot terminal titled `title` whose background is `rgb` ("rrggbb"), running `program`
    // (by default one that prints nothing); returns its pid (the pid sway reports for the
    // window), -1 when sway did not list the window within 30 s (scaled).
    pid_t openTerminal(const std::string& title, const std::string& rgb,
                       const std::vector<std::string>& program = {"sleep", "3600"});
    // Whether sway lists a window of `pid` within 30 s (scaled).
    bool waitForWindowOf(pid_t pid);
    // Runs `swaymsg` with `arguments`; its standard output, nothing when it failed.
    std::optional<std::string> swaymsg(const std::vector<std::string>& arguments);
    // Runs one sway command; true when sway reports success.
    bool command(const std::string& text);
    // Ends the compositor (its clients go with it); for tests of a lost connection.
    void stopCompositor();
    // Starts the compositor again in the same runtime folder; the IPC socket path changes.
    bool restartCompositor(std::string& whyNot);

private:
    HeadlessSway() = default;
    bool startCompositor(std::string& whyNot);
    bool findSockets();
    std::vector<std::string> asSessionUser(const std::vector<std::string>& argv) const;
    std::vector<std::string> sessionEnvironment() const;

    std::unique_ptr<PrivateSession> m_session;
    std::string m_account; // empty: run as ourselves
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    std::string m_runtimeDir;
    std::string m_config;
    std::string m_log;
    std::string m_waylandSocket;
    std::string m_ipcSocket;
    pid_t m_compositor = -1;
    std::vector<pid_t> m_clients;
};

} // namespace tr::test
