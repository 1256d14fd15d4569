// The focus and idle sensors on GNOME Shell through the program's own choice of backend: the
// real Shell headless (HeadlessShell) with our extension, the workspace, idle monitor and window
// capture that chooseDesktopBackend picks there, the shipped Lua scripts reading windows through
// the chosen window directory, and foot terminals as applications named by desktop entries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "ChosenPlatform.h"
#include "HeadlessShell.h"

using namespace tr;
using namespace tr::linux_platform;
using namespace tr::test;
using namespace std::chrono_literals;

namespace {

class GnomeSensorsEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_shell = new HeadlessShell();
        if (!s_shell->skipReason().empty() || !s_shell->failure().empty()) {
            return;
        }
        // The program finds the Shell's Wayland socket; no X11 display is there.
        ::setenv("WAYLAND_DISPLAY", HeadlessShell::kWaylandDisplay, 1);
        ::unsetenv("DISPLAY");
        // The applications' desktop entries, in a data folder of their own.
        auto applications = s_shell->session().root() / "entries" / "applications";
        std::filesystem::create_directories(applications);
        for (const char* name : {"Alpha", "Beta"}) {
            std::ofstream(applications / ("org.example." + std::string(name) + ".desktop"))
                << "[Desktop Entry]\nType=Application\nName=" << name << " App\nExec=tavrin-example-" << name
                << "\n"; // a program that is not installed: only the app id names these windows
        }
    }
    static void TearDownTestSuite() {
        ::unsetenv("WAYLAND_DISPLAY");
        delete s_shell;
        s_shell = nullptr;
    }
    void SetUp() override {
        if (!s_shell->skipReason().empty()) {
            GTEST_SKIP() << s_shell->skipReason();
        }
        ASSERT_TRUE(s_shell->failure().empty()) << s_shell->failure();
    }
    void TearDown() override {
        m_windows.clear();
        if (HasFailure()) {
            std::cerr << "--- gnome-shell log ---\n" << s_shell->log() << "\n";
        }
    }

    // The platform as the program builds it in a GNOME Wayland session without XWayland.
    std::unique_ptr<ChosenPlatform> makePlatform() {
        return std::make_unique<ChosenPlatform>(s_shell->session().root() / "entries");
    }
    TestProcess& openFoot(const std::string& name, const std::string& title) {
        m_windows.push_back(HeadlessShell::openFoot("org.example." + name, title, "exec sleep 600"));
        return *m_windows.back();
    }
    static inline HeadlessShell* s_shell = nullptr;
    std::vector<std::unique_ptr<TestProcess>> m_windows;
};

TEST_F(GnomeSensorsEndToEndTest, FocusMovesGiveLoseAndGetPairsWithNamesPidsTitlesAndAScreenshot) {
    TestProcess& alpha = openFoot("Alpha", "Alpha document");
    auto real = makePlatform();
    EXPECT_EQ(real->backend.description.rfind("GNOME Shell", 0), 0u) << real->backend.description;
    EXPECT_EQ(real->backend.notice, "");
    ASSERT_TRUE(waitUntil([&] { return real->inFront(alpha.pid()); }, 30s));

    Timeline timeline(*real);
    RecordEverything policy;
    policy.screenshotsOf = {"Beta App"};
    auto sensor = std::make_unique<TRFocusSensor>(&timeline, real->platform());
    sensor->setFocusDelegate(&policy);
    real->onLoop([&] { ASSERT_TRUE(sensor->startRecordingEvents()); });
    ASSERT_TRUE(timeline.waitForLines(1));

    // A new window takes the focus; closing it gives the focus back to the one behind.
    auto b = std::to_string(openFoot("Beta", "Beta notes").pid());
    ASSERT_TRUE(timeline.waitForLines(3, 30s)) << ::testing::PrintToString(timeline.lines());
    // The window list leads with the front window, named as the workspace names it.
    auto onScreen = real->backend.windowCapture->onScreenWindows();
    ASSERT_GE(onScreen.size(), 2u);
    EXPECT_EQ(onScreen[0].ownerName, "Beta App");
    EXPECT_EQ(onScreen[1].ownerName, "Alpha App");
    m_windows.back()->stop();
    ASSERT_TRUE(timeline.waitForLines(5, 30s)) << ::testing::PrintToString(timeline.lines());
    EXPECT_TRUE(real->stop(*sensor));

    auto a = std::to_string(alpha.pid());
    EXPECT_EQ(timeline.lines(),
              (std::vector<std::string>{
                  "get Alpha App pid " + a + " 'Alpha document'",
                  "lose Alpha App pid " + a + " 'Alpha document'", "get Beta App pid " + b + " 'Beta notes'",
                  "lose Beta App pid " + b + " 'Beta notes'", "get Alpha App pid " + a + " 'Alpha document'",
                  "lose Alpha App pid " + a + " 'Alpha document'", // on stopping
              }));
    // Only Beta's get-focus event carries a screenshot: its window at half size, as JPEG.
    auto events = timeline.events();
    ASSERT_EQ(events.size(), 6u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& screenshot = dynamic_cast<const TRFocusEvent&>(*events[i]).screenshot();
        if (i != 2) {
            EXPECT_FALSE(screenshot);
            continue;
        }
        ASSERT_TRUE(screenshot) << "no screenshot of the front window";
        // The Shell captures the window's main surface: its full width, and its height without
        // decorations a client draws in subsurfaces (foot's title bar).
        EXPECT_EQ(screenshot->widthInPixel(), onScreen[0].width * 0.5);
        EXPECT_GT(screenshot->heightInPixel(), onScreen[0].height * 0.25);
        EXPECT_LE(screenshot->heightInPixel(), onScreen[0].height * 0.5);
        EXPECT_EQ(screenshot->imageFormat(), "jpg");
        EXPECT_EQ(screenshot->pixelDataBase64Encoded().substr(0, 4), "/9j/"); // FF D8 FF: a JPEG
    }
    real->onLoop([&] { sensor.reset(); });
}

