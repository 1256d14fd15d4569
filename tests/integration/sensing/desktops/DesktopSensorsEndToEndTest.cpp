// The focus and idle sensors on each Wayland desktop through the program's own choice of backend:
// the desktop headless in a private session (DesktopUnderTest), the workspace, idle monitor and
// window capture that chooseDesktopBackend picks there, the shipped Lua scripts reading windows
// through the chosen window directory, and terminals or small programs as applications named by
// desktop entries. One test process runs one desktop at a time (each sets the session's variables
// of the process); CTest runs each desktop as a test of its own.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <memory>

#include "ChosenPlatform.h"
#include "DesktopUnderTest.h"
#include "Timeline.h"
#include "platform/linux/wayland/protocols/WaylandIdleMonitor.h"
#ifdef TR_TEST_GNOME
#include "HeadlessShell.h"
#endif

using namespace tr;
using namespace tr::test;
using namespace std::chrono_literals;

namespace {

// The desktop of the tests now running, started at its first test and kept for the next ones.
class Desktops {
public:
    static DesktopUnderTest* use(const std::string& name, std::string& whyNot, std::string& failure) {
        if (s_name != name) {
            s_desktop.reset();
            s_name = name;
            s_desktop = DesktopUnderTest::start(name, s_whyNot, s_failure);
        }
        whyNot = s_whyNot;
        failure = s_failure;
        return s_desktop.get();
    }
    static void stop() {
        s_desktop.reset();
        s_name.clear();
    }

private:
    static inline std::string s_name;
    static inline std::unique_ptr<DesktopUnderTest> s_desktop;
    static inline std::string s_whyNot;
    static inline std::string s_failure;
};

class StopTheDesktop : public ::testing::Environment {
public:
    void TearDown() override { Desktops::stop(); }
};
const auto* const kStopTheDesktop = ::testing::AddGlobalTestEnvironment(new StopTheDesktop);

class DesktopSensorsEndToEndTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string whyNot;
        std::string failure;
        m_desktop = Desktops::use(GetParam(), whyNot, failure);
        if (!m_desktop && failure.empty()) {
            GTEST_SKIP() << "No headless " << GetParam() << ": " << whyNot;
        }
        ASSERT_TRUE(m_desktop) << GetParam() << " did not come up: " << failure;
        m_desktop->nameApplication("Alpha");
        m_desktop->nameApplication("Beta");
    }
    void TearDown() override {
        if (HasFailure() && m_desktop) {
            std::cerr << "--- " << GetParam() << " log ---\n" << m_desktop->log() << "\n";
        }
    }
    DesktopUnderTest& desktop() { return *m_desktop; }

    DesktopUnderTest* m_desktop = nullptr;
};

std::string focusLine(const char* type, const DesktopWindow& window) {
    return std::string(type) + " " + window.application + " pid " + std::to_string(window.pid) + " '" +
           window.title + "'";
}

TEST_P(DesktopSensorsEndToEndTest, FocusMovesGiveLoseAndGetPairsWithNamesPidsTitlesAndAScreenshot) {
    auto alpha = desktop().openWindow("Alpha", "Alpha document");
    ASSERT_GT(alpha.pid, 0);
    ChosenPlatform real(desktop().dataFolder(), desktop().x11());
    EXPECT_EQ(real.backend.description.rfind(desktop().descriptionStart(), 0), 0u) << real.backend.description;
    EXPECT_EQ(real.backend.notice, "");
    ASSERT_TRUE(waitUntil([&] { return real.inFront(alpha.pid); }, desktop().patience()));

    Timeline timeline(real.notifications, real.loop.loop());
    RecordEverything policy;
    auto sensor = std::make_unique<TRFocusSensor>(&timeline, real.platform());
    sensor->setFocusDelegate(&policy);
    real.onLoop([&] { ASSERT_TRUE(sensor->startRecordingEvents()); });
    ASSERT_TRUE(timeline.waitForLines(1));

    // A new window takes the focus as it shows; then the focus goes back to the first.
    policy.screenshotsOf = {desktop().otherApplication("Beta")};
    auto beta = desktop().openOtherWindow("Beta", "Beta notes");
    ASSERT_GT(beta.pid, 0);
    ASSERT_TRUE(timeline.waitForLines(3, desktop().patience())) << ::testing::PrintToString(timeline.lines());
    // The window list leads with the front window, named as the workspace names it.
    auto onScreen = real.backend.windowCapture->onScreenWindows();
    ASSERT_GE(onScreen.size(), 2u);
    EXPECT_EQ(onScreen[0].ownerName, beta.application);
    EXPECT_EQ(onScreen[1].ownerName, alpha.application);
    desktop().focusBack(alpha, beta);
    ASSERT_TRUE(timeline.waitForLines(5, desktop().patience())) << ::testing::PrintToString(timeline.lines());
    EXPECT_TRUE(real.stop(*sensor));

    EXPECT_EQ(timeline.lines(), (std::vector<std::string>{
                                    focusLine("get", alpha), focusLine("lose", alpha), focusLine("get", beta),
                                    focusLine("lose", beta), focusLine("get", alpha),
                                    focusLine("lose", alpha), // on stopping
                                }));
    // Only the second window's get-focus event carries a screenshot: the window at half size, as
    // JPEG.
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
        EXPECT_NEAR(screenshot->widthInPixel(), onScreen[0].width * 0.5, 1);
        if (desktop().screenshotsLeaveOutClientDecorations()) {
            // The window's main surface: its height without decorations the client draws in
            // subsurfaces (foot's title bar).
            EXPECT_GT(screenshot->heightInPixel(), onScreen[0].height * 0.25);
            EXPECT_LE(screenshot->heightInPixel(), onScreen[0].height * 0.5);
        } else {
            EXPECT_NEAR(screenshot->heightInPixel(), onScreen[0].height * 0.5, 1);
        }
        EXPECT_EQ(screenshot->imageFormat(), "jpg");
        EXPECT_EQ(screenshot->pixelDataBase64Encoded().substr(0, 4), "/9j/"); // FF D8 FF: a JPEG
    }
    real.onLoop([&] { sensor.reset(); });
}

