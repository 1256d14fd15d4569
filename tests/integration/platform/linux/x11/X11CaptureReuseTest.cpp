// Window capture over several shots (one shared segment that grows), and shrinking by a half of an
// odd length or by more than half.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "XSession.h"
#include "platform/linux/x11/X11WindowCapture.h"

using namespace tr;
using namespace tr::linux_platform;
using namespace tr::test;

namespace {

// Blue, green, red of one pixel.
std::array<int, 3> pixelAt(const Image& image, int x, int y) {
    const auto* p =
        &image.pixels[static_cast<std::size_t>(y) * image.stride + static_cast<std::size_t>(x) * 4];
    return {p[0], p[1], p[2]};
}

TEST(X11CaptureReuseTest, SmallLargeAndSmallWindowsInTurnEachGiveTheirOwnPixels) {
    XSession session(1600, 1200);
    auto windows = std::make_shared<X11Windows>(X11Connection::open(session.display().c_str()), std::make_shared<DesktopEntryIndex>(std::vector<std::string>{"/nonexistent"}));
    X11WindowCapture capture(windows);
    auto small =
        session.openXterm("ReuseSmall", "reuse-small", "small", {"-geometry", "20x5+0+0", "-bg", "red"});
    auto large =
        session.openXterm("ReuseLarge", "reuse-large", "large", {"-geometry", "150x60+0+0", "-bg", "blue"});
    struct Case {
        const XtermWindow* window;
        const char* owner;
        std::array<int, 3> colour;
    } cases[] = {{&small, "ReuseSmall", {0, 0, 255}},
                 {&large, "ReuseLarge", {255, 0, 0}},
                 {&small, "ReuseSmall", {0, 0, 255}},
                 {&large, "ReuseLarge", {255, 0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner);
        session.activate(*c.window);
        auto list = capture.onScreenWindows();
        auto info = std::find_if(list.begin(), list.end(),
                                 [&](const WindowInfo& w) { return w.ownerName == c.owner; });
        ASSERT_NE(info, list.end());
        auto image = capture.captureWindow(info->windowNumber);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, static_cast<int>(info->width));
        EXPECT_EQ(image->height, static_cast<int>(info->height));
        EXPECT_EQ(pixelAt(*image, image->width / 2, image->height / 2), c.colour);
        EXPECT_EQ(pixelAt(*image, image->width - 12, image->height - 12), c.colour);
    }
}

TEST(ImageShrinkTest, EveryRowAndColumnCountsAtAnyHalvingAndOddSizes) {
    X11WindowCapture capture(nullptr);
    struct Case {
        int width, height, targetWidth, targetHeight;
    } cases[] = {
        {400, 200, 200, 100}, // exactly half
        {401, 203, 200, 101}, // half of odd sides, rounded down, as quality 1 gives
        {1603, 9, 400, 2},    // a quarter, halved twice on the way
        {600, 300, 200, 100}, // a third: halved, then bilinear at 1.5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // One-pixel lines: red on every even row, green on every even column.
        Image image{c.width, c.height, c.width * 4,
                    std::vector<std::uint8_t>(std::size_t(c.width) * c.height * 4)};
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                auto* p = &image.pixels[std::size_t(y) * image.stride + std::size_t(x) * 4];
                p[2] = y % 2 == 0 ? 255 : 0;
                p[1] = x % 2 == 0 ? 255 : 0;
            }
        }
        auto small = capture.scaleImage(image, c.targetWidth, c.targetHeight);
        ASSERT_TRUE(small);
        ASSERT_EQ(small->width, c.targetWidth);
        ASSERT_EQ(small->height, c.targetHeight);
        // No line may vanish or stand alone anywhere: every pixel is an even mix.
        int worst = 0;
        for (int y = 0; y < small->height; ++y) {
            for (int x = 0; x < small->width; ++x) {
                auto p = pixelAt(*small, x, y);
                worst = std::max({worst, std::abs(p[2] - 128), std::abs(p[1] - 128)});
            }
        }
        EXPECT_LE(worst, 8);
    }
}

} // namespace