// Mutter's idle time starts the idle period; the pointer's moves end it at once (the input
// monitor, not the next poll).
TEST_F(GnomeSensorsEndToEndTest, IdleStartsWithoutInputAndThePointerEndsIt) {
    auto real = makePlatform();
    ASSERT_NE(real->backend.description.find("Mutter"), std::string::npos) << real->backend.description;
    VirtualPointer pointer;
    ASSERT_EQ(pointer.error(), "");
    ASSERT_TRUE(pointer.move());

    Timeline timeline(*real);
    auto sensor = std::make_unique<TRIdleSensor>(&timeline, real->platform());
    real->onLoop([&] {
        sensor->setMinimumIdleTime(1);
        ASSERT_TRUE(sensor->startRecordingEvents());
    });
    ASSERT_TRUE(timeline.waitForLines(2, 15s)) << ::testing::PrintToString(timeline.lines());
    EXPECT_EQ(timeline.lines(), (std::vector<std::string>{"idle start", "notice UserIdleStart"}));

    // The monitor's watch is armed on the main loop after the idle start: the user keeps moving,
    // and the period ends well before the next poll (10 seconds) could end it.
    ASSERT_TRUE(waitUntil([&] { return pointer.move() && timeline.lines().size() >= 4; }, 8s))
        << ::testing::PrintToString(timeline.lines());
    auto lines = timeline.lines();
    EXPECT_EQ(
        std::vector<std::string>(lines.begin(), lines.begin() + 4),
        (std::vector<std::string>{"idle start", "notice UserIdleStart", "idle end", "notice UserIdleEnd"}));
    EXPECT_TRUE(real->stop(*sensor));
    real->onLoop([&] { sensor.reset(); });
}

// The user turned the extension off: the program turns it on as it starts, says so in its notice,
// and sees the windows through it.
TEST_F(GnomeSensorsEndToEndTest, AnExtensionTurnedOffIsTurnedOnAtStartAndTheNoticeSaysSo) {
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_open_user(&bus), 0);
    int r = sd_bus_call_method(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                               "DisableExtension", nullptr, nullptr, "s", kGnomeExtensionUuid);
    sd_bus_flush_close_unref(bus);
    ASSERT_GE(r, 0);
    ASSERT_TRUE(waitUntil([] { return !HeadlessShell::extensionAnswers(); }));
    TestProcess& gamma = openFoot("Gamma", "Gamma");

    auto real = makePlatform();
    EXPECT_EQ(real->backend.description.rfind("GNOME Shell", 0), 0u) << real->backend.description;
    EXPECT_NE(real->backend.notice.find("turned it on"), std::string::npos) << real->backend.notice;
    // No desktop entry names it: the app id does.
    ASSERT_TRUE(waitUntil([&] { return real->inFront(gamma.pid()); }, 30s));
    auto app = real->backend.workspace->frontmostApplication();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->localizedName, "org.example.Gamma");
}

} // namespace
