#pragma once
// A private desktop session for one test or benchmark, whatever desktop runs on it (X11, sway,
// KWin, GNOME): a temporary folder holding the XDG folders (runtime, config, data, cache, state)
// and a home, a session bus started with them (so that services it starts on demand, dconf and
// the accessibility bus among them, keep their files there), and on request the accessibility
// bus with its registry, switched on as on a desktop with accessibility on. Everything it
// started ends with it, and the folder goes.
//
//   PrivateSession session({.accessibility = true});
//   session.start({"xterm"}, {{"DISPLAY", x.display()}});
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestProcess.h"

namespace tr::test {

// A bus of its own: dbus-daemon with the session configuration. Also stands in for the system
// bus (DBUS_SYSTEM_BUS_ADDRESS) where a test plays a system service.
class PrivateBus {
public:
    // Throws std::runtime_error when the daemon gives no address.
    explicit PrivateBus(const std::map<std::string, std::string>& environment = {});
    const std::string& address() const { return m_address; }

private:
    std::unique_ptr<TestProcess> m_daemon;
    std::string m_address;
};

class PrivateSession {
public:
    struct Options {
        // A session bus in DBUS_SESSION_BUS_ADDRESS (none: the variable points nowhere).
        bool bus = true;
        // The accessibility bus and registry, switched on (needs the session bus).
        bool accessibility = false;
        // The test process itself takes the session's variables until the session ends (libraries
        // that read them, such as sd_bus_open_user, then find the session).
        bool exportToProcess = true;
        // The account that owns the folders when the session's programs run under another one
        // (their runtime folder must be theirs); -1: the test's own.
        uid_t owner = static_cast<uid_t>(-1);
        gid_t group = static_cast<gid_t>(-1);
    };

    // Throws std::runtime_error when the folder or a bus cannot be made.
    PrivateSession() : PrivateSession(Options{}) {}
    explicit PrivateSession(Options options);
    ~PrivateSession();
    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path runtimeDir() const { return m_root / "run"; }
    std::filesystem::path dataHome() const { return m_root / "data"; }
    std::filesystem::path home() const { return m_root / "home"; }
    // Empty without a bus.
    const std::string& busAddress() const { return m_address; }
    // XDG_RUNTIME_DIR, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME, HOME and
    // DBUS_SESSION_BUS_ADDRESS, for the session's programs.
    const std::map<std::string, std::string>& environment() const { return m_environment; }
    // environment() with `extra` over it.
    std::map<std::string, std::string> environment(const std::map<std::string, std::string>& extra) const;

    // Starts a program with the session's environment and `extra`; it ends with the session.
    std::shared_ptr<TestProcess> start(const std::vector<std::string>& argv,
                                       const std::map<std::string, std::string>& extra = {});
    // Starts the accessibility bus and registry on the session bus and switches accessibility on
    // (what Options::accessibility does at the start). Throws std::runtime_error when the bus does
    // not come up.
    void startAccessibility();

private:

    std::filesystem::path m_root;
    std::map<std::string, std::string> m_environment;
    std::map<std::string, std::string> m_saved; // the process's own values, put back at the end
    bool m_exported = false;
    std::unique_ptr<PrivateBus> m_bus;
    std::string m_address;
    std::vector<std::shared_ptr<TestProcess>> m_children;
};

} // namespace tr::test
