#include <gtest/gtest.h>

#include "SensingTestSupport.h"
#include "core/TRUtils.h"
#include "sensing/TRScreenshotGrabber.h"

namespace tr {
namespace {

using fake::FakeWindowCapture;

RunningApplication named(const std::string& name) {
    RunningApplication a;
    a.processIdentifier = 42;
    a.localizedName = name;
    return a;
}

struct ChoiceCase {
    const char* name;
    std::vector<WindowInfo> windows; // front to back
    std::uint32_t chosen;
    bool tiny;
};

TEST(TRScreenshotGrabberTest, ChoosesTheFrontmostWindowThatIsNotTiny) {
    const ChoiceCase cases[] = {
        {"palette in front of the document", {{"Gimp", 1, 30, 20}, {"Gimp", 2, 800, 600}}, 2, false},
        {"only a small window", {{"Gimp", 3, 40, 40}}, 3, true},
        {"wide enough is enough", {{"Gimp", 4, 60, 10}, {"Gimp", 5, 500, 400}}, 4, false},
        {"high enough is enough", {{"Gimp", 6, 1, 50}}, 6, false},
        {"sizes are cut to whole numbers", {{"Gimp", 7, 49.9, 49.9}}, 7, true},
        {"only small windows: the rearmost", {{"Gimp", 8, 10, 10}, {"Gimp", 9, 20, 20}}, 9, true},
        {"other owners do not count",
         {{"Terminal", 10, 800, 600}, {"gimp", 11, 800, 600}, {"Gimp", 12, 640, 480}},
         12,
         false},
        {"no window of its own", {{"Terminal", 13, 800, 600}}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindowCapture capture;
        capture.setWindows(c.windows);
        bool tiny = false;
        EXPECT_EQ(TRScreenshotGrabber::windowIDForAppName(capture, "Gimp", tiny), c.chosen);
        EXPECT_EQ(tiny, c.tiny);
    }
}

class ScreenshotTest : public ::testing::Test {
protected:
    FakeWindowCapture capture;

    std::optional<TRScreenshotData> shoot(const std::string& app, std::int32_t quality) {
        return TRScreenshotGrabber::screenshotDataForApplication(
            capture, named(app), TRUtils::scaleForScreenshotQuality(quality, capture.backingScale()));
    }
    static FakeWindowCapture::Encoded encoded(const TRScreenshotData& data) {
        auto bytes = TRUtils::base64Decode(data.pixelDataBase64Encoded());
        EXPECT_TRUE(bytes);
        auto e = FakeWindowCapture::decodeFakeJPEG(bytes.value_or(""));
        EXPECT_TRUE(e);
        return e.value_or(FakeWindowCapture::Encoded{});
    }
};

TEST_F(ScreenshotTest, AWindowIsReportedAndEncodedAtItsPixelsTimesTheQualityFactor) {
    // 1600 x 1000 device pixels at quality 1 give 800 x 500, on a high-density display (800 x 500
    // points) as on an ordinary one.
    for (double backing : {2.0, 1.0}) {
        SCOPED_TRACE(backing);
        capture.setBackingScale(backing);
        capture.setWindows({{"Evince", 7, 1600 / backing, 1000 / backing}});
        auto shot = shoot("Evince", 1);
        ASSERT_TRUE(shot);
        EXPECT_DOUBLE_EQ(shot->widthInPixel(), 800);
        EXPECT_DOUBLE_EQ(shot->heightInPixel(), 500);
        EXPECT_EQ(shot->imageFormat(), "jpg");
        auto jpeg = encoded(*shot);
        EXPECT_EQ(jpeg.width, 800);
        EXPECT_EQ(jpeg.height, 500);
        EXPECT_DOUBLE_EQ(jpeg.compression, 0.5);
        EXPECT_EQ(capture.capturedWindows().back(), 7u);
    }
}

TEST_F(ScreenshotTest, FullQualityKeepsTheCaptureAsItIs) {
    capture.setWindows({{"Evince", 7, 1024, 768}});
    auto shot = shoot("Evince", 2);
    ASSERT_TRUE(shot);
    EXPECT_DOUBLE_EQ(shot->widthInPixel(), 1024);
    EXPECT_EQ(encoded(*shot).width, 1024);
    EXPECT_TRUE(capture.scaleRequests().empty());
}

TEST_F(ScreenshotTest, ATinyWindowIsCapturedAtItsFullSize) {
    capture.setWindows({{"xeyes", 3, 40, 40}});
    auto shot = shoot("xeyes", 0);
    ASSERT_TRUE(shot);
    EXPECT_DOUBLE_EQ(shot->widthInPixel(), 40);
    EXPECT_DOUBLE_EQ(shot->heightInPixel(), 40);
    EXPECT_EQ(encoded(*shot).width, 40);
    EXPECT_TRUE(capture.scaleRequests().empty());
}

TEST_F(ScreenshotTest, TheWindowListIsReadAnewForEachScreenshot) {
    capture.setWindows({{"Evince", 7, 800, 600}});
    ASSERT_TRUE(shoot("Evince", 1));
    capture.setWindows({{"Evince", 9, 400, 300}});
    auto shot = shoot("Evince", 1);
    ASSERT_TRUE(shot);
    EXPECT_DOUBLE_EQ(shot->widthInPixel(), 200);
    EXPECT_EQ(capture.windowListCallCount(), 2);
}

TEST_F(ScreenshotTest, NoWindowOrAFailedStepGivesNoScreenshot) {
    capture.setWindows({{"Evince", 7, 800, 600}});
    EXPECT_FALSE(shoot("Hidden App", 1));
    EXPECT_TRUE(capture.capturedWindows().empty());

    capture.setCapturedImage(7, std::nullopt);
    EXPECT_FALSE(shoot("Evince", 1));
    capture.setCapturedImage(7, FakeWindowCapture::blankImage(800, 600));

    capture.setScalingFails(true);
    EXPECT_FALSE(shoot("Evince", 1));
    capture.setScalingFails(false);

    capture.setEncodingFails(true);
    EXPECT_FALSE(shoot("Evince", 1));
    capture.setEncodingFails(false);

    EXPECT_TRUE(shoot("Evince", 1));
}

} // namespace
} // namespace tr
