// The foreign-toplevel window source (wlroots compositors without sway's IPC), here against sway,
// which offers the protocol too: focus changes with titles and app ids but no pid, a title
// change, a window closing.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "HeadlessSway.h"
#include "LoopThread.h"
#include "TestProcess.h"
#include "platform/linux/wayland/protocols/WlrForeignToplevelSource.h"

namespace tr::linux_platform {
namespace {

TEST(WlrForeignToplevelSourceOnSway, FocusTitleAndCloseWithoutPid) {
    std::string why;
    auto sway = test::HeadlessSway::start(why);
    if (!sway) {
        GTEST_SKIP() << "No headless sway: " << why;
    }
    const std::string trigger = sway->runtimeDir() + "/retitle";
    ASSERT_GT(sway->openTerminal("Alpha", "ff0000",
                                 {"sh", "-c",
                                  "while [ ! -e '" + trigger +
                                      "' ]; do sleep 0.05; done; printf '\\033]2;Omega\\007'; sleep 3600"}),
              0);
    pid_t beta = sway->openTerminal("Beta", "00ff00");
    ASSERT_GT(beta, 0);

    test::LoopThread loop;
    auto source = WlrForeignToplevelSource::connect(loop.loop(), sway->waylandSocket().c_str());
    ASSERT_TRUE(source);
    std::mutex mutex;
    std::vector<std::string> seen;
    source->setChangeHandler([&, raw = source.get()] {
        auto active = raw->activeWindow();
        std::lock_guard lock(mutex);
        seen.push_back(active ? active->title : "");
    });
    auto count = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    };

    // The start state: both windows, Beta active, app ids but no pids.
    ASSERT_EQ(source->windows().size(), 2u);
    auto active = source->activeWindow();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->title, "Beta");
    EXPECT_EQ(active->appId, "foot");
    EXPECT_EQ(active->processIdentifier, 0);
    EXPECT_FALSE(active->geometry);

    ASSERT_TRUE(sway->command("[title=\"^Alpha$\"] focus"));
    ASSERT_TRUE(test::waitUntil([&] { return count() >= 1; }));
    std::ofstream(trigger) << "go";
    ASSERT_TRUE(test::waitUntil([&] { return count() >= 2; }));
    ASSERT_TRUE(sway->command("[title=\"^Omega$\"] kill"));
    ASSERT_TRUE(test::waitUntil([&] { return source->windows().size() == 1; }));
    // The list changes at once; the handler hears of it from the loop a moment later.
    EXPECT_TRUE(test::waitUntil([&] { return count() >= 3; }));
    {
        std::lock_guard lock(mutex);
        // Closing the active window leaves none until the compositor activates another.
        ASSERT_GE(seen.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 2),
                  (std::vector<std::string>{"Alpha", "Omega"}));
    }
    ASSERT_TRUE(
        test::waitUntil([&] { return source->activeWindow() && source->activeWindow()->title == "Beta"; }));
    loop.loop().sync([&] { source.reset(); });
}

TEST(WlrForeignToplevelSourceProbe, NothingWithoutACompositor) {
    test::LoopThread loop;
    EXPECT_FALSE(WlrForeignToplevelSource::connect(loop.loop(), "/nonexistent/wayland-9"));
}

} // namespace
} // namespace tr::linux_platform
