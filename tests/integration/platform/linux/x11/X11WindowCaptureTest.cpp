// The window list and window capture against Xvfb with openbox and a compositing manager
// (xcompmgr), and the image work (pixman scaling, libturbojpeg) on made-up pixels.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

#include "XSession.h"
#include "platform/linux/image/ImageWork.h"
#include "platform/linux/x11/X11WindowCapture.h"

using namespace tr;
using namespace tr::linux_platform;
using namespace tr::test;

namespace {

// Blue, green, red of the pixel at (x, y).
std::array<int, 3> pixelAt(const Image& image, int x, int y) {
    const auto* p =
        &image.pixels[static_cast<std::size_t>(y) * image.stride + static_cast<std::size_t>(x) * 4];
    return {p[0], p[1], p[2]};
}

std::optional<Image> decodeJPEG(const std::string& jpeg) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    std::optional<Image> image;
    if (tjDecompressHeader3(handle, bytes, jpeg.size(), &width, &height, &subsampling, &colorspace) == 0) {
        Image decoded{width, height, width * 4, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
        if (tjDecompress2(handle, bytes, jpeg.size(), decoded.pixels.data(), width, decoded.stride, height,
                          TJPF_BGRX, 0) == 0) {
            image = std::move(decoded);
        }
    }
    tjDestroy(handle);
    return image;
}

bool compositorOwnsScreen(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool owned = false;
    if (!xcb_connection_has_error(c)) {
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_NET_WM_CM_S0"), nullptr);
        if (atom) {
            auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
            owned = owner && owner->owner != XCB_WINDOW_NONE;
            std::free(owner);
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return owned;
}

class X11WindowCaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_session = new XSession();
        s_session->start({"xcompmgr"});
        ASSERT_TRUE(waitUntil([] { return compositorOwnsScreen(s_session->display()); }));
    }
    static void TearDownTestSuite() {
        delete s_session;
        s_session = nullptr;
    }
    std::shared_ptr<X11Windows> makeWindows() {
        return std::make_shared<X11Windows>(X11Connection::open(s_session->display().c_str()), std::make_shared<DesktopEntryIndex>(std::vector<std::string>{"/nonexistent"}));
    }
    static XSession* s_session;
};
XSession* X11WindowCaptureTest::s_session = nullptr;

TEST_F(X11WindowCaptureTest, WindowListRunsFrontToBackWithOwnerNamesAndFrameSizes) {
    auto windows = makeWindows();
    X11WindowCapture capture(windows);
    std::vector<XtermWindow> xterms;
    for (const char* name : {"ListA", "ListB", "ListC"}) {
        xterms.push_back(s_session->openXterm(name, name, name, {"-geometry", "40x10+30+30"}));
    }
    for (std::size_t i : {1, 0, 2}) {
        s_session->activate(xterms[i]);
    }
    std::vector<std::string> order;
    for (const auto& window : capture.onScreenWindows()) {
        if (window.ownerName.rfind("List", 0) == 0) {
            order.push_back(window.ownerName);
            // The frame holds the client window and the decorations.
            auto client =
                s_session->xdotool({"getwindowgeometry", "--shell", std::to_string(window.windowNumber)});
            auto width = std::stoi(client.substr(client.find("WIDTH=") + 6));
            EXPECT_GE(window.width, width);
            EXPECT_GT(window.height, 0);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"ListC", "ListA", "ListB"}));
    // Minimised windows are not on screen.
    s_session->xdotool({"windowminimize", "--sync", xterms[2].windowId});
    // The window manager marks the window hidden in its own time after the request.
    EXPECT_TRUE(waitUntil([&] {
        auto after = capture.onScreenWindows();
        return std::none_of(after.begin(), after.end(), [](const WindowInfo& w) { return w.ownerName == "ListC"; });
    }));
    for (auto& x : xterms) {
        x.process->stop();
    }
}

