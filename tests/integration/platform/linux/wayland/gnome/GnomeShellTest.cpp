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

#include "HeadlessShell.h"
#include "LoopThread.h"
#include "TestProcess.h"
#include "platform/linux/wayland/gnome/GnomeShellExtension.h"
#include "platform/linux/wayland/gnome/GnomeWindowSource.h"
#include "platform/linux/wayland/gnome/MutterIdleMonitor.h"

namespace tr::linux_platform {
namespace {

using test::HeadlessShell;
using test::LoopThread;
using test::TestProcess;
using test::VirtualPointer;
using test::waitUntil;
using namespace std::chrono_literals;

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

bool extensionAnswers() {
    return HeadlessShell::extensionAnswers();
}

class GnomeShellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_shell = new HeadlessShell(); }
    static void TearDownTestSuite() {
        delete s_shell;
        s_shell = nullptr;
    }
    static std::string shellLog() { return s_shell->log(); }

    void SetUp() override {
        if (!s_shell->skipReason().empty()) {
            GTEST_SKIP() << s_shell->skipReason();
        }
        ASSERT_TRUE(s_shell->failure().empty()) << s_shell->failure();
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
        m_windows.push_back(HeadlessShell::openFoot(appId, title, command));
        return *m_windows.back();
    }
    std::vector<NativeWindow> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

    static inline HeadlessShell* s_shell = nullptr;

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

    std::string fifo = (s_shell->session().root() / "title-fifo").string();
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

    VirtualPointer pointer;
    ASSERT_EQ(pointer.error(), "");
    // The watch is armed on the main loop; keep moving until the first input is seen.
    ASSERT_TRUE(waitUntil([&] { return pointer.move() && inputs > 0; }, 20s));
    EXPECT_LT(monitor->systemIdleTime(), idleBefore);
    int before = inputs;
    ASSERT_TRUE(waitUntil([&] { return pointer.move() && inputs > before; }, 20s));

    monitor->removeMonitor(*id);
    m_loop.loop().sync([&] { monitor.reset(); });
}

} // namespace
} // namespace tr::linux_platform
