// Idle notification from a real headless sway: the idle time grows once the seat is quiet, and
// input ends it, calling the monitors on the loop.
#include <gtest/gtest.h>

#include <atomic>

#include "HeadlessSway.h"
#include "LoopThread.h"
#include "TestProcess.h"
#include "platform/linux/wayland/protocols/WaylandIdleMonitor.h"

namespace tr::linux_platform {
namespace {

TEST(WaylandIdleMonitorOnSway, IdleStartsWhenQuietAndEndsAtInput) {
    std::string why;
    auto sway = test::HeadlessSway::start(why);
    if (!sway) {
        GTEST_SKIP() << "No headless sway: " << why;
    }
    test::LoopThread loop;
    auto monitor = WaylandIdleMonitor::connect(loop.loop(), sway->waylandSocket().c_str());
    ASSERT_TRUE(monitor);
    // sway 1.7 offers only KDE's idle protocol; later ones ext-idle-notify-v1 too.
    EXPECT_TRUE(monitor->protocolName() == "org_kde_kwin_idle" ||
                monitor->protocolName() == "ext-idle-notify-v1")
        << monitor->protocolName();

    // Nobody touches the headless seat: the compositor says idle, and the idle time counts from
    // the last input a second before that.
    ASSERT_TRUE(test::waitUntil([&] { return monitor->systemIdleTime() >= 2; }));

    std::atomic<int> returns{0};
    std::atomic<bool> onLoop{true};
    auto id = monitor->addGlobalInputMonitor([&] {
        onLoop = onLoop && loop.loop().isCurrent();
        ++returns;
    });
    ASSERT_TRUE(id);
    ASSERT_TRUE(sway->command("seat - cursor move 5 5"));
    ASSERT_TRUE(test::waitUntil([&] { return returns.load() >= 1; }));
    EXPECT_TRUE(onLoop);
    EXPECT_LE(monitor->systemIdleTime(), 1);

    // A removed monitor is not called at the next return.
    monitor->removeMonitor(*id);
    ASSERT_TRUE(test::waitUntil([&] { return monitor->systemIdleTime() >= 1; }));
    int before = returns;
    ASSERT_TRUE(sway->command("seat - cursor move 5 5"));
    ASSERT_TRUE(test::waitUntil([&] { return monitor->systemIdleTime() == 0; }));
    EXPECT_EQ(returns.load(), before);
    loop.loop().sync([&] { monitor.reset(); });
}

TEST(WaylandIdleMonitorOnSway, CompositorGoneReadsMinusOne) {
    std::string why;
    auto sway = test::HeadlessSway::start(why);
    if (!sway) {
        GTEST_SKIP() << "No headless sway: " << why;
    }
    test::LoopThread loop;
    auto monitor = WaylandIdleMonitor::connect(loop.loop(), sway->waylandSocket().c_str());
    ASSERT_TRUE(monitor);
    sway->stopCompositor();
    ASSERT_TRUE(test::waitUntil([&] { return monitor->systemIdleTime() == -1; }));
    EXPECT_FALSE(monitor->addGlobalInputMonitor([] {}));
    loop.loop().sync([&] { monitor.reset(); });
}

TEST(WaylandIdleMonitorProbe, NothingWithoutACompositor) {
    test::LoopThread loop;
    EXPECT_FALSE(WaylandIdleMonitor::connect(loop.loop(), "/nonexistent/wayland-9"));
}

} // namespace
} // namespace tr::linux_platform