TEST_F(X11WindowCaptureTest, CoveredWindowIsCapturedWithItsOwnPixelsScaledAndEncoded) {
    auto windows = makeWindows();
    X11WindowCapture capture(windows);
    auto red = s_session->openXterm("Below", "below", "below", {"-geometry", "60x20+100+100", "-bg", "red"});
    auto blue = s_session->openXterm("Above", "above", "above", {"-geometry", "80x30+60+60", "-bg", "blue"});
    s_session->activate(blue);

    auto list = capture.onScreenWindows();
    auto below =
        std::find_if(list.begin(), list.end(), [](const WindowInfo& w) { return w.ownerName == "Below"; });
    ASSERT_NE(below, list.end());
    auto image = capture.captureWindow(below->windowNumber);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, static_cast<int>(below->width));
    EXPECT_EQ(image->height, static_cast<int>(below->height));
    // The middle of the red window lies under the blue one, yet reads red.
    EXPECT_EQ(pixelAt(*image, image->width / 2, image->height / 2), (std::array<int, 3>{0, 0, 255}));

    // Quality 1 halves each side; the JPEG decodes to that size and still shows red.
    int width = static_cast<int>(image->width * 0.5), height = static_cast<int>(image->height * 0.5);
    auto scaled = capture.scaleImage(*image, width, height);
    ASSERT_TRUE(scaled);
    auto jpeg = capture.encodeJPEG(*scaled, 0.5);
    ASSERT_TRUE(jpeg);
    auto decoded = decodeJPEG(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, height);
    auto middle = pixelAt(*decoded, width / 2, height / 2);
    EXPECT_GT(middle[2], 200);
    EXPECT_LT(middle[0], 60);
    red.process->stop();
    blue.process->stop();
}

TEST_F(X11WindowCaptureTest, BackingScaleComesFromTheDesktopsSettings) {
    auto windows = makeWindows();
    X11WindowCapture capture(windows);
    auto setResources = [&](const std::string& text) {
        runCommand({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", text},
                   s_session->environment());
    };
    struct Case {
        const char* resources;
        const char* gdkScale;
        double scale;
    } cases[] = {{"Xft.antialias:\t1\n", nullptr, 1},
                 {"Xft.dpi:\t96\n", nullptr, 1},
                 {"Xft.dpi:\t192\nXft.hinting:\t1\n", nullptr, 2},
                 {"MyXft.dpi:\t192\n", nullptr, 1},
                 {"Xft.dpi:\t96\n", "2", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resources);
        setResources(c.resources);
        if (c.gdkScale) {
            ::setenv("GDK_SCALE", c.gdkScale, 1);
        }
        EXPECT_EQ(capture.backingScale(), c.scale);
        ::unsetenv("GDK_SCALE");
    }
    runCommand({"xprop", "-root", "-remove", "RESOURCE_MANAGER"}, s_session->environment());
}

TEST(ImageWorkTest, ShrinkingAveragesEveryPixelAndKeepsEdges) {
    X11WindowCapture capture(nullptr);
    // 400 x 200: the left half black, the right half white, with a one-pixel red line every 4 rows.
    Image image{400, 200, 1600, std::vector<std::uint8_t>(1600 * 200, 0)};
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 400; ++x) {
            auto* p = &image.pixels[std::size_t(y) * 1600 + std::size_t(x) * 4];
            if (y % 4 == 0) {
                p[2] = 255;
            } else if (x >= 200) {
                p[0] = p[1] = p[2] = 255;
            }
        }
    }
    auto small = capture.scaleImage(image, 100, 50);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 100);
    EXPECT_EQ(small->height, 50);
    // Each target pixel covers 4 x 4 source pixels, one row of them red: a quarter of red
    // everywhere, none lost between samples.
    auto left = pixelAt(*small, 10, 25);
    auto right = pixelAt(*small, 90, 25);
    EXPECT_NEAR(left[2], 64, 12);
    EXPECT_NEAR(left[0], 0, 12);
    EXPECT_NEAR(right[0], 191, 12);
    EXPECT_NEAR(right[2], 255, 12);

    auto same = capture.scaleImage(image, 400, 200);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->pixels, image.pixels);
    auto larger = capture.scaleImage(image, 800, 400);
    ASSERT_TRUE(larger);
    EXPECT_EQ(pixelAt(*larger, 700, 4)[0], 255); // between two red rows: white
    EXPECT_FALSE(capture.scaleImage(image, 0, 10));
}

TEST(ImageWorkTest, JPEGQualityFollowsTheCompressionFactor) {
    X11WindowCapture capture(nullptr);
    EXPECT_EQ(ImageWork::jpegQuality(0.5), 50);
    EXPECT_EQ(ImageWork::jpegQuality(1.0), 100);
    EXPECT_EQ(ImageWork::jpegQuality(0.0), 1);
    // A noisy picture: a better quality gives a larger file.
    Image image{64, 64, 256, std::vector<std::uint8_t>(256 * 64)};
    unsigned seed = 7;
    for (auto& byte : image.pixels) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    auto low = capture.encodeJPEG(image, 0.1);
    auto mid = capture.encodeJPEG(image, 0.5);
    auto high = capture.encodeJPEG(image, 1.0);
    ASSERT_TRUE(low && mid && high);
    EXPECT_LT(low->size(), mid->size());
    EXPECT_LT(mid->size(), high->size());
    EXPECT_EQ(decodeJPEG(*mid)->width, 64);
}

} // namespace
