// The window source against a real headless sway: the start state, focus changes with pids and
// titles, a title change, windows closing, and sway going away and coming back.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "HeadlessSway.h"
#include "LoopThread.h"
#include "TestProcess.h"
#include "platform/linux/wayland/sway/SwayWindowSource.h"

namespace tr::linux_platform {
namespace {

using test::HeadlessSway;

struct Seen {
    std::string title;
    pid_t pid = 0;
    bool operator==(const Seen&) const = default;
};

class SwayWindowSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        sway = HeadlessSway::start(why);
        if (!sway) {
            GTEST_SKIP() << "No headless sway: " << why;
        }
    }

    std::shared_ptr<SwayWindowSource> connectAndRecord() {
        auto source = SwayWindowSource::connect(loop.loop(), sway->ipcSocket());
        if (source) {
            // The handler runs on the loop; read the active window there, as a watcher would.
            source->setChangeHandler([this, raw = source.get()] {
                auto active = raw->activeWindow();
                std::lock_guard lock(mutex);
                seen.push_back(active ? Seen{active->title, active->processIdentifier} : Seen{});
            });
        }
        return source;
    }

    std::vector<Seen> seenSoFar() {
        std::lock_guard lock(mutex);
        return seen;
    }

    std::unique_ptr<HeadlessSway> sway;
    test::LoopThread loop;
    std::mutex mutex;
    std::vector<Seen> seen;
};

TEST_F(SwayWindowSourceTest, FocusChangesCarryPidTitleAndAppId) {
    pid_t alpha = sway->openTerminal("Alpha", "ff0000");
    pid_t beta = sway->openTerminal("Beta", "00ff00");
    ASSERT_GT(alpha, 0);
    ASSERT_GT(beta, 0);

    auto source = connectAndRecord();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->desktopName(), "sway");
    // The start state comes from the tree: Beta, opened last, has the focus.
    auto start = source->activeWindow();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->title, "Beta");
    EXPECT_EQ(start->processIdentifier, beta);
    EXPECT_EQ(start->appId, "foot");
    EXPECT_FALSE(start->xwayland);
    ASSERT_TRUE(start->geometry);
    EXPECT_EQ(start->geometry->width, 400);
    EXPECT_EQ(start->geometry->height, 600);

    ASSERT_TRUE(sway->command("[title=\"^Alpha$\"] focus"));
    ASSERT_TRUE(test::waitUntil([&] { return seenSoFar().size() >= 1; }));
    ASSERT_TRUE(sway->command("[title=\"^Beta$\"] focus"));
    ASSERT_TRUE(test::waitUntil([&] { return seenSoFar().size() >= 2; }));
    EXPECT_EQ(seenSoFar(), (std::vector<Seen>{{"Alpha", alpha}, {"Beta", beta}}));

    // Both windows, the focused one first, each with its place on the output.
    auto windows = source->windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].title, "Beta");
    EXPECT_EQ(windows[1].title, "Alpha");
    ASSERT_TRUE(windows[1].geometry);
    EXPECT_EQ(windows[1].geometry->x + windows[1].geometry->width, windows[0].geometry->x);
}

TEST_F(SwayWindowSourceTest, TitleChangeAndCloseArePushed) {
    const std::string trigger = sway->runtimeDir() + "/retitle";
    pid_t gamma = sway->openTerminal(
        "Gamma", "0000ff",
        {"sh", "-c",
         "while [ ! -e '" + trigger + "' ]; do sleep 0.05; done; printf '\\033]2;Delta\\007'; sleep 3600"});
    ASSERT_GT(gamma, 0);
    auto source = connectAndRecord();
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->activeWindow());
    EXPECT_EQ(source->activeWindow()->title, "Gamma");

    std::ofstream(trigger) << "go";
    ASSERT_TRUE(test::waitUntil([&] { return !seenSoFar().empty(); }));
    EXPECT_EQ(seenSoFar().front(), (Seen{"Delta", gamma}));

    // The only window closes: nothing is in front any more.
    ASSERT_TRUE(sway->command("[pid=" + std::to_string(gamma) + "] kill"));
    ASSERT_TRUE(test::waitUntil([&] { return !source->activeWindow() && source->windows().empty(); }));
    EXPECT_EQ(seenSoFar().back(), Seen{});
}

TEST_F(SwayWindowSourceTest, NoActiveWindowWhileSwayIsAwayThenItReconnects) {
    ASSERT_GT(sway->openTerminal("Epsilon", "ffff00"), 0);
    auto source = connectAndRecord();
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->activeWindow());

    sway->stopCompositor();
    ASSERT_TRUE(test::waitUntil([&] { return !source->isConnected(); }));
    EXPECT_FALSE(source->activeWindow());
    EXPECT_TRUE(source->windows().empty());

    std::string why;
    ASSERT_TRUE(sway->restartCompositor(why)) << why;
    pid_t zeta = sway->openTerminal("Zeta", "00ffff");
    ASSERT_GT(zeta, 0);
    // sway listens on a new socket now; the source finds it beside the old one.
    ASSERT_TRUE(test::waitUntil([&] { return source->isConnected(); }, std::chrono::seconds(15)));
    ASSERT_TRUE(test::waitUntil([&] {
        auto active = source->activeWindow();
        return active && active->processIdentifier == zeta;
    }));
    EXPECT_EQ(source->socketPath(), sway->ipcSocket());
}

TEST(SwayWindowSourceProbe, NothingWithoutASwaySocket) {
    test::LoopThread loop;
    EXPECT_FALSE(SwayWindowSource::connect(loop.loop(), "/nonexistent/sway-ipc.sock"));
}

} // namespace
} // namespace tr::linux_platform

namespace tr::linux_platform {
namespace {

TEST(SwayWindowSourceXWayland, AnX11WindowGivesItsClassAndInstance) {
    std::string why;
    auto sway = test::HeadlessSway::start(why, true);
    if (!sway) {
        GTEST_SKIP() << "No headless sway with XWayland: " << why;
    }
    test::LoopThread loop;
    auto source = SwayWindowSource::connect(loop.loop(), sway->ipcSocket());
    ASSERT_TRUE(source);
    // sway's exec runs the client with the session's DISPLAY.
    ASSERT_TRUE(sway->command("exec xterm -T Xray -name xrayinstance -class XrayClass -e sleep 3600"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            auto active = source->activeWindow();
            return active && active->title == "Xray";
        },
        std::chrono::seconds(20)));
    auto active = source->activeWindow();
    EXPECT_TRUE(active->xwayland);
    EXPECT_EQ(active->windowClass, "XrayClass");
    EXPECT_EQ(active->windowInstance, "xrayinstance");
    EXPECT_TRUE(active->appId.empty());
    EXPECT_GT(active->processIdentifier, 0);
}

} // namespace
} // namespace tr::linux_platform
