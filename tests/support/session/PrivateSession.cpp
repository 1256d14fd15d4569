#include "PrivateSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tr::test {

namespace fs = std::filesystem;

PrivateBus::PrivateBus(const std::map<std::string, std::string>& environment) {
    int fd = -1;
    m_daemon = std::make_unique<TestProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=3"}, environment, &fd,
        3);
    auto address = readLine(fd, std::chrono::seconds(10));
    ::close(fd);
    if (!address || address->empty()) {
        throw std::runtime_error("dbus-daemon gave no address");
    }
    m_address = *address;
}

PrivateSession::PrivateSession(Options options) {
    char pattern[] = "/tmp/tr-session-XXXXXX";
    if (!::mkdtemp(pattern)) {
        throw std::runtime_error("no temporary folder for a private session");
    }
    m_root = pattern;
    const bool handedOver = options.owner != static_cast<uid_t>(-1);
    for (const char* folder : {"run", "config", "data", "cache", "state", "home"}) {
        fs::create_directories(m_root / folder);
        if (handedOver && ::chown((m_root / folder).c_str(), options.owner, options.group) != 0) {
            throw std::runtime_error("cannot hand the session's folders over to its account");
        }
    }
    // The runtime folder is its owner's alone, as a login's is; another account's programs (the
    // test's, when the session runs under a test account) may still reach into the session.
    ::chmod(runtimeDir().c_str(), handedOver ? 0755 : 0700);
    if (handedOver) {
        ::chmod(m_root.c_str(), 0755);
    }
    m_environment = {{"XDG_RUNTIME_DIR", runtimeDir().string()},   {"XDG_CONFIG_HOME", (m_root / "config").string()},
                     {"XDG_DATA_HOME", dataHome().string()},       {"XDG_CACHE_HOME", (m_root / "cache").string()},
                     {"XDG_STATE_HOME", (m_root / "state").string()}, {"HOME", home().string()}};
    if (options.bus) {
        m_bus = std::make_unique<PrivateBus>(m_environment);
        m_address = m_bus->address();
        m_environment["DBUS_SESSION_BUS_ADDRESS"] = m_address;
    } else {
        // Nothing falls back to a bus of the machine's.
        m_environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (runtimeDir() / "no-bus").string();
    }
    if (options.exportToProcess) {
        for (const auto& [name, value] : m_environment) {
            if (const char* old = std::getenv(name.c_str())) {
                m_saved[name] = old;
            }
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        m_exported = true;
    }
    if (options.accessibility && m_bus) {
        startAccessibility();
    }
}

PrivateSession::~PrivateSession() {
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        (*it)->stop();
    }
    m_children.clear();
    m_bus.reset();
    if (m_exported) {
        for (const auto& [name, value] : m_environment) {
            auto saved = m_saved.find(name);
            if (saved != m_saved.end()) {
                ::setenv(name.c_str(), saved->second.c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

std::map<std::string, std::string> PrivateSession::environment(const std::map<std::string, std::string>& extra) const {
    auto env = m_environment;
    for (const auto& [name, value] : extra) {
        env[name] = value;
    }
    return env;
}

std::shared_ptr<TestProcess> PrivateSession::start(const std::vector<std::string>& argv,
                                                   const std::map<std::string, std::string>& extra) {
    auto process = std::make_shared<TestProcess>(argv, environment(extra));
    m_children.push_back(process);
    return process;
}

void PrivateSession::startAccessibility() {
    start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
    const bool up = waitUntil([&] {
        return runCommand({"dbus-send", "--bus=" + m_address, "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                           "org.a11y.Bus.GetAddress"})
                   .status == 0;
    });
    if (!up) {
        throw std::runtime_error("the accessibility bus did not come up (at-spi2-core)");
    }
    start({"/usr/libexec/at-spi2-registryd"});
    // The switch that tells applications to join.
    runCommand({"dbus-send", "--bus=" + m_address, "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                "variant:boolean:true"});
}

} // namespace tr::test
