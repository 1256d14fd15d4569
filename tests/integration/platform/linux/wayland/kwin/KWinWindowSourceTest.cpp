// KDE Plasma's windows seen through our KWin script, on a real headless KWin
// (kwin_wayland --virtual --xwayland) under a private session bus: a native Wayland window (a
// small Qt program) and an XWayland window (xterm).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "KWinSession.h"
#include "LoopThread.h"
#include "TestProcess.h"
#include "platform/linux/wayland/kwin/KWinWindowCapture.h"
#include "platform/linux/wayland/kwin/KWinWindowSource.h"

namespace fs = std::filesystem;
using tr::linux_platform::KWinWindowCapture;
using tr::linux_platform::KWinWindowSource;
using tr::linux_platform::NativeWindow;
using tr::test::kWait;
using tr::test::kwinBinary;
using tr::test::KWinSession;
using tr::test::LoopThread;
using tr::test::qtWaylandInstalled;
using tr::test::readFile;
using tr::test::readLine;
using tr::test::runCommand;
using tr::test::TestProcess;
using tr::test::waitUntil;

namespace {

std::string scriptPath() {
    return std::string(TR_SOURCE_DIR) + "/resources/kwin/tavrin-x-focus.js";
}

class KWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kwinBinary().empty()) {
            GTEST_SKIP()
                << "kwin_wayland is not installed (Debian package kwin-wayland, in scripts/deps/kwin.list)";
        }
        if (!qtWaylandInstalled()) {
            GTEST_SKIP() << "Qt's Wayland platform plugin is not installed (Debian package qt6-wayland, in "
                            "scripts/deps/kwin.list)";
        }
        m_session = std::make_unique<KWinSession>(screenshotsAllowed());
    }
    void TearDown() override {
        // The source reads its bus on the loop: it goes there too.
        m_loop.loop().sync([&] { m_source.reset(); });
        m_session.reset();
    }
    virtual bool screenshotsAllowed() const { return true; }

    void connectSource() {
        m_source = KWinWindowSource::connect(m_loop.loop(), scriptPath());
        ASSERT_TRUE(m_source);
        m_source->setChangeHandler([this] { ++m_changes; });
    }
    // Waits until the source reports an active window that satisfies `check`.
    template <typename F> bool waitForActive(F check) {
        return waitUntil(
            [&] {
                auto active = m_source->activeWindow();
                return active && check(*active);
            },
            kWait);
    }
    bool waitForActiveTitle(const std::string& title) {
        return waitForActive([&](const NativeWindow& w) { return w.title == title; });
    }

    LoopThread m_loop;
    std::unique_ptr<KWinSession> m_session;
    std::shared_ptr<KWinWindowSource> m_source;
    std::atomic<int> m_changes{0};
};

TEST_F(KWinTest, NothingWithoutKWinOnTheBus) {
    m_session->stopKWin();
    EXPECT_EQ(KWinWindowSource::connect(m_loop.loop(), scriptPath()), nullptr);
}

// The window in front before the script was loaded is reported at load, without any switch.
TEST_F(KWinTest, ReportsTheActiveWindowAtLoad) {
    pid_t pid = m_session->openNative("Before load", "org.example.beforeload", "#3050a0");
    // Wait until KWin shows it (activated as it maps) by looking through a throwaway source.
    {
        auto probe = KWinWindowSource::connect(m_loop.loop(), scriptPath());
        ASSERT_TRUE(probe);
        ASSERT_TRUE(waitUntil([&] { return probe->activeWindow().has_value(); }, kWait)) << m_session->log();
        m_loop.loop().sync([&] { probe.reset(); });
    }
    connectSource();
    ASSERT_TRUE(waitForActiveTitle("Before load")) << m_session->log();
    auto active = m_source->activeWindow();
    EXPECT_EQ(active->processIdentifier, pid);
    EXPECT_EQ(active->appId, "org.example.beforeload");
    EXPECT_FALSE(active->xwayland);
}

