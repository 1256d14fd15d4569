// Screenshots on sway: the output copied through wlroots' screen copy and cut to the window,
// checked by the colours of two foot windows side by side.
#include <gtest/gtest.h>

#include <cstdlib>

#include "HeadlessSway.h"
#include "LoopThread.h"
#include "TestProcess.h"
#include "platform/linux/wayland/protocols/WlrScreencopyCapture.h"
#include "platform/linux/wayland/sway/SwayWindowSource.h"

namespace tr::linux_platform {
namespace {

struct Rgb {
    int r, g, b;
};

// The colour at (x, y) of a B, G, R, X image.
Rgb pixel(const Image& image, int x, int y) {
    const auto* p = image.pixels.data() + size_t(y) * image.stride + size_t(x) * 4;
    return {p[2], p[1], p[0]};
}

constexpr std::pair<double, double> kProbes[] = {{0.5, 0.5}, {0.9, 0.9}, {0.2, 0.8}, {0.95, 0.05}};

bool hasColour(const Image& image, Rgb want) {
    // Away from the corner where foot draws its cursor.
    for (auto [fx, fy] : kProbes) {
        Rgb got = pixel(image, int(image.width * fx), int(image.height * fy));
        if (std::abs(got.r - want.r) > 8 || std::abs(got.g - want.g) > 8 || std::abs(got.b - want.b) > 8) {
            return false;
        }
    }
    return true;
}

void expectColour(const Image& image, Rgb want, const char* what) {
    for (auto [fx, fy] : kProbes) {
        Rgb got = pixel(image, int(image.width * fx), int(image.height * fy));
        EXPECT_NEAR(got.r, want.r, 8) << what << " at " << fx << ", " << fy;
        EXPECT_NEAR(got.g, want.g, 8) << what << " at " << fx << ", " << fy;
        EXPECT_NEAR(got.b, want.b, 8) << what << " at " << fx << ", " << fy;
    }
}

class SwayScreencopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        sway = test::HeadlessSway::start(why);
        if (!sway) {
            GTEST_SKIP() << "No headless sway: " << why;
        }
        ASSERT_GT(sway->openTerminal("Red", "ff0000"), 0);
        ASSERT_GT(sway->openTerminal("Green", "00ff00"), 0);
        source = SwayWindowSource::connect(loop.loop(), sway->ipcSocket());
        ASSERT_TRUE(source);
        capture = WlrScreencopyCapture::connect(
            source, [](const NativeWindow& w) { return w.appId + ":" + w.title; },
            sway->waylandSocket().c_str());
        ASSERT_TRUE(capture);
    }

    std::optional<WindowInfo> find(const std::string& owner) {
        for (const auto& info : capture->onScreenWindows()) {
            if (info.ownerName == owner) {
                return info;
            }
        }
        return std::nullopt;
    }
    // The picture of `owner`'s window once it shows `colour`: a client draws itself a moment after
    // a new layout, and until then the output shows what was there. The last picture taken.
    std::optional<Image> captureShowing(const std::string& owner, Rgb colour) {
        std::optional<Image> image;
        test::waitUntil([&] {
            auto info = find(owner);
            image = info ? capture->captureWindow(info->windowNumber) : std::nullopt;
            return image && hasColour(*image, colour);
        });
        return image;
    }
    // Waits until sway has placed `owner`'s window at this width.
    bool waitForWidth(const std::string& owner, int width) {
        return test::waitUntil([&] {
            auto info = find(owner);
            return info && info->width == width;
        });
    }

    std::unique_ptr<test::HeadlessSway> sway;
    test::LoopThread loop;
    std::shared_ptr<SwayWindowSource> source;
    std::shared_ptr<WlrScreencopyCapture> capture;
};

TEST_F(SwayScreencopyTest, EachWindowIsCutFromTheOutput) {
    auto windows = capture->onScreenWindows();
    ASSERT_EQ(windows.size(), 2u);
    // Front to back: the focused window first.
    EXPECT_EQ(windows[0].ownerName, "foot:Green");
    EXPECT_EQ(windows[1].ownerName, "foot:Red");
    EXPECT_EQ(windows[0].width, 400);
    EXPECT_EQ(windows[0].height, 600);
    EXPECT_EQ(capture->backingScale(), 1.0);

    for (auto [owner, colour] : {std::pair{"foot:Green", Rgb{0, 255, 0}}, {"foot:Red", Rgb{255, 0, 0}}}) {
        // Until both terminals have drawn themselves at their split sizes, the output may still show
        // the first one across the whole width.
        auto image = captureShowing(owner, colour);
        ASSERT_TRUE(image) << owner;
        EXPECT_EQ(image->width, 400);
        EXPECT_EQ(image->height, 600);
        expectColour(*image, colour, owner);
    }
    EXPECT_FALSE(capture->captureWindow(9999));
}

TEST_F(SwayScreencopyTest, AWindowOnAnotherWorkspaceIsNotOnScreen) {
    ASSERT_TRUE(sway->command("[title=\"^Red$\"] move container to workspace 2"));
    ASSERT_TRUE(test::waitUntil([&] { return capture->onScreenWindows().size() == 1; }));
    auto green = find("foot:Green");
    ASSERT_TRUE(green);
    // Green now fills the output alone.
    ASSERT_TRUE(waitForWidth("foot:Green", 800));
    auto image = captureShowing("foot:Green", {0, 255, 0});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 800);
    expectColour(*image, {0, 255, 0}, "Green alone");
}

TEST_F(SwayScreencopyTest, AScaledOutputGivesDevicePixels) {
    ASSERT_TRUE(sway->command("output HEADLESS-1 scale 2"));
    // A window event makes sway 1.7 tell the source the new places.
    ASSERT_TRUE(sway->command("[title=\"^Red$\"] focus"));
    ASSERT_TRUE(waitForWidth("foot:Red", 200));
    EXPECT_EQ(capture->backingScale(), 2.0);
    auto image = captureShowing("foot:Red", {255, 0, 0});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 400);
    EXPECT_EQ(image->height, 600);
    expectColour(*image, {255, 0, 0}, "Red at scale 2");
}

TEST_F(SwayScreencopyTest, AWindowOnAnOutputAddedLaterIsCopied) {
    // A second monitor, plugged in after the capture bound the first one, to the right of it.
    ASSERT_TRUE(sway->command("create_output"));
    ASSERT_TRUE(sway->command("output HEADLESS-2 resolution 800x600 position 800 0"));
    ASSERT_TRUE(sway->command("[title=\"^Red$\"] move container to output HEADLESS-2"));
    ASSERT_TRUE(sway->command("[title=\"^Red$\"] focus"));
    // Red fills the new output alone.
    ASSERT_TRUE(waitForWidth("foot:Red", 800));
    auto image = captureShowing("foot:Red", {255, 0, 0});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 800);
    EXPECT_EQ(image->height, 600);
    expectColour(*image, {255, 0, 0}, "Red on the added output");
    // The first output still shows Green, now alone there.
    ASSERT_TRUE(waitForWidth("foot:Green", 800));
    image = captureShowing("foot:Green", {0, 255, 0});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 800);
}

} // namespace
} // namespace tr::linux_platform
