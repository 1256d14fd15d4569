#pragma once
// A private KDE Plasma session for tests: a private session (PrivateSession: its folders and
// session bus), and a real headless KWin (kwin_wayland --virtual --xwayland) that can be stopped and started again on the same
// bus, with native Wayland windows (kwin_test_window, a small Qt program) and XWayland windows
// (xterm). Needs TR_KWIN_TEST_WINDOW defined to that program's path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "PrivateSession.h"
#include "TestProcess.h"
#include "platform/linux/wayland/kwin/KWinWindowSource.h"

namespace tr::test {

namespace fs = std::filesystem;
using tr::linux_platform::KWinWindowSource;

// How long KWin and its windows may take (waitUntil stretches it on slow builds and machines).
constexpr auto kWait = std::chrono::seconds(30);

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string kwinBinary() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        fs::path candidate = fs::path(dir) / "kwin_wayland";
        if (fs::exists(candidate)) {
            return candidate;
        }
    }
    return {};
}

// A private session with KWin on a virtual output with XWayland. KWin can be stopped and started
// again on the same bus.
class KWinSession {
public:
    explicit KWinSession(bool screenshotsAllowed = true) : m_screenshotsAllowed(screenshotsAllowed) {
        m_dir = m_session.root();
        m_runtime = m_session.runtimeDir();
        // kwin_wayland carries a file capability (cap_sys_resource) that a container may not
        // grant, and exec then fails; a copy without it runs everywhere.
        m_kwin = m_dir / "kwin_wayland";
        fs::copy_file(kwinBinary(), m_kwin);
        ::chmod(m_kwin.c_str(), 0755);
        // KWin starts this once XWayland is up: it tells us the X display and ends.
        m_reporter = m_dir / "report-display.sh";
        std::ofstream(m_reporter) << "#!/bin/sh\necho \"$DISPLAY\" > '" << (m_dir / "display").string()
                                  << ".new'\nmv '" << (m_dir / "display").string() << ".new' '"
                                  << (m_dir / "display").string() << "'\n";
        ::chmod(m_reporter.c_str(), 0755);

        m_address = m_session.busAddress();
        if (sd_bus_new(&m_testBus) < 0 || sd_bus_set_address(m_testBus, m_address.c_str()) < 0 ||
            sd_bus_set_bus_client(m_testBus, 1) < 0 || sd_bus_start(m_testBus) < 0) {
            throw std::runtime_error("cannot connect to the session bus");
        }
        startKWin();
    }
    ~KWinSession() {
        m_windows.clear();
        m_kwinProcess.reset();
        if (m_testBus) {
            sd_bus_flush_close_unref(m_testBus);
        }
    }

    void startKWin() {
        fs::remove(m_dir / "display");
        std::map<std::string, std::string> env = baseEnvironment();
        if (m_screenshotsAllowed) {
            env["KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"] = "1";
        }
        // KWin looks up desktop entries (for screenshot permissions) in this session's own data
        // and cache folders.
        // KWin runs in the session's folder, as a real one runs in the home folder: not in ours,
        // where a bare program name would resolve to our own binary.
        std::string command =
            "cd '" + m_dir.string() + "' && exec '" + m_kwin.string() + "' --virtual --xwayland --socket " +
            m_socket + " --width 1024 --height 768 --no-lockscreen --no-global-shortcuts --no-kactivities '" +
            m_reporter.string() + "' >>'" + (m_dir / "kwin.log").string() + "' 2>&1";
        m_kwinProcess = std::make_unique<TestProcess>(std::vector<std::string>{"sh", "-c", command}, env);
        if (!waitUntil([&] { return !kwinOwner().empty() && fs::exists(m_dir / "display"); }, kWait)) {
            throw std::runtime_error("KWin did not come up:\n" + readFile(m_dir / "kwin.log"));
        }
        m_display = readFile(m_dir / "display");
        while (!m_display.empty() && (m_display.back() == '\n' || m_display.back() == ' ')) {
            m_display.pop_back();
        }
    }
    void stopKWin() {
        m_windows.clear();
        m_kwinProcess.reset();
        waitUntil([&] { return kwinOwner().empty(); }, kWait);
    }

    // Installs a desktop entry in the data folder KWin reads; takes effect from the next
    // startKWin().
    void installDesktopEntry(const std::string& name, const std::string& text) {
        // KWin's next start indexes the entries anew.
        fs::remove_all(m_dir / "cache");
        fs::create_directories(m_dir / "data" / "applications");
        std::ofstream(m_dir / "data" / "applications" / name) << text;
    }