// Switching between a native and an XWayland window: each activation carries the facts of its
// window, the pid first of all.
TEST_F(KWinTest, FocusPairsWithPids) {
    connectSource();
    ASSERT_TRUE(waitUntil([&] { return m_source->scriptLoads() == 1; }, kWait)) << m_session->log();
    pid_t nativePid = m_session->openNative("Native window", "org.example.native", "#00ff00");
    ASSERT_TRUE(waitForActiveTitle("Native window")) << m_session->log();
    pid_t xtermPid = m_session->openXterm("TavrinXterm", "XWayland window", "#ff0000");
    ASSERT_TRUE(waitForActiveTitle("XWayland window")) << m_session->log();

    struct Case {
        std::string title;
        pid_t pid;
        std::string appId;
        std::string windowClass;
        bool xwayland;
    };
    const Case cases[] = {
        {"Native window", nativePid, "org.example.native", "", false},
        {"XWayland window", xtermPid, "", "tavrinxterm", true},
        {"Native window", nativePid, "org.example.native", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        m_session->activate(c.title);
        ASSERT_TRUE(waitForActiveTitle(c.title)) << m_session->log();
        auto active = m_source->activeWindow();
        EXPECT_EQ(active->processIdentifier, c.pid);
        EXPECT_EQ(active->xwayland, c.xwayland);
        EXPECT_FALSE(active->id.empty());
        ASSERT_TRUE(active->geometry);
        EXPECT_GT(active->geometry->width, 0);
        if (!c.appId.empty()) {
            EXPECT_EQ(active->appId, c.appId);
        }
        if (!c.windowClass.empty()) {
            // KWin lowers the X11 class; the instance stays as the client set it.
            EXPECT_EQ(active->windowClass, c.windowClass);
            EXPECT_EQ(active->windowInstance, "xterm");
        }
    }
    // Both windows are known, the active one first.
    auto all = m_source->windows();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.front().title, "Native window");
}

// A caption change of the active window reaches the source and calls the change handler; a
// closed window is forgotten.
TEST_F(KWinTest, CaptionChangesAndClosedWindows) {
    connectSource();
    ASSERT_TRUE(waitUntil([&] { return m_source->scriptLoads() == 1; }, kWait)) << m_session->log();
    pid_t xterm = m_session->openXterm("TavrinXterm", "Xterm before", "#ff0000");
    ASSERT_TRUE(waitForActiveTitle("Xterm before")) << m_session->log();
    m_session->retitleXterm("Xterm before", "Xterm after");
    ASSERT_TRUE(waitForActiveTitle("Xterm after")) << m_session->log();
    std::string xtermId = m_source->activeWindow()->id;

    m_session->openNative("Native before", "org.example.retitled", "#0000ff");
    ASSERT_TRUE(waitForActiveTitle("Native before")) << m_session->log();
    int changes = m_changes;
    m_session->retitleNative("org.example.retitled", "Native after");
    ASSERT_TRUE(waitForActiveTitle("Native after")) << m_session->log();
    EXPECT_GT(m_changes.load(), changes);

    auto known = [&](const std::string& id) {
        auto all = m_source->windows();
        return std::any_of(all.begin(), all.end(), [&](const NativeWindow& w) { return w.id == id; });
    };
    ASSERT_TRUE(known(xtermId));
    m_session->close(xterm);
    EXPECT_TRUE(waitUntil([&] { return !known(xtermId); }, kWait)) << m_session->log();
    EXPECT_TRUE(waitForActiveTitle("Native after"));
}

// KWin goes away and comes back: the source forgets the old windows, loads the script into the
// new KWin and reports its windows again.
TEST_F(KWinTest, ScriptSurvivesAKWinRestart) {
    connectSource();
    m_session->openNative("First KWin", "org.example.first", "#00ff00");
    ASSERT_TRUE(waitForActiveTitle("First KWin")) << m_session->log();
    m_session->stopKWin();
    ASSERT_TRUE(waitUntil([&] { return !m_source->activeWindow() && m_source->windows().empty(); }, kWait));

    m_session->startKWin();
    ASSERT_TRUE(waitUntil([&] { return m_source->scriptLoads() == 2; }, kWait)) << m_session->log();
    pid_t pid = m_session->openNative("Second KWin", "org.example.second", "#00ff00");
    ASSERT_TRUE(waitForActiveTitle("Second KWin")) << m_session->log();
    EXPECT_EQ(m_source->activeWindow()->processIdentifier, pid);
}

