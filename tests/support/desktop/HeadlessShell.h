#pragma once
// The real GNOME Shell for the tests: headless with a virtual monitor, on a private session bus
// (PrivateSession) and a private system bus (PrivateBus), with our extension pre-enabled from the private data
// folder; foot terminals as native Wayland windows; Mutter's remote-desktop pointer as the user.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PrivateSession.h"
#include "TestProcess.h"
#include "platform/linux/wayland/gnome/GnomeShellExtension.h"
#include "platform/linux/wayland/gnome/GnomeWindowSource.h"

namespace tr::test {

class HeadlessShell {
public:
    static constexpr const char* kWaylandDisplay = "tr-gnome-0";

    // Starts the Shell and waits until the extension answers and the start's overview is closed.
    // skipReason() or failure() say what went wrong; the shell is usable when both are empty.
    HeadlessShell() {
        using namespace std::chrono_literals;
        if (!onPath("gnome-shell") || !onPath("foot")) {
            m_skip = "gnome-shell or foot is not installed (scripts/deps/gnome.list)";
            return;
        }
        m_session = std::make_unique<PrivateSession>();
        auto extensions = m_session->dataHome() / "gnome-shell" / "extensions";
        std::filesystem::create_directories(extensions);
        std::filesystem::copy(TR_GNOME_EXTENSION_DIR, extensions / linux_platform::kGnomeExtensionUuid,
                              std::filesystem::copy_options::recursive);
        // Pre-enabled in the private dconf database (started by the private bus).
        runCommand({"gsettings", "set", "org.gnome.shell", "enabled-extensions",
                    std::string("['") + linux_platform::kGnomeExtensionUuid + "']"});
        runCommand({"gsettings", "set", "org.gnome.shell", "welcome-dialog-last-shown-version", "'999'"});
        // The Shell's login manager needs a system bus to talk to, even with no logind on it.
        m_systemBus = std::make_unique<PrivateBus>(m_session->environment());
        m_log = (m_session->root() / "gnome-shell.log").string();
        m_shell = std::make_unique<TestProcess>(
            std::vector<std::string>{"sh", "-c", "exec \"$@\" >\"$TR_SHELL_LOG\" 2>&1", "sh", "gnome-shell",
                                     "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1024x768",
                                     "--wayland-display", kWaylandDisplay},
            std::map<std::string, std::string>{{"TR_SHELL_LOG", m_log},
                                               {"XDG_SESSION_TYPE", "wayland"},
                                               {"DBUS_SYSTEM_BUS_ADDRESS", m_systemBus->address()}});
        if (!waitUntil([] { return extensionAnswers(); }, 90s)) {
            m_failure = "GNOME Shell did not start with the extension within 90 s; its log:\n" + log();
            return;
        }
        // The Shell's start ends in the overview, which keeps the keyboard focus from new windows;
        // a user would leave it first too. Leaving it before it opened would not last.
        waitUntil([] { return overviewActive(); }, 30s);
        if (!waitUntil([] { return setOverviewActive(false); }, 30s)) {
            m_failure = "the Shell's overview did not close; its log:\n" + log();
        }
    }
    ~HeadlessShell() {
        m_shell.reset();
        m_systemBus.reset();
        m_session.reset();
    }
    HeadlessShell(const HeadlessShell&) = delete;
    HeadlessShell& operator=(const HeadlessShell&) = delete;

    const std::string& skipReason() const { return m_skip; }
    const std::string& failure() const { return m_failure; }
    PrivateSession& session() { return *m_session; }
    std::string log() const {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A foot terminal with its own app id and title; `command` runs inside it. exec keeps the
    // pid: the window's process is foot itself.
    static std::unique_ptr<TestProcess> openFoot(const std::string& appId, const std::string& title,
                                                 const std::string& command) {
        return std::make_unique<TestProcess>(
            std::vector<std::string>{"sh", "-c",
                                     "exec foot --app-id \"$0\" --title \"$1\" sh -c \"$2\" 2>/dev/null",
                                     appId, title, command},
            std::map<std::string, std::string>{{"WAYLAND_DISPLAY", kWaylandDisplay}});
    }

    static bool onPath(const std::string& program) {
        return runCommand({"sh", "-c", "command -v \"$0\" >/dev/null", program}).status == 0;
    }
    // org.gnome.Shell's OverviewActive (false when it cannot be read).
    static bool overviewActive() {
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0) {
            return false;
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int value = 0;
        sd_bus_get_property_trivial(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell",
                                    "OverviewActive", &error, 'b', &value);
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(bus);
        return value != 0;
    }
    // Sets OverviewActive and reads it back; true when it reads `active`.
    static bool setOverviewActive(bool active) {
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0) {
            return false;
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_set_property(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "OverviewActive",
                            &error, "b", active ? 1 : 0);
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(bus);
        return overviewActive() == active;
    }
    static bool extensionAnswers() {
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0) {
            return false;
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int r =
            sd_bus_call_method(bus, "org.gnome.Shell", linux_platform::GnomeWindowSource::kObjectPath,
                               linux_platform::GnomeWindowSource::kInterface, "GetFocus", &error, &reply, "");
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(bus);
        return r >= 0;
    }

private:
    std::string m_skip;
    std::string m_failure;
    std::string m_log;
    std::unique_ptr<PrivateSession> m_session;
    std::unique_ptr<PrivateBus> m_systemBus;
    std::unique_ptr<TestProcess> m_shell;
};

// The user's pointer: a remote-desktop session of Mutter's, whose motion counts as input.
class VirtualPointer {
public:
    VirtualPointer() {
        if (sd_bus_open_user(&m_bus) < 0) {
            m_bus = nullptr;
            m_error = "no session bus";
            return;
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const char* path = nullptr;
        if (sd_bus_call_method(m_bus, kService, "/org/gnome/Mutter/RemoteDesktop", kService, "CreateSession",
                               &error, &reply, "") < 0 ||
            sd_bus_message_read(reply, "o", &path) <= 0) {
            m_error = std::string("no remote-desktop session: ") + (error.message ? error.message : "");
        } else {
            m_session = path;
            if (sd_bus_call_method(m_bus, kService, m_session.c_str(), kSession, "Start", &error, nullptr,
                                   "") < 0) {
                m_error = std::string("the remote-desktop session did not start: ") +
                          (error.message ? error.message : "");
            }
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
    ~VirtualPointer() {
        if (m_bus && !m_session.empty()) {
            sd_bus_call_method(m_bus, kService, m_session.c_str(), kSession, "Stop", nullptr, nullptr, "");
        }
        sd_bus_flush_close_unref(m_bus);
    }
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    // Empty when the pointer can move.
    const std::string& error() const { return m_error; }
    bool move() {
        return m_error.empty() &&
               sd_bus_call_method(m_bus, kService, m_session.c_str(), kSession, "NotifyPointerMotionRelative",
                                  nullptr, nullptr, "dd", 5.0, 5.0) >= 0;
    }

private:
    static constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
    static constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
    sd_bus* m_bus = nullptr;
    std::string m_session;
    std::string m_error;
};

} // namespace tr::test