// The desktop's idle time starts the idle period once the seat is quiet; the pointer's moves end
// it at once (the input monitor, not the next poll).
TEST_P(DesktopSensorsEndToEndTest, IdleStartsWithoutInputAndThePointerEndsIt) {
    ChosenPlatform real(desktop().dataFolder());
    ASSERT_NE(real.backend.description.find(desktop().idleSource()), std::string::npos)
        << real.backend.description;
    if (!desktop().idleProtocol().empty()) {
        auto monitor = std::dynamic_pointer_cast<linux_platform::WaylandIdleMonitor>(real.backend.idleMonitor);
        ASSERT_TRUE(monitor);
        EXPECT_EQ(monitor->protocolName(), desktop().idleProtocol());
    }
    if (desktop().canMovePointer()) {
        ASSERT_TRUE(desktop().movePointer());
    }

    Timeline timeline(real.notifications, real.loop.loop());
    auto sensor = std::make_unique<TRIdleSensor>(&timeline, real.platform());
    real.onLoop([&] {
        sensor->setMinimumIdleTime(1);
        ASSERT_TRUE(sensor->startRecordingEvents());
    });
    ASSERT_TRUE(timeline.waitForLines(2, 15s)) << ::testing::PrintToString(timeline.lines());
    EXPECT_EQ(timeline.lines(), (std::vector<std::string>{"idle start", "notice UserIdleStart"}));

    if (desktop().canMovePointer()) {
        // The monitor's watch is armed on the main loop after the idle start: the user keeps
        // moving, and the period ends well before the next poll (10 seconds) could end it. The
        // limit is not stretched for slow machines: a poll must not pass for the input monitor.
        ASSERT_TRUE(waitWithin([&] { return desktop().movePointer() && timeline.lines().size() >= 4; }, 8s))
            << ::testing::PrintToString(timeline.lines());
        auto lines = timeline.lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
                  (std::vector<std::string>{"idle start", "notice UserIdleStart", "idle end",
                                            "notice UserIdleEnd"}));
    }
    EXPECT_TRUE(real.stop(*sensor));
    real.onLoop([&] { sensor.reset(); });
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopSensorsEndToEndTest, ::testing::Values("sway", "kwin", "gnome"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

#ifdef TR_TEST_GNOME
// The user turned our Shell extension off: the program turns it on as it starts, says so in its
// notice, and sees the windows through it.
class GnomeExtensionTest : public DesktopSensorsEndToEndTest {};

TEST_P(GnomeExtensionTest, AnExtensionTurnedOffIsTurnedOnAtStartAndTheNoticeSaysSo) {
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_open_user(&bus), 0);
    int r = sd_bus_call_method(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                               "DisableExtension", nullptr, nullptr, "s", linux_platform::kGnomeExtensionUuid);
    sd_bus_flush_close_unref(bus);
    ASSERT_GE(r, 0);
    ASSERT_TRUE(waitUntil([] { return !HeadlessShell::extensionAnswers(); }));
    // No desktop entry names this window's application: its app id does.
    auto gamma = desktop().openWindow("Gamma", "Gamma");

    ChosenPlatform real(desktop().dataFolder());
    EXPECT_EQ(real.backend.description.rfind("GNOME Shell", 0), 0u) << real.backend.description;
    EXPECT_NE(real.backend.notice.find("turned it on"), std::string::npos) << real.backend.notice;
    ASSERT_TRUE(waitUntil([&] { return real.inFront(gamma.pid); }, desktop().patience()));
    auto app = real.backend.workspace->frontmostApplication();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->localizedName, "org.example.Gamma");
}

INSTANTIATE_TEST_SUITE_P(Desktops, GnomeExtensionTest, ::testing::Values("gnome"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
#endif

} // namespace