// Only KWin may report windows; whatever else calls our object is refused and changes nothing.
TEST_F(KWinTest, RefusesReportsFromOthers) {
    connectSource();
    m_session->openNative("Real window", "org.example.real", "#00ff00");
    ASSERT_TRUE(waitForActiveTitle("Real window")) << m_session->log();
    EXPECT_EQ(
        m_session->callSource("WindowActivated", R"({"internalId":"{forged}","caption":"Forged","pid":1})"),
        "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(m_session->callSource("WindowClosed", m_source->activeWindow()->id),
              "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(m_source->activeWindow()->title, "Real window");
}

// The front window's own pixels through KWin's screenshot interface.
TEST_F(KWinTest, CapturesTheFrontWindow) {
    connectSource();
    pid_t green = m_session->openNative("Green window", "org.example.green", "#00ff00");
    ASSERT_TRUE(waitForActiveTitle("Green window")) << m_session->log();
    KWinWindowCapture capture(m_source, [](const NativeWindow& w) { return w.appId; });
    auto list = capture.onScreenWindows();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().ownerName, "org.example.green");
    auto image = capture.captureWindow(list.front().windowNumber);
    ASSERT_TRUE(image) << m_session->log();
    EXPECT_FALSE(capture.refused());
    EXPECT_EQ(image->width, static_cast<int>(list.front().width));
    EXPECT_EQ(image->height, static_cast<int>(list.front().height));
    ASSERT_EQ(image->pixels.size(), static_cast<std::size_t>(image->stride) * image->height);
    // B, G, R of the middle pixel: the window's green.
    const std::uint8_t* middle = image->pixels.data() +
                                 static_cast<std::size_t>(image->height / 2) * image->stride +
                                 (image->width / 2) * 4;
    EXPECT_LT(middle[0], 30);
    EXPECT_GT(middle[1], 220);
    EXPECT_LT(middle[2], 30);
    auto jpeg = capture.encodeJPEG(*image, 0.5);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
    // A number nobody handed out captures nothing.
    EXPECT_FALSE(capture.captureWindow(999999));

    // A window that closed since the list was read: KWin no longer knows it, which is no refusal.
    std::uint32_t number = list.front().windowNumber;
    std::string id = m_source->activeWindow()->id;
    m_session->close(green);
    ASSERT_TRUE(waitUntil(
        [&] {
            auto all = m_source->windows();
            return std::none_of(all.begin(), all.end(), [&](const NativeWindow& w) { return w.id == id; });
        },
        kWait));
    EXPECT_FALSE(capture.captureWindow(number));
    EXPECT_FALSE(capture.refused());
    for (const auto& info : capture.onScreenWindows()) {
        EXPECT_NE(info.windowNumber, number);
    }
}

class KWinWithoutScreenshotPermissionTest : public KWinTest {
protected:
    bool screenshotsAllowed() const override { return false; }
};

// Without an entry in a desktop file that grants it, KWin refuses: no image, and refused() and the
// refusal handler say why nothing comes.
TEST_F(KWinWithoutScreenshotPermissionTest, GivesNothingWhenKWinRefuses) {
    connectSource();
    m_session->openNative("Secret window", "org.example.secret", "#00ff00");
    ASSERT_TRUE(waitForActiveTitle("Secret window")) << m_session->log();
    KWinWindowCapture capture(m_source, [](const NativeWindow& w) { return w.appId; });
    int told = 0;
    capture.setRefusalHandler([&] { ++told; });
    auto list = capture.onScreenWindows();
    ASSERT_FALSE(list.empty());
    EXPECT_FALSE(capture.captureWindow(list.front().windowNumber));
    EXPECT_TRUE(capture.refused());
    // The user is told once, however often KWin refuses; a handler set afterwards hears it at once.
    EXPECT_FALSE(capture.captureWindow(list.front().windowNumber));
    EXPECT_EQ(told, 1);
    int toldLate = 0;
    capture.setRefusalHandler([&] { ++toldLate; });
    EXPECT_EQ(toldLate, 1);
}