    // The unique name that owns org.kde.KWin now; empty when none does.
    std::string kwinOwner() {
        std::lock_guard lock(m_busMutex);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::string owner;
        if (sd_bus_call_method(m_testBus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s",
                               "org.kde.KWin") >= 0) {
            const char* name = nullptr;
            if (sd_bus_message_read(reply, "s", &name) >= 0 && name) {
                owner = name;
            }
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return owner;
    }

    // Opens a native Wayland window of one colour; returns its pid once KWin shows it.
    pid_t openNative(const std::string& title, const std::string& appId, const std::string& color) {
        fs::path titleFile = m_dir / (appId + ".title");
        std::ofstream(titleFile) << title << "\n";
        m_titleFiles[appId] = titleFile;
        std::map<std::string, std::string> env = baseEnvironment();
        env["WAYLAND_DISPLAY"] = m_socket;
        env["QT_QPA_PLATFORM"] = "wayland";
        env["QT_WAYLAND_DISABLE_WINDOWDECORATION"] = "1";
        auto process = std::make_shared<TestProcess>(
            std::vector<std::string>{TR_KWIN_TEST_WINDOW, title, appId, color, titleFile.string()}, env);
        m_windows.push_back(process);
        return process->pid();
    }
    // Retitles a window opened by openNative.
    void retitleNative(const std::string& appId, const std::string& title) {
        fs::path file = m_titleFiles.at(appId);
        fs::path next = file.string() + ".new";
        std::ofstream(next) << title << "\n";
        fs::rename(next, file);
    }
    // Opens an xterm through XWayland.
    pid_t openXterm(const std::string& className, const std::string& title, const std::string& color) {
        std::map<std::string, std::string> env = baseEnvironment();
        env["DISPLAY"] = m_display;
        auto process = std::make_shared<TestProcess>(std::vector<std::string>{"xterm", "-class", className,
                                                                              "-title", title, "-bg", color,
                                                                              "-e", "sleep", "100000"},
                                                     env);
        m_windows.push_back(process);
        return process->pid();
    }
    // Ends the program of a window opened here; its window closes.
    void close(pid_t pid) {
        for (auto& window : m_windows) {
            if (window->pid() == pid) {
                window->stop();
            }
        }
    }
    // Renames an X11 window (WM_NAME and _NET_WM_NAME) through xdotool.
    void retitleXterm(const std::string& title, const std::string& newTitle) {
        std::map<std::string, std::string> env = baseEnvironment();
        env["DISPLAY"] = m_display;
        auto found = runCommand({"xdotool", "search", "--name", "^" + title + "$"}, env);
        ASSERT_EQ(found.status, 0) << "no X11 window titled " << title;
        std::string id = found.output.substr(0, found.output.find('\n'));
        ASSERT_EQ(runCommand({"xdotool", "set_window", "--name", newTitle, id}, env).status, 0);
    }

    // Makes the window with this caption the active one, through a script of the test's own.
    void activate(const std::string& caption) {
        static std::atomic<int> serial{0};
        std::string plugin = "tavrin-test-activate-" + std::to_string(++serial);
        fs::path file = m_dir / (plugin + ".js");
        std::ofstream(file)
            << "var all = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
               "for (var i = 0; i < all.length; ++i) {\n"
               "  if (all[i].caption === "
            << quoted(caption)
            << ") {\n"
               "    if (workspace.windowList) { workspace.activeWindow = all[i]; }\n"
               "    else { workspace.activeClient = all[i]; }\n"
               "  }\n"
               "}\n";
        callScripting("loadScript", "ss", file.c_str(), plugin.c_str());
        // KWin reads and runs the file after start() returned: it stays loaded (and idle) until
        // KWin ends.
        callScripting("start", "");
    }

    // Calls our object as `sender` would; returns the D-Bus error name, empty on success.
    std::string callSource(const char* method, const std::string& argument) {
        std::lock_guard lock(m_busMutex);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r =
            sd_bus_call_method(m_testBus, KWinWindowSource::kBusName, KWinWindowSource::kObjectPath,
                               KWinWindowSource::kInterface, method, &error, nullptr, "s", argument.c_str());
        std::string name = r < 0 ? (error.name ? error.name : "failed") : "";
        sd_bus_error_free(&error);
        return name;
    }

    std::string log() const { return readFile(m_dir / "kwin.log"); }
    // The session's folder (for files of the test's own) and the absolute path of KWin's Wayland
    // socket (usable as a display name).
    const fs::path& folder() const { return m_dir; }
    std::string waylandSocket() const { return (m_runtime / m_socket).string(); }
    // XWayland's display name.
    const std::string& xDisplay() const { return m_display; }
    PrivateSession& session() { return m_session; }

private:
    static std::string quoted(const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        return out + "\"";
    }
    template <typename... Args> void callScripting(const char* method, const char* types, Args... args) {
        std::lock_guard lock(m_busMutex);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(m_testBus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", method,
                                   &error, nullptr, types, args...);
        EXPECT_GE(r, 0) << method << ": " << (error.message ? error.message : "");
        sd_bus_error_free(&error);
    }
    std::map<std::string, std::string> baseEnvironment() const { return m_session.environment(); }

    PrivateSession m_session;
    bool m_screenshotsAllowed;
    fs::path m_dir;
    fs::path m_runtime;
    fs::path m_kwin;
    fs::path m_reporter;
    std::string m_socket = "tavrin-kwin-test";
    std::string m_address;
    std::string m_display;
    std::unique_ptr<TestProcess> m_kwinProcess;
    std::vector<std::shared_ptr<TestProcess>> m_windows;
    std::map<std::string, fs::path> m_titleFiles;
    std::mutex m_busMutex;
    sd_bus* m_testBus = nullptr;
};

// Whether Qt 6 can open windows on Wayland (its platform plugin comes with qt6-wayland).
inline bool qtWaylandInstalled() {
    std::error_code ignored;
    for (const auto& dir : fs::directory_iterator("/usr/lib", ignored)) {
        if (fs::exists(dir.path() / "qt6/plugins/platforms/libqwayland-generic.so", ignored)) {
            return true;
        }
    }
    return false;
}

} // namespace tr::test
