#pragma once
// A private desktop session for the GNOME tests: a temporary home with its own XDG folders, and a
// session bus (dbus-daemon) started with them, so that services it starts on demand (dconf for
// GSettings) keep their files there too. The test process's environment points at both for the
// session's life.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "TestProcess.h"

namespace tr::test {

class PrivateSession {
public:
    PrivateSession() {
        char pattern[] = "/tmp/tr-gnome-XXXXXX";
        if (!::mkdtemp(pattern)) {
            throw std::runtime_error("no temporary folder");
        }
        m_root = pattern;
        for (const char* folder : {"run", "config", "data", "cache", "home"}) {
            std::filesystem::create_directories(m_root / folder);
        }
        ::chmod((m_root / "run").c_str(), 0700);
        m_environment = {{"XDG_RUNTIME_DIR", (m_root / "run").string()},
                         {"XDG_CONFIG_HOME", (m_root / "config").string()},
                         {"XDG_DATA_HOME", (m_root / "data").string()},
                         {"XDG_CACHE_HOME", (m_root / "cache").string()},
                         {"HOME", (m_root / "home").string()}};
        for (const auto& [name, value] : m_environment) {
            if (const char* old = std::getenv(name.c_str())) {
                m_saved[name] = old;
            }
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        int fd = -1;
        m_daemon = std::make_unique<TestProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=3"},
            m_environment, &fd, 3);
        auto address = readLine(fd, std::chrono::seconds(10));
        ::close(fd);
        if (!address) {
            throw std::runtime_error("dbus-daemon gave no address");
        }
        m_address = *address;
        m_environment["DBUS_SESSION_BUS_ADDRESS"] = m_address;
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            m_saved["DBUS_SESSION_BUS_ADDRESS"] = old;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    }
    ~PrivateSession() {
        m_daemon.reset();
        for (const auto& [name, value] : m_environment) {
            auto saved = m_saved.find(name);
            if (saved != m_saved.end()) {
                ::setenv(name.c_str(), saved->second.c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::error_code error;
        std::filesystem::remove_all(m_root, error);
    }
    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;

    const std::string& busAddress() const { return m_address; }
    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path dataHome() const { return m_root / "data"; }
    // The variables above, for child processes.
    const std::map<std::string, std::string>& environment() const { return m_environment; }

private:
    std::filesystem::path m_root;
    std::map<std::string, std::string> m_environment;
    std::map<std::string, std::string> m_saved;
    std::unique_ptr<TestProcess> m_daemon;
    std::string m_address;
};

} // namespace tr::test
