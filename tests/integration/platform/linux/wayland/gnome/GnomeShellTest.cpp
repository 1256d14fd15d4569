// The real GNOME Shell, headless with a virtual monitor, on a private session bus, with our
// extension pre-enabled from a private data folder; foot terminals as native Wayland windows.
// One Shell serves every test of the suite (it takes seconds to start).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "LoopThread.h"
#include "PrivateSession.h"
#include "TestProcess.h"
#include "platform/linux/wayland/gnome/GnomeShellExtension.h"
#include "platform/linux/wayland/gnome/GnomeWindowSource.h"
#include "platform/linux/wayland/gnome/MutterIdleMonitor.h"

namespace tr::linux_platform {
namespace {

using test::LoopThread;
using test::PrivateSession;
using test::runCommand;
using test::TestProcess;
using test::waitUntil;
using namespace std::chrono_literals;

constexpr const char* kWaylandDisplay = "tr-gnome-0";

bool onPath(const std::string& program) {
    return runCommand({"sh", "-c", "command -v \"$0\" >/dev/null", program}).status == 0;
}

// A blocking call on a fresh connection to the private bus; true when it was answered without
// an error.
bool callShell(const char* path, const char* interface, const char* member, const char* types = nullptr,
               const char* argument = nullptr) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = types ? sd_bus_call_method(bus, "org.gnome.Shell", path, interface, member, &error, &reply, types,
                                       argument)
                  : sd_bus_call_method(bus, "org.gnome.Shell", path, interface, member, &error, &reply, "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

// org.gnome.Shell's OverviewActive (false when it cannot be read).
bool overviewActive() {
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
bool setOverviewActive(bool active) {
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

bool extensionAnswers() {
    return callShell(GnomeWindowSource::kObjectPath, GnomeWindowSource::kInterface, "GetFocus");
}

class GnomeShellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!onPath("gnome-shell") || !onPath("foot")) {
            s_skip = "gnome-shell or foot is not installed (scripts/deps/gnome.list)";
            return;
        }
        s_session = new PrivateSession();
        auto extensions = s_session->dataHome() / "gnome-shell" / "extensions";
        std::filesystem::create_directories(extensions);
        std::filesystem::copy(TR_GNOME_EXTENSION_DIR, extensions / kGnomeExtensionUuid,
                              std::filesystem::copy_options::recursive);
        // Pre-enabled in the private dconf database (started by the private bus).
        runCommand({"gsettings", "set", "org.gnome.shell", "enabled-extensions",
                    std::string("['") + kGnomeExtensionUuid + "']"});
        runCommand({"gsettings", "set", "org.gnome.shell", "welcome-dialog-last-shown-version", "'999'"});
        // The Shell's login manager needs a system bus to talk to, even with no logind on it.
        int fd = -1;
        s_systemBus = new TestProcess({"dbus-daemon", "--session", "--nofork", "--print-address=3"},
                                      s_session->environment(), &fd, 3);
        auto systemBus = test::readLine(fd, 10s);
        ::close(fd);
        if (!systemBus) {
            s_failure = "no private system bus";
            return;
        }
        s_log = (s_session->root() / "gnome-shell.log").string();
        s_shell = new TestProcess({"sh", "-c", "exec \"$@\" >\"$TR_SHELL_LOG\" 2>&1", "sh", "gnome-shell",
                                   "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1024x768",
                                   "--wayland-display", kWaylandDisplay},
                                  {{"TR_SHELL_LOG", s_log},
                                   {"XDG_SESSION_TYPE", "wayland"},
                                   {"DBUS_SYSTEM_BUS_ADDRESS", *systemBus}});
        if (!waitUntil([] { return extensionAnswers(); }, 90s)) {
            s_failure = "GNOME Shell did not start with the extension within 90 s; its log:\n" + shellLog();
            return;
        }
        // The Shell's start ends in the overview, which keeps the keyboard focus from new windows;
        // a user would leave it first too. Leaving it before it opened would not last.
        waitUntil([] { return overviewActive(); }, 30s);
        if (!waitUntil([] { return setOverviewActive(false); }, 30s)) {
            s_failure = "the Shell's overview did not close; its log:\n" + shellLog();
        }
    }
    static void TearDownTestSuite() {
        delete s_shell;
        s_shell = nullptr;
        delete s_systemBus;
        s_systemBus = nullptr;
        delete s_session;
        s_session = nullptr;
    }
    static std::string shellLog() {
        std::ifstream in(s_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void SetUp() override {
        if (!s_skip.empty()) {
            GTEST_SKIP() << s_skip;
        }
        ASSERT_TRUE(s_failure.empty()) << s_failure;
    }
    void TearDown() override {
        m_loop.loop().sync([&] { m_sources.clear(); });
        m_windows.clear();
        if (HasFailure()) {
            std::cerr << "--- gnome-shell log ---\n" << shellLog() << "\n";
        }
    }

    std::shared_ptr<GnomeWindowSource> connectSource() {
        auto source = GnomeWindowSource::connect(m_loop.loop());
        if (source) {
            m_sources.push_back(source);
            source->setChangeHandler([this, raw = source.get()] {
                auto active = raw->activeWindow();
                std::lock_guard lock(m_mutex);
                if (active) {
                    m_seen.push_back(*active);
                }
            });
        }
        return source;
    }
    // A foot terminal with its own app id and title; `command` runs inside it.
    TestProcess& openFoot(const std::string& appId, const std::string& title, const std::string& command) {
        // exec keeps the pid: the window's process is foot itself.
        m_windows.push_back(std::make_unique<TestProcess>(
            std::vector<std::string>{"sh", "-c",
                                     "exec foot --app-id \"$0\" --title \"$1\" sh -c \"$2\" 2>/dev/null",
                                     appId, title, command},
            std::map<std::string, std::string>{{"WAYLAND_DISPLAY", kWaylandDisplay}}));
        return *m_windows.back();
    }
    std::vector<NativeWindow> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

    static inline std::string s_skip;
    static inline std::string s_failure;
    static inline std::string s_log;
    static inline PrivateSession* s_session = nullptr;
    static inline TestProcess* s_shell = nullptr;
    static inline TestProcess* s_systemBus = nullptr;

    LoopThread m_loop;
    std::vector<std::shared_ptr<GnomeWindowSource>> m_sources;
    std::vector<std::unique_ptr<TestProcess>> m_windows;
    std::mutex m_mutex;
    std::vector<NativeWindow> m_seen;
};

bool isActive(GnomeWindowSource& source, pid_t pid, const std::string& title) {
    auto active = source.activeWindow();
    return active && active->processIdentifier == pid && active->title == title;
}

TEST_F(GnomeShellTest, FocusMovesBetweenWindowsWithPidsAppIdsAndTitleChanges) {
    auto source = connectSource();
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(waitUntil([&] { return source->extensionRunning(); }));

    std::string fifo = (s_session->root() / "title-fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TestProcess& alpha =
        openFoot("org.example.Alpha", "Alpha",
                 "read line < '" + fifo + "'; printf '\\033]2;%s\\007' \"$line\"; exec sleep 600");
    ASSERT_TRUE(waitUntil([&] { return isActive(*source, alpha.pid(), "Alpha"); }, 30s));
    NativeWindow first = *source->activeWindow();
    EXPECT_EQ(first.appId, "org.example.Alpha");
    EXPECT_FALSE(first.xwayland);
    ASSERT_TRUE(first.geometry);
    EXPECT_GT(first.geometry->width, 0);

    pid_t betaPid = openFoot("org.example.Beta", "Beta", "exec sleep 600").pid();
    ASSERT_TRUE(waitUntil([&] { return isActive(*source, betaPid, "Beta"); }, 30s));
    std::string betaId = source->activeWindow()->id;
    EXPECT_NE(betaId, first.id);

    // Closing the front window gives the focus back to the one behind it.
    m_windows.back()->stop();
    ASSERT_TRUE(waitUntil([&] { return isActive(*source, alpha.pid(), "Alpha"); }, 30s));
    ASSERT_TRUE(waitUntil([&] {
        for (const NativeWindow& window : source->windows()) {
            if (window.id == betaId) {
                return false;
            }
        }
        return true;
    }));

    // The focused window's title changes: reported without a focus change.
    { std::ofstream(fifo) << "Alpha: renamed\n"; }
    ASSERT_TRUE(waitUntil([&] { return isActive(*source, alpha.pid(), "Alpha: renamed"); }, 30s));
    EXPECT_EQ(source->activeWindow()->id, first.id);

    // In order: Alpha, Beta, Alpha, the new title (a move may pass through the Shell itself,
    // which has no window the extension reports).
    std::vector<std::string> order;
    for (const NativeWindow& window : seen()) {
        std::string step = std::to_string(window.processIdentifier) + " " + window.title;
        if (order.empty() || order.back() != step) {
            order.push_back(step);
        }
    }
    auto a = std::to_string(alpha.pid());
    auto b = std::to_string(betaPid);
    EXPECT_EQ(order,
              (std::vector<std::string>{a + " Alpha", b + " Beta", a + " Alpha", a + " Alpha: renamed"}));
}

TEST_F(GnomeShellTest, AClientStartedLaterKnowsTheFocusAtOnceAndCapturesIt) {
    TestProcess& gamma = openFoot("org.example.Gamma", "Gamma", "exec sleep 600");
    auto first = connectSource();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(waitUntil([&] { return isActive(*first, gamma.pid(), "Gamma"); }, 30s));

    // Nothing changes from here on: the second source can only learn the focus by asking.
    auto late = GnomeWindowSource::connect(m_loop.loop());
    ASSERT_NE(late, nullptr);
    m_sources.push_back(late);
    ASSERT_TRUE(waitUntil([&] { return isActive(*late, gamma.pid(), "Gamma"); }));
    ASSERT_TRUE(waitUntil([&] { return !late->windows().empty(); }));
    EXPECT_EQ(late->windows().front().processIdentifier, gamma.pid());

    NativeWindow active = *late->activeWindow();
    auto image = late->captureActiveWindow(active);
    ASSERT_TRUE(image) << "the Shell gave no capture of the focused window";
    ASSERT_TRUE(active.geometry);
    EXPECT_EQ(image->width, active.geometry->width);
    // Shell 43 captures the window's main surface: decorations a client draws in subsurfaces
    // (foot's title bar) lie in the frame but not in the capture.
    EXPECT_GT(image->height, active.geometry->height / 2);
    EXPECT_LE(image->height, active.geometry->height);
    EXPECT_EQ(image->pixels.size(), static_cast<std::size_t>(image->stride) * image->height);
    // A window that no longer has the focus is not captured.
    NativeWindow gone = active;
    gone.id = "0";
    EXPECT_FALSE(late->captureActiveWindow(gone));
}

TEST_F(GnomeShellTest, ATurnedOffExtensionIsTurnedOnAgainAndReportsAtOnce) {
    TestProcess& delta = openFoot("org.example.Delta", "Delta", "exec sleep 600");
    auto source = connectSource();
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(waitUntil([&] { return isActive(*source, delta.pid(), "Delta"); }, 30s));

    ASSERT_TRUE(callShell("/org/gnome/Shell", "org.gnome.Shell.Extensions", "DisableExtension", "s",
                          kGnomeExtensionUuid));
    ASSERT_TRUE(waitUntil([] { return !extensionAnswers(); }));
    // Turned off, the extension said that it no longer reports a focus.
    ASSERT_TRUE(waitUntil([&] { return !source->activeWindow(); }));
    // Meanwhile the focus moves, unreported.
    pid_t epsilonPid = openFoot("org.example.Epsilon", "Epsilon", "exec sleep 600").pid();

    GnomeExtensionStatus status = GnomeShellExtension::ensureEnabled();
    EXPECT_TRUE(status.shellRunning);
    EXPECT_TRUE(status.installed);
    EXPECT_TRUE(status.running);
    EXPECT_TRUE(status.enabledNow);
    EXPECT_FALSE(status.needsLogin);
    EXPECT_NE(status.notice.find("turned it on"), std::string::npos) << status.notice;
    // Running again, the extension reports the window that took the focus meanwhile.
    ASSERT_TRUE(waitUntil([&] { return isActive(*source, epsilonPid, "Epsilon"); }, 30s));

    GnomeExtensionStatus again = GnomeShellExtension::ensureEnabled();
    EXPECT_TRUE(again.running);
    EXPECT_FALSE(again.enabledNow);
    EXPECT_EQ(again.notice, "");
}

// Mutter's idle monitor: idle time grows without input; input from a remote-desktop session
// (Mutter's own virtual pointer) fires the input monitor, again after every input.
TEST_F(GnomeShellTest, MutterIdleTimeAndInputMonitor) {
    auto monitor = MutterIdleMonitor::connect(m_loop.loop());
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(waitUntil([&] { return monitor->systemIdleTime() >= 2; }, 20s));
    std::int64_t idleBefore = monitor->systemIdleTime();

    std::atomic<int> inputs{0};
    auto id = monitor->addGlobalInputMonitor([&] { ++inputs; });
    ASSERT_TRUE(id);

    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_open_user(&bus), 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                               "org.gnome.Mutter.RemoteDesktop", "CreateSession", &error, &reply, "");
    ASSERT_GE(r, 0) << "no remote-desktop session: " << (error.message ? error.message : "");
    const char* path = nullptr;
    ASSERT_GT(sd_bus_message_read(reply, "o", &path), 0);
    std::string session = path;
    sd_bus_message_unref(reply);
    constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
    r = sd_bus_call_method(bus, "org.gnome.Mutter.RemoteDesktop", session.c_str(), kSession, "Start", &error,
                           nullptr, "");
    ASSERT_GE(r, 0) << "the remote-desktop session did not start: " << (error.message ? error.message : "");
    auto move = [&] {
        return sd_bus_call_method(bus, "org.gnome.Mutter.RemoteDesktop", session.c_str(), kSession,
                                  "NotifyPointerMotionRelative", &error, nullptr, "dd", 5.0, 5.0);
    };

    // The watch is armed on the main loop; keep moving until the first input is seen.
    ASSERT_TRUE(waitUntil([&] { return move() >= 0 && inputs > 0; }, 20s)) << error.message;
    EXPECT_LT(monitor->systemIdleTime(), idleBefore);
    int before = inputs;
    ASSERT_TRUE(waitUntil([&] { return move() >= 0 && inputs > before; }, 20s));

    monitor->removeMonitor(*id);
    sd_bus_call_method(bus, "org.gnome.Mutter.RemoteDesktop", session.c_str(), kSession, "Stop", &error,
                       nullptr, "");
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    m_loop.loop().sync([&] { monitor.reset(); });
}

} // namespace
} // namespace tr::linux_platform