// KWin's permission model, which our desktop entry relies on: KWin takes screenshots for a
// program whose desktop entry lists org.kde.KWin.ScreenShot2 in X-KDE-DBUS-Restricted-Interfaces
// and whose Exec starts with an absolute path that leads (through links too) to the running
// executable. A bare program name, looked up in PATH by launchers, is not enough for KWin.
TEST_F(KWinWithoutScreenshotPermissionTest, GrantedByADesktopEntryWithTheAbsolutePath) {
    fs::path self = fs::canonical("/proc/self/exe");
    fs::path link = fs::path(fs::temp_directory_path()) / ("tavrin-kwin-link-" + std::to_string(::getpid()));
    fs::remove(link);
    fs::create_symlink(self, link);
    struct Case {
        std::string exec;
        bool granted;
    };
    const Case cases[] = {
        {self.string() + " %u", true},
        {link.string(), true},
        {self.filename().string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        m_loop.loop().sync([&] { m_source.reset(); });
        m_session->stopKWin();
        m_session->installDesktopEntry("tavrin-kwin-test.desktop",
                                       "[Desktop Entry]\nType=Application\nName=KWin test\nExec=" + c.exec +
                                           "\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n");
        m_session->startKWin();
        connectSource();
        std::string title = "Window for " + c.exec;
        m_session->openNative(title, "org.example.granted", "#00ff00");
        ASSERT_TRUE(waitForActiveTitle(title)) << m_session->log();
        KWinWindowCapture capture(m_source, [](const NativeWindow& w) { return w.appId; });
        auto list = capture.onScreenWindows();
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(capture.captureWindow(list.front().windowNumber).has_value(), c.granted);
        EXPECT_EQ(capture.refused(), !c.granted);
    }
    fs::remove(link);
}

// The script's reports as the source reads them: whatever is malformed is refused whole.
TEST(KWinReportTest, ReadsWellFormedReportsAndRefusesTheRest) {
    struct Case {
        const char* json;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"internalId":"{1}","caption":"T","resourceClass":"c","resourceName":"n","desktopFileName":"d",
             "pid":42,"xwayland":true,"geometry":{"x":1,"y":2,"width":3,"height":4}})",
         true},
        {R"({"internalId":"{1}"})", true},
        {R"({"internalId":""})", false},
        {R"({"caption":"no id"})", false},
        {R"({"internalId":7})", false},
        {R"({"internalId":"{1}","pid":"42"})", false},
        {R"({"internalId":"{1}","pid":-1})", false},
        {R"({"internalId":"{1}","pid":1e30})", false},
        {R"({"internalId":"{1}","xwayland":"yes"})", false},
        {R"({"internalId":"{1}","geometry":[1,2,3,4]})", false},
        {R"({"internalId":"{1}","geometry":{"width":-5}})", false},
        {R"(["internalId"])", false},
        {"not json", false},
        {"{\"internalId\":\"\xff\xfe\"}", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::string error;
        auto window = KWinWindowSource::parseReport(c.json, error);
        EXPECT_EQ(window.has_value(), c.accepted) << error;
        if (!c.accepted) {
            EXPECT_FALSE(error.empty());
        }
    }
    std::string error;
    auto full = KWinWindowSource::parseReport(cases[0].json, error);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->id, "{1}");
    EXPECT_EQ(full->title, "T");
    EXPECT_EQ(full->windowClass, "c");
    EXPECT_EQ(full->windowInstance, "n");
    EXPECT_EQ(full->appId, "d");
    EXPECT_EQ(full->processIdentifier, 42);
    EXPECT_TRUE(full->xwayland);
    ASSERT_TRUE(full->geometry);
    EXPECT_EQ(full->geometry->x, 1);
    EXPECT_EQ(full->geometry->height, 4);
}

} // namespace
